#include "kavpacket/Aes.h"

#include <openssl/evp.h>

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

namespace {
const EVP_CIPHER* cipherFor(size_t keyLength) {
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

void freeCtx(void*& p) {
    if (p) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(p));
    p = nullptr;
}
}  // namespace

CAes::CAes() = default;

CAes::~CAes() {
    freeCtx(m_enc);
    freeCtx(m_dec);
    if (!m_key.empty()) std::memset(m_key.data(), 0, m_key.size());
}

bool CAes::IsKeySet() { return m_enc != nullptr; }

bool CAes::SetKey(const char* key, unsigned length) {
    const EVP_CIPHER* cipher = cipherFor(length);
    if (!key || !cipher) return false;
    if (m_enc && m_key.size() == length && std::memcmp(m_key.data(), key, length) == 0) return true;
    freeCtx(m_enc);
    freeCtx(m_dec);
    m_key.assign(key, key + length);
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    if (!enc || !dec || EVP_EncryptInit_ex(enc, cipher, nullptr, k, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec, cipher, nullptr, k, nullptr) != 1) {
        if (enc) EVP_CIPHER_CTX_free(enc);
        if (dec) EVP_CIPHER_CTX_free(dec);
        m_key.clear();
        return false;
    }
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    m_enc = enc;
    m_dec = dec;
    return true;
}

bool CAes::Run(bool encrypt, const char* src, unsigned length, void* dst, unsigned* dst_length) {
    if (!src || !dst || !dst_length) return false;
    unsigned whole = length & ~15u;
    if (*dst_length < whole) return false;
    void* ctx = encrypt ? m_enc : m_dec;
    if (!ctx) return false;
    auto* c = static_cast<EVP_CIPHER_CTX*>(ctx);
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    // ECB has no chaining: each block stands alone, so the update call over all whole
    // blocks gives the same bytes as block-by-block work.
    unsigned done = 0;
    while (done < whole) {
        unsigned chunk = whole - done > (1u << 30) ? (1u << 30) : whole - done;
        int outLen = 0;
        if (EVP_CipherUpdate(c, out + done, &outLen, in + done, static_cast<int>(chunk)) != 1 ||
            outLen != static_cast<int>(chunk))
            return false;
        done += chunk;
    }
    *dst_length = whole;
    return true;
}

bool CAes::Encrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) {
    if (length < 16) return false;
    return Run(true, src, length, dst, dst_length);
}

bool CAes::Decrypt(const char* src, unsigned length, void* dst, unsigned* dst_length) {
    return Run(false, src, length, dst, dst_length);
}

}  // namespace FrameWrap
}  // namespace Tarvo
