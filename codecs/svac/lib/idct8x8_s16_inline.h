// The 16-bit 8x8 dequantiser and transform, for the files that run it inline: the
// entropy readers call dequant_idct straight after a block's pairs, with no call between.
#pragma once

// The 8x8 inverse transform fused with reconstruction on 16-bit coefficients, with SSE2
// (the x86-64 baseline): the same samples as the 32-bit transforms wherever it answers.
//
// The transform: the first pass sums over u (the buffer rows) with the 8-point weights and
// shifts right by 3 without rounding; the second sums those values over v (the lanes),
// adds 1024 and shifts right by 11. The largest sum of weight magnitudes of any output is
// 61 (8 + 8 + 10 + 4 for the even half, 12 + 10 + 6 + 3 for the odd one).
//
// Lanes. The buffer rows hold v in the lane order 0 2 1 3 4 6 5 7, so that every pair the
// second pass multiplies together, (0, 2), (1, 3), (4, 6) and (5, 7), sits in one 32-bit
// element of a first-pass row: the turn between the passes is then a 4 x 4 transpose of
// 32-bit elements (or two shuffles per half where only v < 4 are coded) rather than a full
// 16-bit transpose followed by interleaving.
//
// Shifts. The dequantiser's values are level x factor << s (s = qp / 7). The buffer holds
// them shifted right by down = pre + up, exactly, with pre = min(s, 3) and up = min(s -
// pre, 4); the first pass then shifts by 3 - pre only. Every first-pass sum is the 32-bit
// transform's sum divided exactly by 2^down, so (sum >> (3 - pre)) is the 32-bit
// transform's value between the passes divided exactly by 2^up (up > 0 only where pre is
// 3). The second pass's weights are multiplied by 2^up to make up for it: its sums are
// the 32-bit transform's exactly. The values kept are 2^down times smaller (up to 128
// times from qp 49 on), so that nearly every block of ordinary quantisers fits 16 bits,
// and most of them the 16-bit first pass.
//
// First pass. No weight exceeds 12, so where 12 S + 8 r <= 32767, S the sum of the kept
// values' magnitudes (bounded once per block while the dequantiser stores them) and r the
// rounding term beside coefficient 0 (below), no sum exceeds 32767 in magnitude: the pass
// runs in 16-bit lanes (pmullw, paddw; wrapping arithmetic whose result is exact because
// the true sum fits), on eight lanes, or where only v < 4 are coded on two first-pass rows
// per register. Otherwise, where every kept value fits 16 bits (the combined step declines
// the other blocks to the 32-bit transform), the sums are formed with _mm_madd_epi16 in
// 32-bit lanes (at most 61 x 32768 in magnitude, exact); their values must fit 16 bits
// again to feed the second pass. Where one does not, the bare transform leaves the block
// alone and says so (the caller runs the 32-bit transform), while the combined step splits
// every value h into 2^15 (h >> 15) + (h & 0x7FFF), runs the second pass over both parts
// and puts the 32-bit sums together (exact: at most 61 x 2^21 in magnitude).
//
// Second pass: _mm_madd_epi16 sums over the pairs, exact in 32 bits (at most 61 x 2^up x
// 2^15 in magnitude from 16-bit values; from split values, with up > 0 only where the first
// pass does not shift, at most 61 x 61 x 2^15 x 2^up + 1024 < 2^31). The residual rows are
// narrowed and added with the same saturating steps as the 32-bit transforms' SSE2 row
// adds.
//
// Rounding. Where the caller adds 128 >> down to the kept coefficient 0 (u = v = 0): every
// first-pass sum takes it with weight 8, so each first-pass value at v = 0 grows by exactly
// 128 >> up (1024 >> down before the shift by 3 - pre), and every output takes those values
// with weight 8 x 2^up: 1024 more, the rounding term. (up stops at 4 so that 128 >> down
// stays whole.)
//
// The combined step forms the first pass of most blocks without the buffer, adding each
// kept value times its weight column into the row of its v while dequantising (see
// dequant_idct); the buffer form takes the others.

#include <cstddef>
#include <cstring>

#include "residual8x8.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

using V = __m128i;

// Weights (a, b) for _mm_madd_epi16 over pairs (x, y) interleaved x first: a x + b y.
inline V w(int a, int b)
{
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(a))) | (uint32_t(uint16_t(int16_t(b))) << 16)));
}

// 16-bit weights: a in lanes 0-3, b in lanes 4-7.
inline V w2(int a, int b)
{
    return _mm_setr_epi16(int16_t(a), int16_t(a), int16_t(a), int16_t(a), int16_t(b), int16_t(b), int16_t(b),
                          int16_t(b));
}

inline V k16(int a) { return _mm_set1_epi16(int16_t(a)); }
inline V madd(V p, V k) { return _mm_madd_epi16(p, k); }
inline V mul(V a, V k) { return _mm_mullo_epi16(a, k); }
inline V add16(V a, V b) { return _mm_add_epi16(a, b); }
inline V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
inline V add32(V a, V b) { return _mm_add_epi32(a, b); }
inline V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
// Lanes 0-3 in both halves.
inline V dup_lo(V a) { return _mm_shuffle_epi32(a, 0x44); }

template <int I0, int I1, int I2, int I3>
inline V shuffle2(V a, V b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(I3, I2, I1, I0)));
}

