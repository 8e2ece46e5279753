/*
 * Computes SM3 digests, HMAC-SM3 tags and derived key bytes on top of one 64-byte compression
 * function. A streaming context carries the chaining state, a count of compressed blocks and up to
 * 63 pending bytes, so callers run Starts, any number of Updates, then Finish. The HMAC context
 * wraps one such hash and uses it twice, for the inner and then the outer pass.
 */
#include "Sm3.h"

#include "utils/ByteOrder.h"

#include <cstring>

using Tarvo::Utils::ReadBe32;
using Tarvo::Utils::WriteBe32;

namespace klplay {

namespace {

const uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// Both counts are masked because shifting a 32-bit value by 32 is undefined. The round constants
// use n up to 63: n = 32 gives x | x, which is x, and n = 33 rotates by one.
inline uint32_t Rol(uint32_t x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
inline uint32_t P0(uint32_t x) { return x ^ Rol(x, 9) ^ Rol(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rol(x, 15) ^ Rol(x, 23); }
// Round constants already rotated by the round number, so a round does one lookup. The base value
// changes at round 16, together with the boolean functions.
struct Tj {
    uint32_t t[64];
    Tj()
    {
        for (int j = 0; j < 64; ++j) t[j] = Rol(j < 16 ? 0x79CC4519u : 0x7A879D8Au, unsigned(j));
    }
};
const Tj kTj;

} // namespace

// Fully unrolled rounds: the eight working words are renamed instead of moved, and the
// message expansion runs in a 16-word ring four words ahead of the rounds.
#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Slot i holds word i and receives word i + 16. Words must be expanded in rising order: word 19
// needs word 16, which the same group of four has just put in slot 0.
#define SM3_EXPAND(i)                                                                                  \
    (w[(i) & 15] = P1(w[(i) & 15] ^ w[((i) + 7) & 15] ^ Rol(w[((i) + 13) & 15], 15)) ^                \
                   Rol(w[((i) + 3) & 15], 7) ^ w[((i) + 10) & 15])
// tt1 and tt2 are computed before any argument changes, since they need the old B, D, F and H. The
// results land in D and H, which SM3_ROUND4 passes as A and E of the next round; after four rounds
// the names are back in place.
#define SM3_ROUND(j, A, B, C, D, E, F, G, H, FF, GG)                                                    \
    do {                                                                                               \
        uint32_t a12 = Rol(A, 12);                                                                     \
        uint32_t ss1 = Rol(a12 + E + kTj.t[j], 7);                                                     \
        uint32_t ss2 = ss1 ^ a12;                                                                      \
        uint32_t wj = w[(j) & 15];                                                                     \
        uint32_t tt1 = FF(A, B, C) + D + ss2 + (wj ^ w[((j) + 4) & 15]);                               \
        uint32_t tt2 = GG(E, F, G) + H + ss1 + wj;                                                     \
        B = Rol(B, 9);                                                                                 \
        D = tt1;                                                                                       \
        F = Rol(F, 19);                                                                                \
        H = P0(tt2);                                                                                   \
    } while (0)
#define SM3_ROUND4(j, FF, GG)                                                                          \
    SM3_ROUND(j, a, b, c, d, e, f, g, h, FF, GG);                                                      \
    SM3_ROUND((j) + 1, d, a, b, c, h, e, f, g, FF, GG);                                                \
    SM3_ROUND((j) + 2, c, d, a, b, g, h, e, f, FF, GG);                                                \
    SM3_ROUND((j) + 3, b, c, d, a, f, g, h, e, FF, GG)
#define SM3_EXPAND4(i)                                                                                 \
    SM3_EXPAND(i);                                                                                     \
    SM3_EXPAND((i) + 1);                                                                               \
    SM3_EXPAND((i) + 2);                                                                               \
    SM3_EXPAND((i) + 3)

void Sm3Compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[16];
    for (int j = 0; j < 16; ++j) w[j] = ReadBe32(block + 4 * j);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Round j reads w[j] and w[j + 4]; after each four rounds their four words are
    // replaced by the next ones of the expansion.
    SM3_ROUND4(0, SM3_FF0, SM3_FF0);
    SM3_EXPAND4(0);
    SM3_ROUND4(4, SM3_FF0, SM3_FF0);
    SM3_EXPAND4(4);
    SM3_ROUND4(8, SM3_FF0, SM3_FF0);
    SM3_EXPAND4(8);
    SM3_ROUND4(12, SM3_FF0, SM3_FF0);
    SM3_EXPAND4(12);
    SM3_ROUND4(16, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(16);
    SM3_ROUND4(20, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(20);
    SM3_ROUND4(24, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(24);
    SM3_ROUND4(28, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(28);
    SM3_ROUND4(32, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(32);
    SM3_ROUND4(36, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(36);
    SM3_ROUND4(40, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(40);
    SM3_ROUND4(44, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(44);
    SM3_ROUND4(48, SM3_FF1, SM3_GG1);
    SM3_EXPAND4(48);
    // No expansion is needed from here on: the last one produced words 64 to 67, and round 63
    // reads no further than word 67.
    SM3_ROUND4(52, SM3_FF1, SM3_GG1);
    SM3_ROUND4(56, SM3_FF1, SM3_GG1);
    SM3_ROUND4(60, SM3_FF1, SM3_GG1);
    state[0] ^= a; state[1] ^= b; state[2] ^= c; state[3] ^= d;
    state[4] ^= e; state[5] ^= f; state[6] ^= g; state[7] ^= h;
}

void Sm3Starts(sm3_context* ctx)
{
    std::memcpy(ctx->state, kIv, sizeof(kIv));
    ctx->blocks = 0;
    ctx->buffered = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void Sm3Update(sm3_context* ctx, const uint8_t* data, size_t length)
{
    if (!data || length == 0) return;
    if (ctx->buffered > 63) ctx->buffered = 0; // a damaged caller context never overruns
    // Tops up the pending block first. With 60 bytes buffered and 100 arriving, 4 complete the
    // block, the loop below compresses 64 straight from the caller's memory, and 32 stay buffered.
    if (ctx->buffered) {
        size_t take = 64 - ctx->buffered;
        if (take > length) take = length;
        std::memcpy(ctx->buffer + ctx->buffered, data, take);
        ctx->buffered += uint32_t(take);
        data += take;
        length -= take;
        if (ctx->buffered < 64) return;
        Sm3Compress(ctx->state, ctx->buffer);
        ctx->blocks++;
        ctx->buffered = 0;
    }
    while (length >= 64) {
        Sm3Compress(ctx->state, data);
        ctx->blocks++;
        data += 64;
        length -= 64;
    }
    if (length) {
        std::memcpy(ctx->buffer, data, length);
        ctx->buffered = uint32_t(length);
    }
}

// Pads inside the context itself, so afterwards it cannot take more data for the same message;
// Sm3Starts must run before it is reused.
void Sm3Finish(sm3_context* ctx, uint8_t digest[32])
{
    if (ctx->buffered > 63) ctx->buffered = 0;
    uint64_t bits = (uint64_t(ctx->blocks) * 64 + ctx->buffered) * 8;
    uint32_t n = ctx->buffered;
    ctx->buffer[n++] = 0x80;
    // The last eight bytes of a block belong to the bit length. With 55 bytes buffered, n is 56
    // and one block is enough; with 56, n is 57, so this block is zero-filled and compressed, and
    // the length goes into another.
    if (n > 56) {
        std::memset(ctx->buffer + n, 0, 64 - n);
        Sm3Compress(ctx->state, ctx->buffer);
        n = 0;
    }
    std::memset(ctx->buffer + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    Sm3Compress(ctx->state, ctx->buffer);
    for (int i = 0; i < 8; ++i) WriteBe32(digest + 4 * i, ctx->state[i]);
}

void Sm3(const uint8_t* data, size_t length, uint8_t digest[32])
{
    sm3_context ctx;
    Sm3Starts(&ctx);
    Sm3Update(&ctx, data, length);
    Sm3Finish(&ctx, digest);
}

void Sm3HmacStarts(sm3_hmac_context* ctx, const uint8_t* key, size_t keyLength)
{
    uint8_t hashed[32];
    if (keyLength > 64) {
        Sm3(key, keyLength, hashed);
        key = hashed;
        keyLength = 32;
    }
    std::memset(ctx->ipad, 0x36, 64);
    std::memset(ctx->opad, 0x5C, 64);
    // Bytes past keyLength keep the plain 0x36 and 0x5C, which equals padding the key with zeros
    // to 64 bytes.
    for (size_t i = 0; i < keyLength; ++i) {
        ctx->ipad[i] ^= key[i];
        ctx->opad[i] ^= key[i];
    }
    Sm3Starts(&ctx->sm3);
    Sm3Update(&ctx->sm3, ctx->ipad, 64);
}

void Sm3HmacUpdate(sm3_hmac_context* ctx, const uint8_t* data, size_t length)
{
    Sm3Update(&ctx->sm3, data, length);
}

void Sm3HmacFinish(sm3_hmac_context* ctx, uint8_t mac[32])
{
    uint8_t inner[32];
    Sm3Finish(&ctx->sm3, inner);
    // The inner digest is already saved, so the same hash context can be restarted for the outer
    // pass over opad and those 32 bytes.
    Sm3Starts(&ctx->sm3);
    Sm3Update(&ctx->sm3, ctx->opad, 64);
    Sm3Update(&ctx->sm3, inner, 32);
    Sm3Finish(&ctx->sm3, mac);
}

void Sm3Hmac(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t mac[32])
{
    sm3_hmac_context ctx;
    Sm3HmacStarts(&ctx, key, keyLength);
    Sm3HmacUpdate(&ctx, data, length);
    Sm3HmacFinish(&ctx, mac);
}

void Sm3Kdf(uint8_t* out, size_t klen, const uint8_t* z, size_t zLength)
{
    uint32_t ct = 1;
    uint8_t block[32];
    // Each pass hashes z afresh with the next counter. For klen = 40, counter 1 yields 32 bytes
    // and counter 2 the last 8; klen = 0 writes nothing.
    while (klen > 0) {
        sm3_context ctx;
        uint8_t counter[4];
        WriteBe32(counter, ct++);
        Sm3Starts(&ctx);
        Sm3Update(&ctx, z, zLength);
        Sm3Update(&ctx, counter, 4);
        Sm3Finish(&ctx, block);
        size_t take = klen < 32 ? klen : 32;
        std::memcpy(out, block, take);
        out += take;
        klen -= take;
    }
}

} // namespace klplay
