// The decryption keys a source gives every parser it opens: one AES key and ten slots of
// extended key records (copies owned here), filled in turn. Keys arrive on the API thread
// while the parser threads apply them: the changes and the applying are locked.
#pragma once

#include "klplay/PlayAPI.h"

#include <cstdint>
#include <mutex>

namespace klplay {

class CSFKeySlots {
public:
    static constexpr int kSlots = 10;
    static constexpr uint32_t kMaxKey = 512;

    CSFKeySlots() = default;
    ~CSFKeySlots();
    CSFKeySlots(const CSFKeySlots&) = delete;
    CSFKeySlots& operator=(const CSFKeySlots&) = delete;

    // Keeps a key of at most 512 bytes; false (nothing kept) for a longer one.
    bool SetKey(const uint8_t* key, uint32_t length);
    const uint8_t* Key() const { return m_key; }
    uint32_t KeyLength() const { return m_keyLen; }

    // Whether a record can be taken: first key set, its length above 0, size 44.
    static bool Acceptable(const DECRYPT_PARAM* record, uint32_t size);
    // Copies the record into the current slot; false when a copy cannot be had (the slot
    // is then cleared). The slot index does not move.
    bool Fill(int keyType, const DECRYPT_PARAM* record);
    void Advance()
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_next = (m_next + 1) % kSlots;
    }
    int Current() const { return m_next; }
    int KeyType() const { return m_keyType; }
    const DECRYPT_PARAM& Slot(int i) const { return m_slots[i]; }
    bool SlotUsed(int i) const { return m_slots[i].pKey != nullptr && m_slots[i].nKeyLen > 0; }
    // The FS_SetParam flag of a key type: 4 for type 3, 8 for 4..7, 0 for others.
    static int SetParamFlag(int keyType);
    // The FS_FileEncryptKey type of a key type: 9 for type 3, 13 for 4..7, 0 for others.
    static int FileKeyType(int keyType);
    // Gives a stream parser the AES key and every used slot.
    void ApplyToStreamParser(int handle) const;
    void ApplySlotToStreamParser(int handle, int slot) const;
    // Gives a file parser the AES key and every used slot.
    void ApplyToFileParser(int handle) const;

private:
    void FreeSlot(int i);

    uint8_t m_key[kMaxKey] = {};
    uint32_t m_keyLen = 0;
    int m_keyType = 0;
    int m_next = 0;
    DECRYPT_PARAM m_slots[kSlots] = {};
    mutable std::recursive_mutex m_lock;
};

} // namespace klplay