// The first pass's result, in the form the second pass takes: for the outputs x = 0..3
// (half 0) and 4..7 (half 1), the pairs (v0, v2), (v1, v3), (v4, v6), (v5, v7) of each
// x as 32-bit elements, element i for x = 4 half + i. Only the first two where v < 4.
struct Pairs {
    V p[2][4];
};

// ---- First pass, 16-bit lanes ----

// Only v < 4 coded: each register carries two outputs, [E0|E1] and so on (lanes 0-3 and
// 4-7). Gives [h0|h1], [h3|h2], [h4|h5], [h7|h6] shifted by cnt.
template <int Rows>
inline void pass1_small_l4(const V x[8], V cnt, V H[4])
{
    V A = _mm_slli_epi16(dup_lo(x[0]), 3);        // [8 x0 + 8 x4 | 8 x0 - 8 x4]
    V B = mul(dup_lo(x[2]), w2(10, 4));           // [10 x2 + 4 x6 | 4 x2 - 10 x6]
    const V d1 = dup_lo(x[1]), d3 = dup_lo(x[3]);
    V O01 = add16(mul(d1, w2(12, 10)), mul(d3, w2(10, -3)));
    V O32 = add16(mul(d1, w2(3, 6)), mul(d3, w2(-6, -12)));
    if constexpr (Rows == 8) {
        A = add16(A, mul(dup_lo(x[4]), w2(8, -8)));
        B = add16(B, mul(dup_lo(x[6]), w2(4, -10)));
        const V d5 = dup_lo(x[5]), d7 = dup_lo(x[7]);
        O01 = add16(O01, add16(mul(d5, w2(6, -12)), mul(d7, w2(3, -6))));
        O32 = add16(O32, add16(mul(d5, w2(10, 3)), mul(d7, w2(-12, 10))));
    }
    const V E01 = add16(A, B), E32 = sub16(A, B);
    H[0] = _mm_sra_epi16(add16(E01, O01), cnt);
    H[1] = _mm_sra_epi16(add16(E32, O32), cnt);
    H[2] = _mm_sra_epi16(sub16(E32, O32), cnt);
    H[3] = _mm_sra_epi16(sub16(E01, O01), cnt);
}

// All eight lanes: h[x] for x = 0..7, shifted by cnt.
template <int Rows>
inline void pass1_small_l8(const V x[8], V cnt, V h[8])
{
    const V a0 = _mm_slli_epi16(x[0], 3);
    V e0 = a0, e1 = a0;
    V e2 = mul(x[2], k16(10)), e3 = _mm_slli_epi16(x[2], 2);
    V O0 = add16(mul(x[1], k16(12)), mul(x[3], k16(10)));
    V O1 = sub16(mul(x[1], k16(10)), mul(x[3], k16(3)));
    V O2 = sub16(mul(x[1], k16(6)), mul(x[3], k16(12)));
    V O3 = sub16(mul(x[1], k16(3)), mul(x[3], k16(6)));
    if constexpr (Rows == 8) {
        const V a4 = _mm_slli_epi16(x[4], 3);
        e0 = add16(e0, a4);
        e1 = sub16(e1, a4);
        e2 = add16(e2, _mm_slli_epi16(x[6], 2));
        e3 = sub16(e3, mul(x[6], k16(10)));
        O0 = add16(O0, add16(mul(x[5], k16(6)), mul(x[7], k16(3))));
        O1 = sub16(O1, add16(mul(x[5], k16(12)), mul(x[7], k16(6))));
        O2 = add16(O2, add16(mul(x[5], k16(3)), mul(x[7], k16(10))));
        O3 = add16(O3, sub16(mul(x[5], k16(10)), mul(x[7], k16(12))));
    }
    const V E[4] = {add16(e0, e2), add16(e1, e3), sub16(e1, e3), sub16(e0, e2)};
    const V O[4] = {O0, O1, O2, O3};
    for (int i = 0; i < 4; ++i) {
        h[i] = _mm_sra_epi16(add16(E[i], O[i]), cnt);
        h[7 - i] = _mm_sra_epi16(sub16(E[i], O[i]), cnt);
    }
}

// ---- First pass, 32-bit sums ----

