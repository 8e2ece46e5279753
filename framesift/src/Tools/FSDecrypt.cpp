#include "Tools/FSDecrypt.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

IEncrypt::~IEncrypt() = default;

CFSAes::CFSAes() = default;
CFSAes::~CFSAes() = default;

bool CFSAes::HasKey() { return m_aes.HasKey(); }

bool CFSAes::SetKey(const uint8_t* key, int length)
{
    if (!key || length <= 0 || length > 63 || (length > 1 && (length & 1))) return false;
    return m_aes.SetKey(key, static_cast<size_t>(length));
}

bool CFSAes::Run(bool encrypt, const uint8_t* src, int n, uint8_t* dst, int* dstLength)
{
    if (!src || !dst || !dstLength || n < 0 || !HasKey()) return false;
    const int whole = n & ~15;
    if (*dstLength < whole) return false;
    if (whole > 0) {
        const size_t bytes = static_cast<size_t>(whole);
        if (!(encrypt ? m_aes.Encrypt(src, bytes, dst) : m_aes.Decrypt(src, bytes, dst))) return false;
    }
    *dstLength = whole;
    return true;
}

bool CFSAes::Encrypt(const uint8_t* src, int n, uint8_t* dst, int* dstLength)
{
    if (n < 16) return false;
    return Run(true, src, n, dst, dstLength);
}

bool CFSAes::Decrypt(const uint8_t* src, int n, uint8_t* dst, int* dstLength)
{
    return Run(false, src, n, dst, dstLength);
}

CFSDecrypt::CFSDecrypt() { std::memset(m_slots, 0, sizeof m_slots); }
CFSDecrypt::~CFSDecrypt() { std::memset(m_slots, 0, sizeof m_slots); }

bool CFSDecrypt::HasKey() { return m_hasKey; }

uint16_t CFSDecrypt::CheckValue(const uint8_t keyId[16], const uint8_t key[32])
{
    uint8_t input[51];
    input[0] = kKeyCheckPrefix[0];
    input[1] = kKeyCheckPrefix[1];
    std::memcpy(input + 2, keyId, 16);
    input[18] = kKeyCheckSeparator;
    std::memcpy(input + 19, key, 32);
    uint8_t digest[32];
    SHA256(input, sizeof input, digest);
    return Crc16(0, digest, 32);
}

void CFSDecrypt::Store(const uint8_t* keyId, const uint8_t key[32])
{
    Slot& s = m_slots[m_next];
    if (keyId) std::memcpy(s.keyId, keyId, 16);
    std::memcpy(s.key, key, 32);
    s.check = CheckValue(s.keyId, s.key);
    m_hasKey = true;
    m_next = (m_next + 1) % kKeyRingSlots;
}

bool CFSDecrypt::SetKey(int type, const uint8_t* material, int n)
{
    if (type != 8 || !material || n <= 0) return false;
    if (material[0] == 1 && n % kKeyRingRecordSize == 0) {
        for (int off = 0; off < n; off += kKeyRingRecordSize) Store(material + off + 1, material + off + 17);
        return true;
    }
    uint8_t key[32];
    if (!DeriveKey(material, n, key, 32)) return false;
    // The key-material form leaves the slot's identifier as it was.
    Store(nullptr, key);
    std::memset(key, 0, sizeof key);
    return true;
}

bool CFSDecrypt::DeriveKey(const uint8_t* material, int n, uint8_t* out, int wanted)
{
    if (!material || n <= 0 || wanted < 0 || (!out && wanted > 0)) return false;
    uint8_t digest[32];
    SHA256(material, static_cast<size_t>(n), digest);
    std::memcpy(out, digest, static_cast<size_t>(wanted < 32 ? wanted : 32));
    return true;
}

bool CFSDecrypt::Decrypt(const FS_FRAME_RECORD* r, const uint8_t* src, int n, uint8_t* dst, int* dstLength)
{
    if (!r || !src || !dst || n <= 0 || r->encrypttype != 8) return false;
    if (dstLength && *dstLength < n) return false;
    static const uint8_t kZero[16] = {0};
    int slot = -1;
    if (std::memcmp(r->keyid, kZero, 16) == 0) {
        slot = 0;
    } else {
        for (int i = 0; i < kKeyRingSlots; ++i)
            if (std::memcmp(m_slots[i].keyId, r->keyid, 16) == 0) {
                slot = i;
                break;
            }
    }
    if (slot < 0) return false;
    if (static_cast<uint16_t>(r->keycheck) != m_slots[slot].check) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int produced = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_ofb(), nullptr, m_slots[slot].key, r->keyiv) == 1 &&
              EVP_DecryptUpdate(ctx, dst, &produced, src, n) == 1 && produced == n;
    EVP_CIPHER_CTX_free(ctx);
    if (ok && dstLength) *dstLength = n;
    return ok;
}

} // namespace FrameSift
} // namespace Tarvo
