// AES for frames protected with a port's key: the context keeps one block of working state,
// the block work is OpenSSL's AES-ECB (hardware instructions where present).
#pragma once

#include <cstdint>

namespace klplay {

struct aes_context;

void aes_init_tables();
// A new context for a key of 16, 24 or 32 bytes; null for any other length.
aes_context* aes_set_key(const uint8_t* key, int length);
void aes_decrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16]);
void aes_encrypt_block(aes_context* ctx, const uint8_t input[16], uint8_t output[16]);
// Whole blocks of a span in place, electronic code book; bytes after the last whole block
// stay. The span is `length` bytes; returns the number of bytes deciphered.
int aes_decrypt_span(aes_context* ctx, uint8_t* data, int length);
void aes_free(aes_context* ctx);

} // namespace klplay
