// SM4 block cipher (GB/T 32907): single blocks and output-feedback mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

struct sm4_context {
    uint32_t mode; // 1 encryption schedule, 0 decryption schedule
    uint32_t sk[32];
};

void sm4_set_encrypt_key(const uint8_t key[16], sm4_context* ctx);
void sm4_set_decrypt_key(const uint8_t key[16], sm4_context* ctx);
void sm4_crypt_block(const sm4_context* ctx, const uint8_t input[16], uint8_t output[16]);
// OFB over length / 16 whole blocks (length a multiple of 16); the caller's IV is kept.
void sm4_ofb_blocks(size_t length, const uint8_t* input, const sm4_context* ctx, const uint8_t iv[16],
                    uint8_t* output);
// OFB over any length; input and output may be the same buffer.
void sm4_ofb(size_t length, const sm4_context* ctx, const uint8_t iv[16], const uint8_t* input,
             uint8_t* output);

} // namespace klplay
