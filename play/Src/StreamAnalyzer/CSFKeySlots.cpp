/*
 * Stores owned copies of a plain key and of extended key records, and replays them into stream or
 * file parsers. Fill writes the current slot and Advance, called separately, moves on to the next,
 * wrapping after the tenth. Each slot owns its three byte arrays, which FreeSlot releases. The key
 * type is held once for all slots and decides which parser flag or type they are sent with.
 */
#include "StreamAnalyzer/CSFKeySlots.h"

#include "framesift/FrameSiftAPI.h"

#include <cstring>
#include <new>

namespace klplay {

namespace {

uint8_t* CopyBytes(const uint8_t* src, uint32_t length)
{
    if (src == nullptr || length == 0) {
        return nullptr;
    }
    uint8_t* copy = new (std::nothrow) uint8_t[length];
    if (copy) {
        std::memcpy(copy, src, length);
    }
    return copy;
}

} // namespace

CSFKeySlots::~CSFKeySlots()
{
    for (int i = 0; i < kSlots; ++i) {
        FreeSlot(i);
    }
}

void CSFKeySlots::FreeSlot(int i)
{
    DECRYPT_PARAM& s = m_slots[i];
    delete[] s.pKey;
    delete[] s.pKey2;
    delete[] s.pBlock64;
    // Nulling the pointers makes a repeated FreeSlot harmless and SlotUsed false.
    s = DECRYPT_PARAM{};
}

bool CSFKeySlots::SetKey(const uint8_t* key, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (key == nullptr || length > kMaxKey) {
        return false;
    }
    std::memcpy(m_key, key, length);
    m_keyLen = length;
    return true;
}

bool CSFKeySlots::Acceptable(const DECRYPT_PARAM* record, uint32_t size)
{
    return record != nullptr && size == sizeof(DECRYPT_PARAM) && record->pKey != nullptr && record->nKeyLen > 0;
}

bool CSFKeySlots::Fill(int keyType, const DECRYPT_PARAM* record)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The type applies to every slot: after a record of type 3 and then one of type 5, both are
    // sent to a stream parser with flag 8.
    m_keyType = keyType;
    // The old record goes first, so a failed copy leaves the slot empty, not with its former key.
    FreeSlot(m_next);
    DECRYPT_PARAM& s = m_slots[m_next];
    s.pKey = CopyBytes(record->pKey, record->nKeyLen);
    s.pKey2 = CopyBytes(record->pKey2, record->nKey2Len);
    // The second key is optional, but one that was supplied must have been copied.
    bool ok = s.pKey != nullptr && (record->pKey2 == nullptr || record->nKey2Len == 0 || s.pKey2 != nullptr);
    if (ok && keyType >= 4 && keyType <= 7 && record->pBlock64 != nullptr && record->nFlag != 0) {
        s.pBlock64 = CopyBytes(record->pBlock64, 64);
        s.nFlag = 1;
        ok = s.pBlock64 != nullptr;
    }
    if (!ok) {
        FreeSlot(m_next);
        return false;
    }
    s.nKeyLen = record->nKeyLen;
    // A second key that was not copied gets length 0, so pointer and length agree.
    s.nKey2Len = s.pKey2 ? record->nKey2Len : 0;
    return true;
}

int CSFKeySlots::SetParamFlag(int keyType)
{
    if (keyType == 3) {
        return 4;
    }
    return keyType >= 4 && keyType <= 7 ? 8 : 0;
}

int CSFKeySlots::FileKeyType(int keyType)
{
    if (keyType == 3) {
        return 9;
    }
    return keyType >= 4 && keyType <= 7 ? 13 : 0;
}

void CSFKeySlots::ApplySlotToStreamParser(int handle, int slot) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int flag = SetParamFlag(m_keyType);
    // Key types without a flag, such as 2, and empty slots send nothing.
    if (handle != 0 && flag != 0 && SlotUsed(slot)) {
        FS_SetParam(handle, flag, &m_slots[slot], sizeof(DECRYPT_PARAM));
    }
}

void CSFKeySlots::ApplyToStreamParser(int handle) const
{
    // ApplySlotToStreamParser takes the same lock again, which works only because the mutex is
    // recursive; holding it here keeps the key and slots consistent across the loop.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (handle == 0) {
        return;
    }
    if (m_keyLen > 0) {
        FS_StreamEncryptKey(handle, 8, m_key, int(m_keyLen));
    }
    for (int i = 0; i < kSlots; ++i) {
        ApplySlotToStreamParser(handle, i);
    }
}

void CSFKeySlots::ApplyToFileParser(int handle) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (handle == 0) {
        return;
    }
    if (m_keyLen > 0) {
        FS_FileEncryptKey(handle, 8, m_key, int(m_keyLen));
    }
    const int type = FileKeyType(m_keyType);
    // A type of 0 ends the loop before it starts, so only the plain key is given.
    for (int i = 0; type != 0 && i < kSlots; ++i) {
        if (SlotUsed(i)) {
            FS_FileEncryptKey(handle, type, &m_slots[i], int(sizeof(DECRYPT_PARAM)));
        }
    }
}

} // namespace klplay