template <bool Hi>
inline V interleave(V a, V b)
{
    return Hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// The 8-point butterfly over the 16-bit rows x[0..N-1] (the others zero), for lanes 0..3
// (Hi false) or 4..7 of the rows: out[i] are the 32-bit sums at position i.
template <int N, bool Hi>
inline void butterfly(const V x[8], V out[8])
{
    V E[4], O[4];
    if constexpr (N == 4) {
        const V p02 = interleave<Hi>(x[0], x[2]);
        const V p13 = interleave<Hi>(x[1], x[3]);
        E[0] = madd(p02, w(8, 10));
        E[1] = madd(p02, w(8, 4));
        E[2] = madd(p02, w(8, -4));
        E[3] = madd(p02, w(8, -10));
        O[0] = madd(p13, w(12, 10));
        O[1] = madd(p13, w(10, -3));
        O[2] = madd(p13, w(6, -12));
        O[3] = madd(p13, w(3, -6));
    } else {
        const V p04 = interleave<Hi>(x[0], x[4]);
        const V p26 = interleave<Hi>(x[2], x[6]);
        const V p13 = interleave<Hi>(x[1], x[3]);
        const V p57 = interleave<Hi>(x[5], x[7]);
        const V e0 = madd(p04, w(8, 8));
        const V e1 = madd(p04, w(8, -8));
        const V e2 = madd(p26, w(10, 4));
        const V e3 = madd(p26, w(4, -10));
        E[0] = add32(e0, e2);
        E[1] = add32(e1, e3);
        E[2] = sub32(e1, e3);
        E[3] = sub32(e0, e2);
        O[0] = add32(madd(p13, w(12, 10)), madd(p57, w(6, 3)));
        O[1] = add32(madd(p13, w(10, -3)), madd(p57, w(-12, -6)));
        O[2] = add32(madd(p13, w(6, -12)), madd(p57, w(3, 10)));
        O[3] = add32(madd(p13, w(3, -6)), madd(p57, w(10, -12)));
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = add32(E[i], O[i]);
        out[7 - i] = sub32(E[i], O[i]);
    }
}

// The sums shifted by cnt, gathered into range: every value + 0x8000 must stay within 16
// bits for the narrowing to keep it.
inline V shift_check(V s, V cnt, V& range)
{
    s = _mm_sra_epi32(s, cnt);
    range = _mm_or_si128(range, _mm_add_epi32(s, _mm_set1_epi32(0x8000)));
    return s;
}

inline bool in_range(V range)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(range, 16), _mm_setzero_si128())) == 0xFFFF;
}

// Values h beyond 16 bits, split exactly as h = 2^15 hh + hl with hh = h >> 15 (within
// -64..63 here) and hl = h & 0x7FFF: both fit 16 bits, and the second pass over each,
// recombined in 32 bits, gives the sums over h (at most 61 x 2^21 in magnitude).
inline V split_hi(V s) { return _mm_srai_epi32(s, 15); }
inline V split_lo(V s) { return _mm_and_si128(s, _mm_set1_epi32(0x7FFF)); }

// Only v < 4 coded: [h0|h1], [h3|h2], [h4|h5], [h7|h6] as pass1_small_l4 gives them.
// Where a value does not fit 16 bits: false, or with Split the two halves of every value
// in Hs[0] (hh) and Hs[1] (hl), and *split set.
template <int Rows, bool Split>
inline bool pass1_wide_l4(const V x[8], V cnt, V H[4], V (*Hs)[4], bool* split)
{
    V s[8];
    butterfly<Rows, false>(x, s);
    V range = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i)
        s[i] = shift_check(s[i], cnt, range);
    if (!in_range(range)) {
        if constexpr (!Split) {
            return false;
        } else {
            Hs[0][0] = _mm_packs_epi32(split_hi(s[0]), split_hi(s[1]));
            Hs[0][1] = _mm_packs_epi32(split_hi(s[3]), split_hi(s[2]));
            Hs[0][2] = _mm_packs_epi32(split_hi(s[4]), split_hi(s[5]));
            Hs[0][3] = _mm_packs_epi32(split_hi(s[7]), split_hi(s[6]));
            Hs[1][0] = _mm_packs_epi32(split_lo(s[0]), split_lo(s[1]));
            Hs[1][1] = _mm_packs_epi32(split_lo(s[3]), split_lo(s[2]));
            Hs[1][2] = _mm_packs_epi32(split_lo(s[4]), split_lo(s[5]));
            Hs[1][3] = _mm_packs_epi32(split_lo(s[7]), split_lo(s[6]));
            *split = true;
            return true;
        }
    }
    H[0] = _mm_packs_epi32(s[0], s[1]);
    H[1] = _mm_packs_epi32(s[3], s[2]);
    H[2] = _mm_packs_epi32(s[4], s[5]);
    H[3] = _mm_packs_epi32(s[7], s[6]);
    return true;
}

template <int Rows, bool Split>
inline bool pass1_wide_l8(const V x[8], V cnt, V h[8], V (*hs)[8], bool* split)
{
    V lo[8], hi[8];
    butterfly<Rows, false>(x, lo);
    butterfly<Rows, true>(x, hi);
    V range = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        lo[i] = shift_check(lo[i], cnt, range);
        hi[i] = shift_check(hi[i], cnt, range);
    }
    if (!in_range(range)) {
        if constexpr (!Split) {
            return false;
        } else {
            for (int i = 0; i < 8; ++i) {
                hs[0][i] = _mm_packs_epi32(split_hi(lo[i]), split_hi(hi[i]));
                hs[1][i] = _mm_packs_epi32(split_lo(lo[i]), split_lo(hi[i]));
            }
            *split = true;
            return true;
        }
    }
    for (int i = 0; i < 8; ++i)
        h[i] = _mm_packs_epi32(lo[i], hi[i]);
    return true;
}

// ---- Between the passes ----

inline void pairs_l4(const V H[4], Pairs& q)
{
    q.p[0][0] = shuffle2<0, 2, 2, 0>(H[0], H[1]); // h0..h3 at (v0, v2)
    q.p[0][1] = shuffle2<1, 3, 3, 1>(H[0], H[1]); // (v1, v3)
    q.p[1][0] = shuffle2<0, 2, 2, 0>(H[2], H[3]);
    q.p[1][1] = shuffle2<1, 3, 3, 1>(H[2], H[3]);
}

