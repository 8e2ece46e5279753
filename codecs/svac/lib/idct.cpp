// Integer inverse transforms (4x4 and 8x8) fused with reconstruction, portable versions.
//
// The coefficient buffer holds C[u][v] at entry u N + v (u horizontal, v vertical
// frequency). The horizontal pass transforms each run of coefficients of one vertical
// frequency, the vertical pass each column; the residual is added to the prediction in
// place and clipped. All sums are 32-bit two's complement and wrap: they are formed in
// unsigned arithmetic and read back as signed, so extreme coefficients never overflow a
// signed type.
#include "dsp.h"
#include "residual8x8.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Four 32-bit lanes (GCC/Clang vector extension: plain SSE2 on x86-64, NEON or scalar
// code elsewhere). Products by the basis values are written as shifts and adds, which
// wrap exactly like the multiplications.
typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4s __attribute__((vector_size(16)));
typedef uint8_t v4b __attribute__((vector_size(4)));
typedef uint16_t v4h __attribute__((vector_size(8)));

template <typename V>
inline V x2(V a) { return a << 1; }
template <typename V>
inline V x3(V a) { return (a << 1) + a; }
template <typename V>
inline V x4(V a) { return a << 2; }
template <typename V>
inline V x5(V a) { return (a << 2) + a; }
template <typename V>
inline V x6(V a) { return (a << 2) + (a << 1); }
template <typename V>
inline V x8(V a) { return a << 3; }
template <typename V>
inline V x10(V a) { return (a << 3) + (a << 1); }
template <typename V>
inline V x12(V a) { return (a << 3) + (a << 2); }

// 4-point butterfly: x[k] holds the coefficients of basis k, out[i] the values at
// position i.
template <typename V>
inline void butterfly4(const V x[4], V out[4])
{
    const V e0 = x4(x[0] + x[2]);
    const V e1 = x4(x[0] - x[2]);
    const V o0 = x5(x[1]) + x2(x[3]);
    const V o1 = x2(x[1]) - x5(x[3]);
    out[0] = e0 + o0;
    out[1] = e1 + o1;
    out[2] = e1 - o1;
    out[3] = e0 - o0;
}

// Inputs x[2..7] zero: they add nothing to any output.
template <typename V>
inline void butterfly8_two(const V x[8], V out[8])
{
    const V e0 = x8(x[0]);
    const V O0 = x12(x[1]), O1 = x10(x[1]), O2 = x6(x[1]), O3 = x3(x[1]);
    out[0] = e0 + O0;
    out[1] = e0 + O1;
    out[2] = e0 + O2;
    out[3] = e0 + O3;
    out[4] = e0 - O3;
    out[5] = e0 - O2;
    out[6] = e0 - O1;
    out[7] = e0 - O0;
}

// Zero inputs x[4..7] (Upper false) add nothing to any output, so leaving them out
// gives the same wrapped sums.
template <bool Upper, typename V>
inline void butterfly8(const V x[8], V out[8])
{
    const V e0 = Upper ? x8(x[0] + x[4]) : x8(x[0]);
    const V e1 = Upper ? x8(x[0] - x[4]) : x8(x[0]);
    const V e2 = Upper ? x10(x[2]) + x4(x[6]) : x10(x[2]);
    const V e3 = Upper ? x4(x[2]) - x10(x[6]) : x4(x[2]);
    const V E0 = e0 + e2;
    const V E1 = e1 + e3;
    const V E2 = e1 - e3;
    const V E3 = e0 - e2;
    V O0, O1, O2, O3;
    if (Upper) {
        O0 = x12(x[1]) + x10(x[3]) + x6(x[5]) + x3(x[7]);
        O1 = x10(x[1]) - x3(x[3]) - x12(x[5]) - x6(x[7]);
        O2 = x6(x[1]) - x12(x[3]) + x3(x[5]) + x10(x[7]);
        O3 = x3(x[1]) - x6(x[3]) + x10(x[5]) - x12(x[7]);
    } else {
        O0 = x12(x[1]) + x10(x[3]);
        O1 = x10(x[1]) - x3(x[3]);
        O2 = x6(x[1]) - x12(x[3]);
        O3 = x3(x[1]) - x6(x[3]);
    }
    out[0] = E0 + O0;
    out[1] = E1 + O1;
    out[2] = E2 + O2;
    out[3] = E3 + O3;
    out[4] = E3 - O3;
    out[5] = E2 - O2;
    out[6] = E1 - O1;
    out[7] = E0 - O0;
}

