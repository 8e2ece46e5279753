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
    return (8 * value * coefficient) >> 16;
}

inline int Saturate16(int v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

inline uint8_t Clamp8(int v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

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
    const int groups = width / 8;
    for (int row = 0; row < height; ++row) {
        const uint8_t* yr = y + row * yStride;
        const uint8_t* ur = u + (row >> 1) * uvStride;
        const uint8_t* vr = v + (row >> 1) * uvStride;
        uint8_t* out = dst + row * dstStride;
        for (int gi = 0; gi < groups; ++gi) {
            const int x = gi * 8;
            __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yr + x)), zero);
            yy = _mm_max_epi16(_mm_sub_epi16(yy, k16), zero);
            // 4 chroma samples, each doubled for its two pixels.
            int32_t u4, v4;
            __builtin_memcpy(&u4, ur + x / 2, 4);
            __builtin_memcpy(&v4, vr + x / 2, 4);
            __m128i uu = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero);
            __m128i vv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero);
            uu = _mm_sub_epi16(_mm_unpacklo_epi16(uu, uu), k128);
            vv = _mm_sub_epi16(_mm_unpacklo_epi16(vv, vv), k128);
            const __m128i luma = _mm_mulhi_epi16(_mm_slli_epi16(yy, 3), cY);
            const __m128i u8 = _mm_slli_epi16(uu, 3), v8 = _mm_slli_epi16(vv, 3);
            const __m128i bb = _mm_adds_epi16(luma, _mm_mulhi_epi16(u8, cUB));
            const __m128i gg = _mm_adds_epi16(_mm_adds_epi16(luma, _mm_mulhi_epi16(u8, cUG)), _mm_mulhi_epi16(v8, cVG));
            const __m128i rr = _mm_adds_epi16(luma, _mm_mulhi_epi16(v8, cVR));
            // B, G, R, 0 per pixel, packed to 3 bytes per pixel: 12 bytes of each 4 pixels.
            const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(bb, zero), _mm_packus_epi16(gg, zero));
            const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(rr, zero), zero);
            const __m128i lo = Pack24(_mm_unpacklo_epi16(bg, r0));
            const __m128i hi = Pack24(_mm_unpackhi_epi16(bg, r0));
            uint8_t* o = out + 3 * x;
            if (x + 10 <= width) {
                // Each 16-byte store's last 4 bytes are overwritten next (the row has at
                // least two more pixels).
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
        Row(yr, ur, vr, groups * 8, width, out);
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