inline void pairs_l8(const V h[8], Pairs& q)
{
    for (int half = 0; half < 2; ++half) {
        const V* r = h + 4 * half;
        const V t0 = _mm_unpacklo_epi32(r[0], r[1]);
        const V t1 = _mm_unpacklo_epi32(r[2], r[3]);
        const V t2 = _mm_unpackhi_epi32(r[0], r[1]);
        const V t3 = _mm_unpackhi_epi32(r[2], r[3]);
        q.p[half][0] = _mm_unpacklo_epi64(t0, t1);
        q.p[half][1] = _mm_unpackhi_epi64(t0, t1);
        q.p[half][2] = _mm_unpacklo_epi64(t2, t3);
        q.p[half][3] = _mm_unpackhi_epi64(t2, t3);
    }
}

// ---- Second pass and reconstruction ----

// The second pass's weights for _mm_madd_epi16 over the pairs (v0, v2), (v1, v3), (v4,
// v6) and (v5, v7), each pair (a, b) as a x + b y, all multiplied by 2^up (up = 0..4):
// outputs 0..3 of the even half from (v0, v2) and (v4, v6), of the odd half from (v1, v3)
// and (v5, v7).
struct Pass2Weights {
    alignas(16) int16_t k[5][16][8];
};

constexpr Pass2Weights make_pass2_weights()
{
    constexpr int pairs[16][2] = {
        {8, 10},  {8, 4},    {8, -4},  {8, -10},  // (v0, v2)
        {12, 10}, {10, -3},  {6, -12}, {3, -6},   // (v1, v3)
        {8, 4},   {-8, -10}, {-8, 10}, {8, -4},   // (v4, v6)
        {6, 3},   {-12, -6}, {3, 10},  {10, -12}, // (v5, v7)
    };
    Pass2Weights out{};
    for (int up = 0; up < 5; ++up)
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 8; ++j)
                out.k[up][i][j] = int16_t(pairs[i][j & 1] * (1 << up));
    return out;
}

constexpr Pass2Weights kPass2Weights = make_pass2_weights();

// The second pass over one half: out[y] are the 32-bit sums of rows y for four x, with
// the weights k (one row of kPass2Weights).
template <int Lanes>
inline void pass2_half(const V p[4], V out[8], const int16_t (*k)[8])
{
    const auto kw = [k](int i) { return _mm_load_si128(reinterpret_cast<const V*>(k[i])); };
    V E[4], O[4];
    const V p02 = p[0], p13 = p[1];
    if constexpr (Lanes == 4) {
        for (int i = 0; i < 4; ++i) {
            E[i] = madd(p02, kw(i));
            O[i] = madd(p13, kw(4 + i));
        }
    } else {
        const V p46 = p[2], p57 = p[3];
        for (int i = 0; i < 4; ++i) {
            E[i] = add32(madd(p02, kw(i)), madd(p46, kw(8 + i)));
            O[i] = add32(madd(p13, kw(4 + i)), madd(p57, kw(12 + i)));
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = add32(E[i], O[i]);
        out[7 - i] = sub32(E[i], O[i]);
    }
}

// Adds the 16-bit residual rows r0, r1 to the eight samples at a and b: saturating add,
// then the clip to 0..MaxVal.
template <typename T, int MaxVal>
inline void add_rows(uint8_t* a, uint8_t* b, V r0, V r1)
{
    if constexpr (sizeof(T) == 1) {
        const V z = _mm_setzero_si128();
        const V p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(a)), z);
        const V p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(b)), z);
        const V v = _mm_packus_epi16(_mm_adds_epi16(p0, r0), _mm_adds_epi16(p1, r1));
        _mm_storel_epi64(reinterpret_cast<V*>(a), v);
        // b is only byte aligned: the high half goes through memcpy (one movhpd).
        const double h = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(v), _mm_castsi128_pd(v)));
        std::memcpy(b, &h, 8);
    } else {
        const V lo = _mm_setzero_si128(), hi = _mm_set1_epi16(MaxVal);
        const V v0 = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const V*>(a)), r0);
        const V v1 = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const V*>(b)), r1);
        _mm_storeu_si128(reinterpret_cast<V*>(a), _mm_min_epi16(_mm_max_epi16(v0, lo), hi));
        _mm_storeu_si128(reinterpret_cast<V*>(b), _mm_min_epi16(_mm_max_epi16(v1, lo), hi));
    }
}

// RoundIn: the rounding term is already in the sums (see the top of the file). The rows
// y and 7 - y, which share the even and odd sums (their sum and difference), go out
// together: few sums stay live at once.
template <typename T, int MaxVal, int Lanes, bool RoundIn>
inline void pass2_add(const Pairs& q, uint8_t* dst, int32_t stride, const int16_t (*k)[8])
{
    const auto kw = [k](int i) { return _mm_load_si128(reinterpret_cast<const V*>(k[i])); };
    const V round = _mm_set1_epi32(RoundIn ? 0 : 1024);
    for (int i = 0; i < 4; ++i) {
        V e[2], o[2];
        for (int h = 0; h < 2; ++h) {
            e[h] = madd(q.p[h][0], kw(i));
            o[h] = madd(q.p[h][1], kw(4 + i));
            if constexpr (Lanes == 8) {
                e[h] = add32(e[h], madd(q.p[h][2], kw(8 + i)));
                o[h] = add32(o[h], madd(q.p[h][3], kw(12 + i)));
            }
            if constexpr (!RoundIn)
                e[h] = add32(e[h], round);
        }
        const V top = _mm_packs_epi32(_mm_srai_epi32(add32(e[0], o[0]), 11), _mm_srai_epi32(add32(e[1], o[1]), 11));
        const V bottom = _mm_packs_epi32(_mm_srai_epi32(sub32(e[0], o[0]), 11), _mm_srai_epi32(sub32(e[1], o[1]), 11));
        add_rows<T, MaxVal>(dst + ptrdiff_t(stride) * i, dst + ptrdiff_t(stride) * (7 - i), top, bottom);
    }
}

