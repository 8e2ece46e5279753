// Loop-filter edge kernels on 128-bit vectors, shared by the SSE2 unit (every x86-64
// processor) and the SSSE3 unit: each includes this header and gets its own copy of the
// templates (anonymous namespace), built with its own instruction set. The SSSE3 copy
// takes absolute values in one instruction, the SSE2 copy as the larger of a and -a.
//
// They give the samples of the portable kernels (loopfilter.cpp). Eight lines are
// filtered at once in signed 16-bit lanes (every intermediate stays within +-2100 at 8
// bits, +-8200 at 10 bits); a luma segment is two groups of eight lines, one per half, a
// chroma segment one group whose lanes 0..3 and 4..7 are the halves. A segment whose
// first strength is 3 takes the strong filter on every line, any other the normal filter
// on the lines of its nonzero halves; each filter is built alone, so a call computes one.
//
// Vertical edges are transposed in and out and their lines stored whole (the samples a
// line may not change go back unchanged), but for the normal filter at 10 bits, which
// transposes back and stores only P1..Q1 (chroma reads only those too); horizontal edges
// store the rows the filter may change. Every line of a half with a nonzero strength is
// filtered and stored whatever its edge tests give (lines that fail go back unchanged):
// that costs less than branches on the tests, which the data decides. Even one branch
// per segment, leaving a segment none of whose lines passes (a quarter to a third of
// them in the benchmark streams) before its filter and stores, cost more in
// mispredictions than the work it skipped. Nothing of a half whose strength is 0 is
// stored.
// The normal filter of 8-bit luma segments and of 8-bit chroma pairs takes a path
// of its own in byte lanes (luma8_normal, chroma8_pair_normal): 16 lines per vector; so
// does their strong filter (luma8_strong, chroma8_pair_strong). The normal-filter entries
// (luma8_normal_entry, chroma8_pair_normal_entry) run that path with no test, for the
// segments the driver knows to lie inside it.
// Reads: P3..Q3 of every
// line of a luma segment or a vertical chroma segment's strong filter at 8 bits, P2..Q2
// (strong) or P1..Q1 (normal) of any other chroma segment, the two bytes at tc0 and at
// bs. No alignment demand. The 8-bit chroma pair's normal filter on a vertical edge
// takes four bytes of each line in and stores back P0 and Q0 alone; the 8-bit luma
// normal filter on a vertical edge takes eight and stores back the four P1..Q1.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
namespace lfvec {

using V = __m128i;


inline V vabs(V a)
{
#if defined(__SSSE3__)
    return _mm_abs_epi16(a);
#else
    return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a));
#endif
}

// Lanes where |a - b| < limit.
inline V lt_abs(V a, V b, V limit)
{
    return _mm_cmpgt_epi16(limit, vabs(_mm_sub_epi16(a, b)));
}

// Lanes where |P1 - P0| < beta and |Q1 - Q0| < beta: the larger difference against beta.
inline V beta_pass(V p1, V p0, V q0, V q1, V beta)
{
    return _mm_cmpgt_epi16(beta, _mm_max_epi16(vabs(_mm_sub_epi16(p1, p0)), vabs(_mm_sub_epi16(q1, q0))));
}

// b ^ (mask & (a ^ b)): a in the mask's lanes, b elsewhere. No instruction overwrites
// the mask (andnot does), so it takes no copy of it.
inline V sel(V mask, V a, V b)
{
    return _mm_xor_si128(b, _mm_and_si128(mask, _mm_xor_si128(a, b)));
}

inline V clip3(V lo, V hi, V v)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// A threshold for the lane tests |a - b| < t in every 16-bit lane: bounded to 0..32767,
// which keeps every test's outcome (differences stay within +-2047).
inline V splat(int32_t v)
{
    return _mm_set1_epi16(static_cast<int16_t>(v < 0 ? 0 : (v > 32767 ? 32767 : v)));
}

// alpha, beta and (Strong) the long filters' limit (alpha >> 2) + 2 as splat gives them.
// The decoder's thresholds are all within 0..32767 (one test), where no bound applies.
struct Thresholds16 {
    V alpha, beta, limit;
};

template <bool Strong>
inline Thresholds16 thresholds16(int32_t alpha, int32_t beta)
{
    Thresholds16 t;
    if (__builtin_expect((uint32_t(alpha) | uint32_t(beta)) <= 32767u, 1)) {
        t.alpha = _mm_set1_epi16(static_cast<int16_t>(alpha));
        t.beta = _mm_set1_epi16(static_cast<int16_t>(beta));
        if constexpr (Strong)
            t.limit = _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2));
    } else {
        t.alpha = splat(alpha);
        t.beta = splat(beta);
        if constexpr (Strong)
            t.limit = splat((alpha >> 2) + 2);
    }
    if constexpr (!Strong)
        t.limit = _mm_set1_epi32(-1);
    return t;
}

// Normal filter of the lines in s (P3, P2, P1, P0, Q0, Q1, Q2, Q3) whose lanes are set in
// on. Clip: bound P0 and Q0 to 0..MaxVal in the lanes (the 8-bit kernels leave that to
// the saturating narrowing).
template <bool Luma, bool Clip, int MaxVal>
inline void normal_lines(V* s, V alpha, V beta, V on, V tc0)
{
    const V p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    const V pass = _mm_and_si128(_mm_and_si128(on, lt_abs(p0, q0, alpha)), beta_pass(p1, p0, q0, q1, beta));
    const V zero = _mm_setzero_si128();
    const V delta0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
                      _mm_set1_epi16(4)),
        3);
    V tc, ap, aq;
    if constexpr (Luma) {
        ap = _mm_and_si128(pass, lt_abs(s[1], p0, beta));
        aq = _mm_and_si128(pass, lt_abs(s[6], q0, beta));
        tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq); // masks are -1 where true
    } else {
        tc = _mm_add_epi16(tc0, _mm_set1_epi16(1));
    }
    const V delta = _mm_and_si128(pass, clip3(_mm_sub_epi16(zero, tc), tc, delta0));
    V np0 = _mm_add_epi16(p0, delta), nq0 = _mm_sub_epi16(q0, delta);
    if constexpr (Clip) {
        const V maxv = _mm_set1_epi16(MaxVal);
        np0 = clip3(zero, maxv, np0);
        nq0 = clip3(zero, maxv, nq0);
    }
    s[3] = np0;
    s[4] = nq0;
    if constexpr (Luma) {
        // P1 moves at most tc0 towards (P3 + P2 + P0 + Q0 + 2) >> 2; both lie in the sample
        // range, so the result does too.
        const V pq = _mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(2));
        const V ntc0 = _mm_sub_epi16(zero, tc0);
        const V p1_corr =
            _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(s[0], s[1]), pq), _mm_slli_epi16(p1, 2)), 2);
        const V q1_corr =
            _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(s[7], s[6]), pq), _mm_slli_epi16(q1, 2)), 2);
        s[2] = _mm_add_epi16(p1, _mm_and_si128(ap, clip3(ntc0, tc0, p1_corr)));
        s[5] = _mm_add_epi16(q1, _mm_and_si128(aq, clip3(ntc0, tc0, q1_corr)));
    }
}