// Arithmetic right shift of the lanes read as signed 32-bit values.
inline v4u sar(v4u a, int n)
{
    return reinterpret_cast<v4u>(reinterpret_cast<v4s>(a) >> n);
}

// in[0..3] rows -> out[0..3] columns.
inline void transpose4(const v4u in[4], v4u out[4])
{
    const v4u t0 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    const v4u t1 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    const v4u t2 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    const v4u t3 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline v4u load4(const int32_t* p)
{
    v4u v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Adds four residuals to four prediction samples at dst and clips to 0..MaxVal. A
// residual beyond +-4096 clips the same way as itself (predictions lie in 0..1023),
// so it is bounded first and the sum cannot overflow.
template <typename T, int MaxVal>
inline void add4(uint8_t* dst, v4s r)
{
    const v4s lim = {4096, 4096, 4096, 4096};
    const v4s zero = {0, 0, 0, 0};
    const v4s maxv = {MaxVal, MaxVal, MaxVal, MaxVal};
    v4s m = r > lim;
    r = (r & ~m) | (lim & m);
    m = r < -lim;
    r = (r & ~m) | (-lim & m);
    v4s v;
    if constexpr (sizeof(T) == 1) {
        v4b p;
        std::memcpy(&p, dst, sizeof p);
        v = __builtin_convertvector(p, v4s) + r;
    } else {
        v4h p;
        std::memcpy(&p, dst, sizeof p);
        v = __builtin_convertvector(p, v4s) + r;
    }
    v &= v > zero;
    m = v > maxv;
    v = (v & ~m) | (maxv & m);
    if constexpr (sizeof(T) == 1) {
        const v4b out = __builtin_convertvector(v, v4b);
        std::memcpy(dst, &out, sizeof out);
    } else {
        const v4h out = __builtin_convertvector(v, v4h);
        std::memcpy(dst, &out, sizeof out);
    }
}

#if defined(__SSE2__)
// Residual rows of four or eight samples added with SSE2 (the x86-64 baseline): the
// residuals saturate to 16 bits, the sums saturate again, and the clip to 0..MaxVal
// follows. A residual beyond +-32767 clips like one of +-4096 (the result lies past
// either end of the sample range whatever the prediction), so this gives add4's
// results exactly.
template <typename T, int MaxVal>
inline void add_row8(uint8_t* dst, v4u lo, v4u hi)
{
    const __m128i r = _mm_packs_epi32(reinterpret_cast<__m128i>(lo), reinterpret_cast<__m128i>(hi));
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

// Two rows of four samples, at a and b, in one register: the same steps as add_row8.
template <typename T, int MaxVal>
inline void add_rows4(uint8_t* a, uint8_t* b, v4u ra, v4u rb)
{
    const __m128i r = _mm_packs_epi32(reinterpret_cast<__m128i>(ra), reinterpret_cast<__m128i>(rb));
    if constexpr (sizeof(T) == 1) {
        int32_t wa, wb;
        std::memcpy(&wa, a, 4);
        std::memcpy(&wb, b, 4);
        const __m128i p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb)),
                                            _mm_setzero_si128());
        const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, r), _mm_setzero_si128());
        wa = _mm_cvtsi128_si32(v);
        wb = _mm_cvtsi128_si32(_mm_srli_epi64(v, 32));
        std::memcpy(a, &wa, 4);
        std::memcpy(b, &wb, 4);
    } else {
        const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        const __m128i v = _mm_adds_epi16(p, r);
        const __m128i c = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(MaxVal));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a), c);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(c, c));
    }
}
#else
template <typename T, int MaxVal>
inline void add_rows4(uint8_t* a, uint8_t* b, v4u ra, v4u rb)
{
    add4<T, MaxVal>(a, reinterpret_cast<v4s>(ra));
    add4<T, MaxVal>(b, reinterpret_cast<v4s>(rb));
}

template <typename T, int MaxVal>
inline void add_row8(uint8_t* dst, v4u lo, v4u hi)
{
    add4<T, MaxVal>(dst, reinterpret_cast<v4s>(lo));
    add4<T, MaxVal>(dst + 4 * sizeof(T), reinterpret_cast<v4s>(hi));
}
#endif

