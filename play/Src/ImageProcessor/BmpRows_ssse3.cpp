/*
 * Converts 16 pixels at a time to BGR or BGR0 with SSSE3 and hands the rest of the row to BmpRowC.
 * Samples are widened to 16 bits and paired so that one multiply-add sums two products in 32 bits,
 * then shifted and packed back to bytes. The saturating packs take the place of the scalar clamp.
 */
#include "BmpRows.h"

#include <tmmintrin.h>

#include <algorithm>

namespace klplay {

namespace {

// Two 16-bit factors for _mm_madd_epi16: lo times the even lane plus hi times the odd one.
inline __m128i Pair(int16_t lo, int16_t hi)
{
    // The uint16_t casts keep a negative factor's sign out of the other half: Pair(-6660, 0) must
    // be 0x0000E5FC, and a sign-extended low factor would fill the high half with ones.
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

// 8 pixels of a channel: (9535 * Y + k * C - 152560 + extra) >> 13, as saturated int16.
inline __m128i Channel8(__m128i luma, __m128i chroma, __m128i factors, __m128i extraLo, __m128i extraHi)
{
    const __m128i bias = _mm_set1_epi32(-152560);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(luma, chroma), factors);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(luma, chroma), factors);
    lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, bias), extraLo), 13);
    hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(hi, bias), extraHi), 13);
    // Results lie between -277 and 534, so this pack loses nothing; the later unsigned pack clamps
    // to 0..255.
    return _mm_packs_epi32(lo, hi);
}

// Byte i of output vector j of 16 BGR pixels comes from pixel (16j + i) / 3 of channel
// (16j + i) % 3; the other channels' masks give 0 there.
struct InterleaveMasks {
    alignas(16) int8_t m[3][3][16];
    constexpr InterleaveMasks() : m{}
    {
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 16; ++i) {
                    const int k = 16 * j + i;
                    // For k = 17 (vector 1, byte 1), 17 % 3 = 2 and 17 / 3 = 5: the red of pixel
                    // 5. In -128 the top bit is set, which makes the byte shuffle write 0, so the
                    // three shuffled channels can be merged with OR.
                    m[j][c][i] = k % 3 == c ? int8_t(k / 3) : int8_t(-128);
                }
    }
};
constexpr InterleaveMasks kMasks;

inline __m128i Mask(int j, int c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[j][c]));
}

} // namespace

void BmpRowSsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int chromaCount,
                 uint8_t* out, int bytesPerPixel)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i fb = Pair(9535, 16531), fg = Pair(9535, -3203), fgv = Pair(-6660, 0), fr = Pair(9535, 13074);
    // Keeps the vector loop to pixels that need no chroma clamp, and its 8-byte chroma loads
    // inside chromaCount samples.
    const int end = std::min(width, 2 * chromaCount);
    int x = 0;
    for (; x + 16 <= end; x += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i y0 = _mm_unpacklo_epi8(luma, zero), y1 = _mm_unpackhi_epi8(luma, zero);
        const __m128i cu = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero), half);
        const __m128i cv = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero), half);
        // Doubles each chroma sample for two neighbouring pixels: u0 serves pixels 0 to 7 from
        // samples 0 to 3, u1 the next eight.
        const __m128i u0 = _mm_unpacklo_epi16(cu, cu), u1 = _mm_unpackhi_epi16(cu, cu);
        const __m128i v0 = _mm_unpacklo_epi16(cv, cv), v1 = _mm_unpackhi_epi16(cv, cv);
        const __m128i b = _mm_packus_epi16(Channel8(y0, u0, fb, zero, zero), Channel8(y1, u1, fb, zero, zero));
        const __m128i r = _mm_packus_epi16(Channel8(y0, v0, fr, zero, zero), Channel8(y1, v1, fr, zero, zero));
        // -6660 * V per pixel, as the pairs (V, 0).
        const __m128i gv0 = _mm_madd_epi16(_mm_unpacklo_epi16(v0, zero), fgv);
        const __m128i gv1 = _mm_madd_epi16(_mm_unpackhi_epi16(v0, zero), fgv);
        const __m128i gv2 = _mm_madd_epi16(_mm_unpacklo_epi16(v1, zero), fgv);
        const __m128i gv3 = _mm_madd_epi16(_mm_unpackhi_epi16(v1, zero), fgv);
        // Green needs three products, one more than a pair holds, so V enters as the extra term
        // before the shift; shifting it separately would round differently.
        const __m128i g = _mm_packus_epi16(Channel8(y0, u0, fg, gv0, gv1), Channel8(y1, u1, fg, gv2, gv3));
        __m128i* o = reinterpret_cast<__m128i*>(out + x * bytesPerPixel);
        if (bytesPerPixel == 3) {
            for (int j = 0; j < 3; ++j)
                _mm_storeu_si128(o + j, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, Mask(j, 0)),
                                                                  _mm_shuffle_epi8(g, Mask(j, 1))),
                                                     _mm_shuffle_epi8(r, Mask(j, 2))));
        } else {
            const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
            const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLo, r0Lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, r0Lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, r0Hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, r0Hi));
        }
    }
    // x is even here, so the tail picks the same samples as a whole-row call. With width 40 and
    // chromaCount 16 it starts at x = 32 with count 0, and index -1 from u + 16 is the last
    // sample, u[15].
    if (x < width)
        BmpRowC(y + x, u + x / 2, v + x / 2, width - x, chromaCount - x / 2, out + x * bytesPerPixel,
                bytesPerPixel);
}

} // namespace klplay