// The same from the split first-pass values: qh holds the pairs of hh, ql those of hl.
template <typename T, int MaxVal, int Lanes, bool RoundIn>
__attribute__((noinline)) void pass2_add_split(const Pairs& qh, const Pairs& ql, uint8_t* dst, int32_t stride,
                                               const int16_t (*k)[8])
{
    const V round = _mm_set1_epi32(RoundIn ? 0 : 1024);
    V half[2][8];
    for (int h = 0; h < 2; ++h) {
        V a[8], b[8];
        pass2_half<Lanes>(qh.p[h], a, k);
        pass2_half<Lanes>(ql.p[h], b, k);
        for (int y = 0; y < 8; ++y)
            half[h][y] = _mm_srai_epi32(add32(add32(_mm_slli_epi32(a[y], 15), b[y]), round), 11);
    }
    V r[8];
    for (int y = 0; y < 8; ++y)
        r[y] = _mm_packs_epi32(half[0][y], half[1][y]);
    for (int y = 0; y < 8; y += 2)
        add_rows<T, MaxVal>(dst + ptrdiff_t(stride) * y, dst + ptrdiff_t(stride) * (y + 1), r[y], r[y + 1]);
}

// ---- Whole transforms ----

// Buffer rows from Rows on and lanes from Lanes on (4 or 8) are zero. Small: every value
// within -512..511 (the 16-bit first pass). cnt: the first pass's shift, 3 - pre.
// Split: values between the passes beyond 16 bits take the split second pass instead of
// declining the block.
// RoundIn: round0 (lane 0, the rest zero) is added to buffer row 0 in the register, so
// that no narrow store lands on the row right before its load.
template <typename T, int MaxVal, int Rows, int Lanes, bool Small, bool RoundIn, bool Split>
bool transform(uint8_t* dst, const int16_t* coeffs, int32_t stride, V cnt, V round0, const int16_t (*k)[8])
{
    V x[8];
    for (int u = 0; u < 8; ++u)
        x[u] = u < Rows ? _mm_load_si128(reinterpret_cast<const V*>(coeffs + 8 * u)) : _mm_setzero_si128();
    if constexpr (RoundIn)
        x[0] = add16(x[0], round0);
    Pairs q;
    bool split = false;
    if constexpr (Lanes == 4) {
        V H[4], Hs[2][4];
        if constexpr (Small)
            pass1_small_l4<Rows>(x, cnt, H);
        else if (!pass1_wide_l4<Rows, Split>(x, cnt, H, Hs, &split))
            return false;
        if (Split && split) {
            Pairs ql;
            pairs_l4(Hs[0], q);
            pairs_l4(Hs[1], ql);
            pass2_add_split<T, MaxVal, Lanes, RoundIn>(q, ql, dst, stride, k);
            return true;
        }
        pairs_l4(H, q);
    } else {
        V h[8], hs[2][8];
        if constexpr (Small)
            pass1_small_l8<Rows>(x, cnt, h);
        else if (!pass1_wide_l8<Rows, Split>(x, cnt, h, hs, &split))
            return false;
        if (Split && split) {
            Pairs ql;
            pairs_l8(hs[0], q);
            pairs_l8(hs[1], ql);
            pass2_add_split<T, MaxVal, Lanes, RoundIn>(q, ql, dst, stride, k);
            return true;
        }
        pairs_l8(h, q);
    }
    pass2_add<T, MaxVal, Lanes, RoundIn>(q, dst, stride, k);
    return true;
}

// The shape from the union of the buffer indices written (u 8 + lane: bit 5 marks u >= 4,
// bit 2 a lane of v >= 4), by two-way branches: the shape varies from block to block, and
// two-way branches miss less often than one four-way jump. Blocks with only u < 4 and v <
// 4 (the most common shape) are told apart first, by one test; the few with u < 4 and
// some v >= 4 take the eight-row transform (its zero rows add nothing): a third branch
// for them cost more than the rows.
template <typename T, int MaxVal, bool Small, bool RoundIn, bool Split>
inline bool transform_shape(uint8_t* dst, const int16_t* c, int32_t stride, uint32_t touched, V cnt, V round0,
                            const int16_t (*k)[8])
{
    if (!(touched & 0x24))
        return transform<T, MaxVal, 4, 4, Small, RoundIn, Split>(dst, c, stride, cnt, round0, k);
    if (!(touched & 4))
        return transform<T, MaxVal, 8, 4, Small, RoundIn, Split>(dst, c, stride, cnt, round0, k);
    return transform<T, MaxVal, 8, 8, Small, RoundIn, Split>(dst, c, stride, cnt, round0, k);
}

