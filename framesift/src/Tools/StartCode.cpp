/*
 * Searches a span of bytes for 00 00 01 and gives the position of the first zero, or -1.
 * FindStartCode picks a finder once, on its first call, and hands its searches to that one. The
 * AVX2 finder tests whole rounds of 64 positions and leaves the tail to FindStartCodePlain, so
 * both give the same answer.
 */
#include "Tools/StartCode.h"

#include <immintrin.h>

#include <cstring>

namespace Tarvo {
namespace FrameSift {

int FindStartCodePlain(const uint8_t* p, int from, int end)
{
    if (!p || from < 0) return -1;
    int k = from + 2;  // where the 01 byte may be
    while (k < end) {
        const void* one = std::memchr(p + k, 1, static_cast<size_t>(end - k));
        if (!one) return -1;
        const int at = static_cast<int>(static_cast<const uint8_t*>(one) - p);
        // k is at least from + 2, so both reads stay at or after from. In 05 01 00 00 01 with from
        // 0, the search starts at 2, finds the 01 at 4 and returns 2.
        if (p[at - 1] == 0 && p[at - 2] == 0) return at - 2;
        k = at + 1;
    }
    return -1;
}

namespace {
// 64 positions a round: skipped at once when no 01 byte can end a code among them, else
// the positions where 00, 00 and 01 line up, in two halves of 32.
__attribute__((target("avx2"))) int FindStartCodeAvx2(const uint8_t* p, int from, int end)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    int c = from;
    // The last of the 64 positions needs two bytes more, hence 66: t1 reads up to c + 65.
    while (c + 66 <= end) {
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c + 2));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c + 34));
        const __m256i ones = _mm256_or_si256(_mm256_cmpeq_epi8(t0, one), _mm256_cmpeq_epi8(t1, one));
        if (!_mm256_testz_si256(ones, ones)) {
            for (int half = 0; half < 2; ++half) {
                const uint8_t* q = p + c + 32 * half;
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
                const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
                const __m256i hit = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
                                                     _mm256_cmpeq_epi8(d, one));
                const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
                // The lowest set bit is the earliest position; bit 3 of the second half gives c +
                // 35.
                if (mask) return c + 32 * half + __builtin_ctz(mask);
            }
        }
        c += 64;
    }
    return FindStartCodePlain(p, c, end);
}

using Finder = int (*)(const uint8_t*, int, int);
Finder PickFinder()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? FindStartCodeAvx2 : FindStartCodePlain;
}
} // namespace

int FindStartCode(const uint8_t* p, int from, int end)
{
    static const Finder find = PickFinder();
    // The AVX2 finder has no such check of its own.
    if (!p || from < 0) return -1;
    return find(p, from, end);
}

} // namespace FrameSift
} // namespace Tarvo