// Strong filter of every line in s. Averages only: results stay in the sample range.
template <bool Luma>
inline void strong_lines(V* s, V alpha, V beta, V small_limit)
{
    const V p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6];
    const V ad = vabs(_mm_sub_epi16(p0, q0));
    const V pass = _mm_and_si128(_mm_cmpgt_epi16(alpha, ad), beta_pass(p1, p0, q0, q1, beta));
    const V small = _mm_and_si128(pass, _mm_cmpgt_epi16(small_limit, ad));
    const V sp = _mm_and_si128(small, lt_abs(p2, p0, beta));
    const V sq = _mm_and_si128(small, lt_abs(q2, q0, beta));
    const V two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const V pq = _mm_add_epi16(p0, q0);
    // (P2 + P1 + 3 P0 + 2 Q0 + Q1 + 4) >> 3 = (P2 + P1 + P0 + Q1 + 2 (P0 + Q0) + 4) >> 3, and
    // (2 P1 + P0 + Q1 + 2) >> 2 = avg(P1, (P0 + Q1) >> 1) (the half dropped leaves the
    // rounded half of P1 + V + 1 unchanged; samples of 0..1023 are unsigned averages'
    // range); mirrored for Q.
    const V pq2 = _mm_slli_epi16(pq, 1);
    const V p0q1 = _mm_add_epi16(p0, q1), q0p1 = _mm_add_epi16(q0, p1);
    const V p0_long =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), p0q1), _mm_add_epi16(pq2, four)), 3);
    const V q0_long =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), q0p1), _mm_add_epi16(pq2, four)), 3);
    const V p0_short = _mm_avg_epu16(p1, _mm_srai_epi16(p0q1, 1));
    const V q0_short = _mm_avg_epu16(q1, _mm_srai_epi16(q0p1, 1));
    s[3] = sel(sp, p0_long, sel(pass, p0_short, p0));
    s[4] = sel(sq, q0_long, sel(pass, q0_short, q0));
    if constexpr (Luma) {
        const V p1_new = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq, two)), 2);
        const V q1_new = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq, two)), 2);
        const V p2_new = _mm_srai_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(s[0], p2), p1), 1), _mm_add_epi16(pq, four)), 3);
        const V q2_new = _mm_srai_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(s[7], q2), q1), 1), _mm_add_epi16(pq, four)), 3);
        s[1] = sel(sp, p2_new, p2);
        s[2] = sel(sp, p1_new, p1);
        s[5] = sel(sq, q1_new, q1);
        s[6] = sel(sq, q2_new, q2);
    }
}

inline V loadl(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const V*>(p));
}

inline V loadu(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}

// Eight bytes from lo in the low half, eight from hi in the high half: two loads, no
// shuffle.
inline V load_pair8(const uint8_t* lo, const uint8_t* hi)
{
    const __m128 low = _mm_castsi128_ps(loadl(lo));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(hi)));
}

inline void storel(uint8_t* p, V v)
{
    _mm_storel_epi64(reinterpret_cast<V*>(p), v);
}

// Through memcpy rather than a double pointer: p is only byte aligned (still one store
// instruction).
inline void storeh(uint8_t* p, V v)
{
    const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(v), _mm_castsi128_pd(v)));
    std::memcpy(p, &high, 8);
}

inline void storeu(uint8_t* p, V v)
{
    _mm_storeu_si128(reinterpret_cast<V*>(p), v);
}

inline void store32(uint8_t* p, V v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, sizeof x);
}

// Eight rows of eight bytes from row0 (stride st) to eight columns in 16-bit lanes:
// s[k] lane i = row i byte k.
inline void load_transpose8(const uint8_t* row0, ptrdiff_t st, V* s)
{
    const V zero = _mm_setzero_si128();
    const V a0 = _mm_unpacklo_epi8(loadl(row0), loadl(row0 + st));
    const V a1 = _mm_unpacklo_epi8(loadl(row0 + 2 * st), loadl(row0 + 3 * st));
    const V a2 = _mm_unpacklo_epi8(loadl(row0 + 4 * st), loadl(row0 + 5 * st));
    const V a3 = _mm_unpacklo_epi8(loadl(row0 + 6 * st), loadl(row0 + 7 * st));
    const V b0 = _mm_unpacklo_epi16(a0, a1); // columns 0..3 of rows 0..3
    const V b1 = _mm_unpackhi_epi16(a0, a1); // columns 4..7 of rows 0..3
    const V b2 = _mm_unpacklo_epi16(a2, a3);
    const V b3 = _mm_unpackhi_epi16(a2, a3);
    const V c0 = _mm_unpacklo_epi32(b0, b2); // columns 0 and 1 of rows 0..7
    const V c1 = _mm_unpackhi_epi32(b0, b2);
    const V c2 = _mm_unpacklo_epi32(b1, b3);
    const V c3 = _mm_unpackhi_epi32(b1, b3);
    s[0] = _mm_unpacklo_epi8(c0, zero);
    s[1] = _mm_unpackhi_epi8(c0, zero);
    s[2] = _mm_unpacklo_epi8(c1, zero);
    s[3] = _mm_unpackhi_epi8(c1, zero);
    s[4] = _mm_unpacklo_epi8(c2, zero);
    s[5] = _mm_unpackhi_epi8(c2, zero);
    s[6] = _mm_unpacklo_epi8(c3, zero);
    s[7] = _mm_unpackhi_epi8(c3, zero);
}

// The inverse of load_transpose8 with saturation to bytes; rows 0..3 are stored when
// top is set, rows 4..7 when bottom is.
inline void transpose8_store(uint8_t* row0, ptrdiff_t st, const V* s, bool top, bool bottom)
{
    const V e0 = _mm_packus_epi16(s[0], s[2]); // columns 0 | 2
    const V e1 = _mm_packus_epi16(s[1], s[3]); // columns 1 | 3
    const V e2 = _mm_packus_epi16(s[4], s[6]);
    const V e3 = _mm_packus_epi16(s[5], s[7]);
    const V f0 = _mm_unpacklo_epi8(e0, e1); // columns 0, 1 interleaved by row
    const V f1 = _mm_unpackhi_epi8(e0, e1); // columns 2, 3
    const V f2 = _mm_unpacklo_epi8(e2, e3);
    const V f3 = _mm_unpackhi_epi8(e2, e3);
    const V g0 = _mm_unpacklo_epi16(f0, f1); // rows 0..3, columns 0..3
    const V g1 = _mm_unpackhi_epi16(f0, f1); // rows 4..7, columns 0..3
    const V g2 = _mm_unpacklo_epi16(f2, f3); // rows 0..3, columns 4..7
    const V g3 = _mm_unpackhi_epi16(f2, f3);
    if (top) {
        const V r01 = _mm_unpacklo_epi32(g0, g2);
        const V r23 = _mm_unpackhi_epi32(g0, g2);
        storel(row0, r01);
        storeh(row0 + st, r01);
        storel(row0 + 2 * st, r23);
        storeh(row0 + 3 * st, r23);
    }
    if (bottom) {
        const V r45 = _mm_unpacklo_epi32(g1, g3);
        const V r67 = _mm_unpackhi_epi32(g1, g3);
        storel(row0 + 4 * st, r45);
        storeh(row0 + 5 * st, r45);
        storel(row0 + 6 * st, r67);
        storeh(row0 + 7 * st, r67);
    }
}

// 8x8 transpose of 16-bit lanes: out[k] lane i = in[i] lane k.
inline void transpose16(const V* in, V* out)
{
    const V a0 = _mm_unpacklo_epi16(in[0], in[1]);
    const V a1 = _mm_unpackhi_epi16(in[0], in[1]);
    const V a2 = _mm_unpacklo_epi16(in[2], in[3]);
    const V a3 = _mm_unpackhi_epi16(in[2], in[3]);
    const V a4 = _mm_unpacklo_epi16(in[4], in[5]);
    const V a5 = _mm_unpackhi_epi16(in[4], in[5]);
    const V a6 = _mm_unpacklo_epi16(in[6], in[7]);
    const V a7 = _mm_unpackhi_epi16(in[6], in[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a2);
    const V b1 = _mm_unpackhi_epi32(a0, a2);
    const V b2 = _mm_unpacklo_epi32(a1, a3);
    const V b3 = _mm_unpackhi_epi32(a1, a3);
    const V b4 = _mm_unpacklo_epi32(a4, a6);
    const V b5 = _mm_unpackhi_epi32(a4, a6);
    const V b6 = _mm_unpacklo_epi32(a5, a7);
    const V b7 = _mm_unpackhi_epi32(a5, a7);
    out[0] = _mm_unpacklo_epi64(b0, b4);
    out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5);
    out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6);
    out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7);
    out[7] = _mm_unpackhi_epi64(b3, b7);
}

