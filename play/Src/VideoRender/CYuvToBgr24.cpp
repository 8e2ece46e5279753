/*
 * Converts planar YUV 4:2:0 pictures to packed BGR24, once in plain code and once with SSE2. Pixel
 * defines the arithmetic, Row applies it to part of a line, and Convert walks the lines.
 * ConvertSimd repeats the same integer steps on 16 pixels at a time and leaves the rest of each
 * line to Row. A change to a coefficient, shift or rounding step must therefore be made in both
 * paths, or their output will differ.
 */
#include "VideoRender/CYuvToBgr24.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klplay {

namespace {

// The product of 8 x value and the coefficient, upper 16 bits kept (a floor division by
// 8192).
inline int Term(int value, int coefficient)
{
    // The shift rounds down, also below zero: Term(1, -3218) is -25744 >> 16 = -1, not 0. This
    // matches _mm_mulhi_epi16 in the SIMD path.
    return (8 * value * coefficient) >> 16;
}

inline int Saturate16(int v)
{
    // Mirrors the saturating _mm_adds_epi16. With byte samples the sums stay between -260 and 536,
    // so the limits are not reached.
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

inline uint8_t Clamp8(int v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Both from and width are pixel positions counted from the line start, and out is the start of the
// line too. Two neighbouring pixels share a chroma sample.
void Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int from, int width, uint8_t* out)
{
    for (int x = from; x < width; ++x) {
        CYuvToBgr24::Pixel(y[x], u[x >> 1], v[x >> 1], out + 3 * x);
    }
}

} // namespace

void CYuvToBgr24::Pixel(int Y, int U, int V, uint8_t bgr[3])
{
    const int yy = Y > 16 ? Y - 16 : 0;
    const int uu = U - 128;
    const int vv = V - 128;
    // Y = 235 gives yy = 219 and 8 * 219 * 9576 >> 16 = 255, full white; Y of 16 or less gives 0.
    const int luma = Term(yy, 9576);
    bgr[0] = Clamp8(Saturate16(luma + Term(uu, 16591)));
    bgr[1] = Clamp8(Saturate16(Saturate16(luma + Term(uu, -3218)) + Term(vv, -6686)));
    bgr[2] = Clamp8(Saturate16(luma + Term(vv, 13123)));
}

void CYuvToBgr24::Convert(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride,
                          int width, int height, uint8_t* dst, int dstStride)
{
    for (int row = 0; row < height; ++row) {
        const int c = (row >> 1) * uvStride;
        Row(y + row * yStride, u + c, v + c, 0, width, dst + row * dstStride);
    }
}

#if defined(__SSE2__)
namespace {
// Four B, G, R, 0 pixels to 12 bytes of B, G, R (the top 4 bytes are zero).
inline __m128i Pack24(__m128i p)
{
    // Each mask keeps one pixel's three colour bytes. Shifting the pixels down by 0, 1, 2 and 3
    // bytes closes the gaps: the third moves from bytes 8-10 to 6-8.
    const __m128i m0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    const __m128i m1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
    const __m128i m2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
    const __m128i m3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(p, m0), _mm_srli_si128(_mm_and_si128(p, m1), 1)),
                        _mm_or_si128(_mm_srli_si128(_mm_and_si128(p, m2), 2), _mm_srli_si128(_mm_and_si128(p, m3), 3)));
}
} // namespace