// The residual r (a 16-bit value) added to every sample of the block, as add_rows does.
template <typename T, int MaxVal>
inline void add_dc(uint8_t* dst, int32_t r, int32_t stride)
{
    const V r16 = _mm_set1_epi16(int16_t(r));
    for (int y = 0; y < 8; y += 2)
        add_rows<T, MaxVal>(dst + ptrdiff_t(stride) * y, dst + ptrdiff_t(stride) * (y + 1), r16, r16);
}

// What the dequantiser leaves for the transform: the kept values in the 16-bit buffer,
// the union of the buffer indices written, a bound on the sum of the magnitudes of every
// value written (count plus the sum of v ^ (v >> 31), which is |v| - 1 for negative v;
// at least the sum over the buffer, where a position written twice keeps one value), the
// quantiser's shifts and rounding term and whether every value written fits 16 bits (so
// where the sum does).
struct Kept {
    uint64_t sum;
    uint32_t touched;
    const SVAC_DequantKept::Quantiser* q;
    bool fits;
};

// Whether every value level x scale[p] (scale: the factors shifted left by kept) fits 16
// bits: asked only where the sum of their magnitudes does not (blocks of very large
// levels), so that the loop storing them need not gather their largest.
__attribute__((noinline)) bool kept_values_fit(const int16_t* pairs, int32_t count, const int32_t* scale)
{
    uint32_t p = 63, mag = 0;
    for (int32_t k = count - 1; k >= 0; --k) {
        p = (p + uint32_t(uint16_t(pairs[2 * k]))) & 63u;
        const int32_t v = int32_t(pairs[2 * k + 1]) * scale[p];
        mag |= uint32_t(v ^ (v >> 31));
    }
    return mag < 0x8000u;
}

// Quantisers outside the table (negative ones taken as 0): the values shifted as the
// table's rules say (or all zero where everything shifts out), into the cleared buffer c.
__attribute__((noinline)) Kept dequant_far(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, int16_t* c,
                                           SVAC_DequantKept::Quantiser* qs)
{
    if (qp < 0)
        qp = 0;
    uint32_t shift = uint32_t(qp) / 7;
    if (shift >= 32) {
        // Every level shifts out: a block of zeros, which still clips deeper samples.
        count = 0;
        shift = 3;
    }
    *qs = svac_dequant_kept_quantiser(int(shift), qp % 7);
    const uint32_t kept = qs->row / 7;
    const uint32_t* steps = svac_dequant8x8_steps.step[scan ? 1 : 0][uint32_t(qp) % 7];
    uint32_t p = 63, touched = 0, mag = 0;
    uint64_t sum = uint64_t(count > 0 ? count : 0);
    for (int32_t k = count - 1; k >= 0; --k) {
        p = (p + uint32_t(uint16_t(pairs[2 * k]))) & 63u;
        const uint32_t e = steps[p];
        const uint32_t idx = e & 0xFFu;
        const int32_t v = int32_t(uint32_t(int32_t(pairs[2 * k + 1]) * int32_t(e >> 8)) << kept);
        c[idx] = int16_t(v);
        mag |= uint32_t(v ^ (v >> 31));
        sum += uint32_t(v ^ (v >> 31));
        touched |= idx;
    }
    return Kept{sum, touched, qs, mag < 0x8000u};
}

// The rows of svac_dequant8x8_kept a block of each scan and quantiser (below
// SVAC_DEQUANT_KEPT_QPS) takes, as addresses fixed at load time: a block finds all three
// with one index, not from the quantiser's entry.
struct alignas(64) KeptRows {
    const uint8_t* index;
    const int32_t* scale;
    const SVAC_DequantKept::Quantiser* q;
    const SVAC_DequantKept::Sparse* sparse;
    // The rounding term's share of every first-pass sum at v = 0 (8 x round), in each lane.
    alignas(16) int16_t round8[8];
};
using KeptRowTable = KeptRows[SVAC_DEQUANT_KEPT_QPS][2];
struct KeptRowsOf {
    KeptRowTable rows;
};
constexpr KeptRowsOf make_kept_rows()
{
    KeptRowsOf t{};
    const SVAC_DequantKept& k = svac_dequant8x8_kept;
    for (int s = 0; s < 2; ++s)
        for (int qp = 0; qp < SVAC_DEQUANT_KEPT_QPS; ++qp) {
            const SVAC_DequantKept::Quantiser q = svac_dequant_kept_quantiser(qp / 7, qp % 7);
            t.rows[qp][s] = KeptRows{k.index[s], k.scale[q.row][s], &k.qp[qp], &k.sparse[s], {}};
            for (int i = 0; i < 8; ++i)
                t.rows[qp][s].round8[i] = int16_t(8 * q.round);
        }
    return t;
}
constexpr KeptRowsOf kKeptRowsOf = make_kept_rows();
constexpr const KeptRowTable& kKeptRows = kKeptRowsOf.rows;