// Eight rows of four 16-bit samples from row0 (stride st) to four columns: c[k] lane i =
// row i sample k.
inline void load_columns4_16(const uint8_t* row0, ptrdiff_t st, V* c)
{
    const V a0 = _mm_unpacklo_epi16(loadl(row0), loadl(row0 + st)); // rows 0, 1 interleaved
    const V a1 = _mm_unpacklo_epi16(loadl(row0 + 2 * st), loadl(row0 + 3 * st));
    const V a2 = _mm_unpacklo_epi16(loadl(row0 + 4 * st), loadl(row0 + 5 * st));
    const V a3 = _mm_unpacklo_epi16(loadl(row0 + 6 * st), loadl(row0 + 7 * st));
    const V b0 = _mm_unpacklo_epi32(a0, a1); // columns 0, 1 of rows 0..3
    const V b1 = _mm_unpackhi_epi32(a0, a1); // columns 2, 3 of rows 0..3
    const V b2 = _mm_unpacklo_epi32(a2, a3); // rows 4..7
    const V b3 = _mm_unpackhi_epi32(a2, a3);
    c[0] = _mm_unpacklo_epi64(b0, b2);
    c[1] = _mm_unpackhi_epi64(b0, b2);
    c[2] = _mm_unpacklo_epi64(b1, b3);
    c[3] = _mm_unpackhi_epi64(b1, b3);
}

// The inverse of load_columns4_16: rows 0..3 are stored when top is set, rows 4..7 when
// bottom is.
inline void store_columns4_16(uint8_t* row0, ptrdiff_t st, const V* c, bool top, bool bottom)
{
    if (top) {
        const V a0 = _mm_unpacklo_epi16(c[0], c[1]); // rows 0..3, columns 0, 1
        const V a2 = _mm_unpacklo_epi16(c[2], c[3]); // rows 0..3, columns 2, 3
        const V r01 = _mm_unpacklo_epi32(a0, a2);
        const V r23 = _mm_unpackhi_epi32(a0, a2);
        storel(row0, r01);
        storeh(row0 + st, r01);
        storel(row0 + 2 * st, r23);
        storeh(row0 + 3 * st, r23);
    }
    if (bottom) {
        const V a1 = _mm_unpackhi_epi16(c[0], c[1]);
        const V a3 = _mm_unpackhi_epi16(c[2], c[3]);
        const V r45 = _mm_unpacklo_epi32(a1, a3);
        const V r67 = _mm_unpackhi_epi32(a1, a3);
        storel(row0 + 4 * st, r45);
        storeh(row0 + 5 * st, r45);
        storel(row0 + 6 * st, r67);
        storeh(row0 + 7 * st, r67);
    }
}

// One group of eight lines. pix: Q0 of the group's line 0. on / tcv: lanes filtered and
// their clipping values (normal filter). Stores the lines of the halves marked on
// (top_on: lines 0..3, bottom_on: lines 4..7).
template <bool Luma, bool Vertical, bool Wide, bool Strong>
inline void group(uint8_t* pix, ptrdiff_t st, V alpha, V beta, V limit, V on, V tcv, bool top_on = true,
                  bool bottom_on = true)
{
    constexpr int kMax = Wide ? 1023 : 255;
    constexpr ptrdiff_t kSample = Wide ? 2 : 1;
    V s[8];
    if constexpr (Vertical) {
        uint8_t* row0 = pix - 4 * kSample;
        if constexpr (Wide && !Luma && !Strong) {
            // The normal chroma filter reads P1..Q1 only.
            load_columns4_16(row0 + 2 * kSample, st, s + 2);
        } else if constexpr (Wide) {
            V rows[8];
            for (int i = 0; i < 8; ++i)
                rows[i] = loadu(row0 + st * i);
            transpose16(rows, s);
        } else {
            load_transpose8(row0, st, s);
        }
        if constexpr (Strong)
            strong_lines<Luma>(s, alpha, beta, limit);
        else
            normal_lines<Luma, Wide, kMax>(s, alpha, beta, on, tcv);
        const bool top = top_on, bottom = bottom_on;
        if constexpr (Wide && (!Strong || !Luma)) {
            // The normal filter changes P1..Q1 at most, the chroma strong filter P0 and Q0:
            // the four columns P1..Q1 go back.
            store_columns4_16(row0 + 2 * kSample, st, s + 2, top, bottom);
        } else if constexpr (Wide) {
            V rows[8];
            transpose16(s, rows);
            for (int i = 0; i < 8; ++i)
                if (i < 4 ? top : bottom)
                    storeu(row0 + st * i, rows[i]);
        } else {
            transpose8_store(row0, st, s, top, bottom);
        }
    } else {
        // Rows P3..Q3 around the edge; chroma reads only the rows its filter uses.
        constexpr int kFirst = Luma ? 0 : (Strong ? 1 : 2);
        const V zero = _mm_setzero_si128();
        for (int k = kFirst; k < 8 - kFirst; ++k) {
            const uint8_t* line = pix + st * (k - 4);
            s[k] = Wide ? loadu(line) : _mm_unpacklo_epi8(loadl(line), zero);
        }
        if constexpr (Strong)
            strong_lines<Luma>(s, alpha, beta, limit);
        else
            normal_lines<Luma, Wide, kMax>(s, alpha, beta, on, tcv);
        // Rows the filter may change: P2..Q2 (strong luma), P1..Q1 (normal luma), P0, Q0.
        constexpr int kLo = Luma ? (Strong ? 1 : 2) : 3;
        const bool top = top_on, bottom = bottom_on;
        for (int k = kLo; k < 8 - kLo; ++k) {
            uint8_t* line = pix + st * (k - 4);
            if constexpr (Wide) {
                if (top && bottom)
                    storeu(line, s[k]);
                else if (top)
                    storel(line, s[k]);
                else
                    storeh(line + 8, s[k]);
            } else {
                const V b = _mm_packus_epi16(s[k], s[k]);
                if (top && bottom)
                    storel(line, b);
                else if (top)
                    store32(line, b);
                else
                    store32(line + 4, _mm_srli_si128(b, 4));
            }
        }
    }
}

