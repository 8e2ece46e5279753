// SSSE3 inverse transforms of 8-bit blocks fused with reconstruction; the same samples
// as the portable functions.
//
// Both passes run on four 32-bit lanes with wrapping adds and shifts (products by the
// basis values as shifts and adds), so every residual equals the portable one, overflow
// wrap included. Residuals are narrowed to 16 bits with signed saturation, added to the
// prediction with signed saturation and narrowed to 0..255 with unsigned saturation:
// saturation acts only on residuals beyond +-32767, which the portable clip maps to the
// same 0 or 255. No alignment demand; the coefficient buffer is left unchanged.
#include "dsp.h"
#include "residual8x8.h"

#include <tmmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

inline __m128i mul(__m128i a, int k)
{
    switch (k) {
    case 2: return _mm_slli_epi32(a, 1);
    case 3: return _mm_add_epi32(_mm_slli_epi32(a, 1), a);
    case 4: return _mm_slli_epi32(a, 2);
    case 5: return _mm_add_epi32(_mm_slli_epi32(a, 2), a);
    case 6: return _mm_add_epi32(_mm_slli_epi32(a, 2), _mm_slli_epi32(a, 1));
    case 8: return _mm_slli_epi32(a, 3);
    case 10: return _mm_add_epi32(_mm_slli_epi32(a, 3), _mm_slli_epi32(a, 1));
    default: return _mm_add_epi32(_mm_slli_epi32(a, 3), _mm_slli_epi32(a, 2)); // 12
    }
}

inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

inline void butterfly4(const __m128i x[4], __m128i out[4])
{
    const __m128i e0 = mul(add(x[0], x[2]), 4);
    const __m128i e1 = mul(sub(x[0], x[2]), 4);
    const __m128i o0 = add(mul(x[1], 5), mul(x[3], 2));
    const __m128i o1 = sub(mul(x[1], 2), mul(x[3], 5));
    out[0] = add(e0, o0);
    out[1] = add(e1, o1);
    out[2] = sub(e1, o1);
    out[3] = sub(e0, o0);
}

inline void butterfly8(const __m128i x[8], __m128i out[8])
{
    const __m128i e0 = mul(add(x[0], x[4]), 8);
    const __m128i e1 = mul(sub(x[0], x[4]), 8);
    const __m128i e2 = add(mul(x[2], 10), mul(x[6], 4));
    const __m128i e3 = sub(mul(x[2], 4), mul(x[6], 10));
    const __m128i E0 = add(e0, e2), E1 = add(e1, e3), E2 = sub(e1, e3), E3 = sub(e0, e2);
    const __m128i O0 = add(add(mul(x[1], 12), mul(x[3], 10)), add(mul(x[5], 6), mul(x[7], 3)));
    const __m128i O1 = sub(sub(mul(x[1], 10), mul(x[3], 3)), add(mul(x[5], 12), mul(x[7], 6)));
    const __m128i O2 = add(sub(mul(x[1], 6), mul(x[3], 12)), add(mul(x[5], 3), mul(x[7], 10)));
    const __m128i O3 = add(sub(mul(x[1], 3), mul(x[3], 6)), sub(mul(x[5], 10), mul(x[7], 12)));
    out[0] = add(E0, O0);
    out[1] = add(E1, O1);
    out[2] = add(E2, O2);
    out[3] = add(E3, O3);
    out[4] = sub(E3, O3);
    out[5] = sub(E2, O2);
    out[6] = sub(E1, O1);
    out[7] = sub(E0, O0);
}

// butterfly8 with x[4..7] zero: those inputs add nothing to any output (the sums wrap
// alike without them).
inline void butterfly8_low(const __m128i x[8], __m128i out[8])
{
    const __m128i e0 = mul(x[0], 8);
    const __m128i e2 = mul(x[2], 10);
    const __m128i e3 = mul(x[2], 4);
    const __m128i E0 = add(e0, e2), E1 = add(e0, e3), E2 = sub(e0, e3), E3 = sub(e0, e2);
    const __m128i O0 = add(mul(x[1], 12), mul(x[3], 10));
    const __m128i O1 = sub(mul(x[1], 10), mul(x[3], 3));
    const __m128i O2 = sub(mul(x[1], 6), mul(x[3], 12));
    const __m128i O3 = sub(mul(x[1], 3), mul(x[3], 6));
    out[0] = add(E0, O0);
    out[1] = add(E1, O1);
    out[2] = add(E2, O2);
    out[3] = add(E3, O3);
    out[4] = sub(E3, O3);
    out[5] = sub(E2, O2);
    out[6] = sub(E1, O1);
    out[7] = sub(E0, O0);
}