// The buffer-and-rows form of the step: every block the sparse form below leaves to it.
template <typename T, int MaxVal>
__attribute__((noinline)) bool dequant_idct_rows(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan,
                                                 uint8_t* dst, int32_t stride)
{
    alignas(16) int16_t c[64];
    V* cv = reinterpret_cast<V*>(c);
    const V z = _mm_setzero_si128();
    cv[0] = z, cv[1] = z, cv[2] = z, cv[3] = z, cv[4] = z, cv[5] = z, cv[6] = z, cv[7] = z;
    Kept r;
    SVAC_DequantKept::Quantiser far_q;
    if (__builtin_expect(uint32_t(qp) < uint32_t(SVAC_DEQUANT_KEPT_QPS), 1)) {
        // The pairs from the last (lowest frequency) on, as dequant8x8 takes them.
        const KeptRows& rows = kKeptRows[qp][scan ? 1 : 0];
        const uint8_t* index = rows.index;
        const SVAC_DequantKept::Quantiser* q = rows.q;
        const int32_t* scale = rows.scale;
        size_t p = 63, touched = 0; // word-sized: no widening on the way to an address
        const size_t n = size_t(count > 0 ? count : 0);
        uint64_t sum = n;
        // Counted down to zero at the loop's end, so that the decrement's flags end it.
        for (size_t k = n; k != 0; --k) {
            uint32_t pair; // run plus one in the low half, level in the high half (x86 order)
            std::memcpy(&pair, pairs + 2 * k - 2, 4);
            p = (p + pair) & 63u;
            const size_t idx = index[p];
            const int32_t v = (int32_t(pair) >> 16) * scale[p]; // within 32768 x 66 << 4
            c[idx] = int16_t(v);
            sum += uint32_t(v ^ (v >> 31));
            touched |= idx;
        }
        const bool fits = sum <= 32767u || kept_values_fit(pairs, count, scale);
        r = Kept{sum, uint32_t(touched), q, fits};
    } else {
        r = dequant_far(pairs, qp, count, scan, c, &far_q);
    }
    if (!r.fits)
        return false;
    if (r.touched == 0) {
        // DC only: every sample gets (8 ((8 c) >> 3) + 1024) >> 11 = (8 c + 1024) >> 11
        // of the dequantised value c (the kept one shifted left by pre + up).
        add_dc<T, MaxVal>(dst, ((int32_t(c[0]) << r.q->dc_shift) + 1024) >> 11, stride);
        return true;
    }
    const V cnt = _mm_cvtsi32_si128(r.q->first_shift);
    const int32_t round = r.q->round;
    const V round0 = _mm_cvtsi32_si128(round);
    const int16_t(*k)[8] = kPass2Weights.k[r.q->up];
    // 12 x 2645 + 8 x 128 <= 32767: the sums of the first pass fit 16 bits.
    if (r.sum <= 2645u)
        return transform_shape<T, MaxVal, true, true, false>(dst, c, stride, r.touched, cnt, round0, k);
    // The rounding term must fit beside coefficient 0 (the 32-bit transform takes the
    // few blocks where it does not).
    if (c[0] + round > 32767)
        return false;
    return transform_shape<T, MaxVal, false, true, true>(dst, c, stride, r.touched, cnt, round0, k);
}

// The buffer form from the quantiser and scan as one number, sel = 2 qp + scan: fewer
// values kept through the sparse form's loop for the call.
template <typename T, int MaxVal>
__attribute__((noinline)) bool dequant_idct_rows_sel(const int16_t* pairs, uint32_t sel, int32_t count,
                                                     uint8_t* dst, int32_t stride)
{
    return dequant_idct_rows<T, MaxVal>(pairs, int32_t(sel >> 1), count, int32_t(sel & 1), dst, stride);
}