// Lanes 0..3 = a, lanes 4..7 = b, built in registers (a 16-bit lane set from a 2-byte
// stack store and read back with a wider load would wait for the store to reach the cache).
inline V halves16(int16_t a, int16_t b)
{
    const V x = _mm_cvtsi32_si128(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
    const V y = _mm_unpacklo_epi16(x, x); // a a b b
    return _mm_unpacklo_epi32(y, y);
}

template <bool Luma, bool Vertical, bool Wide, bool Strong>
inline void segment(uint8_t* pix, int32_t stride, int32_t alpha_i, int32_t beta_i, const uint8_t* tc0,
                    const uint8_t* bs)
{
    constexpr ptrdiff_t kSample = Wide ? 2 : 1;
    const ptrdiff_t st = stride;
    const Thresholds16 th = thresholds16<Strong>(alpha_i, beta_i);
    const V alpha = th.alpha, beta = th.beta;
    const V ones = _mm_set1_epi32(-1);
    if constexpr (Strong) {
        const V limit = th.limit;
        group<Luma, Vertical, Wide, true>(pix, st, alpha, beta, limit, ones, ones);
        if constexpr (Luma)
            group<Luma, Vertical, Wide, true>(pix + (Vertical ? 8 * st : 8 * kSample), st, alpha, beta, limit, ones,
                                              ones);
    } else if constexpr (Luma) {
        if (bs[0])
            group<Luma, Vertical, Wide, false>(pix, st, alpha, beta, ones, ones, _mm_set1_epi16(tc0[0]));
        if (bs[1])
            group<Luma, Vertical, Wide, false>(pix + (Vertical ? 8 * st : 8 * kSample), st, alpha, beta, ones, ones,
                                               _mm_set1_epi16(tc0[1]));
    } else {
        const int16_t n0 = bs[0] ? -1 : 0, n1 = bs[1] ? -1 : 0;
        const int16_t t0 = tc0[0], t1 = tc0[1];
        group<Luma, Vertical, Wide, false>(pix, st, alpha, beta, ones, halves16(n0, n1), halves16(t0, t1), n0 != 0,
                                           n1 != 0);
    }
}

// 8-bit luma, normal filter, in byte lanes: the 16 lines of a segment in one vector per
// sample position (lanes 0..7 the first half, 8..15 the second). Every step is exact on
// bytes:
// - |a - b| < t as (|a - b| -sat (t - 1)) == 0, with |a - b| from two saturating
//   differences and t in 1..256 (a threshold of 0 or less passes nothing and is handled
//   before: see luma8_thresholds);
// - delta0 = (4 (Q0 - P0) + (P1 - Q1) + 4) >> 3 = floor((D + 1 + floor(E / 4)) / 2) with
//   D = Q0 - P0, E = P1 - Q1 (4 D + 4 is a multiple of 4, so only floor(E / 4) of E
//   counts). With D = 2 h + d (d = D & 1): delta0 = h + floor((floor(E / 4) + d + 1) / 2).
//   avg(Q0, ~P0) = h + 128, avg(P1, ~Q1) = floor(E / 2) + 128, its half floor(E / 4) + 64,
//   and avg(that, d) = floor((floor(E / 4) + d + 1) / 2) + 32: their saturating sum is
//   min(delta0 + 160, 255), delta0 within -159..159. Its parts above and below 160 are
//   delta0's positive part (exact up to 95) and negative part; clipped to tc they are
//   exact while tc <= 95, which the callers ensure (tc0 <= 64, tc <= tc0 + 2);
// - P0 + delta and Q0 - delta bounded to 0..255 by saturating adds and subtractions of
//   those parts (one of them is 0);
// - (A + B + C + D + 2) >> 2 from x = avg(A, B), y = avg(C, D): avg(x, y), less 1 where
//   x + y is odd and A + B or C + D is odd (the rounding of the first averages carried
//   into the second);
// - P1 + clip3(-tc0, tc0, avg4 - P1) = clip3(P1 - tc0, P1 + tc0, avg4), with avg4 within
//   0..255, so the saturated bounds give the same value.
inline V absdiff8(V a, V b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// (A + B + C + D + 2) >> 2 from x = avg(A, B), y = avg(C, D); odd: bit 0 set in the lanes
// where A + B or C + D is odd.
inline V avg4_8(V x, V y, V odd)
{
    const V r = _mm_avg_epu8(x, y);
    return _mm_sub_epi8(r, _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), odd), _mm_set1_epi8(1)));
}

// Threshold less one in every byte for lane tests |a - b| < t; false when t is 0 or less:
// then no line passes. Above 256 every line passes, as at 256.
inline bool luma8_threshold(int32_t v, V* out)
{
    if (v <= 0)
        return false;
    const int t = v > 256 ? 256 : v;
    *out = _mm_set1_epi8(static_cast<char>(t - 1));
    return true;
}

// alpha - 1 and beta - 1 in every byte (see luma8_threshold); false when no line passes.
// Thresholds of 1..256 (every one of the decoder's tables) take a single test.
inline bool byte_thresholds(int32_t alpha, int32_t beta, V* am1, V* bm1)
{
    if (((uint32_t(alpha) - 1u) | (uint32_t(beta) - 1u)) < 256u) {
        *am1 = _mm_set1_epi8(static_cast<char>(alpha - 1));
        *bm1 = _mm_set1_epi8(static_cast<char>(beta - 1));
        return true;
    }
    return luma8_threshold(alpha, am1) && luma8_threshold(beta, bm1);
}

// P0 + delta and Q0 - delta (s: P3..Q3), delta = clip3(-tc, tc, delta0) with tc at most
// 95; lanes whose tc is 0 (those failing the edge tests) keep their samples; pq_odd:
// (P0 ^ Q0) & 1.
inline void normal8_p0q0(V* s, V tc, V pq_odd)
{
    const V p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    const V ones = _mm_set1_epi32(-1);
    const V half_d = _mm_avg_epu8(q0, _mm_xor_si128(p0, ones));                      // floor(D / 2) + 128
    const V half_e = _mm_avg_epu8(p1, _mm_xor_si128(q1, ones));                      // floor(E / 2) + 128
    const V quarter_e = _mm_and_si128(_mm_srli_epi16(half_e, 1), _mm_set1_epi8(0x7f)); // floor(E / 4) + 64
    const V biased = _mm_adds_epu8(half_d, _mm_avg_epu8(quarter_e, pq_odd));          // delta0 + 160
    const V k160 = _mm_set1_epi8(static_cast<char>(160));
    const V dp = _mm_min_epu8(_mm_subs_epu8(biased, k160), tc);
    const V dn = _mm_min_epu8(_mm_subs_epu8(k160, biased), tc);
    s[3] = _mm_subs_epu8(_mm_adds_epu8(p0, dp), dn);
    s[4] = _mm_subs_epu8(_mm_adds_epu8(q0, dn), dp);
}

// Lanes failing the edge tests |P0 - Q0| < alpha, |P1 - P0| < beta, |Q1 - Q0| < beta
// (nonzero there); am1, bm1: alpha - 1, beta - 1. The two beta tests take the larger
// difference.
inline V edge_fail8(V p1, V p0, V q0, V q1, V ad, V am1, V bm1)
{
    return _mm_or_si128(_mm_subs_epu8(ad, am1), _mm_subs_epu8(_mm_max_epu8(absdiff8(p1, p0), absdiff8(q1, q0)), bm1));
}

// s: P3..Q3 of 16 lines in byte lanes; am1, bm1: alpha - 1, beta - 1; off: lanes of the
// halves whose strength is 0; tc0: clipping value of each lane (at most 64).
inline void luma8_normal_lines(V* s, V am1, V bm1, V off, V tc0)
{
    const V p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    const V zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const V fail = edge_fail8(p1, p0, q0, q1, absdiff8(p0, q0), am1, bm1);
    const V pass = _mm_andnot_si128(off, _mm_cmpeq_epi8(fail, zero));
    const V ap = _mm_and_si128(pass, _mm_cmpeq_epi8(_mm_subs_epu8(absdiff8(p2, p0), bm1), zero));
    const V aq = _mm_and_si128(pass, _mm_cmpeq_epi8(_mm_subs_epu8(absdiff8(q2, q0), bm1), zero));
    // tc0 + 1 for each side whose second sample passes (the masks are -1 there), 0 in the
    // lanes that fail.
    const V tc = _mm_sub_epi8(_mm_sub_epi8(_mm_and_si128(pass, tc0), ap), aq);

    const V pq_odd = _mm_and_si128(_mm_xor_si128(p0, q0), one);
    normal8_p0q0(s, tc, pq_odd);

    const V pq_avg = _mm_avg_epu8(p0, q0);
    const V avg_p = avg4_8(pq_avg, _mm_avg_epu8(p3, p2), _mm_or_si128(pq_odd, _mm_xor_si128(p3, p2)));
    const V avg_q = avg4_8(pq_avg, _mm_avg_epu8(q3, q2), _mm_or_si128(pq_odd, _mm_xor_si128(q3, q2)));
    const V tp = _mm_and_si128(ap, tc0), tq = _mm_and_si128(aq, tc0);
    s[2] = _mm_min_epu8(_mm_max_epu8(avg_p, _mm_subs_epu8(p1, tp)), _mm_adds_epu8(p1, tp));
    s[5] = _mm_min_epu8(_mm_max_epu8(avg_q, _mm_subs_epu8(q1, tq)), _mm_adds_epu8(q1, tq));
}

