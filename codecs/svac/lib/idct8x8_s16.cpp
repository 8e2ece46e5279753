// The 8x8 inverse transform fused with reconstruction on 16-bit coefficients, with SSE2
// (the x86-64 baseline): the same samples as the 32-bit transforms wherever it answers.
//
// Both passes form their sums with _mm_madd_epi16 from interleaved pairs of 16-bit inputs
// into 32-bit lanes. Inputs of at most 16 bits give sums of at most 61 x 32768 in
// magnitude, so no sum wraps and every one equals the 32-bit transform's. The first
// pass's values, shifted right by 3, must fit 16 bits again to feed the second pass:
// where one does not, the function leaves the block alone and says so, and the caller
// runs the 32-bit transform. The residual rows are narrowed and added with the same
// saturating steps as the 32-bit transforms' SSE2 row adds.
#include "residual8x8.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Weights (a, b) for _mm_madd_epi16 over pairs (x, y) interleaved x first: a x + b y.
inline __m128i w(int a, int b)
{
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(a))) | (uint32_t(uint16_t(int16_t(b))) << 16)));
}

inline __m128i madd(__m128i p, __m128i k) { return _mm_madd_epi16(p, k); }

template <bool Hi>
inline __m128i interleave(__m128i a, __m128i b)
{
    return Hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// The 8-point butterfly over the 16-bit rows x[0..N-1] (the others zero), for lanes 0..3
// (Hi false) or 4..7 of the rows: out[i] are the 32-bit sums at position i.
template <int N, bool Hi>
inline void butterfly(const __m128i x[8], __m128i out[8])
{
    if constexpr (N == 2) {
        const __m128i p = interleave<Hi>(x[0], x[1]);
        out[0] = madd(p, w(8, 12));
        out[1] = madd(p, w(8, 10));
        out[2] = madd(p, w(8, 6));
        out[3] = madd(p, w(8, 3));
        out[4] = madd(p, w(8, -3));
        out[5] = madd(p, w(8, -6));
        out[6] = madd(p, w(8, -10));
        out[7] = madd(p, w(8, -12));
    } else {
        __m128i E[4], O[4];
        if constexpr (N == 4) {
            const __m128i p02 = interleave<Hi>(x[0], x[2]);
            const __m128i p13 = interleave<Hi>(x[1], x[3]);
            E[0] = madd(p02, w(8, 10));
            E[1] = madd(p02, w(8, 4));
            E[2] = madd(p02, w(8, -4));
            E[3] = madd(p02, w(8, -10));
            O[0] = madd(p13, w(12, 10));
            O[1] = madd(p13, w(10, -3));
            O[2] = madd(p13, w(6, -12));
            O[3] = madd(p13, w(3, -6));
        } else {
            const __m128i p04 = interleave<Hi>(x[0], x[4]);
            const __m128i p26 = interleave<Hi>(x[2], x[6]);
            const __m128i p13 = interleave<Hi>(x[1], x[3]);
            const __m128i p57 = interleave<Hi>(x[5], x[7]);
            const __m128i e0 = madd(p04, w(8, 8));
            const __m128i e1 = madd(p04, w(8, -8));
            const __m128i e2 = madd(p26, w(10, 4));
            const __m128i e3 = madd(p26, w(4, -10));
            E[0] = _mm_add_epi32(e0, e2);
            E[1] = _mm_add_epi32(e1, e3);
            E[2] = _mm_sub_epi32(e1, e3);
            E[3] = _mm_sub_epi32(e0, e2);
            O[0] = _mm_add_epi32(madd(p13, w(12, 10)), madd(p57, w(6, 3)));
            O[1] = _mm_add_epi32(madd(p13, w(10, -3)), madd(p57, w(-12, -6)));
            O[2] = _mm_add_epi32(madd(p13, w(6, -12)), madd(p57, w(3, 10)));
            O[3] = _mm_add_epi32(madd(p13, w(3, -6)), madd(p57, w(10, -12)));
        }
        for (int i = 0; i < 4; ++i) {
            out[i] = _mm_add_epi32(E[i], O[i]);
            out[7 - i] = _mm_sub_epi32(E[i], O[i]);
        }
    }
}

// Rows h[0..7] (eight 16-bit lanes each) to columns: t[v] holds lane v of every row, for
// v below Count (2, 4 or 8).
template <int Count>
inline void transpose(const __m128i h[8], __m128i t[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(h[0], h[1]);
    const __m128i a1 = _mm_unpacklo_epi16(h[2], h[3]);
    const __m128i a2 = _mm_unpacklo_epi16(h[4], h[5]);
    const __m128i a3 = _mm_unpacklo_epi16(h[6], h[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3);
    t[0] = _mm_unpacklo_epi64(b0, b2);
    t[1] = _mm_unpackhi_epi64(b0, b2);
    if constexpr (Count >= 4) {
        const __m128i b1 = _mm_unpackhi_epi32(a0, a1);
        const __m128i b3 = _mm_unpackhi_epi32(a2, a3);
        t[2] = _mm_unpacklo_epi64(b1, b3);
        t[3] = _mm_unpackhi_epi64(b1, b3);
    }
    if constexpr (Count == 8) {
        const __m128i c0 = _mm_unpackhi_epi16(h[0], h[1]);
        const __m128i c1 = _mm_unpackhi_epi16(h[2], h[3]);
        const __m128i c2 = _mm_unpackhi_epi16(h[4], h[5]);
        const __m128i c3 = _mm_unpackhi_epi16(h[6], h[7]);
        const __m128i d0 = _mm_unpacklo_epi32(c0, c1);
        const __m128i d1 = _mm_unpackhi_epi32(c0, c1);
        const __m128i d2 = _mm_unpacklo_epi32(c2, c3);
        const __m128i d3 = _mm_unpackhi_epi32(c2, c3);
        t[4] = _mm_unpacklo_epi64(d0, d2);
        t[5] = _mm_unpackhi_epi64(d0, d2);
        t[6] = _mm_unpacklo_epi64(d1, d3);
        t[7] = _mm_unpackhi_epi64(d1, d3);
    }
}

// Adds the 16-bit residuals r to the eight samples at dst: saturating add, then the clip
// to 0..MaxVal.
template <typename T, int MaxVal>
inline void add_row(uint8_t* dst, __m128i r)
{
    if constexpr (sizeof(T) == 1) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), _mm_setzero_si128());
        const __m128i v = _mm_adds_epi16(p, r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    } else {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        const __m128i v = _mm_adds_epi16(p, r);
        const __m128i c = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(MaxVal));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), c);
    }
}

