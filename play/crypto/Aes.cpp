#include "Aes.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace klplay {

struct aes_context {
    uint8_t state[16];
    uint8_t nk;
    uint32_t rounds;
    EVP_CIPHER_CTX* enc;
    EVP_CIPHER_CTX* dec;
};

void aes_init_tables()
{
    // OpenSSL carries its own tables; nothing to build.
}

namespace {

const EVP_CIPHER* CipherFor(int length)
{
    switch (length) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

EVP_CIPHER_CTX* Make(const EVP_CIPHER* cipher, const uint8_t* key, int encrypt)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c) return nullptr;
    if (EVP_CipherInit_ex(c, cipher, nullptr, key, nullptr, encrypt) != 1 || EVP_CIPHER_CTX_set_padding(c, 0) != 1) {
        EVP_CIPHER_CTX_free(c);
        return nullptr;
    }
    return c;
}

void Run(EVP_CIPHER_CTX* c, const uint8_t* in, uint8_t* out, int length)
{
    int outLength = 0;
    EVP_CipherUpdate(c, out, &outLength, in, length);
}

} // namespace

aes_context* aes_set_key(const uint8_t* key, int length)
{
    const EVP_CIPHER* cipher = CipherFor(length);
    if (!key || !cipher) return nullptr;
    auto* ctx = new (std::nothrow) aes_context{};
    if (!ctx) return nullptr;
    ctx->nk = uint8_t(length / 4);
    ctx->rounds = uint32_t(ctx->nk + 6);
    ctx->enc = Make(cipher, key, 1);
    ctx->dec = Make(cipher, key, 0);
    if (!ctx->enc || !ctx->dec) {
        aes_free(ctx);
        return nullptr;
    }
    return ctx;
}

void aes_decrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16])
{
    std::memcpy(ctx->state, input, 16);
    Run(ctx->dec, ctx->state, output, 16);
}

void aes_encrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16])
{
    std::memcpy(ctx->state, input, 16);
    Run(ctx->enc, ctx->state, output, 16);
}

int aes_decrypt_span(aes_context* ctx, uint8_t* data, int length)
{
    if (!ctx || !data || length < 16) return 0;
    int whole = length & ~15;
    Run(ctx->dec, data, data, whole);
    return whole;
}

void aes_free(aes_context* ctx)
{
    if (!ctx) return;
    EVP_CIPHER_CTX_free(ctx->enc);
    EVP_CIPHER_CTX_free(ctx->dec);
    delete ctx;
}

} // namespace klplay