// Sixteen rows of eight bytes, rows 0..7 from top, 8..15 from low (stride st each), to
// eight columns of 16 byte lanes: s[k] lane i = row i byte k.
// Row i of eight from r (stride st, st3 = 3 st): rows 4..7 from r + 4 st, every row one
// base and one scaled stride away (few address registers live across the kernel).
inline uint8_t* row_of8(uint8_t* r, ptrdiff_t st, ptrdiff_t st3, int i)
{
    uint8_t* const base = i < 4 ? r : r + 4 * st;
    switch (i & 3) {
    case 0: return base;
    case 1: return base + st;
    case 2: return base + 2 * st;
    default: return base + st3;
    }
}

inline void load_transpose16x8(const uint8_t* top, const uint8_t* low, ptrdiff_t st, V* s)
{
    V a[8];
    const ptrdiff_t st3 = 3 * st;
    for (int i = 0; i < 8; ++i) {
        uint8_t* r = row_of8(const_cast<uint8_t*>(i < 4 ? top : low), st, st3, 2 * (i & 3));
        a[i] = _mm_unpacklo_epi8(loadl(r), loadl(r + st)); // rows 2i, 2i+1
    }
    V b[8];
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);     // rows 4i..4i+3, columns 0..3
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]); // columns 4..7
    }
    V c[8];
    for (int h = 0; h < 2; ++h) { // rows 8h..8h+7
        const V* bb = b + 4 * h;
        c[4 * h] = _mm_unpacklo_epi32(bb[0], bb[2]);     // columns 0, 1
        c[4 * h + 1] = _mm_unpackhi_epi32(bb[0], bb[2]); // columns 2, 3
        c[4 * h + 2] = _mm_unpacklo_epi32(bb[1], bb[3]); // columns 4, 5
        c[4 * h + 3] = _mm_unpackhi_epi32(bb[1], bb[3]); // columns 6, 7
    }
    for (int k = 0; k < 4; ++k) {
        s[2 * k] = _mm_unpacklo_epi64(c[k], c[k + 4]);
        s[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[k + 4]);
    }
}

// The inverse of load_transpose16x8: f[4 h + j] holds rows 8 h + 2 j (low 8 bytes) and
// 8 h + 2 j + 1 (high 8 bytes).
inline void transpose16x8(const V* s, V* f)
{
    V d[8];
    for (int k = 0; k < 4; ++k) {
        d[2 * k] = _mm_unpacklo_epi8(s[2 * k], s[2 * k + 1]);     // rows 0..7, columns 2k, 2k+1
        d[2 * k + 1] = _mm_unpackhi_epi8(s[2 * k], s[2 * k + 1]); // rows 8..15
    }
    for (int h = 0; h < 2; ++h) {
        const V e0 = _mm_unpacklo_epi16(d[h], d[h + 2]);     // rows 0..3 (of the half), columns 0..3
        const V e1 = _mm_unpackhi_epi16(d[h], d[h + 2]);     // rows 4..7, columns 0..3
        const V e2 = _mm_unpacklo_epi16(d[h + 4], d[h + 6]); // rows 0..3, columns 4..7
        const V e3 = _mm_unpackhi_epi16(d[h + 4], d[h + 6]); // rows 4..7, columns 4..7
        f[4 * h] = _mm_unpacklo_epi32(e0, e2);
        f[4 * h + 1] = _mm_unpackhi_epi32(e0, e2);
        f[4 * h + 2] = _mm_unpacklo_epi32(e1, e3);
        f[4 * h + 3] = _mm_unpackhi_epi32(e1, e3);
    }
}

// Eight rows of eight bytes from four row pairs (as transpose16x8 gives them): rows 0..3
// when first is set, rows 4..7 when second is. Whole rows: a later load of the row finds
// one store to forward from.
inline void store_rows8(uint8_t* r, ptrdiff_t st, const V* f, bool first, bool second)
{
    const ptrdiff_t st3 = 3 * st;
    if (first) {
        storel(row_of8(r, st, st3, 0), f[0]);
        storeh(row_of8(r, st, st3, 1), f[0]);
        storel(row_of8(r, st, st3, 2), f[1]);
        storeh(row_of8(r, st, st3, 3), f[1]);
    }
    if (second) {
        storel(row_of8(r, st, st3, 4), f[2]);
        storeh(row_of8(r, st, st3, 5), f[2]);
        storel(row_of8(r, st, st3, 6), f[3]);
        storeh(row_of8(r, st, st3, 7), f[3]);
    }
}

// Bytes 0..7 = p[0], bytes 8..15 = p[1].
inline V spread_pair(const uint8_t* p)
{
    V x = _mm_cvtsi32_si128(p[0] | p[1] << 8);
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    return _mm_unpacklo_epi32(x, x);
}

// Four bytes of each of sixteen rows from four columns of 16 byte lanes (c[k] lane i =
// row i byte k, as load_columns4x16 gives them): rows 0..7 at top when first is set,
// rows 8..15 at low when second is (stride st each). Interleaves for the rows of the
// halves stored only.
inline void store_columns4x16(uint8_t* top, uint8_t* low, ptrdiff_t st, const V* c, bool first, bool second)
{
    const ptrdiff_t st3 = 3 * st;
    // Four rows of four bytes from the 32-bit lanes of v.
    auto rows4 = [st, st3](uint8_t* r, V v) {
        store32(r, v);
        store32(r + st, _mm_shuffle_epi32(v, 1));
        store32(r + 2 * st, _mm_shuffle_epi32(v, 2));
        store32(r + st3, _mm_shuffle_epi32(v, 3));
    };
    if (first) {
        const V a = _mm_unpacklo_epi8(c[0], c[1]), b = _mm_unpacklo_epi8(c[2], c[3]);
        rows4(top, _mm_unpacklo_epi16(a, b));
        rows4(top + 4 * st, _mm_unpackhi_epi16(a, b));
    }
    if (second) {
        const V a = _mm_unpackhi_epi8(c[0], c[1]), b = _mm_unpackhi_epi8(c[2], c[3]);
        rows4(low, _mm_unpacklo_epi16(a, b));
        rows4(low + 4 * st, _mm_unpackhi_epi16(a, b));
    }
}

// A luma segment at 8 bits with the normal filter (bs[0] below 3, some strength not 0) in
// byte lanes. False (nothing done) when a clipping value exceeds 64: the 16-bit kernel
// takes those.
// am1, bm1: alpha - 1 and beta - 1 in every byte; clipping values at most 64.
// The same with the lanes of the halves of strength 0 (off), each lane's clipping value
// (tcv, lanes 0..7 the first half's) and the halves stored (top, bottom) given.
template <bool Vertical>
__attribute__((always_inline)) inline void luma8_normal_core(uint8_t* pix, int32_t stride, V am1, V bm1, V off, V tcv,
                                                             bool top, bool bottom)
{
    const ptrdiff_t st = stride;
    V s[8];
    if constexpr (Vertical) {
        uint8_t* row0 = pix - 4;
        load_transpose16x8(row0, row0 + 8 * st, st, s);
        luma8_normal_lines(s, am1, bm1, off, tcv);
        // P1..Q1 alone change: four bytes of each line go back.
        store_columns4x16(pix - 2, pix - 2 + 8 * st, st, s + 2, top, bottom);
    } else {
        for (int k = 0; k < 8; ++k)
            s[k] = loadu(pix + st * (k - 4));
        luma8_normal_lines(s, am1, bm1, off, tcv);
        for (int k = 2; k < 6; ++k) {
            uint8_t* line = pix + st * (k - 4);
            if (top && bottom)
                storeu(line, s[k]);
            else if (top)
                storel(line, s[k]);
            else
                storeh(line + 8, s[k]);
        }
    }
}