// The step with the first pass formed while the pairs are dequantised: the first pass is
// linear up to its shift, so each kept value c at (u, v) adds c times weight column u to
// the 16-bit row of v's lane (lanes x), the rows starting from the rounding term's share
// (8 x round in the row of v = 0); the shift then follows, and the rows interleaved by
// the pairs of v the second pass takes. No narrow store precedes a wide load, and the
// shape is one test (any v >= 4) rather than three. Wrapping 16-bit sums are exact where
// the buffer form's 16-bit first pass is (12 S + 8 round <= 32767, S the sum of the kept
// values' magnitudes); adding, where the buffer keeps the last value, agrees only where
// no position is coded twice (a run past the block's end wraps around), which a bit per
// position tells. Everything else, and quantisers outside the table, goes to the buffer
// form from the start.
template <typename T, int MaxVal>
// n: the number of pairs (a count, so that the readers pass theirs with no test of sign).
__attribute__((always_inline)) inline bool dequant_idct(const int16_t* pairs, int32_t qp, size_t n, int32_t scan, uint8_t* dst, int32_t stride)
{
    const int32_t count = int32_t(n);
    if (__builtin_expect(uint32_t(qp) >= uint32_t(SVAC_DEQUANT_KEPT_QPS), 0))
        return dequant_idct_rows<T, MaxVal>(pairs, qp, count, scan, dst, stride);
    const uint32_t sel = uint32_t(qp) * 2 + (scan ? 1 : 0);
    const KeptRows& rows = (&kKeptRows[0][0])[sel]; // [qp][scan] as one index
    const SVAC_DequantKept::Quantiser* q = rows.q;
    const int32_t* scale = rows.scale;
    const SVAC_DequantKept::Sparse* sp = rows.sparse;
    alignas(16) int16_t h[64];
    V* hv = reinterpret_cast<V*>(h);
    const V z = _mm_setzero_si128();
    hv[0] = _mm_load_si128(reinterpret_cast<const V*>(rows.round8));
    hv[1] = z, hv[2] = z, hv[3] = z, hv[4] = z, hv[5] = z, hv[6] = z, hv[7] = z;
    size_t p = 63;
    uint64_t seen = 0, twice = 0;
    uint64_t sum = n;
    int32_t v = 0;
    for (size_t k = n; k != 0; --k) {
        // Run plus one and level by two 2-byte loads (no more instructions than one 4-byte
        // load and a shift): each forwards from the reader's store whether that wrote the
        // pair whole or as two halves (as the arithmetic reader does), where a 4-byte load
        // over two 2-byte stores waits for both to reach the cache.
        // (The empty asm keeps the count as the loads' index: the compiler otherwise walks a
        // second pointer, an instruction more each pair.)
        __asm__("" : "+r"(k));
        const size_t run1 = uint16_t(pairs[2 * k - 2]);
        const int32_t level = pairs[2 * k - 1];
        p = (p + run1) & 63u;
        v = level * scale[p]; // within 32768 x 66 << 4
        sum += uint32_t(v ^ (v >> 31));
#if defined(__x86_64__)
        // The position's bit set; the carry (its bit before) counts positions coded twice.
        __asm__("bts %[p], %[seen]\n\tadc $0, %[twice]" : [seen] "+r"(seen), [twice] "+r"(twice) : [p] "r"(p) : "cc");
        // The row addressed from the buffer's base and the column from the table's, each
        // with its offset as the index (the compiler otherwise adds them first).
        V t = _mm_set1_epi16(int16_t(v));
        __asm__("pmullw %c[w](%[sp],%[c]), %[t]\n\t"
                "paddw (%[h],%[r]), %[t]\n\t"
                "movdqa %[t], (%[h],%[r])"
                : [t] "+x"(t), "+m"(h)
                : [sp] "r"(sp), [c] "r"(size_t(sp->col[p])), [h] "r"(h), [r] "r"(size_t(sp->row[p])),
                  [w] "i"(offsetof(SVAC_DequantKept::Sparse, weights)), "m"(sp->weights));
#else
        twice |= (seen >> p) & 1u;
        seen |= uint64_t(1) << p;
        V* row = reinterpret_cast<V*>(reinterpret_cast<char*>(h) + sp->row[p]);
        const V col = _mm_load_si128(reinterpret_cast<const V*>(sp->weights[sp->col[p] >> 4]));
        _mm_store_si128(row, add16(_mm_load_si128(row), mul(_mm_set1_epi16(int16_t(v)), col)));
#endif
    }
    if (__builtin_expect(sum > 2645u || twice != 0, 0))
        return dequant_idct_rows_sel<T, MaxVal>(pairs, sel, count, dst, stride);
    if (seen <= 1) {
        // DC only (or nothing coded): every sample gets (8 ((8 c) >> 3) + 1024) >> 11 =
        // (8 c + 1024) >> 11 of the dequantised value c (the kept one shifted left by pre
        // + up).
        add_dc<T, MaxVal>(dst, ((v << q->dc_shift) + 1024) >> 11, stride);
        return true;
    }
    const V cnt = _mm_cvtsi32_si128(q->first_shift);
    const int16_t(*k)[8] = kPass2Weights.k[q->up];
    Pairs pr;
    if (!(seen & sp->high_v)) {
        const V h0 = _mm_sra_epi16(hv[0], cnt), h1 = _mm_sra_epi16(hv[1], cnt);
        const V h2 = _mm_sra_epi16(hv[2], cnt), h3 = _mm_sra_epi16(hv[3], cnt);
        pr.p[0][0] = _mm_unpacklo_epi16(h0, h1);
        pr.p[1][0] = _mm_unpackhi_epi16(h0, h1);
        pr.p[0][1] = _mm_unpacklo_epi16(h2, h3);
        pr.p[1][1] = _mm_unpackhi_epi16(h2, h3);
        pass2_add<T, MaxVal, 4, true>(pr, dst, stride, k);
        return true;
    }
    for (int j = 0; j < 4; ++j) {
        const V a = _mm_sra_epi16(hv[2 * j], cnt), b = _mm_sra_epi16(hv[2 * j + 1], cnt);
        pr.p[0][j] = _mm_unpacklo_epi16(a, b);
        pr.p[1][j] = _mm_unpackhi_epi16(a, b);
    }
    pass2_add<T, MaxVal, 8, true>(pr, dst, stride, k);
    return true;
}

// A 16-bit buffer of u 8 + v rows (v in natural order), transformed without any kept
// shift: the lanes put in the order the transforms take.
template <typename T, int MaxVal>
bool transform_parts(uint8_t* dst, const int16_t* coeffs, int32_t stride, uint32_t parts)
{
    alignas(16) int16_t c[64];
    for (int u = 0; u < 8; ++u) {
        V r = _mm_load_si128(reinterpret_cast<const V*>(coeffs + 8 * u));
        r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_store_si128(reinterpret_cast<V*>(c + 8 * u), r);
    }
    const uint32_t touched = ((parts & 3) == SVAC_COEF_EXTENT_8 ? 0x20u : 0u) |
                             (((parts >> 2) & 3) == SVAC_COEF_EXTENT_8 ? 4u : 0u);
    return transform_shape<T, MaxVal, false, false, false>(dst, c, stride, touched, _mm_cvtsi32_si128(3),
                                                           _mm_setzero_si128(), kPass2Weights.k[0]);
}

} // namespace

#endif // __SSE2__