// Buffer rows u from Rows on and lanes v from Lanes on (2, 4 or 8) are zero. RoundIn: the
// caller added 128 to coefficient 0, which carries the final rounding: every first-pass
// sum takes coefficient 0 with weight 8, so each value between the passes is 128 larger
// (1024 is a multiple of 8), and every output takes those values (the second pass's
// first input) with weight 8 again: 1024 more, the rounding term.
template <typename T, int MaxVal, int Rows, int Lanes, bool RoundIn = false>
bool transform(uint8_t* dst, const int16_t* coeffs, int32_t stride)
{
    __m128i x[8];
    for (int u = 0; u < Rows; ++u)
        x[u] = _mm_load_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * u));
    // First pass: H[x] over lanes v, shifted right by 3 without rounding; every value
    // must fit 16 bits (v + 0x8000 within 16 bits, gathered by OR).
    __m128i lo[8], hi[8];
    butterfly<Rows, false>(x, lo);
    if constexpr (Lanes == 8)
        butterfly<Rows, true>(x, hi);
    const __m128i bias = _mm_set1_epi32(0x8000);
    __m128i range = _mm_setzero_si128();
    __m128i h[8];
    for (int i = 0; i < 8; ++i) {
        lo[i] = _mm_srai_epi32(lo[i], 3);
        range = _mm_or_si128(range, _mm_add_epi32(lo[i], bias));
        if constexpr (Lanes == 8) {
            hi[i] = _mm_srai_epi32(hi[i], 3);
            range = _mm_or_si128(range, _mm_add_epi32(hi[i], bias));
            h[i] = _mm_packs_epi32(lo[i], hi[i]);
        } else {
            h[i] = _mm_packs_epi32(lo[i], lo[i]);
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(range, 16), _mm_setzero_si128())) != 0xFFFF)
        return false;
    // Second pass over v: residual rows y, lanes x.
    __m128i t[8];
    transpose<Lanes>(h, t);
    __m128i rlo[8], rhi[8];
    butterfly<Lanes, false>(t, rlo);
    butterfly<Lanes, true>(t, rhi);
    const __m128i round = _mm_set1_epi32(1024);
    for (int y = 0; y < 8; ++y) {
        const __m128i a = _mm_srai_epi32(RoundIn ? rlo[y] : _mm_add_epi32(rlo[y], round), 11);
        const __m128i b = _mm_srai_epi32(RoundIn ? rhi[y] : _mm_add_epi32(rhi[y], round), 11);
        add_row<T, MaxVal>(dst + ptrdiff_t(stride) * y, _mm_packs_epi32(a, b));
    }
    return true;
}

// The residual r (within +-128) added to every sample of the 8x8 block, as add_row does.
template <typename T, int MaxVal>
inline void add_dc(uint8_t* dst, int32_t r, int32_t stride)
{
    const __m128i r16 = _mm_set1_epi16(int16_t(r));
    for (int y = 0; y < 8; ++y, dst += stride)
        add_row<T, MaxVal>(dst, r16);
}

