#include "utils/CSha1.h"

#include <cstdint>
#include <cstring>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

namespace {
struct HashState {
    uint64_t bitLength;
    uint32_t state[5];
    uint32_t used; // bytes in the input block
    uint8_t block[64];
    uint8_t digest[20];
    bool finished;
};
} // namespace

struct CSha1::Context : HashState {};


namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void start(HashState* c)
{
    std::memset(c, 0, sizeof(*c));
    c->state[0] = 0x67452301;
    c->state[1] = 0xEFCDAB89;
    c->state[2] = 0x98BADCFE;
    c->state[3] = 0x10325476;
    c->state[4] = 0xC3D2E1F0;
}

// One round with the five words named in their current roles, so no words move.
#define SHA1_ROUND(a, b, c, d, e, f, k, wi)                                                    \
    do {                                                                                      \
        e += rotl(a, 5) + (f) + (k) + (wi);                                                   \
        b = rotl(b, 30);                                                                      \
    } while (0)

void transform(uint32_t state[5], const uint8_t* in, uint32_t w[80])
{
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(in[4 * i]) << 24) | (uint32_t(in[4 * i + 1]) << 16) |
               (uint32_t(in[4 * i + 2]) << 8) | in[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (b ^ c ^ d)
#define F3(b, c, d) ((b & c) | (d & (b | c)))
#define FIVE(F, k, i)                                                                          \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, w[i]);                                           \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, w[i + 1]);                                       \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, w[i + 2]);                                       \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, w[i + 3]);                                       \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, w[i + 4]);
    for (int i = 0; i < 20; i += 5) {
        FIVE(F1, 0x5A827999u, i)
    }
    for (int i = 20; i < 40; i += 5) {
        FIVE(F2, 0x6ED9EBA1u, i)
    }
    for (int i = 40; i < 60; i += 5) {
        FIVE(F3, 0x8F1BBCDCu, i)
    }
    for (int i = 60; i < 80; i += 5) {
        FIVE(F2, 0xCA62C1D6u, i)
    }
#undef FIVE
#undef F1
#undef F2
#undef F3
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void hashBytes(HashState* c, const uint8_t* in, size_t length)
{
    uint32_t w[80];
    c->bitLength += uint64_t(length) << 3;
    if (c->used) {
        size_t room = 64 - c->used;
        if (length < room) {
            std::memcpy(c->block + c->used, in, length);
            c->used += uint32_t(length);
            return;
        }
        std::memcpy(c->block + c->used, in, room);
        transform(c->state, c->block, w);
        in += room;
        length -= room;
        c->used = 0;
    }
    while (length >= 64) {
        transform(c->state, in, w);
        in += 64;
        length -= 64;
    }
    std::memcpy(c->block, in, length);
    c->used = uint32_t(length);
    // Leave no message schedule words behind.
    volatile uint8_t* v = reinterpret_cast<volatile uint8_t*>(w);
    for (size_t i = 0; i < sizeof(w); ++i)
        v[i] = 0;
}

void finish(HashState* c)
{
    if (c->finished)
        return;
    uint64_t bits = c->bitLength;
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = uint8_t(bits >> (56 - 8 * i));
    size_t padLength = c->used < 56 ? 56 - c->used : 120 - c->used;
    static const uint8_t padding[64] = {0x80};
    hashBytes(c, padding, padLength);
    hashBytes(c, lengthBytes, 8);
    for (int i = 0; i < 5; ++i) {
        c->digest[4 * i] = uint8_t(c->state[i] >> 24);
        c->digest[4 * i + 1] = uint8_t(c->state[i] >> 16);
        c->digest[4 * i + 2] = uint8_t(c->state[i] >> 8);
        c->digest[4 * i + 3] = uint8_t(c->state[i]);
    }
    std::memset(c->state, 0, sizeof(c->state));
    std::memset(c->block, 0, sizeof(c->block));
    c->bitLength = 0;
    c->used = 0;
    c->finished = true;
}

} // namespace

CSha1::CSha1() : m_context(new Context)
{
    start(m_context);
}

CSha1::~CSha1()
{
    delete m_context;
}

void CSha1::update(const void* data, unsigned int length)
{
    if (!data || length == 0)
        return;
    if (m_context->finished)
        start(m_context);
    hashBytes(m_context, static_cast<const uint8_t*>(data), length);
}

bool CSha1::final(unsigned char* digest, unsigned int length)
{
    if (!digest) {
        Tarvo::Vuzaz::logError("hash is NULL!\n");
        return false;
    }
    if (length < 20) {
        Tarvo::Vuzaz::logError("len(%u) is invalid!\n", length);
        return false;
    }
    finish(m_context);
    std::memcpy(digest, m_context->digest, 20);
    return true;
}

bool CSha1::hex(char* text, unsigned int length)
{
    if (!text) {
        Tarvo::Vuzaz::logError("str is NULL!\n");
        return false;
    }
    if (length < 40) {
        Tarvo::Vuzaz::logError("len(%u) is invalid!\n", length);
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    finish(m_context);
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = digits[m_context->digest[i] >> 4];
        text[2 * i + 1] = digits[m_context->digest[i] & 15];
    }
    if (length > 40)
        text[40] = '\0';
    return true;
}

} // namespace Utils
} // namespace Tarvo