template <bool Vertical>
__attribute__((always_inline)) inline void luma8_normal_run(uint8_t* pix, int32_t stride, V am1, V bm1,
                                                            const uint8_t* tc0, const uint8_t* bs)
{
    luma8_normal_core<Vertical>(pix, stride, am1, bm1, _mm_cmpeq_epi8(spread_pair(bs), _mm_setzero_si128()),
                                spread_pair(tc0), bs[0] != 0, bs[1] != 0);
}

template <bool Vertical>
inline bool luma8_normal(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                         const uint8_t* bs)
{
    if (tc0[0] > 64 || tc0[1] > 64)
        return false;
    V am1, bm1;
    if (byte_thresholds(alpha, beta, &am1, &bm1))
        luma8_normal_run<Vertical>(pix, stride, am1, bm1, tc0, bs);
    // else no line passes: nothing changes
    return true;
}

// The 8-bit normal-filter entry of luma segments: bs[0] below 3, clipping values at most
// 64, alpha and beta within 1..256 (SVAC_Dsp::loop_filter_normal8), so no test.
template <bool Vertical>
void luma8_normal_entry(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                        const uint8_t* bs)
{
    luma8_normal_run<Vertical>(pix, stride, _mm_set1_epi8(static_cast<char>(alpha - 1)),
                               _mm_set1_epi8(static_cast<char>(beta - 1)), tc0, bs);
}

inline V load32(const uint8_t* p)
{
    int32_t x;
    __builtin_memcpy(&x, p, sizeof x);
    return _mm_cvtsi32_si128(x);
}

// Four bytes of sixteen rows, rows 0..7 from top and 8..15 from low (stride st each), to
// four columns of 16 byte lanes: c[k] lane i = row i byte k.
inline void load_columns4x16(const uint8_t* top, const uint8_t* low, ptrdiff_t st, V* c)
{
    V b[4];
    const ptrdiff_t st3 = 3 * st;
    for (int j = 0; j < 4; ++j) { // rows 4j..4j+3
        const uint8_t* r = j & 1 ? (j < 2 ? top : low) + 4 * st : (j < 2 ? top : low);
        const V a0 = _mm_unpacklo_epi8(load32(r), load32(r + st));          // rows 0, 1 (of four)
        const V a1 = _mm_unpacklo_epi8(load32(r + 2 * st), load32(r + st3)); // rows 2, 3
        b[j] = _mm_unpacklo_epi16(a0, a1); // dword k: byte k of the four rows
    }
    const V c01 = _mm_unpacklo_epi32(b[0], b[1]), c23 = _mm_unpackhi_epi32(b[0], b[1]); // rows 0..7
    const V d01 = _mm_unpacklo_epi32(b[2], b[3]), d23 = _mm_unpackhi_epi32(b[2], b[3]); // rows 8..15
    c[0] = _mm_unpacklo_epi64(c01, d01);
    c[1] = _mm_unpackhi_epi64(c01, d01);
    c[2] = _mm_unpacklo_epi64(c23, d23);
    c[3] = _mm_unpackhi_epi64(c23, d23);
}

// Two bytes at r of each of eight rows (stride st) from the 16-bit lanes of v: rows 0..3
// when first is set, rows 4..7 when second is.
inline void store_pairs8(uint8_t* r, ptrdiff_t st, V v, bool first, bool second)
{
    if (first) {
        uint64_t x = uint64_t(_mm_cvtsi128_si64(v));
        for (int i = 0; i < 4; ++i, x >>= 16) {
            const uint16_t w = uint16_t(x);
            __builtin_memcpy(r + i * st, &w, sizeof w);
        }
    }
    if (second) {
        uint64_t x = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
        for (int i = 4; i < 8; ++i, x >>= 16) {
            const uint16_t w = uint16_t(x);
            __builtin_memcpy(r + i * st, &w, sizeof w);
        }
    }
}

// Bytes 0..3 and 8..11 = p[0], bytes 4..7 and 12..15 = p[1].
inline V spread_pair_quads(const uint8_t* p)
{
    V x = _mm_cvtsi32_si128(p[0] | p[1] << 8);
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    return _mm_unpacklo_epi64(x, x);
}

// Both 8-bit chroma planes with the normal filter in byte lanes: cb's eight lines in lanes
// 0..7, cr's in 8..15 (halves: lanes 0..3 and 8..11, 4..7 and 12..15). tc = tc0 + 1, so
// clipping values above 64 go to the 16-bit kernels (false, nothing done).
// am1, bm1: alpha - 1 and beta - 1 in every byte; clipping values at most 64.
// The same with the lanes of the halves of strength 0 (off), each lane's clipping value
// plus one (tc; lanes 0..3 and 8..11 the first half's) and the halves stored (top, bottom)
// given.
template <bool Vertical>
__attribute__((always_inline)) inline void chroma8_pair_normal_core(uint8_t* cb, uint8_t* cr, int32_t stride, V am1,
                                                                    V bm1, V off, V tc, bool top, bool bottom)
{
    const ptrdiff_t st = stride;
    const V zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    V s[8];
    if constexpr (Vertical) {
        load_columns4x16(cb - 2, cr - 2, st, s + 2);
    } else {
        for (int k = 2; k < 6; ++k)
            s[k] = load_pair8(cb + st * (k - 4), cr + st * (k - 4));
    }
    const V p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5];
    const V fail = edge_fail8(p1, p0, q0, q1, absdiff8(p0, q0), am1, bm1);
    const V pass = _mm_andnot_si128(off, _mm_cmpeq_epi8(fail, zero));
    normal8_p0q0(s, _mm_and_si128(pass, tc), _mm_and_si128(_mm_xor_si128(p0, q0), one));
    if constexpr (Vertical) {
        // P0 and Q0 of each line, the only samples the filter changes: lines 0..7 (cb)
        // in the low half, 8..15 (cr) in the high half.
        store_pairs8(cb - 1, st, _mm_unpacklo_epi8(s[3], s[4]), top, bottom);
        store_pairs8(cr - 1, st, _mm_unpackhi_epi8(s[3], s[4]), top, bottom);
    } else {
        for (int k = 3; k < 5; ++k) {
            uint8_t* b = cb + st * (k - 4);
            uint8_t* r = cr + st * (k - 4);
            if (top && bottom) {
                storel(b, s[k]);
                storeh(r, s[k]);
            } else if (top) {
                store32(b, s[k]);
                store32(r, _mm_srli_si128(s[k], 8));
            } else {
                store32(b + 4, _mm_srli_si128(s[k], 4));
                store32(r + 4, _mm_srli_si128(s[k], 12));
            }
        }
    }
}

template <bool Vertical>
__attribute__((always_inline)) inline void chroma8_pair_normal_run(uint8_t* cb, uint8_t* cr, int32_t stride, V am1,
                                                                   V bm1, const uint8_t* tc0, const uint8_t* bs)
{
    chroma8_pair_normal_core<Vertical>(cb, cr, stride, am1, bm1,
                                       _mm_cmpeq_epi8(spread_pair_quads(bs), _mm_setzero_si128()),
                                       _mm_add_epi8(spread_pair_quads(tc0), _mm_set1_epi8(1)), bs[0] != 0, bs[1] != 0);
}

