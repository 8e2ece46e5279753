#include "utils/Crc.h"

#include <array>

#include <immintrin.h>
#include <zlib.h>

namespace Tarvo {
namespace Utils {

namespace {

template <class T>
constexpr std::array<T, 256> reflectedTable(T polynomial)
{
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = T(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? T((c >> 1) ^ polynomial) : T(c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16 = reflectedTable<uint16_t>(0xA001);
static_assert(kCrc16[128] == 0xA001, "CRC-16 table");

} // namespace

unsigned short crc16(unsigned short initial, const unsigned char* data, unsigned int length)
{
    uint16_t crc = initial;
    if (!data)
        return crc;
    for (unsigned int i = 0; i < length; ++i)
        crc = uint16_t((crc >> 8) ^ kCrc16[(crc ^ data[i]) & 0xFF]);
    return crc;
}

namespace {

// Carry-less multiplication folding (four 128-bit lanes, then one, then a Barrett
// reduction) over whole 16-byte blocks; `crc` and the result are the inverted register
// values. At least 64 bytes, a multiple of 16.
#define VQR_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VQR_FOLD_TARGET inline __m128i load(const unsigned char* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * k folded onto the next 128 bits.
VQR_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), lo);
}

// From one 128-bit remainder `x1` (inverted register folded in) over the rest of the
// whole 16-byte blocks to the 32-bit result.
VQR_FOLD_TARGET uint32_t crc32Finish(__m128i x1, const unsigned char* p, size_t n)
{
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124ull, 0};
    alignas(16) static const uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    while (n >= 16) {
        x1 = fold(x1, k, load(p));
        p += 16;
        n -= 16;
    }
    // 128 to 64 bits.
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), t);
    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10), mask);
    t = _mm_clmulepi64_si128(t, k, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

VQR_FOLD_TARGET uint32_t crc32Fold(const unsigned char* p, size_t n, uint32_t crc)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    n -= 64;
    while (n >= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
        p += 64;
        n -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    return crc32Finish(x1, p, n);
}

// The same folding on 512-bit registers (VPCLMULQDQ): four of them, 256 bytes a round, then
// one, then its four 128-bit lanes onto the last. At least 256 bytes, a multiple of 16.
#define VQR_WIDE_TARGET __attribute__((target("pclmul,sse4.1,avx512f,avx512vl,avx512bw,vpclmulqdq")))

VQR_WIDE_TARGET inline __m512i foldWide(__m512i x, __m512i k, __m512i next)
{
    // lo * k_lo ^ hi * k_hi ^ next in one ternary step.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     next, 0x96);
}

VQR_WIDE_TARGET uint32_t crc32FoldWide(const unsigned char* p, size_t n, uint32_t crc)
{
    // x^(d+32) and x^(d-32) mod P, bit-reflected and shifted, for a distance of d bits.
    const __m512i k256 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x01322d1430ll, 0x011542778all));
    const __m512i k64 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x01c6e41596ll, 0x0154442bd4ll));
    const __m512i lanes = _mm512_set_epi64(0, 0, 0x00ccaa009ell, 0x01751997d0ll, 0x015a546366ll, 0x00f1da05aall,
                                           0x0174359406ll, 0x003db1ecdcll);
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(int(crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    while (n >= 256) {
        x0 = foldWide(x0, k256, _mm512_loadu_si512(p));
        x1 = foldWide(x1, k256, _mm512_loadu_si512(p + 64));
        x2 = foldWide(x2, k256, _mm512_loadu_si512(p + 128));
        x3 = foldWide(x3, k256, _mm512_loadu_si512(p + 192));
        p += 256;
        n -= 256;
    }
    x1 = foldWide(x0, k64, x1);
    x2 = foldWide(x1, k64, x2);
    x3 = foldWide(x2, k64, x3);
    while (n >= 64) {
        x3 = foldWide(x3, k64, _mm512_loadu_si512(p));
        p += 64;
        n -= 64;
    }
    // Lanes 0, 1 and 2 fold 48, 32 and 16 bytes onto lane 3.
    const __m512i folded = _mm512_xor_si512(_mm512_clmulepi64_epi128(x3, lanes, 0x00),
                                            _mm512_clmulepi64_epi128(x3, lanes, 0x11));
    __m128i x = _mm_ternarylogic_epi64(_mm512_extracti32x4_epi32(folded, 0), _mm512_extracti32x4_epi32(folded, 1),
                                       _mm512_extracti32x4_epi32(folded, 2), 0x96);
    x = _mm_xor_si128(x, _mm512_extracti32x4_epi32(x3, 3));
    return crc32Finish(x, p, n);
}

const bool g_hasFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
const bool g_hasWideFold = g_hasFold && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");

} // namespace

// The IEEE CRC-32 (reflected 0xEDB88320, initial and final inversion), equal to zlib's: long
// inputs fold with carry-less multiplication where the processor has it (on 512-bit registers
// from 256 bytes where it has VPCLMULQDQ), the rest (and every input without it) goes
// through zlib's crc32_z.
uint32_t crc32(uint32_t previous, const unsigned char* data, unsigned int length)
{
    if (!data)
        return previous;
    uint32_t crc = previous;
    if (g_hasFold && length >= 64) {
        const size_t whole = length & ~15u;
        crc = ~(g_hasWideFold && whole >= 256 ? crc32FoldWide(data, whole, ~crc) : crc32Fold(data, whole, ~crc));
        data += whole;
        length -= unsigned(whole);
    }
    return uint32_t(::crc32_z(crc, data, length));
}

uint32_t crc32(const unsigned char* data, unsigned int length)
{
    return crc32(0, data, length);
}

} // namespace Utils
} // namespace Tarvo
