/*
 * Encrypts and decrypts whole 16-byte blocks with AES in ECB mode through OpenSSL. SetKey prepares
 * one context per direction, and Encrypt and Decrypt hand theirs to Run, which fails as long as no
 * key is set.
 */
#include "utils/CAesEcb.h"

#include <openssl/evp.h>

namespace Tarvo {
namespace Utils {

namespace {
EVP_CIPHER_CTX* Ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }
} // namespace

CAesEcb::~CAesEcb() { Clear(); }

// Freeing a null context does nothing, so this also works before the first key; the reset to null
// prevents a second free.
void CAesEcb::Clear()
{
    EVP_CIPHER_CTX_free(Ctx(m_encrypt));
    EVP_CIPHER_CTX_free(Ctx(m_decrypt));
    m_encrypt = m_decrypt = nullptr;
}

bool CAesEcb::SetKey(const uint8_t* key, size_t length)
{
    // The old key goes first, so a failed SetKey leaves the object without a key.
    Clear();
    const EVP_CIPHER* cipher = nullptr;
    switch (length) {
    case 16: cipher = EVP_aes_128_ecb(); break;
    case 24: cipher = EVP_aes_192_ecb(); break;
    case 32: cipher = EVP_aes_256_ecb(); break;
    default: return false;
    }
    if (key == nullptr) return false;
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    if (!enc || !dec || EVP_EncryptInit_ex(enc, cipher, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec, cipher, nullptr, key, nullptr) != 1) {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
        return false;
    }
    // With padding on, decryption would hold back the last block and the produced count in Run
    // would not match the chunk.
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    m_encrypt = enc;
    m_decrypt = dec;
    return true;
}

bool CAesEcb::Run(void* ctx, const uint8_t* src, size_t bytes, uint8_t* dst)
{
    if (ctx == nullptr || (bytes & 15) != 0 || (bytes > 0 && (src == nullptr || dst == nullptr))) return false;
    // ECB has no chaining: each block stands alone, so updates over chunks of whole blocks
    // give the same bytes as block-by-block work.
    size_t done = 0;
    while (done < bytes) {
        // The update call takes an int length; 2^30 fits in it and is a multiple of 16, so no
        // block is split.
        const size_t chunk = bytes - done > (size_t{1} << 30) ? (size_t{1} << 30) : bytes - done;
        int produced = 0;
        if (EVP_CipherUpdate(Ctx(ctx), dst + done, &produced, src + done, static_cast<int>(chunk)) != 1 ||
            produced != static_cast<int>(chunk))
            return false;
        done += chunk;
    }
    return true;
}

bool CAesEcb::Encrypt(const uint8_t* src, size_t bytes, uint8_t* dst) { return Run(m_encrypt, src, bytes, dst); }

bool CAesEcb::Decrypt(const uint8_t* src, size_t bytes, uint8_t* dst) { return Run(m_decrypt, src, bytes, dst); }

} // namespace Utils
} // namespace Tarvo