void CYuvToBgr24::ConvertSimd(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride,
                              int width, int height, uint8_t* dst, int dstStride)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k16 = _mm_set1_epi16(16);
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i cY = _mm_set1_epi16(9576);
    const __m128i cUB = _mm_set1_epi16(16591);
    const __m128i cUG = _mm_set1_epi16(-3218);
    const __m128i cVG = _mm_set1_epi16(-6686);
    const __m128i cVR = _mm_set1_epi16(13123);
    // Only whole groups are loaded, so the 16 luma and 8 chroma bytes read per group stay inside
    // the line.
    const int groups = width / 16;
    for (int row = 0; row < height; ++row) {
        const uint8_t* yr = y + row * yStride;
        const uint8_t* ur = u + (row >> 1) * uvStride;
        const uint8_t* vr = v + (row >> 1) * uvStride;
        uint8_t* out = dst + row * dstStride;
        for (int gi = 0; gi < groups; ++gi) {
            const int x = gi * 16;
            // The chroma terms once per chroma sample (8 of them), then doubled per pixel.
            const __m128i u8 = _mm_slli_epi16(
                _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + x / 2)), zero),
                              k128),
                3);
            const __m128i v8 = _mm_slli_epi16(
                _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + x / 2)), zero),
                              k128),
                3);
            // The chroma was multiplied by 8 beforehand, at most 1024 in size, so it fits 16 bits
            // and the high half of the product equals Term.
            const __m128i ub = _mm_mulhi_epi16(u8, cUB);
            const __m128i ug = _mm_mulhi_epi16(u8, cUG);
            const __m128i vg = _mm_mulhi_epi16(v8, cVG);
            const __m128i vr16 = _mm_mulhi_epi16(v8, cVR);
            const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + x));
            for (int half = 0; half < 2; ++half) {
                __m128i yy = half ? _mm_unpackhi_epi8(y16, zero) : _mm_unpacklo_epi8(y16, zero);
                // The maximum with zero does the work of the Y > 16 test in Pixel.
                yy = _mm_max_epi16(_mm_sub_epi16(yy, k16), zero);
                const __m128i luma = _mm_mulhi_epi16(_mm_slli_epi16(yy, 3), cY);
                // Unpacking a register with itself doubles each sample: the first half spreads
                // samples 0-3 over pixels 0-7.
                const __m128i tub = half ? _mm_unpackhi_epi16(ub, ub) : _mm_unpacklo_epi16(ub, ub);
                const __m128i tug = half ? _mm_unpackhi_epi16(ug, ug) : _mm_unpacklo_epi16(ug, ug);
                const __m128i tvg = half ? _mm_unpackhi_epi16(vg, vg) : _mm_unpacklo_epi16(vg, vg);
                const __m128i tvr = half ? _mm_unpackhi_epi16(vr16, vr16) : _mm_unpacklo_epi16(vr16, vr16);
                const __m128i bb = _mm_adds_epi16(luma, tub);
                const __m128i gg = _mm_adds_epi16(_mm_adds_epi16(luma, tug), tvg);
                const __m128i rr = _mm_adds_epi16(luma, tvr);
                // B, G, R, 0 per pixel, packed to 3 bytes per pixel: 12 bytes of each 4.
                const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(bb, zero), _mm_packus_epi16(gg, zero));
                const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(rr, zero), zero);
                const __m128i lo = Pack24(_mm_unpacklo_epi16(bg, r0));
                const __m128i hi = Pack24(_mm_unpackhi_epi16(bg, r0));
                const int px = x + 8 * half;
                uint8_t* o = out + 3 * px;
                // The two stores touch 28 bytes, which takes 10 pixels of room. At width 16 the
                // first half (px = 0) is stored directly, while the second (px = 8) goes through
                // the buffer and writes exactly 24 bytes.
                if (px + 10 <= width) {
                    // Each 16-byte store's last 4 bytes are overwritten next (the row has
                    // at least two more pixels).
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), hi);
                } else {
                    alignas(16) uint8_t bytes[32];
                    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lo);
                    _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 16), hi);
                    __builtin_memcpy(o, bytes, 12);
                    __builtin_memcpy(o + 12, bytes + 16, 12);
                }
            }
        }
        // Must follow the groups, as it also overwrites the zero bytes their last store may leave.
        // A line narrower than 16 pixels is converted entirely here.
        Row(yr, ur, vr, groups * 16, width, out);
    }
}
#else
void CYuvToBgr24::ConvertSimd(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride,
                              int width, int height, uint8_t* dst, int dstStride)
{
    Convert(y, yStride, u, v, uvStride, width, height, dst, dstStride);
}
#endif

} // namespace klplay