// butterfly8 with x[2..7] zero.
inline void butterfly8_two(const __m128i x[8], __m128i out[8])
{
    const __m128i e0 = mul(x[0], 8);
    const __m128i O0 = mul(x[1], 12), O1 = mul(x[1], 10), O2 = mul(x[1], 6), O3 = mul(x[1], 3);
    out[0] = add(e0, O0);
    out[1] = add(e0, O1);
    out[2] = add(e0, O2);
    out[3] = add(e0, O3);
    out[4] = sub(e0, O3);
    out[5] = sub(e0, O2);
    out[6] = sub(e0, O1);
    out[7] = sub(e0, O0);
}

// The butterfly for inputs of which only the first N (2, 4 or 8) may be nonzero.
template <int N>
inline void butterfly8_n(const __m128i x[8], __m128i out[8])
{
    if constexpr (N == 8)
        butterfly8(x, out);
    else if constexpr (N == 4)
        butterfly8_low(x, out);
    else
        butterfly8_two(x, out);
}

inline void transpose4(const __m128i in[4], __m128i out[4])
{
    const __m128i t0 = _mm_unpacklo_epi32(in[0], in[1]);
    const __m128i t1 = _mm_unpackhi_epi32(in[0], in[1]);
    const __m128i t2 = _mm_unpacklo_epi32(in[2], in[3]);
    const __m128i t3 = _mm_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, t2);
    out[1] = _mm_unpackhi_epi64(t0, t2);
    out[2] = _mm_unpacklo_epi64(t1, t3);
    out[3] = _mm_unpackhi_epi64(t1, t3);
}

inline __m128i load(const int32_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i round_shift(__m128i v, int s)
{
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (s - 1))), s);
}

// Adds residuals r (16-bit lanes, `count` of them) to the samples at dst.
inline void add_row(uint8_t* dst, __m128i r, int count)
{
    const __m128i zero = _mm_setzero_si128();
    if (count == 8) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        const __m128i s = _mm_adds_epi16(p, r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(s, s));
    } else {
        int32_t word;
        std::memcpy(&word, dst, 4);
        const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
        const __m128i s = _mm_adds_epi16(p, r);
        word = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
        std::memcpy(dst, &word, 4);
    }
}

void idct4x4_add8(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    __m128i c[4], h[4], g[4], r[4];
    for (int u = 0; u < 4; ++u)
        c[u] = load(coeffs + 4 * u);
    butterfly4(c, h);
    transpose4(h, g);
    // The rounding term: every output takes g[0] with weight 4, so 128 more there is 512
    // more in each (the sums wrap alike).
    g[0] = add(g[0], _mm_set1_epi32(128));
    butterfly4(g, r);
    const __m128i r01 = _mm_packs_epi32(_mm_srai_epi32(r[0], 10), _mm_srai_epi32(r[1], 10));
    const __m128i r23 = _mm_packs_epi32(_mm_srai_epi32(r[2], 10), _mm_srai_epi32(r[3], 10));
    // The four rows of four samples two by two, added as add_row does.
    int32_t w[4];
    for (int y = 0; y < 4; ++y)
        std::memcpy(&w[y], dst + static_cast<ptrdiff_t>(stride) * y, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w[0]), _mm_cvtsi32_si128(w[1])), zero);
    const __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w[2]), _mm_cvtsi32_si128(w[3])), zero);
    const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p01, r01), _mm_adds_epi16(p23, r23));
    w[0] = _mm_cvtsi128_si32(v);
    w[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 1));
    w[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 2));
    w[3] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 3));
    for (int y = 0; y < 4; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, &w[y], 4);
}

