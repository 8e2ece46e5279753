// SM3 hash (GB/T 32905): one-shot, streaming, HMAC-SM3 and the SM3 key derivation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "klplay/klplay_gm.h"

namespace klplay {

using ::sm3_context;
using ::sm3_hmac_context;
static_assert(sizeof(sm3_context) == 104, "sm3_context crosses the exported boundary");
static_assert(sizeof(sm3_hmac_context) == 232, "sm3_hmac_context crosses the exported boundary");

void Sm3Starts(sm3_context* ctx);
void Sm3Update(sm3_context* ctx, const uint8_t* data, size_t length);
void Sm3Finish(sm3_context* ctx, uint8_t digest[32]);
// The compression function over the context's state only.
void Sm3Compress(uint32_t state[8], const uint8_t block[64]);
void Sm3(const uint8_t* data, size_t length, uint8_t digest[32]);

void Sm3HmacStarts(sm3_hmac_context* ctx, const uint8_t* key, size_t keyLength);
void Sm3HmacUpdate(sm3_hmac_context* ctx, const uint8_t* data, size_t length);
void Sm3HmacFinish(sm3_hmac_context* ctx, uint8_t mac[32]);
void Sm3Hmac(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t mac[32]);

// KDF of GB/T 32918.4: SM3(Z || ct) for ct = 1, 2, ... (32-bit big endian), cut to klen.
void Sm3Kdf(uint8_t* out, size_t klen, const uint8_t* z, size_t zLength);

} // namespace klplay
