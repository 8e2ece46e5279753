// The JPEG encoder's widening of limited-range samples, 32 at a time: the SSE2 forms'
// arithmetic on 256-bit vectors (unpacking and packing stay within each 128-bit lane, so the
// samples keep their order).
#include "JpegWiden.h"

#include <immintrin.h>

namespace klplay {

// Whole steps only: for count 100 it widens 96 samples and returns 96; below 32 it touches nothing
// and returns 0. The subtraction saturates, so inputs under 16 become 0.
int JpegWidenLumaAvx2(const uint8_t* src, uint8_t* dst, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    int c = 0;
    for (; c + 32 <= count; c += 32) {
        const __m256i x =
            _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)), _mm256_set1_epi8(16));
        __m256i half[2] = {_mm256_unpacklo_epi8(x, zero), _mm256_unpackhi_epi8(x, zero)};
        for (__m256i& h : half) {
            const __m256i n = _mm256_mullo_epi16(h, _mm256_set1_epi16(36));
            // Adds x * 36 / 219 to x, which equals x * 255 / 219 but keeps the product in 16 bits
            // (at most 239 * 36 = 8604). Multiplying by 19153 and shifting by 22 in all is that
            // division: 126 gives x = 110, 3960 / 219 = 18, result 128.
            h = _mm256_add_epi16(h, _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16(19153)), 6));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), _mm256_packus_epi16(half[0], half[1]));
    }
    return c;
}

int JpegWidenChromaAvx2(const uint8_t* src, uint8_t* dst, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    int c = 0;
    for (; c + 32 <= count; c += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
        __m256i half[2] = {_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero)};
        for (__m256i& h : half) {
            const __m256i x = _mm256_sub_epi16(h, _mm256_set1_epi16(128));
            const __m256i sign = _mm256_srai_epi16(x, 15);
            // Magnitude by sign mask, so rounding is symmetric around 128; the sign returns after
            // the division.
            const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(x, sign), sign);
            const __m256i n = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(255)), _mm256_set1_epi16(112));
            // Divides by 224 as 32 * 7: input 16 gives a = 112, n = 28672, 896 after the shift, q
            // = 128, result 0.
            const __m256i q = _mm256_mulhi_epu16(_mm256_srli_epi16(n, 5), _mm256_set1_epi16(9363));
            h = _mm256_add_epi16(_mm256_sub_epi16(_mm256_xor_si256(q, sign), sign), _mm256_set1_epi16(128));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), _mm256_packus_epi16(half[0], half[1]));
    }
    return c;
}

} // namespace klplay
