// Decryption of encrypted KLAV payloads: AES in electronic-codebook use (whole blocks) and
// a ring of up to ten AES-256 keys used in output-feedback mode.
#pragma once

#include <cstdint>

#include "Tools/FSFrameInfo.h"
#include "utils/CAesEcb.h"

namespace Tarvo {
namespace FrameSift {

class IEncrypt {
public:
    virtual ~IEncrypt();
    virtual bool HasKey() = 0;
    virtual bool SetKey(const uint8_t* key, int length) = 0;
    virtual bool Encrypt(const uint8_t* src, int length, uint8_t* dst, int* dstLength) = 0;
    virtual bool Decrypt(const uint8_t* src, int length, uint8_t* dst, int* dstLength) = 0;
};

// AES (FIPS-197), each 16-byte block on its own; a trailing partial block is not processed.
// The cipher is the foundation's AES-ECB core; this class keeps the parser's key rules.
class CFSAes : public IEncrypt {
public:
    CFSAes();
    ~CFSAes() override;
    CFSAes(const CFSAes&) = delete;
    CFSAes& operator=(const CFSAes&) = delete;
    bool HasKey() override;
    // 16, 24 or 32 bytes. A null key, a length of 0 or above 63, or an odd length above 1
    // is refused and keeps the previous key; any other length leaves no key.
    bool SetKey(const uint8_t* key, int length) override;
    bool Encrypt(const uint8_t* src, int length, uint8_t* dst, int* dstLength) override;
    bool Decrypt(const uint8_t* src, int length, uint8_t* dst, int* dstLength) override;

private:
    bool Run(bool encrypt, const uint8_t* src, int length, uint8_t* dst, int* dstLength);
    Tarvo::Utils::CAesEcb m_aes;  // the foundation's AES-ECB core
};

// The fixed bytes of a key ring's check-value input: a 2-byte prefix, the key identifier,
// a 1-byte separator and the key. Writers and readers of the format share them.
constexpr uint8_t kKeyCheckPrefix[2] = {0x4B, 0x4C};
constexpr uint8_t kKeyCheckSeparator = 0x7C;

// Key-ring slot count and record size of the key-ring material form.
constexpr int kKeyRingSlots = 10;
constexpr int kKeyRingRecordSize = 49;

class CFSDecrypt {
public:
    CFSDecrypt();
    virtual ~CFSDecrypt();
    virtual bool HasKey();
    // Type 8 only. Records of 49 bytes (version 1, 16-byte identifier, 32-byte key) when the
    // material starts with 1 and its length is a multiple of 49; otherwise the SHA-256 of
    // the whole material becomes the key of the next slot.
    virtual bool SetKey(int type, const uint8_t* material, int length);
    virtual bool Decrypt(const FS_FRAME_RECORD* record, const uint8_t* src, int length, uint8_t* dst, int* dstLength);
    virtual bool DeriveKey(const uint8_t* material, int length, uint8_t* out, int wanted);

    // The check value of a key with its identifier (CRC-16 over a SHA-256 digest).
    static uint16_t CheckValue(const uint8_t keyId[16], const uint8_t key[32]);
    int NextSlot() const { return m_next; }

private:
    void Store(const uint8_t* keyId, const uint8_t key[32]);

    struct Slot {
        uint8_t keyId[16];
        uint8_t key[32];
        uint16_t check;
    };
    Slot m_slots[kKeyRingSlots];
    int m_next = 0;
    bool m_hasKey = false;
};

} // namespace FrameSift
} // namespace Tarvo
