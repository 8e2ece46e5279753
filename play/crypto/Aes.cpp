/*
 * Wraps the shared AES-ECB core in a heap context for callers that handle protected frames. A
 * context comes from aes_set_key and goes back through aes_free; in between, the block calls work
 * through its state buffer and the span call works in place.
 */
#include "Aes.h"

#include <cstring>
#include <new>

#include "utils/CAesEcb.h"

namespace klplay {

struct aes_context {
    // Holds a copy of the input block, so input and output may overlap. Block calls on one context
    // share it and must not run at the same time.
    uint8_t state[16];
    uint8_t nk;
    uint32_t rounds;
    Tarvo::Utils::CAesEcb aes; // the suite's one AES-ECB core
};

void aes_init_tables()
{
    // OpenSSL carries its own tables; nothing to build.
}

aes_context* aes_set_key(const uint8_t* key, int length)
{
    if (!key || (length != 16 && length != 24 && length != 32)) return nullptr;
    auto* ctx = new (std::nothrow) aes_context{};
    if (!ctx) return nullptr;
    ctx->nk = uint8_t(length / 4);
    // AES uses key words plus 6 rounds: 16 bytes give 4 words and 10 rounds, 32 bytes give 8 and
    // 14.
    ctx->rounds = uint32_t(ctx->nk + 6);
    if (!ctx->aes.SetKey(key, size_t(length))) {
        aes_free(ctx);
        return nullptr;
    }
    return ctx;
}

void aes_decrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16])
{
    std::memcpy(ctx->state, input, 16);
    ctx->aes.Decrypt(ctx->state, 16, output);
}

void aes_encrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16])
{
    std::memcpy(ctx->state, input, 16);
    ctx->aes.Encrypt(ctx->state, 16, output);
}

int aes_decrypt_span(aes_context* ctx, uint8_t* data, int length)
{
    if (!ctx || !data || length < 16) return 0;
    // Clearing the low four bits rounds down to whole blocks: 37 becomes 32.
    int whole = length & ~15;
    ctx->aes.Decrypt(data, size_t(whole), data);
    return whole;
}

void aes_free(aes_context* ctx)
{
    delete ctx;
}

} // namespace klplay