// The transform of a buffer whose horizontal frequencies from Rows on and vertical
// frequencies from Lanes on (Rows, Lanes = 2, 4 or 8) are zero: zero inputs add nothing
// to any butterfly output, so leaving them out gives the same wrapped sums.
template <int Rows, int Lanes>
inline void idct8x8_body(uint8_t* dst, const __m128i lo[8], const __m128i hi[8], int32_t stride)
{
    __m128i hlo[8], hhi[8], glo[8], ghi[8], rlo[8], rhi[8];
    butterfly8_n<Rows>(lo, hlo);
    for (int x = 0; x < 8; ++x)
        hlo[x] = _mm_srai_epi32(hlo[x], 3);
    transpose4(hlo, glo);
    transpose4(hlo + 4, ghi);
    if (Lanes == 8) {
        butterfly8_n<Rows>(hi, hhi);
        for (int x = 0; x < 8; ++x)
            hhi[x] = _mm_srai_epi32(hhi[x], 3);
        transpose4(hhi, glo + 4);
        transpose4(hhi + 4, ghi + 4);
    }
    butterfly8_n<Lanes>(glo, rlo);
    butterfly8_n<Lanes>(ghi, rhi);
    for (int y = 0; y < 8; ++y)
        add_row(dst + static_cast<ptrdiff_t>(stride) * y,
                _mm_packs_epi32(round_shift(rlo[y], 11), round_shift(rhi[y], 11)), 8);
}

void idct8x8_add8(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    __m128i lo[8], hi[8];
    for (int u = 0; u < 8; ++u) {
        lo[u] = load(coeffs + 8 * u);
        hi[u] = load(coeffs + 8 * u + 4);
    }
    // Most blocks carry only low frequencies: with every coefficient of the horizontal
    // or vertical frequencies 4..7 zero, half of the inputs of each butterfly are zero
    // and the first pass of the upper vertical frequencies gives zeros.
    __m128i upper = _mm_or_si128(_mm_or_si128(lo[4], lo[5]), _mm_or_si128(lo[6], lo[7]));
    for (int u = 0; u < 8; ++u)
        upper = _mm_or_si128(upper, hi[u]);
    const bool low_only = _mm_movemask_epi8(_mm_cmpeq_epi32(upper, _mm_setzero_si128())) == 0xFFFF;
    if (low_only)
        idct8x8_body<4, 4>(dst, lo, hi, stride);
    else
        idct8x8_body<8, 8>(dst, lo, hi, stride);
}

// Loads only the rows (and lanes 4..7 only when Lanes is 8) that may be nonzero.
template <int Rows, int Lanes>
void idct8x8_add8_extent(uint8_t* dst, const int32_t* coeffs, int32_t stride)
{
    __m128i lo[8], hi[8];
    for (int u = 0; u < 8; ++u) {
        lo[u] = u < Rows ? load(coeffs + 8 * u) : _mm_setzero_si128();
        hi[u] = Lanes == 8 && u < Rows ? load(coeffs + 8 * u + 4) : _mm_setzero_si128();
    }
    idct8x8_body<Rows, Lanes>(dst, lo, hi, stride);
}

void idct8x8_add8_parts(uint8_t* dst, const int32_t* coeffs, int32_t stride, uint32_t parts)
{
    switch (parts) {
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_2): idct8x8_add8_extent<2, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_4): idct8x8_add8_extent<2, 4>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_8): idct8x8_add8_extent<2, 8>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_2): idct8x8_add8_extent<4, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_4): idct8x8_add8_extent<4, 4>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_8): idct8x8_add8_extent<4, 8>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_8, SVAC_COEF_EXTENT_2): idct8x8_add8_extent<8, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_8, SVAC_COEF_EXTENT_4): idct8x8_add8_extent<8, 4>(dst, coeffs, stride); break;
    default: idct8x8_add8_extent<8, 8>(dst, coeffs, stride); break;
    }
}

} // namespace

void svac_idct4x4_add8_ssse3(uint8_t* dst, int32_t* coeffs, int32_t stride);

void svac_idct4x4_add8_ssse3(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    idct4x4_add8(dst, coeffs, stride);
}

void svac_idct8x8_add8_ssse3(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    idct8x8_add8(dst, coeffs, stride);
}

void svac_idct_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    if (!(cpu_flags & SVAC_CPU_SSSE3_BIT))
        return;
    dsp->idct4x4_add[SVAC_DSP_ROW_8] = svac_idct4x4_add8_ssse3;
    dsp->idct8x8_add[SVAC_DSP_ROW_8] = svac_idct8x8_add8_ssse3;
}

void svac_idct8x8_add8_parts_ssse3(uint8_t* dst, const int32_t* coeffs, int32_t stride, uint32_t parts)
{
    idct8x8_add8_parts(dst, coeffs, stride, parts);
}

