#include "utils/CMd5.h"

#include <cstdint>
#include <cstring>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

namespace {
struct HashState {
    uint32_t state[4];
    uint32_t count[2]; // message length in bits, low half first
    uint8_t block[64];
    uint8_t digest[16];
    bool finished;
};
} // namespace

struct CMd5::Context : HashState {};


namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32le(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}


#define MD5_STEP(f, a, b, c, d, x, t, s)                                                       \
    a += f(b, c, d) + x + t;                                                                  \
    a = rotl(a, s) + b;

#define F1(x, y, z) (z ^ (x & (y ^ z)))
#define F2(x, y, z) F1(z, x, y)
#define F3(x, y, z) (x ^ y ^ z)
#define F4(x, y, z) (y ^ (x | ~z))

void transform(uint32_t state[4], const uint8_t* in)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load32le(in + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(F1, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(F1, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(F1, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(F1, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(F1, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(F1, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(F1, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(F1, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(F1, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(F1, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(F1, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(F1, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(F1, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(F1, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(F1, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(F1, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP(F2, a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP(F2, d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP(F2, c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(F2, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(F2, a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP(F2, d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP(F2, c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(F2, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(F2, a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(F2, d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP(F2, c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(F2, b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(F2, a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(F2, d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP(F2, c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(F2, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(F3, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(F3, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(F3, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(F3, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(F3, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(F3, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(F3, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(F3, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(F3, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(F3, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(F3, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(F3, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(F3, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(F3, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(F3, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(F3, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(F4, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(F4, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(F4, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(F4, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(F4, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(F4, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(F4, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(F4, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(F4, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(F4, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(F4, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(F4, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(F4, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(F4, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(F4, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(F4, b, c, d, a, x[9], 0xeb86d391, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void start(HashState* c)
{
    std::memset(c, 0, sizeof(*c));
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
}

void hashBytes(HashState* c, const uint8_t* in, size_t length)
{
    size_t used = (c->count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(c->count[1]) << 32 | c->count[0]) + (uint64_t(length) << 3);
    c->count[0] = uint32_t(bits);
    c->count[1] = uint32_t(bits >> 32);
    if (used) {
        size_t room = 64 - used;
        if (length < room) {
            std::memcpy(c->block + used, in, length);
            return;
        }
        std::memcpy(c->block + used, in, room);
        transform(c->state, c->block);
        in += room;
        length -= room;
    }
    while (length >= 64) {
        transform(c->state, in);
        in += 64;
        length -= 64;
    }
    std::memcpy(c->block, in, length);
}

void finish(HashState* c)
{
    if (c->finished)
        return;
    uint8_t lengthBytes[8];
    store32le(lengthBytes, c->count[0]);
    store32le(lengthBytes + 4, c->count[1]);
    size_t used = (c->count[0] >> 3) & 63;
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    static const uint8_t padding[64] = {0x80};
    hashBytes(c, padding, padLength);
    hashBytes(c, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        store32le(c->digest + 4 * i, c->state[i]);
    // Wipe the working state; the digest and the flag remain.
    std::memset(c->state, 0, sizeof(c->state));
    std::memset(c->count, 0, sizeof(c->count));
    std::memset(c->block, 0, sizeof(c->block));
    c->finished = true;
}

} // namespace

CMd5::CMd5() : m_context(new Context)
{
    start(m_context);
}

CMd5::~CMd5()
{
    delete m_context;
}

void CMd5::init()
{
    start(m_context);
}

void CMd5::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_context->finished)
        start(m_context);
    hashBytes(m_context, static_cast<const uint8_t*>(data), length);
}

void CMd5::final(unsigned char digest[16])
{
    if (!digest) {
        Tarvo::Vuzaz::logError("digest is NULL\n");
        return;
    }
    finish(m_context);
    std::memcpy(digest, m_context->digest, 16);
}

void CMd5::hex(char* text)
{
    if (!text) {
        Tarvo::Vuzaz::logError("hash is NULL\n");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    finish(m_context);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[m_context->digest[i] >> 4];
        text[2 * i + 1] = digits[m_context->digest[i] & 15];
    }
}

} // namespace Utils
} // namespace Tarvo
