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
    alignas(16) uint8_t b[16], g[16], r[16];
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
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_packus_epi16(bb, zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(g), _mm_packus_epi16(gg, zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r), _mm_packus_epi16(rr, zero));
            uint8_t* o = out + 3 * x;
            for (int i = 0; i < 8; ++i) {
                o[3 * i] = b[i];
                o[3 * i + 1] = g[i];
                o[3 * i + 2] = r[i];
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