// Four shapes, chosen by two conditions rather than one nine-way jump: the shape varies
// from block to block, and two two-way branches miss less often than one nine-way one;
// the low-frequency shape, by far the most frequent, covers every extent up to 4.
template <typename T, int MaxVal>
bool transform_parts(uint8_t* dst, const int16_t* coeffs, int32_t stride, uint32_t parts)
{
    const bool rows8 = (parts & 3) == SVAC_COEF_EXTENT_8;
    const bool lanes8 = ((parts >> 2) & 3) == SVAC_COEF_EXTENT_8;
    if (!rows8) {
        if (!lanes8)
            return transform<T, MaxVal, 4, 4>(dst, coeffs, stride);
        return transform<T, MaxVal, 4, 8>(dst, coeffs, stride);
    }
    if (!lanes8)
        return transform<T, MaxVal, 8, 4>(dst, coeffs, stride);
    return transform<T, MaxVal, 8, 8>(dst, coeffs, stride);
}

// The shape from the union of the buffer indices written (u 8 + v: bit 5 marks u >= 4,
// bit 2 v >= 4), by two two-way branches.
// The shape from the union of the buffer indices written (u 8 + v: bit 5 marks u >= 4,
// bit 2 v >= 4), by two two-way branches.
template <typename T, int MaxVal, bool RoundIn>
inline bool transform_shape(uint8_t* dst, const int16_t* c, int32_t stride, uint32_t touched)
{
    if (!(touched & 0x20)) {
        if (!(touched & 4))
            return transform<T, MaxVal, 4, 4, RoundIn>(dst, c, stride);
        return transform<T, MaxVal, 4, 8, RoundIn>(dst, c, stride);
    }
    if (!(touched & 4))
        return transform<T, MaxVal, 8, 4, RoundIn>(dst, c, stride);
    return transform<T, MaxVal, 8, 8, RoundIn>(dst, c, stride);
}

template <typename T, int MaxVal>
bool dequant_idct(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst, int32_t stride)
{
    if (qp < 0)
        qp = 0;
    uint32_t shift = uint32_t(qp) / 7;
    if (shift >= 32) {
        // Every level shifts out: a block of zeros, which still clips deeper samples.
        count = 0;
        shift = 0;
    }
    const uint32_t* steps = svac_dequant8x8_steps.step[scan ? 1 : 0][uint32_t(qp) % 7];
    alignas(16) int16_t c[64];
    __m128i* cv = reinterpret_cast<__m128i*>(c);
    const __m128i z = _mm_setzero_si128();
    cv[0] = z, cv[1] = z, cv[2] = z, cv[3] = z, cv[4] = z, cv[5] = z, cv[6] = z, cv[7] = z;
    // The pairs from the last (lowest frequency) on, as dequant8x8 takes them; the range
    // gathers every value + 0x8000, within 16 bits while all values fit.
    uint32_t p = 63, touched = 0, range = 0;
    for (int32_t k = count - 1; k >= 0; --k) {
        uint32_t pair; // run plus one in the low half, level in the high half (x86 order)
        std::memcpy(&pair, pairs + 2 * k, 4);
        p = (p + pair) & 63u;
        const uint32_t e = steps[p];
        const uint32_t idx = e & 0xFFu;
        const uint32_t v = uint32_t((int32_t(pair) >> 16) * int32_t(e >> 8)) << shift;
        c[idx] = int16_t(uint16_t(v));
        range |= v + 0x8000u;
        touched |= idx;
    }
    if (range > 0xFFFFu)
        return false;
    if (touched == 0) {
        // DC only: every sample gets (8 ((8 c) >> 3) + 1024) >> 11 = (8 c + 1024) >> 11.
        add_dc<T, MaxVal>(dst, (8 * int32_t(c[0]) + 1024) >> 11, stride);
        return true;
    }
    // The rounding in coefficient 0 where it fits there.
    const int32_t c0 = c[0] + 128;
    if (c0 > 32767)
        return transform_shape<T, MaxVal, false>(dst, c, stride, touched);
    c[0] = int16_t(c0);
    return transform_shape<T, MaxVal, true>(dst, c, stride, touched);
}

} // namespace

bool svac_dequant_idct8x8_add8_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                   int32_t stride)
{
    return dequant_idct<uint8_t, 255>(pairs, qp, count, scan, dst, stride);
}

bool svac_dequant_idct8x8_add10_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                    int32_t stride)
{
    return dequant_idct<uint16_t, 1023>(pairs, qp, count, scan, dst, stride);
}

bool svac_idct8x8_add_s16(int row, uint8_t* dst, const int16_t* coeffs, int32_t stride, uint32_t parts)
{
    if (row == SVAC_DSP_ROW_8)
        return transform_parts<uint8_t, 255>(dst, coeffs, stride, parts);
    if (row == SVAC_DSP_ROW_10)
        return transform_parts<uint16_t, 1023>(dst, coeffs, stride, parts);
    return transform_parts<uint16_t, 511>(dst, coeffs, stride, parts);
}

#else

bool svac_dequant_idct8x8_add8_s16(const int16_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t)
{
    return false;
}

bool svac_dequant_idct8x8_add10_s16(const int16_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t)
{
    return false;
}

bool svac_idct8x8_add_s16(int, uint8_t*, const int16_t*, int32_t, uint32_t)
{
    return false;
}

#endif