// The first pass runs on the buffer's rows (entry u N + v: lane v of input u) and
// gives H[x] over lanes v; a transpose turns these into the inputs of the second
// pass, whose outputs are the residual rows.
template <typename T, int MaxVal>
void idct4x4_add(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    v4u c[4];
    for (int u = 0; u < 4; ++u)
        c[u] = load4(coeffs + 4 * u);
    v4u h[4];
    butterfly4(c, h);
    v4u g[4];
    transpose4(h, g);
    // The rounding term: every output takes g[0] with weight 4, so 128 more there is 512
    // more in each (the sums wrap alike).
    const v4u round = {128, 128, 128, 128};
    g[0] += round;
    v4u r[4];
    butterfly4(g, r);
    for (int y = 0; y < 4; y += 2)
        add_rows4<T, MaxVal>(dst + static_cast<ptrdiff_t>(stride) * y, dst + static_cast<ptrdiff_t>(stride) * (y + 1),
                             sar(r[y], 10), sar(r[y + 1], 10));
}

// The butterfly for inputs of which only the first N (2, 4 or 8) may be nonzero.
template <int N, typename V>
inline void butterfly8_n(const V x[8], V out[8])
{
    if constexpr (N == 2)
        butterfly8_two(x, out);
    else
        butterfly8<N == 8>(x, out);
}

// Buffer rows from Rows on and lanes from Lanes on (2, 4 or 8) are zero. Blocks with
// only low frequencies skip the work on zero inputs.
template <typename T, int MaxVal, int Rows, int Lanes>
__attribute__((always_inline)) inline void idct8x8_add_body(uint8_t* dst, const v4u lo[8], const v4u hi[8], int32_t stride)
{
    v4u hlo[8], hhi[8]; // H[x] over lanes v, shifted right by 3 without rounding
    butterfly8_n<Rows>(lo, hlo);
    for (int x = 0; x < 8; ++x)
        hlo[x] = sar(hlo[x], 3);
    // g[v] over lanes x: columns 0..3 (glo) and 4..7 (ghi).
    v4u glo[8], ghi[8];
    transpose4(hlo, glo);
    transpose4(hlo + 4, ghi);
    if (Lanes == 8) {
        butterfly8_n<Rows>(hi, hhi);
        for (int x = 0; x < 8; ++x)
            hhi[x] = sar(hhi[x], 3);
        transpose4(hhi, glo + 4);
        transpose4(hhi + 4, ghi + 4);
    }
    v4u rlo[8], rhi[8];
    butterfly8_n<Lanes>(glo, rlo);
    butterfly8_n<Lanes>(ghi, rhi);
    const v4u round = {1024, 1024, 1024, 1024};
    for (int y = 0; y < 8; ++y) {
        add_row8<T, MaxVal>(dst + static_cast<ptrdiff_t>(stride) * y, sar(rlo[y] + round, 11), sar(rhi[y] + round, 11));
    }
}

// Loads only the rows (and lanes 4..7 only when Lanes is 8) that may be nonzero.
template <typename T, int MaxVal, int Rows, int Lanes>
void idct8x8_add_extent(uint8_t* dst, const int32_t* coeffs, int32_t stride)
{
    v4u lo[8], hi[8];
    const v4u zero = {0, 0, 0, 0};
    for (int u = 0; u < 8; ++u) {
        lo[u] = u < Rows ? load4(coeffs + 8 * u) : zero;
        hi[u] = Lanes == 8 && u < Rows ? load4(coeffs + 8 * u + 4) : zero;
    }
    idct8x8_add_body<T, MaxVal, Rows, Lanes>(dst, lo, hi, stride);
}

template <typename T, int MaxVal>
void idct8x8_add_parts(uint8_t* dst, const int32_t* coeffs, int32_t stride, uint32_t parts)
{
    switch (parts) {
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_2): idct8x8_add_extent<T, MaxVal, 2, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_4): idct8x8_add_extent<T, MaxVal, 2, 4>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_8): idct8x8_add_extent<T, MaxVal, 2, 8>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_2): idct8x8_add_extent<T, MaxVal, 4, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_4): idct8x8_add_extent<T, MaxVal, 4, 4>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_8): idct8x8_add_extent<T, MaxVal, 4, 8>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_8, SVAC_COEF_EXTENT_2): idct8x8_add_extent<T, MaxVal, 8, 2>(dst, coeffs, stride); break;
    case svac_coef_parts(SVAC_COEF_EXTENT_8, SVAC_COEF_EXTENT_4): idct8x8_add_extent<T, MaxVal, 8, 4>(dst, coeffs, stride); break;
    default: idct8x8_add_extent<T, MaxVal, 8, 8>(dst, coeffs, stride); break;
    }
}