template <bool Vertical>
inline bool chroma8_pair_normal(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                const uint8_t* tc0, const uint8_t* bs)
{
    if (tc0[0] > 64 || tc0[1] > 64)
        return false;
    V am1, bm1;
    if (byte_thresholds(alpha, beta, &am1, &bm1))
        chroma8_pair_normal_run<Vertical>(cb, cr, stride, am1, bm1, tc0, bs);
    // else no line passes: nothing changes
    return true;
}

// The 8-bit normal-filter entry of chroma pairs (preconditions of luma8_normal_entry).
template <bool Vertical>
void chroma8_pair_normal_entry(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                               const uint8_t* tc0, const uint8_t* bs)
{
    chroma8_pair_normal_run<Vertical>(cb, cr, stride, _mm_set1_epi8(static_cast<char>(alpha - 1)),
                                      _mm_set1_epi8(static_cast<char>(beta - 1)), tc0, bs);
}

// The strong filter at 8 bits in byte lanes. Every value but the short P0' is a rounded
// mean of four bytes, (A + B + C + D + 2) >> 2, taken exactly by avg4_8:
// - P1' = (P2 + P1 + P0 + Q0 + 2) >> 2;
// - P0' (short) = (2 P1 + P0 + Q1 + 2) >> 2 = avg(P1, V) with V = (P0 + Q1) >> 1: with
//   n = P1 + V + 1 the value is (n + f / 2) >> 1 for the dropped half f of 0 or 1, and
//   n + 1/2 has the half of n as its floor (one rounded average);
// - P2' = (2 P3 + 2 P2 + 2 P1 + P0 + Q0 + 4) >> 3 = (P3 + P2 + P1 + H + 2) >> 2 with
//   H = (P0 + Q0) >> 1: the half H drops moves the sum of four by at most 1/2 below a
//   value of the form n + 2, which leaves its quarter's floor unchanged (the pairs taken
//   are P2, P1, whose mean P1' takes too, and P3, H);
// - P0' (long) = (P2 + P1 + 3 P0 + 2 Q0 + Q1 + 4) >> 3 = (U + V + P0 + Q0 + 2) >> 2 with
//   U + V = (P2 + P1 + P0 + Q1) >> 1 (the same argument), U = (P2 + P1) >> 1 plus 1 where
//   both P2 + P1 and P0 + Q1 are odd, V = (P0 + Q1) >> 1. U stays a byte: P2 + P1 odd
//   means P2 + P1 <= 509.
// Mirrored for Q. The edge tests are the normal filter's, with the long filters' limit
// (alpha >> 2) + 2 as a third byte threshold.

// One side's new P2, P1, P0 in o[0..2] (x3..x0, y1: P3, P2, P1, P0, Q1 of that side);
// long_on: lanes taking the long filters, pass: lanes passing the edge tests; mean:
// avg(P0, Q0), pq_xor: P0 ^ Q0, half: H (luma).
template <bool Luma>
inline void strong8_side(V x3, V x2, V x1, V x0, V y1, V mean, V pq_xor, V half, V pass, V long_on, V* o)
{
    const V one = _mm_set1_epi8(1);
    const V x21 = _mm_avg_epu8(x2, x1), d21 = _mm_xor_si128(x2, x1);
    const V d01 = _mm_xor_si128(x0, y1);
    const V u = _mm_sub_epi8(x21, _mm_andnot_si128(d01, _mm_and_si128(d21, one)));
    const V v = _mm_sub_epi8(_mm_avg_epu8(x0, y1), _mm_and_si128(d01, one));
    const V p0_long = avg4_8(_mm_avg_epu8(u, v), mean, _mm_or_si128(_mm_xor_si128(u, v), pq_xor));
    const V p0_short = _mm_avg_epu8(x1, v);
    o[2] = sel(long_on, p0_long, sel(pass, p0_short, x0));
    if constexpr (Luma) {
        const V p1_new = avg4_8(x21, mean, _mm_or_si128(d21, pq_xor));
        const V p2_new = avg4_8(x21, _mm_avg_epu8(x3, half), _mm_or_si128(d21, _mm_xor_si128(x3, half)));
        o[1] = sel(long_on, p1_new, x1);
        o[0] = sel(long_on, p2_new, x2);
    }
}

// Strong filter of 16 lines in byte lanes (s: P3..Q3; luma: P2..Q2 change, chroma: P0 and
// Q0, P3 and Q3 unread); am1, bm1, lm1: alpha, beta and the long filters' limit less one.
template <bool Luma>
inline void strong8_lines(V* s, V am1, V bm1, V lm1)
{
    const V p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6];
    const V zero = _mm_setzero_si128();
    const V ad = absdiff8(p0, q0);
    const V pass = _mm_cmpeq_epi8(edge_fail8(p1, p0, q0, q1, ad, am1, bm1), zero);
    const V small = _mm_and_si128(pass, _mm_cmpeq_epi8(_mm_subs_epu8(ad, lm1), zero));
    const V sp = _mm_and_si128(small, _mm_cmpeq_epi8(_mm_subs_epu8(absdiff8(p2, p0), bm1), zero));
    const V sq = _mm_and_si128(small, _mm_cmpeq_epi8(_mm_subs_epu8(absdiff8(q2, q0), bm1), zero));
    const V mean = _mm_avg_epu8(p0, q0), pq_xor = _mm_xor_si128(p0, q0);
    V half = zero;
    if constexpr (Luma)
        half = _mm_sub_epi8(mean, _mm_and_si128(pq_xor, _mm_set1_epi8(1)));
    V op[3], oq[3];
    strong8_side<Luma>(s[0], p2, p1, p0, q1, mean, pq_xor, half, pass, sp, op);
    strong8_side<Luma>(s[7], q2, q1, q0, p1, mean, pq_xor, half, pass, sq, oq);
    s[3] = op[2];
    s[4] = oq[2];
    if constexpr (Luma) {
        s[1] = op[0];
        s[2] = op[1];
        s[5] = oq[1];
        s[6] = oq[0];
    }
}

// alpha - 1, beta - 1 and ((alpha >> 2) + 2) - 1 in every byte (see luma8_threshold);
// false when no line passes.
inline bool strong8_thresholds(int32_t alpha, int32_t beta, V* am1, V* bm1, V* lm1)
{
    if (!byte_thresholds(alpha, beta, am1, bm1))
        return false;
    const int32_t limit = (alpha >> 2) + 2; // alpha >= 1 here: at least 2
    *lm1 = _mm_set1_epi8(static_cast<char>((limit > 256 ? 256 : limit) - 1));
    return true;
}

// An 8-bit luma segment with the strong filter in byte lanes: whole rows of 16 samples
// (horizontal) or the 16 rows through the 16x8 byte transpose (vertical).
template <bool Vertical>
inline void luma8_strong(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta)
{
    V am1, bm1, lm1;
    if (!strong8_thresholds(alpha, beta, &am1, &bm1, &lm1))
        return; // no line passes: nothing changes
    const ptrdiff_t st = stride;
    V s[8];
    if constexpr (Vertical) {
        uint8_t* row0 = pix - 4;
        load_transpose16x8(row0, row0 + 8 * st, st, s);
        strong8_lines<true>(s, am1, bm1, lm1);
        V f[8];
        transpose16x8(s, f);
        store_rows8(row0, st, f, true, true);
        store_rows8(row0 + 8 * st, st, f + 4, true, true);
    } else {
        for (int k = 0; k < 8; ++k)
            s[k] = loadu(pix + st * (k - 4));
        strong8_lines<true>(s, am1, bm1, lm1);
        for (int k = 1; k < 7; ++k)
            storeu(pix + st * (k - 4), s[k]);
    }
}

