#include "Sm3.h"

#include <cstring>

namespace klplay {

namespace {

const uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

inline uint32_t Rol(uint32_t x, unsigned n) { n &= 31; return n ? (x << n) | (x >> (32 - n)) : x; }
inline uint32_t P0(uint32_t x) { return x ^ Rol(x, 9) ^ Rol(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rol(x, 15) ^ Rol(x, 23); }
inline uint32_t Load32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

struct Tj {
    uint32_t t[64];
    Tj()
    {
        for (int j = 0; j < 64; ++j) t[j] = Rol(j < 16 ? 0x79CC4519u : 0x7A879D8Au, unsigned(j));
    }
};
const Tj kTj;

} // namespace

void Sm3Compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[68];
    for (int j = 0; j < 16; ++j) w[j] = Load32(block + 4 * j);
    for (int j = 16; j < 68; ++j)
        w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rol(w[j - 3], 15)) ^ Rol(w[j - 13], 7) ^ w[j - 6];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int j = 0; j < 64; ++j) {
        uint32_t a12 = Rol(a, 12);
        uint32_t ss1 = Rol(a12 + e + kTj.t[j], 7);
        uint32_t ss2 = ss1 ^ a12;
        uint32_t ff, gg;
        if (j < 16) {
            ff = a ^ b ^ c;
            gg = e ^ f ^ g;
        } else {
            ff = (a & b) | (a & c) | (b & c);
            gg = (e & f) | (~e & g);
        }
        uint32_t tt1 = ff + d + ss2 + (w[j] ^ w[j + 4]);
        uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = Rol(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = Rol(f, 19);
        f = e;
        e = P0(tt2);
    }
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

void Sm3Finish(sm3_context* ctx, uint8_t digest[32])
{
    if (ctx->buffered > 63) ctx->buffered = 0;
    uint64_t bits = (uint64_t(ctx->blocks) * 64 + ctx->buffered) * 8;
    uint32_t n = ctx->buffered;
    ctx->buffer[n++] = 0x80;
    if (n > 56) {
        std::memset(ctx->buffer + n, 0, 64 - n);
        Sm3Compress(ctx->state, ctx->buffer);
        n = 0;
    }
    std::memset(ctx->buffer + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    Sm3Compress(ctx->state, ctx->buffer);
    for (int i = 0; i < 8; ++i) Store32(digest + 4 * i, ctx->state[i]);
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
    while (klen > 0) {
        sm3_context ctx;
        uint8_t counter[4];
        Store32(counter, ct++);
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