template <typename T, int MaxVal>
void idct8x8_add(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    // Lanes v = 0..3 (lo) and 4..7 (hi) of the eight buffer rows.
    v4u lo[8], hi[8];
    for (int u = 0; u < 8; ++u) {
        lo[u] = load4(coeffs + 8 * u);
        hi[u] = load4(coeffs + 8 * u + 4);
    }
    v4u lanes = hi[0] | hi[1] | hi[2] | hi[3];
    const v4u rows = lo[4] | lo[5] | lo[6] | lo[7] | hi[4] | hi[5] | hi[6] | hi[7];
    lanes |= hi[4] | hi[5] | hi[6] | hi[7];
    const v4u z4 = rows | __builtin_shufflevector(rows, rows, 2, 3, 0, 1);
    const v4u z4l = lanes | __builtin_shufflevector(lanes, lanes, 2, 3, 0, 1);
    const bool upper_rows = (z4[0] | z4[1]) != 0;
    const bool upper_lanes = (z4l[0] | z4l[1]) != 0;
    if (upper_rows) {
        if (upper_lanes)
            idct8x8_add_body<T, MaxVal, 8, 8>(dst, lo, hi, stride);
        else
            idct8x8_add_body<T, MaxVal, 8, 4>(dst, lo, hi, stride);
    } else if (upper_lanes) {
        idct8x8_add_body<T, MaxVal, 4, 8>(dst, lo, hi, stride);
    } else {
        idct8x8_add_body<T, MaxVal, 4, 4>(dst, lo, hi, stride);
    }
}

// Adds the residual r to the 8x8 block at dst with the transforms' clip (add_row8): r
// saturates to 16 bits, the sums saturate again and end clipped to 0..MaxVal.
template <typename T, int MaxVal>
void add_dc8x8(uint8_t* dst, int32_t r, int32_t stride)
{
#if defined(__SSE2__)
    const __m128i r16 = _mm_packs_epi32(_mm_set1_epi32(r), _mm_set1_epi32(r));
    for (int y = 0; y < 8; ++y, dst += stride) {
        if constexpr (sizeof(T) == 1) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                                _mm_setzero_si128());
            const __m128i v = _mm_adds_epi16(p, r16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
        } else {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
            const __m128i v = _mm_adds_epi16(p, r16);
            const __m128i c = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(MaxVal));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), c);
        }
    }
#else
    // As add4: the residual bounded to +-4096, the sum clipped.
    const int32_t rs = r < -4096 ? -4096 : (r > 4096 ? 4096 : r);
    for (int y = 0; y < 8; ++y, dst += stride) {
        for (int x = 0; x < 8; ++x) {
            T p;
            std::memcpy(&p, dst + x * sizeof(T), sizeof p);
            int32_t v = int32_t(p) + rs;
            v = v < 0 ? 0 : (v > MaxVal ? MaxVal : v);
            const T o = T(v);
            std::memcpy(dst + x * sizeof(T), &o, sizeof o);
        }
    }
#endif
}

using PartsFn = void (*)(uint8_t*, const int32_t*, int32_t, uint32_t);

} // namespace

namespace {

// The paths off the common one, kept out of line so that it saves few registers.
__attribute__((noinline)) void run_slots(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp, int32_t count,
                                         int32_t scan, uint8_t* dst, int32_t stride, int32_t* coeffs)
{
    d.dequant8x8(pairs, coeffs, qp, count, scan);
    d.idct8x8_add[row](dst, coeffs, stride);
}

// DC only: the passes give every sample (8 ((8 c) >> 3) + 1024) >> 11, wrapped in 32 bits
// like the butterflies, and 8 ((8 c) >> 3) wraps to 8 c.
__attribute__((noinline)) void add_dc(int row, int32_t dc, uint8_t* dst, int32_t stride)
{
    const int32_t r = static_cast<int32_t>((static_cast<uint32_t>(dc) << 3) + 1024u) >> 11;
    if (row == SVAC_DSP_ROW_8)
        add_dc8x8<uint8_t, 255>(dst, r, stride);
    else if (row == SVAC_DSP_ROW_9)
        add_dc8x8<uint16_t, 511>(dst, r, stride);
    else
        add_dc8x8<uint16_t, 1023>(dst, r, stride);
}

} // namespace