// Both 8-bit chroma planes with the strong filter in byte lanes (cb lanes 0..7, cr 8..15).
template <bool Vertical>
inline void chroma8_pair_strong(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta)
{
    V am1, bm1, lm1;
    if (!strong8_thresholds(alpha, beta, &am1, &bm1, &lm1))
        return; // no line passes: nothing changes
    const ptrdiff_t st = stride;
    V s[8];
    if constexpr (Vertical) {
        load_transpose16x8(cb - 4, cr - 4, st, s);
    } else {
        s[0] = s[7] = _mm_setzero_si128(); // not read
        for (int k = 1; k < 7; ++k)
            s[k] = load_pair8(cb + st * (k - 4), cr + st * (k - 4));
    }
    strong8_lines<false>(s, am1, bm1, lm1);
    if constexpr (Vertical) {
        // P0 and Q0 alone change (cb's lines in the low half, cr's in the high half).
        store_pairs8(cb - 1, st, _mm_unpacklo_epi8(s[3], s[4]), true, true);
        store_pairs8(cr - 1, st, _mm_unpackhi_epi8(s[3], s[4]), true, true);
    } else {
        for (int k = 3; k < 5; ++k) {
            storel(cb + st * (k - 4), s[k]);
            storeh(cr + st * (k - 4), s[k]);
        }
    }
}

// The slot function: strong filter on every line when bs[0] is 3, else the normal filter
// on the halves whose strength is not 0.
template <bool Luma, bool Vertical, bool Wide>
void loop_filter(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    if (bs[0] == 3) {
        if constexpr (Luma && !Wide)
            luma8_strong<Vertical>(pix, stride, alpha, beta);
        else
            segment<Luma, Vertical, Wide, true>(pix, stride, alpha, beta, tc0, bs);
    } else if (bs[0] | bs[1]) {
        if constexpr (Luma && !Wide)
            if (luma8_normal<Vertical>(pix, stride, alpha, beta, tc0, bs))
                return;
        segment<Luma, Vertical, Wide, false>(pix, stride, alpha, beta, tc0, bs);
    }
}

// 16x16 transpose of bytes: out[k] byte i = in[i] byte k (in and out may not overlap).
inline void transpose16x16(const V* in, V* out)
{
    V a[16], b[16];
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);     // rows 2i, 2i+1: bytes 0..7
        a[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]); // bytes 8..15
    }
    for (int i = 0; i < 4; ++i)
        for (int h = 0; h < 2; ++h) {
            // rows 4i..4i+3, bytes 8h..8h+3 and 8h+4..8h+7
            b[4 * i + 2 * h] = _mm_unpacklo_epi16(a[4 * i + h], a[4 * i + 2 + h]);
            b[4 * i + 2 * h + 1] = _mm_unpackhi_epi16(a[4 * i + h], a[4 * i + 2 + h]);
        }
    for (int j = 0; j < 2; ++j)
        for (int q = 0; q < 4; ++q) {
            // rows 8j..8j+7, bytes 4q..4q+1 and 4q+2..4q+3
            a[8 * j + 2 * q] = _mm_unpacklo_epi32(b[8 * j + q], b[8 * j + 4 + q]);
            a[8 * j + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * j + q], b[8 * j + 4 + q]);
        }
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = _mm_unpacklo_epi64(a[k], a[8 + k]);
        out[2 * k + 1] = _mm_unpackhi_epi64(a[k], a[8 + k]);
    }
}

// The three inner luma edges of a 16x16 block at 4, 8 and 12 (vertical: columns,
// horizontal: rows) with the same thresholds, clipping values and strengths: the same
// samples as the slot function on pix + 4, + 8 and + 12 in that order. The 16 lines
// stay in registers through the three filters (in one transpose each way for vertical
// edges), where three calls would transpose or load and store each edge's lines
// alone. The byte-lane normal filter takes both halves on, strengths below 3 and
// clipping values up to 64 (every 4x4 intra macroblock's inner edges); anything else
// goes to the slot function three times.
// The three edges by three calls of the slot function.
template <bool Vertical>
__attribute__((noinline)) void luma8_inner4_apart(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                                  const uint8_t* tc0, const uint8_t* bs)
{
    const ptrdiff_t step = Vertical ? 4 : 4 * ptrdiff_t(stride);
    for (int e = 1; e < 4; ++e)
        loop_filter<true, Vertical, false>(pix + e * step, stride, alpha, beta, tc0, bs);
}

template <bool Vertical>
void luma8_inner4(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    const ptrdiff_t st = stride;
    if (bs[0] == 3 || bs[0] == 0 || bs[1] == 0 || tc0[0] > 64 || tc0[1] > 64) {
        luma8_inner4_apart<Vertical>(pix, stride, alpha, beta, tc0, bs);
        return;
    }
    V am1, bm1;
    if (!byte_thresholds(alpha, beta, &am1, &bm1))
        return; // no line passes: nothing changes
    const V off = _mm_setzero_si128();
    const V tcv = spread_pair(tc0);
    V r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = loadu(pix + st * i);
    if constexpr (Vertical) {
        V c[16];
        transpose16x16(r, c);
        luma8_normal_lines(c, am1, bm1, off, tcv);
        luma8_normal_lines(c + 4, am1, bm1, off, tcv);
        luma8_normal_lines(c + 8, am1, bm1, off, tcv);
        transpose16x16(c, r);
        for (int i = 0; i < 16; ++i)
            storeu(pix + st * i, r[i]);
    } else {
        luma8_normal_lines(r, am1, bm1, off, tcv);
        luma8_normal_lines(r + 4, am1, bm1, off, tcv);
        luma8_normal_lines(r + 8, am1, bm1, off, tcv);
        for (int i = 2; i < 14; ++i)
            storeu(pix + st * i, r[i]);
    }
}

// Both chroma planes with the same thresholds and strengths: the chroma slot function on
// cb, then on cr, with one set-up.
template <bool Vertical, bool Wide>
void chroma_pair(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha_i, int32_t beta_i, const uint8_t* tc0,
                 const uint8_t* bs)
{
    const ptrdiff_t st = stride;
    const V ones = _mm_set1_epi32(-1);
    if (bs[0] == 3) {
        if constexpr (!Wide) {
            chroma8_pair_strong<Vertical>(cb, cr, stride, alpha_i, beta_i);
            return;
        }
        const Thresholds16 th = thresholds16<true>(alpha_i, beta_i);
        const V alpha = th.alpha, beta = th.beta, limit = th.limit;
        group<false, Vertical, Wide, true>(cb, st, alpha, beta, limit, ones, ones);
        group<false, Vertical, Wide, true>(cr, st, alpha, beta, limit, ones, ones);
    } else if (bs[0] | bs[1]) {
        if constexpr (!Wide)
            if (chroma8_pair_normal<Vertical>(cb, cr, stride, alpha_i, beta_i, tc0, bs))
                return;
        const Thresholds16 th = thresholds16<false>(alpha_i, beta_i);
        const V alpha = th.alpha, beta = th.beta;
        const int16_t n0 = bs[0] ? -1 : 0, n1 = bs[1] ? -1 : 0;
        const int16_t t0 = tc0[0], t1 = tc0[1];
        const V on = halves16(n0, n1);
        const V tcv = halves16(t0, t1);
        group<false, Vertical, Wide, false>(cb, st, alpha, beta, ones, on, tcv, n0 != 0, n1 != 0);
        group<false, Vertical, Wide, false>(cr, st, alpha, beta, ones, on, tcv, n0 != 0, n1 != 0);
    }
}

} // namespace lfvec
} // namespace