namespace {

// Everything but the 8-bit 16-bit path, out of line so that the common path saves few
// registers: the 32-bit transforms of the installers' tables, or the slots as they stand.
__attribute__((noinline)) void dequant_idct8x8_add_32(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp,
                                                      int32_t count, int32_t scan, uint8_t* dst, int32_t stride,
                                                      int32_t* coeffs, bool tried16)
{
    const svac_idct_add_fn slot = d.idct8x8_add[row];
    PartsFn parts_fn = nullptr;
    if (row == SVAC_DSP_ROW_8) {
        if (slot == idct8x8_add<uint8_t, 255>)
            parts_fn = idct8x8_add_parts<uint8_t, 255>;
#if defined(__x86_64__)
        else if (slot == svac_idct8x8_add8_ssse3)
            parts_fn = svac_idct8x8_add8_parts_ssse3;
#endif
    } else if (row == SVAC_DSP_ROW_10) {
        if (slot == idct8x8_add<uint16_t, 1023>)
            parts_fn = idct8x8_add_parts<uint16_t, 1023>;
    } else if (slot == idct8x8_add<uint16_t, 511>) {
        parts_fn = idct8x8_add_parts<uint16_t, 511>;
    }
    if (!parts_fn || d.dequant8x8 != svac_dequant8x8_portable) {
        run_slots(d, row, pairs, qp, count, scan, dst, stride, coeffs);
        return;
    }
#if defined(__SSE2__)
    // 8-bit blocks whose coefficients and values between the passes fit 16 bits (nearly
    // every one) take the 16-bit transform; the rest the 32-bit one. Deeper samples come
    // with coefficients four times larger, which miss the 16-bit path too often to gain.
    if (row == SVAC_DSP_ROW_8 && !tried16 && svac_dequant_idct8x8_add8_s16(pairs, qp, count, scan, dst, stride))
        return;
#else
    (void)tried16;
#endif
    // A buffer index is u 8 + v: bits 4-5 are u / 2, bits 1-2 are v / 2.
    static const uint8_t kExtent[4] = {SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_8,
                                       SVAC_COEF_EXTENT_8};
    const uint32_t touched = svac_dequant8x8_coded(pairs, coeffs, qp, count, scan);
    if (touched == 0) {
        add_dc(row, coeffs[0], dst, stride);
        return;
    }
    parts_fn(dst, coeffs, stride, svac_coef_parts(kExtent[(touched >> 4) & 3], kExtent[(touched >> 1) & 3]));
}

} // namespace

const svac_idct_add_fn svac_idct8x8_add8_portable = idct8x8_add<uint8_t, 255>;
const svac_idct_add_fn svac_idct8x8_add10_portable = idct8x8_add<uint16_t, 1023>;

void svac_dequant_idct8x8_add(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp, int32_t count,
                              int32_t scan, uint8_t* dst, int32_t stride, int32_t* coeffs)
{
#if defined(__SSE2__)
    // The common case first: 8-bit samples with the installers' dequantiser and transform.
    if (row == SVAC_DSP_ROW_8 && svac_residual8x8_takes_s16(d)) {
        if (svac_dequant_idct8x8_add8_s16(pairs, qp, count, scan, dst, stride))
            return;
        dequant_idct8x8_add_32(d, row, pairs, qp, count, scan, dst, stride, coeffs, true);
        return;
    }
    if (row == SVAC_DSP_ROW_10 && d.dequant8x8 == svac_dequant8x8_portable &&
        d.idct8x8_add[SVAC_DSP_ROW_10] == idct8x8_add<uint16_t, 1023>) {
        if (svac_dequant_idct8x8_add10_s16(pairs, qp, count, scan, dst, stride))
            return;
    }
#endif
    dequant_idct8x8_add_32(d, row, pairs, qp, count, scan, dst, stride, coeffs, false);
}

void svac_dequant_idct8x8_add_declined(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp,
                                       int32_t count, int32_t scan, uint8_t* dst, int32_t stride,
                                       int32_t* coeffs)
{
    dequant_idct8x8_add_32(d, row, pairs, qp, count, scan, dst, stride, coeffs, true);
}

void svac_idct_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    dsp->idct8x8_add[SVAC_DSP_ROW_8] = idct8x8_add<uint8_t, 255>;
    dsp->idct8x8_add[SVAC_DSP_ROW_9] = idct8x8_add<uint16_t, 511>;
    dsp->idct8x8_add[SVAC_DSP_ROW_10] = idct8x8_add<uint16_t, 1023>;
    dsp->idct4x4_add[SVAC_DSP_ROW_8] = idct4x4_add<uint8_t, 255>;
    dsp->idct4x4_add[SVAC_DSP_ROW_9] = idct4x4_add<uint16_t, 511>;
    dsp->idct4x4_add[SVAC_DSP_ROW_10] = idct4x4_add<uint16_t, 1023>;
    svac_idct_init_ssse3(dsp, cpu_flags);
}

