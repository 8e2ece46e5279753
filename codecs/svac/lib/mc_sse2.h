// Motion compensation on SSE2 (every x86-64 processor has it), for 8-bit samples and for
// 10-bit samples held in 16 bits: the luma slot functions and chroma widths 8 and 4. They
// give the samples of the scalar template forms (mc_template.h) for every sample value up
// to the depth's maximum (every sample a picture holds).
//
// Samples are widened to 16-bit lanes; filters take eight columns at a time, sample
// pairs multiplied and added into exact 32-bit sums. A half filter's sums (at most 10
// times the maximum sample) stay exact in 16-bit lanes, so a two-pass position runs its
// half filter first, across (half across) or down (half down), and the other filter over
// those sums. Read windows stay inside the ones listed in mc.h; a row of eight samples is
// read as eight samples, never more (vertical one-pass positions read a 16x16 block's
// 16-sample rows whole, and 8-bit 16x16 blocks filtered across at one-pass, centre and
// diagonal positions read 16 bytes at the taps' columns, split into even and odd
// columns). 8-bit whole-sample blocks are copied as bytes.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "print.h"

namespace svacsse2 {

using V = __m128i;
enum { kH = 1, kQ1 = 2, kQ3 = 3 };

inline V loadu(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}

inline V loadl(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const V*>(p));
}

// Sixteen 8-bit samples from the 16-bit values of the even and of the odd columns: saturated,
// put back in column order, averaged with the destination's when Avg, stored at d.
template <bool Avg>
inline void store_even_odd(uint8_t* d, V even, V odd)
{
    const V packed = _mm_packus_epi16(even, odd);
    V v = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
    if constexpr (Avg)
        v = _mm_avg_epu8(v, loadu(d));
    _mm_storeu_si128(reinterpret_cast<V*>(d), v);
}

// Sample access by sample type: eight (or four) samples in 16-bit lanes.
template <typename T>
struct Px;

template <>
struct Px<uint16_t> {
    static constexpr int kSize = 2;
    static V load(const uint8_t* p) { return loadu(p); }
    static V load4(const uint8_t* p) { return loadl(p); }
    template <bool Avg>
    static void store(uint8_t* d, V v)
    {
        if constexpr (Avg)
            v = _mm_avg_epu16(v, loadu(d));
        _mm_storeu_si128(reinterpret_cast<V*>(d), v);
    }
    template <bool Avg>
    static void store4(uint8_t* d, V v)
    {
        if constexpr (Avg)
            v = _mm_avg_epu16(v, loadl(d));
        _mm_storel_epi64(reinterpret_cast<V*>(d), v);
    }
};

template <>
struct Px<uint8_t> {
    static constexpr int kSize = 1;
    static V load(const uint8_t* p) { return _mm_unpacklo_epi8(loadl(p), _mm_setzero_si128()); }
    static V load4(const uint8_t* p)
    {
        int32_t w;
        std::memcpy(&w, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(w), _mm_setzero_si128());
    }
    template <bool Avg>
    static void store(uint8_t* d, V v)
    {
        v = _mm_packus_epi16(v, v);
        if constexpr (Avg)
            v = _mm_avg_epu8(v, loadl(d));
        _mm_storel_epi64(reinterpret_cast<V*>(d), v);
    }
    template <bool Avg>
    static void store4(uint8_t* d, V v)
    {
        v = _mm_packus_epi16(v, v);
        if constexpr (Avg) {
            int32_t w;
            std::memcpy(&w, d, 4);
            v = _mm_avg_epu8(v, _mm_cvtsi32_si128(w));
        }
        const int32_t out = _mm_cvtsi128_si32(v);
        std::memcpy(d, &out, 4);
    }
};

// Weights (a, b) for _mm_madd_epi16 over interleaved pairs (x, y): a x + b y.
inline V pair(int a, int b)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                               static_cast<uint16_t>(a)));
}

template <int F>
constexpr int first_tap()
{
    return F == kQ1 ? -2 : -1;
}

template <int F>
constexpr int tap_count()
{
    return F == kH ? 4 : 5;
}

template <int F>
constexpr int gain_shift()
{
    return F == kH ? 3 : 7;
}

// Rounds two vectors of 32-bit sums by Shift, clips to 0..Max and narrows to 8 lanes.
template <int Shift, int Max>
inline V round_clip(V lo, V hi)
{
    const V k = _mm_set1_epi32(1 << (Shift - 1));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, k), Shift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, k), Shift);
    const V v = _mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
    return _mm_min_epi16(v, _mm_set1_epi16(Max));
}


// A multiplier the compiler cannot see: left as a constant, multiplies by it become
// chains of shifts and adds, longer than the one multiply.
inline V opaque(V v)
{
    __asm__("" : "+x"(v));
    return v;
}

// Exact half-filter sums (-1, 5, 5, -1) of 8 lanes from four vectors at offsets -1..+2.
inline V half16(V a, V b, V c, V d)
{
    return _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(b, c), opaque(_mm_set1_epi16(5))), _mm_add_epi16(a, d));
}

// Quarter filter of samples up to 1023 in 16-bit lanes, rounded by 7 and clipped: c0, c1,
// a, b and c4 are the samples under the weights -1, -2, 96, 42 and -7. The sum is
// 128 a + 2 (21 b - 16 a - c1) - (c0 + 7 c4), so (sum + 64) >> 7 is
// a + ((21 b - 16 a - c1 + ((64 - c0 - 7 c4) >> 1)) >> 6); every term of that stays
// within 16 bits (the inner sum within -17391..21483, the whole within -21451..21515).
template <int Max>
inline V quarter16(V c0, V c1, V a, V b, V c4)
{
    const V inner = _mm_sub_epi16(_mm_mullo_epi16(b, opaque(_mm_set1_epi16(21))), _mm_add_epi16(_mm_slli_epi16(a, 4), c1));
    const V tail = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(64), c0),
                                                _mm_mullo_epi16(c4, opaque(_mm_set1_epi16(7)))), 1);
    const V v = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(inner, tail), 6), a);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(Max));
}

// 8-bit quarter filter in 16-bit lanes: c0, c1, a, b and c4 (samples up to 255) under
// the weights -1, -2, 96, 42, -7. The positive part 96 a + 42 b (plus Add) stays below
// 65536 and the negative one below 2551, so both are exact as unsigned 16-bit lanes.
template <int Add>
inline void quarter8_parts(V c0, V c1, V a, V b, V c4, V* pos, V* neg)
{
    *pos = _mm_add_epi16(_mm_mullo_epi16(a, opaque(_mm_set1_epi16(96))), _mm_mullo_epi16(b, opaque(_mm_set1_epi16(42))));
    if constexpr (Add != 0)
        *pos = _mm_add_epi16(*pos, _mm_set1_epi16(Add));
    *neg = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c1, c1), c0), _mm_mullo_epi16(c4, opaque(_mm_set1_epi16(7))));
}

// The rounded 8-bit quarter position (q + 64) >> 7, q the filter sum: where q + 64 is
// negative the saturating difference gives 0, as the clipped result; above 255 the
// store's narrowing clips.
inline V quarter8(V c0, V c1, V a, V b, V c4)
{
    V pos, neg;
    quarter8_parts<64>(c0, c1, a, b, c4, &pos, &neg);
    return _mm_srli_epi16(_mm_subs_epu16(pos, neg), 7);
}

// The 8-bit quarter sum q (-2550..35190) less 16384, exact in signed 16-bit lanes, from
// the weight -1's sample with 16384 added (c0b = c0 + 16384, as widened with 0x40 for
// its high byte: the bias in the same interleave). The lanes wrap modulo 65536 on the way
// and the result lies in -18934..18806.
inline V quarter8_biased(V c0b, V c1, V a, V b, V c4)
{
    V pos, neg;
    quarter8_parts<0>(c0b, c1, a, b, c4, &pos, &neg);
    return _mm_sub_epi16(pos, neg);
}

// The 8-bit one-pass filter F over its tap vectors x[0..] (first tap first), rounded;
// lanes below 0 or above 255 are clipped by the store's narrowing.
template <int F>
[[gnu::always_inline]] inline V one_pass8(const V* x)
{
    if constexpr (F == kH)
        return _mm_srai_epi16(_mm_add_epi16(half16(x[0], x[1], x[2], x[3]), _mm_set1_epi16(4)), 3);
    else if constexpr (F == kQ1)
        return quarter8(x[0], x[1], x[2], x[3], x[4]);
    else
        return quarter8(x[4], x[3], x[2], x[1], x[0]);
}

// An 8-bit output row of N (8 or 16) samples from its two 8-lane halves (lo only for 8).
template <bool Avg, int N>
[[gnu::always_inline]] inline void store_row8(uint8_t* d, V lo, V hi)
{
    if constexpr (N == 16) {
        V p = _mm_packus_epi16(lo, hi);
        if constexpr (Avg)
            p = _mm_avg_epu8(p, loadu(d));
        _mm_storeu_si128(reinterpret_cast<V*>(d), p);
    } else {
        Px<uint8_t>::template store<Avg>(d, lo);
    }
}

// The one-pass filter F of samples up to Max in 16-bit lanes over its tap vectors x[0..]
// (first tap first), rounded and clipped.
template <int Max, int F>
[[gnu::always_inline]] inline V one_pass16(const V* x)
{
    if constexpr (F == kH) {
        // Half sums are exact in 16 bits.
        const V v = _mm_srai_epi16(_mm_add_epi16(half16(x[0], x[1], x[2], x[3]), _mm_set1_epi16(4)), 3);
        return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(Max));
    } else if constexpr (F == kQ1) {
        return quarter16<Max>(x[0], x[1], x[2], x[3], x[4]);
    } else {
        return quarter16<Max>(x[4], x[3], x[2], x[1], x[0]);
    }
}

// One-pass positions down, N = 8 or 16: each source row is loaded once (the block's
// columns: 16 bytes of 8-bit samples, or one or two vectors of wider ones) and its lanes
// roll down through the taps.
template <typename T, int Max, int F, bool Avg, int N>
void one_pass_down(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    static_assert(N == 8 || N == 16, "rows of 8 or 16 samples");
    constexpr bool bytes = std::is_same_v<T, uint8_t>;
    const ptrdiff_t s = stride;
    constexpr int taps = tap_count<F>();
    const V z = _mm_setzero_si128();
    const uint8_t* p = src + first_tap<F>() * s;
    V lo[5], hi[5];
    auto row = [&](int i, V* l, V* h) {
        const uint8_t* q = p + i * s;
        if constexpr (bytes && N == 16) {
            const V b = loadu(q);
            *l = _mm_unpacklo_epi8(b, z);
            *h = _mm_unpackhi_epi8(b, z);
        } else if constexpr (bytes) {
            *l = _mm_unpacklo_epi8(loadl(q), z);
            *h = z;
        } else {
            *l = loadu(q);
            *h = N == 16 ? loadu(q + 16) : z;
        }
    };
    for (int k = 0; k < taps - 1; ++k)
        row(k, &lo[k], &hi[k]);
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) {
        row(r + taps - 1, &lo[taps - 1], &hi[taps - 1]);
        uint8_t* d = dst + r * s;
        if constexpr (bytes) {
            store_row8<Avg, N>(d, one_pass8<F>(lo), N == 16 ? one_pass8<F>(hi) : z);
        } else {
            Px<T>::template store<Avg>(d, one_pass16<Max, F>(lo));
            if constexpr (N == 16)
                Px<T>::template store<Avg>(d + 16, one_pass16<Max, F>(hi));
        }
        for (int k = 0; k < taps - 1; ++k) {
            lo[k] = lo[k + 1];
            hi[k] = hi[k + 1];
        }
    }
}

// 8-bit one-pass positions across on 16 x 16 blocks, even and odd columns apart: the 16
// bytes loaded at column f + 2m (f the filter's first tap) hold, as 16-bit lanes j, the
// samples of columns f + 2m + 2j (low byte, E[m]) and f + 2m + 2j + 1 (high byte, O[m]).
// Tap k of output 2j is then E[k / 2] or O[k / 2] (k even, odd), of output 2j + 1 O[k / 2]
// or E[(k + 1) / 2]: three loads and a mask or shift each give every tap of both, in
// place of a load and two interleaves per tap. The two results are narrowed together and
// interleaved back into column order. Reads columns f..f + 19, except the half filter,
// whose last even taps (column 2j + 3) come from the high bytes of the load at column
// 2: columns -1..17, its window.
template <int F, bool Avg>
void one_pass_across8_16(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    constexpr int f = first_tap<F>();
    const V low = _mm_set1_epi16(0x00FF);
#pragma GCC unroll 4
    for (int r = 0; r < 16; ++r) {
        const uint8_t* p = src + r * s + f;
        const V l0 = loadu(p), l1 = loadu(p + 2);
        const V e0 = _mm_and_si128(l0, low), o0 = _mm_srli_epi16(l0, 8);
        const V e1 = _mm_and_si128(l1, low), o1 = _mm_srli_epi16(l1, 8);
        V even, odd;
        if constexpr (F == kH) {
            const V e2 = _mm_srli_epi16(loadu(p + 3), 8);
            const V xe[4] = {e0, o0, e1, o1}, xo[4] = {o0, e1, o1, e2};
            even = one_pass8<F>(xe);
            odd = one_pass8<F>(xo);
        } else {
            const V l2 = loadu(p + 4);
            const V e2 = _mm_and_si128(l2, low), o2 = _mm_srli_epi16(l2, 8);
            const V xe[5] = {e0, o0, e1, o1, e2}, xo[5] = {o0, e1, o1, e2, o2};
            even = one_pass8<F>(xe);
            odd = one_pass8<F>(xo);
        }
        store_even_odd<Avg>(dst + r * s, even, odd);
    }
}

// One-pass positions on an N x N block: F across (Vert false) or down (Vert true).
template <typename T, int Max, int F, bool Vert, bool Avg, int N>
void one_pass(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (Vert) {
        one_pass_down<T, Max, F, Avg, N>(dst, src, stride);
        return;
    } else if constexpr (std::is_same_v<T, uint8_t> && N == 16) {
        one_pass_across8_16<F, Avg>(dst, src, stride);
        return;
    }
    using P = Px<T>;
    const ptrdiff_t s = stride;
    const ptrdiff_t step = Vert ? s : P::kSize;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; c += 8) {
            const uint8_t* p = src + r * s + P::kSize * c + first_tap<F>() * step;
            V x[5];
            for (int k = 0; k < tap_count<F>(); ++k)
                x[k] = P::load(p + k * step);
            uint8_t* d = dst + r * s + P::kSize * c;
            if constexpr (std::is_same_v<T, uint8_t>) {
                // The store's narrowing clips 8-bit results.
                if constexpr (F == kH)
                    P::template store<Avg>(d, _mm_srai_epi16(_mm_add_epi16(half16(x[0], x[1], x[2], x[3]),
                                                                           _mm_set1_epi16(4)), 3));
                else if constexpr (F == kQ1)
                    P::template store<Avg>(d, quarter8(x[0], x[1], x[2], x[3], x[4]));
                else
                    P::template store<Avg>(d, quarter8(x[4], x[3], x[2], x[1], x[0]));
            } else if constexpr (F == kH) {
                // Half sums are exact in 16 bits.
                V v = _mm_srai_epi16(_mm_add_epi16(half16(x[0], x[1], x[2], x[3]), _mm_set1_epi16(4)), 3);
                v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(Max));
                P::template store<Avg>(d, v);
            } else {
                P::template store<Avg>(d, quarter16<Max>(F == kQ1 ? x[0] : x[4], F == kQ1 ? x[1] : x[3], x[2],
                                                         F == kQ1 ? x[3] : x[1], F == kQ1 ? x[4] : x[0]));
            }
        }
}

// Half across, then G down over the 16-bit half sums (G = kH: centre; Diag: the diagonal
// positions, adding 64 times the integer sample DX columns right of and DY rows below
// the block's). One 8-column strip of N rows.
template <typename T, int Max, int G, bool Diag, bool Avg, int N, int DX = 0, int DY = 0>
void half_across_strip(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    using P = Px<T>;
    constexpr int z = P::kSize;
    const ptrdiff_t s = stride;
    constexpr int first = first_tap<G>();
    constexpr int rows = N + tap_count<G>() - 1;
    if constexpr (G != kH) {
        static_assert(!Diag, "diagonal positions take the half filter both ways");
        // Quarter filter down over the half sums T[k] (k = 0 at the filter's first tap):
        // each row interleaved once with the next into P[k] = (T[k], T[k + 1]), T[rows]
        // taken as 0; output row r sums P[r], P[r + 2] and P[r + 4] times the weight pairs
        // (w0, w1), (w2, w3), (w4, 0) exactly in 32 bits. The weights add up to 128, so 4
        // added to every half sum is the rounding 512 of the sum (half sums stay below
        // 10 x 1023 + 4).
        V lo[rows], hi[rows];
        const V four = _mm_set1_epi16(4);
        auto half_row = [&](int i) {
            const uint8_t* p = src + (i + first) * s;
            return _mm_add_epi16(half16(P::load(p - z), P::load(p), P::load(p + z), P::load(p + 2 * z)), four);
        };
        V prev = half_row(0);
#pragma GCC unroll 24
        for (int k = 1; k <= rows; ++k) {
            const V cur = k < rows ? half_row(k) : _mm_setzero_si128();
            lo[k - 1] = _mm_unpacklo_epi16(prev, cur);
            hi[k - 1] = _mm_unpackhi_epi16(prev, cur);
            prev = cur;
        }
        const V w0 = G == kQ1 ? pair(-1, -2) : pair(-7, 42);
        const V w1 = G == kQ1 ? pair(96, 42) : pair(96, -2);
        const V w2 = G == kQ1 ? pair(-7, 0) : pair(-1, 0);
#pragma GCC unroll 16
        for (int r = 0; r < N; ++r) {
            const V a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo[r], w0), _mm_madd_epi16(lo[r + 2], w1)),
                                      _mm_madd_epi16(lo[r + 4], w2));
            const V b = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi[r], w0), _mm_madd_epi16(hi[r + 2], w1)),
                                      _mm_madd_epi16(hi[r + 4], w2));
            const V v = _mm_packs_epi32(_mm_srai_epi32(a, 10), _mm_srai_epi32(b, 10));
            if constexpr (std::is_same_v<T, uint8_t>)
                P::template store<Avg>(dst + r * s, v); // the narrowing clips
            else
                P::template store<Avg>(dst + r * s, _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(Max)));
        }
        return;
    }
    // The half sums of row i of the window (0 at the filter's first tap), and in *f
    // that row's samples at column DX, loaded for the sums.
    auto half_row = [&](int i, V* f) {
        const uint8_t* p = src + (i + first) * s;
        const V b = P::load(p), c = P::load(p + z);
        *f = DX ? c : b;
        return half16(P::load(p - z), b, c, P::load(p + 2 * z));
    };
    constexpr int shift = Diag ? 7 : 3 + gain_shift<G>();
    // Centre and diagonal positions: the four half sums of an output row roll down, each
    // row's made just before its first use (kept in registers, not stored and read back).
    // Output row r reads half rows r..r+3 (picture rows r-1..r+2); a diagonal's integer
    // samples, of picture row r + DY, are the ones half row r + 1 + DY loaded (f1 or f2),
    // not loaded again.
    V t0, t1, t2, f0, f1, f2;
    if constexpr (G == kH) {
        t0 = half_row(0, &f0);
        t1 = half_row(1, &f1);
        t2 = half_row(2, &f2);
    }
    if constexpr (std::is_same_v<T, uint8_t> && G == kH) {
        // 8-bit centre and diagonal positions in 16-bit lanes: the half sums lie in
        // -510..2550, so their centre sums J in -10200..26520. The centre rounds J itself;
        // a diagonal adds 64 times the integer sample with saturation, which can cap a sum
        // only beyond 32767, where the result clips to 255 either way.
        const V k = _mm_set1_epi16(1 << (shift - 1));
#pragma GCC unroll 16
        for (int r = 0; r < N; ++r) {
            V f3;
            const V t3 = half_row(r + 3, &f3);
            V j = half16(t0, t1, t2, t3);
            if constexpr (Diag)
                j = _mm_adds_epi16(j, _mm_slli_epi16(DY ? f2 : f1, 6));
            j = _mm_srai_epi16(_mm_adds_epi16(j, k), shift);
            P::template store<Avg>(dst + r * s, j);
            t0 = t1;
            t1 = t2;
            t2 = t3;
            f0 = f1;
            f1 = f2;
            f2 = f3;
        }
        return;
    }
    if constexpr (G == kH) {
        // Wider samples (up to 1023), in 16-bit lanes: the pair sums s = T[r] + T[r+1] and
        // u = T[r-1] + T[r+2] lie in -4092..20460, and J = 5 s - u = 4 s + (s - u). The
        // centre (J + 32) >> 6 is (s + ((s - u + 32) >> 2)) >> 4: the quarter of the
        // smaller part folded in first, every term within -10222..26606. A diagonal,
        // (J + 64 f + 64) >> 7, is likewise (s + ((s - u) >> 2) + 16 f + 16) >> 5, whose
        // sum spans -10214..42982: biased by 320 x 32 it fits unsigned 16-bit lanes, and
        // the logical shift leaves the bias as 320.
        static_assert(Max <= 1023, "the 16-bit ranges above hold for samples up to 1023");
#pragma GCC unroll 16
        for (int r = 0; r < N; ++r) {
            V f3;
            const V t3 = half_row(r + 3, &f3);
            const V sum = _mm_add_epi16(t1, t2), out = _mm_add_epi16(t0, t3);
            const V full = DY ? f2 : f1;
            t0 = t1;
            t1 = t2;
            t2 = t3;
            f0 = f1;
            f1 = f2;
            f2 = f3;
            V v;
            if constexpr (Diag) {
                const V f16 = _mm_slli_epi16(full, 4);
                const V q = _mm_srai_epi16(_mm_sub_epi16(sum, out), 2);
                const V biased = _mm_add_epi16(_mm_add_epi16(sum, q), _mm_add_epi16(f16, _mm_set1_epi16(16 + 320 * 32)));
                // The bias off with unsigned saturation: the clip at 0 in the same step
                // (the shifted sum lies in 0..1663).
                v = _mm_subs_epu16(_mm_srli_epi16(biased, 5), _mm_set1_epi16(320));
            } else {
                const V q = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(sum, out), _mm_set1_epi16(32)), 2);
                v = _mm_max_epi16(_mm_srai_epi16(_mm_add_epi16(sum, q), 4), _mm_setzero_si128());
            }
            P::template store<Avg>(dst + r * s, _mm_min_epi16(v, _mm_set1_epi16(Max)));
        }
    }
}

// Quarter filter G across the 16-bit sums x (lane i at the filter's first tap of output
// i) for outputs 0..3, exact 32-bit sums: the lane pairs (x[j], x[j+1]) and (x[j+4],
// x[j+5]) come from one shift and two interleaves, (x[j+2], x[j+3]) from their halves.
template <int G>
inline V quarter_across(V x)
{
    const V s = _mm_srli_si128(x, 2);
    const V p01 = _mm_unpacklo_epi16(x, s);
    const V p45 = _mm_unpackhi_epi16(x, s);
    const V p23 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(p01), _mm_castsi128_pd(p45), 1));
    const V w0 = G == kQ1 ? pair(-1, -2) : pair(-7, 42);
    const V w1 = G == kQ1 ? pair(96, 42) : pair(96, -2);
    const V w2 = G == kQ1 ? pair(-7, 0) : pair(-1, 0);
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p01, w0), _mm_madd_epi16(p23, w1)), _mm_madd_epi16(p45, w2));
}

// Half down, then G across over the 16-bit half sums: (1,2) and (3,2). The sums of
// columns first..first+7 serve outputs 0..3, those of first+4..first+11 outputs 4..7.
template <typename T, int Max, int G, bool Avg, int N>
void half_down_strip(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    using P = Px<T>;
    const ptrdiff_t s = stride;
    constexpr int first = first_tap<G>();
    if constexpr (std::is_same_v<T, uint8_t>) {
        // 8-bit samples: the quarter filter across first, its sums less 16384 exact in
        // 16 bits (quarter8_biased), then the half filter down over them in 32 bits from
        // rows interleaved once each, (Q[k], Q[k + 1]) times (-1, 5) and (5, -1). The half
        // weights add up to 8, so the bias comes back as 8 x 16384 with the rounding 512.
        auto quarter_row = [&](int row) {
            const uint8_t* p = src + row * s + first;
            const V bias_hi = _mm_set1_epi8(0x40);
            if constexpr (G == kQ1) {
                const V x0 = _mm_unpacklo_epi8(loadl(p), bias_hi);
                return quarter8_biased(x0, P::load(p + 1), P::load(p + 2), P::load(p + 3), P::load(p + 4));
            } else {
                const V x4 = _mm_unpacklo_epi8(loadl(p + 4), bias_hi);
                return quarter8_biased(x4, P::load(p + 3), P::load(p + 2), P::load(p + 1), P::load(p));
            }
        };
        const V w0 = pair(-1, 5), w1 = pair(5, -1), k = _mm_set1_epi32(8 * 16384 + 512);
        V q1 = quarter_row(-1), q2 = quarter_row(0);
        V lo0 = _mm_unpacklo_epi16(q1, q2), hi0 = _mm_unpackhi_epi16(q1, q2);
        q1 = q2;
        q2 = quarter_row(1);
        V lo1 = _mm_unpacklo_epi16(q1, q2), hi1 = _mm_unpackhi_epi16(q1, q2);
#pragma GCC unroll 16
        for (int r = 0; r < N; ++r) {
            const V q3 = quarter_row(r + 2);
            const V lo2 = _mm_unpacklo_epi16(q2, q3), hi2 = _mm_unpackhi_epi16(q2, q3);
            const V lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo0, w0), _mm_madd_epi16(lo2, w1)), k);
            const V hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi0, w0), _mm_madd_epi16(hi2, w1)), k);
            // Results lie in -93..349: the store's narrowing clips.
            P::template store<Avg>(dst + r * s, _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10)));
            lo0 = lo1;
            hi0 = hi1;
            lo1 = lo2;
            hi1 = hi2;
            q2 = q3;
        }
        return;
    }
    // Wider samples: the quarter filter across first, straight from the samples in
    // exact 32-bit sums, the even outputs (lanes j: column 2j) apart from the odd ones:
    // a load at column first + m holds the sample pairs (first + m + 2j, first + m + 2j
    // + 1), so even outputs take the loads at m = 0, 2, 4 times the weight pairs
    // (w0, w1), (w2, w3), (w4, 0) and odd ones those at m = 1, 3, 4 times (w0, w1),
    // (w2, w3), (0, w4): five loads per row (columns first..first + 11, inside the
    // window). Each row's sums are made once and roll down through the half filter
    // 5 (Q[r] + Q[r + 1]) - Q[r - 1] - Q[r + 2], also in 32 bits, rounded by 10 (the
    // sums stay within -141174 x 2..141174 x 10); the even and odd results are narrowed
    // and interleaved back into column order.
    const int wt[5] = {G == kQ1 ? -1 : -7, G == kQ1 ? -2 : 42, 96, G == kQ1 ? 42 : -2, G == kQ1 ? -7 : -1};
    const V we0 = pair(wt[0], wt[1]), we1 = pair(wt[2], wt[3]), we2 = pair(wt[4], 0), wo2 = pair(0, wt[4]);
    auto quarter_row = [&](int row, V* e, V* o) {
        const uint8_t* p = src + row * s + P::kSize * first;
        const V l0 = P::load(p), l1 = P::load(p + 2), l2 = P::load(p + 4), l3 = P::load(p + 6),
                l4 = P::load(p + 8);
        *e = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(l0, we0), _mm_madd_epi16(l2, we1)), _mm_madd_epi16(l4, we2));
        *o = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(l1, we0), _mm_madd_epi16(l3, we1)), _mm_madd_epi16(l4, wo2));
    };
    auto half = [](V a, V b, V c, V d) {
        const V bc = _mm_add_epi32(b, c);
        const V h = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(bc, 2), bc), _mm_add_epi32(a, d));
        return _mm_srai_epi32(_mm_add_epi32(h, _mm_set1_epi32(512)), 10);
    };
    V e0, e1, e2, o0, o1, o2;
    quarter_row(-1, &e0, &o0);
    quarter_row(0, &e1, &o1);
    quarter_row(1, &e2, &o2);
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) {
        V e3, o3;
        quarter_row(r + 2, &e3, &o3);
        const V v = _mm_packs_epi32(half(e0, e1, e2, e3), half(o0, o1, o2, o3));
        const V w = _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v));
        P::template store<Avg>(dst + r * s, _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), _mm_set1_epi16(Max)));
        e0 = e1;
        e1 = e2;
        e2 = e3;
        o0 = o1;
        o1 = o2;
        o2 = o3;
    }
}

template <typename T, bool Avg, int N>
void copy_block(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    using P = Px<T>;
    const ptrdiff_t s = stride;
    if constexpr (std::is_same_v<T, uint8_t>) {
        // Bytes as they stand: no widening.
        for (int r = 0; r < N; ++r) {
            const uint8_t* q = src + r * s;
            uint8_t* d = dst + r * s;
            if constexpr (N == 16) {
                V v = loadu(q);
                if constexpr (Avg)
                    v = _mm_avg_epu8(v, loadu(d));
                _mm_storeu_si128(reinterpret_cast<V*>(d), v);
            } else {
                V v = loadl(q);
                if constexpr (Avg)
                    v = _mm_avg_epu8(v, loadl(d));
                _mm_storel_epi64(reinterpret_cast<V*>(d), v);
            }
        }
        return;
    }
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; c += 8)
            P::template store<Avg>(dst + r * s + P::kSize * c, P::load(src + r * s + P::kSize * c));
}

// 8-bit centre and diagonal positions on 16 x 16 blocks, even and odd columns apart (as
// one_pass_across8_16): the loads at columns -1 and 1 hold, as 16-bit lanes j, columns
// 2j - 1 and 2j (E0, O0) and 2j + 1 and 2j + 2 (E1, O1), and the high bytes of the one at
// column 2 column 2j + 3 (O2). The half sums of even outputs take (E0, O0, E1, O1), of odd
// ones (O0, E1, O1, O2): three loads per row for all 16 columns, in place of four loads
// and interleaves per 8-column strip. A diagonal's integer samples are among them (even
// outputs O0 or E1, odd ones E1 or O1 of row r + DY). The sums and their ranges are those
// of half_across_strip. Reads rows -1..17 and columns -1..17.
template <bool Diag, bool Avg, int DX, int DY>
void centre_even_odd16(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    const V low = _mm_set1_epi16(0x00FF);
    // Half sums of picture row i - 1 for the even (*e) and odd (*o) outputs, and that
    // row's integer samples for them (*fe, *fo).
    auto half_row = [&](int i, V* e, V* o, V* fe, V* fo) {
        const uint8_t* p = src + (i - 1) * s;
        const V l0 = loadu(p - 1), l1 = loadu(p + 1);
        const V e0 = _mm_and_si128(l0, low), o0 = _mm_srli_epi16(l0, 8);
        const V e1 = _mm_and_si128(l1, low), o1 = _mm_srli_epi16(l1, 8);
        const V o2 = _mm_srli_epi16(loadu(p + 2), 8);
        *e = half16(e0, o0, e1, o1);
        *o = half16(o0, e1, o1, o2);
        *fe = DX ? e1 : o0;
        *fo = DX ? o1 : e1;
    };
    constexpr int shift = Diag ? 7 : 6;
    const V k = _mm_set1_epi16(1 << (shift - 1));
    V e0, e1, e2, o0, o1, o2, fe0, fe1, fe2, fo0, fo1, fo2;
    half_row(0, &e0, &o0, &fe0, &fo0);
    half_row(1, &e1, &o1, &fe1, &fo1);
    half_row(2, &e2, &o2, &fe2, &fo2);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        V e3, o3, fe3, fo3;
        half_row(r + 3, &e3, &o3, &fe3, &fo3);
        V je = half16(e0, e1, e2, e3), jo = half16(o0, o1, o2, o3);
        if constexpr (Diag) {
            je = _mm_adds_epi16(je, _mm_slli_epi16(DY ? fe2 : fe1, 6));
            jo = _mm_adds_epi16(jo, _mm_slli_epi16(DY ? fo2 : fo1, 6));
        }
        je = _mm_srai_epi16(_mm_adds_epi16(je, k), shift);
        jo = _mm_srai_epi16(_mm_adds_epi16(jo, k), shift);
        store_even_odd<Avg>(dst + r * s, je, jo);
        e0 = e1;
        e1 = e2;
        e2 = e3;
        o0 = o1;
        o1 = o2;
        o2 = o3;
        fe0 = fe1;
        fe1 = fe2;
        fe2 = fe3;
        fo0 = fo1;
        fo1 = fo2;
        fo2 = fo3;
    }
}

// 8-bit half across, quarter G down ((2,1) and (2,3)) on 16 x 16 blocks, even and odd
// columns apart (as centre_even_odd16): the loads at columns -1 and 1 give the half sums
// of the even outputs (E0, O0, E1, O1), with the one at column 2 those of the odd ones
// (O0, E1, O1, O2), 4 added (the rounding 512 of the quarter weights' 128). Of the half
// sums T0..T4 of the five rows under output row r, weighing w0..w4, the outer two join in
// 16 bits as U = -(w0 T0 + w4 T4), T0 + 7 T4 (Q1) or 7 T0 + T4 (Q3), within -4048..20432
// (half sums -506..2554); the sum is then the exact 32-bit (T1, T2) (w1, w2) + (T3, U)
// (w3, -1), two pair products for every four outputs in place of three. Reads columns
// -1..17 and the filter's rows.
template <int G, bool Avg>
void half_quarter_even_odd16(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    constexpr int first = first_tap<G>();
    const V low = _mm_set1_epi16(0x00FF), four = _mm_set1_epi16(4);
    // Half sums of window row i (0 at the filter's first tap) for the even or the odd
    // outputs, each set making its own byte splits (fewer values live at once; the
    // compiler merges the loads the two share).
    auto half_row = [&](auto odd, int i) {
        const uint8_t* p = src + (i + first) * s;
        if constexpr (!decltype(odd)::value) {
            const V l0 = loadu(p - 1), l1 = loadu(p + 1);
            return _mm_add_epi16(half16(_mm_and_si128(l0, low), _mm_srli_epi16(l0, 8), _mm_and_si128(l1, low),
                                        _mm_srli_epi16(l1, 8)),
                                 four);
        } else {
            const V l1 = loadu(p + 1);
            return _mm_add_epi16(half16(_mm_srli_epi16(loadu(p - 1), 8), _mm_and_si128(l1, low),
                                        _mm_srli_epi16(l1, 8), _mm_srli_epi16(loadu(p + 2), 8)),
                                 four);
        }
    };
    const V wa = G == kQ1 ? pair(-2, 96) : pair(42, 96);
    const V wb = G == kQ1 ? pair(42, -1) : pair(-2, -1);
    auto quarter = [&](V t0, V t1, V t2, V t3, V t4) {
        const V u = G == kQ1 ? _mm_add_epi16(t0, _mm_mullo_epi16(t4, opaque(_mm_set1_epi16(7))))
                             : _mm_add_epi16(_mm_mullo_epi16(t0, opaque(_mm_set1_epi16(7))), t4);
        const V lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t1, t2), wa),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(t3, u), wb));
        const V hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t1, t2), wa),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(t3, u), wb));
        return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
    };
    const std::false_type ev;
    const std::true_type od;
    V e0 = half_row(ev, 0), e1 = half_row(ev, 1), e2 = half_row(ev, 2), e3 = half_row(ev, 3);
    V o0 = half_row(od, 0), o1 = half_row(od, 1), o2 = half_row(od, 2), o3 = half_row(od, 3);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const V e4 = half_row(ev, r + 4), o4 = half_row(od, r + 4);
        store_even_odd<Avg>(dst + r * s, quarter(e0, e1, e2, e3, e4), quarter(o0, o1, o2, o3, o4));
        e0 = e1;
        e1 = e2;
        e2 = e3;
        e3 = e4;
        o0 = o1;
        o1 = o2;
        o2 = o3;
        o3 = o4;
    }
}

template <typename T, int Max, int G, bool Diag, bool Avg, int N, int DX = 0, int DY = 0>
void half_across(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (std::is_same_v<T, uint8_t> && G == kH && N == 16) {
        centre_even_odd16<Diag, Avg, DX, DY>(dst, src, stride);
        return;
    }
    if constexpr (std::is_same_v<T, uint8_t> && G != kH && N == 16) {
        half_quarter_even_odd16<G, Avg>(dst, src, stride);
        return;
    }
    constexpr int z = Px<T>::kSize;
    for (int c = 0; c < N; c += 8)
        half_across_strip<T, Max, G, Diag, Avg, N, DX, DY>(dst + z * c, src + z * c, stride);
}

// The 8-bit 16 x 16 blocks keep the two 8-column strips: splitting the rows into even
// and odd columns (three 16-byte loads per row, as one_pass_across8_16) shares every tap
// between the two quarter filters, and with two-operand instructions the copies and
// spills that sharing needs would make it longer.
template <typename T, int Max, int G, bool Avg, int N>
void half_down(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    constexpr int z = Px<T>::kSize;
    for (int c = 0; c < N; c += 8)
        half_down_strip<T, Max, G, Avg, N>(dst + z * c, src + z * c, stride);
}

// Bilinear chroma of width W (8 or 4); reads the column right of the block only when
// x != 0 and the row below it only when y != 0, as the template form. The weights add up
// to 64, so for samples up to 1023 every product and sum (plus the rounding 32) stays
// below 65536: 16-bit lanes hold them exactly as unsigned values.
// The weights of fraction (x, y) and which of them are nonzero.
struct ChromaWeights {
    V c00, c10, c01, c11;
    int kind; // 3: all four, 2: across only, 1: down only, 0: the sample itself
    ChromaWeights(int32_t x, int32_t y)
    {
        const int w00 = (8 - x) * (8 - y), w10 = x * (8 - y), w01 = (8 - x) * y, w11 = x * y;
        c00 = _mm_set1_epi16(static_cast<int16_t>(w00));
        c10 = _mm_set1_epi16(static_cast<int16_t>(w10));
        c01 = _mm_set1_epi16(static_cast<int16_t>(w01));
        c11 = _mm_set1_epi16(static_cast<int16_t>(w11));
        kind = w11 != 0 ? 3 : (w10 != 0 ? 2 : (w01 != 0 ? 1 : 0));
    }
};

template <typename T, int W, bool Avg>
[[gnu::always_inline]] inline void chroma_rows(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height,
                                               const ChromaWeights& cw)
{
    using P = Px<T>;
    constexpr int z = P::kSize;
    const ptrdiff_t s = stride;
    auto ld = [](const uint8_t* p) { return W == 8 ? P::load(p) : P::load4(p); };
    auto put = [](uint8_t* d, V v) {
        if constexpr (W == 8)
            P::template store<Avg>(d, v);
        else
            P::template store4<Avg>(d, v);
    };
    const V k32 = _mm_set1_epi16(32);
    const V c00 = cw.c00, c10 = cw.c10, c01 = cw.c01, c11 = cw.c11;
    auto finish = [&](V v) { return _mm_srli_epi16(_mm_add_epi16(v, k32), 6); };
    if (cw.kind == 3) {
        V r0 = ld(src), r0r = ld(src + z);
        for (int r = 0; r < height; ++r) {
            const V r1 = ld(src + (r + 1) * s), r1r = ld(src + (r + 1) * s + z);
            const V top = _mm_add_epi16(_mm_mullo_epi16(r0, c00), _mm_mullo_epi16(r0r, c10));
            const V bottom = _mm_add_epi16(_mm_mullo_epi16(r1, c01), _mm_mullo_epi16(r1r, c11));
            put(dst + r * s, finish(_mm_add_epi16(top, bottom)));
            r0 = r1;
            r0r = r1r;
        }
    } else if (cw.kind == 2) {
        for (int r = 0; r < height; ++r) {
            const V p = ld(src + r * s), q = ld(src + r * s + z);
            put(dst + r * s, finish(_mm_add_epi16(_mm_mullo_epi16(p, c00), _mm_mullo_epi16(q, c10))));
        }
    } else if (cw.kind == 1) {
        V p = ld(src);
        for (int r = 0; r < height; ++r) {
            const V q = ld(src + (r + 1) * s);
            put(dst + r * s, finish(_mm_add_epi16(_mm_mullo_epi16(p, c00), _mm_mullo_epi16(q, c01))));
            p = q;
        }
    } else {
        for (int r = 0; r < height; ++r)
            put(dst + r * s, ld(src + r * s));
    }
}

template <typename T, int W, bool Avg>
void chroma(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height, int32_t x, int32_t y)
{
    chroma_rows<T, W, Avg>(dst, src, stride, height, ChromaWeights(x, y));
}

// Output rows of both planes: at 8 bits narrowed into one vector, Cb in its low and Cr
// in its high half.
template <typename T, bool Avg>
[[gnu::always_inline]] inline void store2(uint8_t* db, uint8_t* dr, V ob, V orr)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        V p = _mm_packus_epi16(ob, orr);
        if constexpr (Avg)
            p = _mm_avg_epu8(p, _mm_castpd_si128(
                                    _mm_loadh_pd(_mm_castsi128_pd(loadl(db)), reinterpret_cast<const double*>(dr))));
        _mm_storel_epi64(reinterpret_cast<V*>(db), p);
        // The high half through memcpy: dr is only byte aligned.
        const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(p), _mm_castsi128_pd(p)));
        std::memcpy(dr, &high, 8);
    } else {
        Px<T>::template store<Avg>(db, ob);
        Px<T>::template store<Avg>(dr, orr);
    }
}

// Rows 0..height-1 of both planes of width 8 at a fraction with x and y nonzero, across
// first: H = (8 - x) p + x q of each source row, then ((8 - y) H + y H' + 32) >> 6 with
// H' the row below. That is the four-weight sum of chroma_rows term for term, and every
// partial sum stays below 65536 (at most 64 times the maximum plus 32). At 8 bits the two
// planes' rows are narrowed into one vector, Cb in its low and Cr in its high half.
template <typename T, bool Avg>
[[gnu::always_inline]] inline void chroma2_rows(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,
                                                ptrdiff_t s, int height, int32_t x, int32_t y)
{
    using P = Px<T>;
    constexpr int z = P::kSize;
    const V hx0 = _mm_set1_epi16(static_cast<int16_t>(8 - x)), hx1 = _mm_set1_epi16(static_cast<int16_t>(x));
    const V vy0 = _mm_set1_epi16(static_cast<int16_t>(8 - y)), vy1 = _mm_set1_epi16(static_cast<int16_t>(y));
    const V k32 = _mm_set1_epi16(32);
    auto across = [&](const uint8_t* p) {
        return _mm_add_epi16(_mm_mullo_epi16(P::load(p), hx0), _mm_mullo_epi16(P::load(p + z), hx1));
    };
    auto down = [&](V a, V b) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, vy0), k32), _mm_mullo_epi16(b, vy1)), 6);
    };
    V hb = across(scb), hr = across(scr);
    for (int r = 0; r < height; ++r) {
        const ptrdiff_t o = (r + 1) * s;
        const V nb = across(scb + o), nr = across(scr + o);
        const V ob = down(hb, nb), orr = down(hr, nr);
        store2<T, Avg>(dcb + r * s, dcr + r * s, ob, orr);
        hb = nb;
        hr = nr;
    }
}

// Rows 0..height-1 of both planes of width 8 at a fraction along one direction only, f
// across (Down false: x = f, y = 0) or down (y = f, x = 0): the four weights are 8 times
// the two (8 - f, f), so the sum is ((8 - f) a + f b + 4) >> 3 exactly, a and b the
// sample and its neighbour along that direction (at most 8 times the maximum plus 4).
// Reads the column right of the block only across, the row below only down.
template <typename T, bool Avg, bool Down>
[[gnu::always_inline]] inline void chroma2_line(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,
                                                ptrdiff_t s, int height, int32_t f)
{
    using P = Px<T>;
    const ptrdiff_t step = Down ? s : P::kSize;
    const V w0 = _mm_set1_epi16(static_cast<int16_t>(8 - f)), w1 = _mm_set1_epi16(static_cast<int16_t>(f));
    const V k4 = _mm_set1_epi16(4);
    auto filt = [&](V a, V b) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w0), k4), _mm_mullo_epi16(b, w1)), 3);
    };
    if constexpr (Down) {
        V pb = P::load(scb), pr = P::load(scr);
        for (int r = 0; r < height; ++r) {
            const ptrdiff_t o = (r + 1) * s;
            const V nb = P::load(scb + o), nr = P::load(scr + o);
            store2<T, Avg>(dcb + r * s, dcr + r * s, filt(pb, nb), filt(pr, nr));
            pb = nb;
            pr = nr;
        }
    } else {
        for (int r = 0; r < height; ++r) {
            const ptrdiff_t o = r * s;
            store2<T, Avg>(dcb + o, dcr + o, filt(P::load(scb + o), P::load(scb + o + step)),
                           filt(P::load(scr + o), P::load(scr + o + step)));
        }
    }
}

// Both planes of width 8 with one set of weights; the common height 8 with the rows
// unrolled.
template <typename T, bool Avg>
void chroma2(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t stride, int32_t height,
             int32_t x, int32_t y)
{
    if (x != 0 && y != 0) {
        if (height == 8)
            chroma2_rows<T, Avg>(dcb, dcr, scb, scr, stride, 8, x, y);
        else
            chroma2_rows<T, Avg>(dcb, dcr, scb, scr, stride, height, x, y);
    } else if (x != 0) {
        if (height == 8)
            chroma2_line<T, Avg, false>(dcb, dcr, scb, scr, stride, 8, x);
        else
            chroma2_line<T, Avg, false>(dcb, dcr, scb, scr, stride, height, x);
    } else if (y != 0) {
        if (height == 8)
            chroma2_line<T, Avg, true>(dcb, dcr, scb, scr, stride, 8, y);
        else
            chroma2_line<T, Avg, true>(dcb, dcr, scb, scr, stride, height, y);
    } else {
        using P = Px<T>;
        for (int r = 0; r < height; ++r) {
            const ptrdiff_t o = ptrdiff_t(r) * stride;
            store2<T, Avg>(dcb + o, dcr + o, P::load(scb + o), P::load(scr + o));
        }
    }
}

} // namespace svacsse2

// Slot functions of one depth D (sample type T, maximum MAX), mode M and size N.
#define SVAC_MC_SSE2_SET(D, T, MAX, M, AVG, N)                                                              \
    void svac_luma##D##_##M##N##_copy(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::copy_block<T, AVG, N>(d, s, st);                                                          \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h1(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kQ1, false, AVG, N>(d, s, st);                                 \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h2(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kH, false, AVG, N>(d, s, st);                                  \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h3(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kQ3, false, AVG, N>(d, s, st);                                 \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_v1(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kQ1, true, AVG, N>(d, s, st);                                  \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_v2(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kH, true, AVG, N>(d, s, st);                                   \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_v3(uint8_t* d, const uint8_t* s, int32_t st)                               \
    {                                                                                                       \
        svacsse2::one_pass<T, MAX, svacsse2::kQ3, true, AVG, N>(d, s, st);                                  \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h1v1(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kH, true, AVG, N, 0, 0>(d, s, st);                          \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h3v1(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kH, true, AVG, N, 1, 0>(d, s, st);                          \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h1v3(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kH, true, AVG, N, 0, 1>(d, s, st);                          \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h3v3(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kH, true, AVG, N, 1, 1>(d, s, st);                          \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h2v2(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kH, false, AVG, N>(d, s, st);                               \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h2v1(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kQ1, false, AVG, N>(d, s, st);                              \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h2v3(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_across<T, MAX, svacsse2::kQ3, false, AVG, N>(d, s, st);                              \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h1v2(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_down<T, MAX, svacsse2::kQ1, AVG, N>(d, s, st);                                       \
    }                                                                                                       \
    void svac_luma##D##_##M##N##_h3v2(uint8_t* d, const uint8_t* s, int32_t st)                             \
    {                                                                                                       \
        svacsse2::half_down<T, MAX, svacsse2::kQ3, AVG, N>(d, s, st);                                       \
    }

// Chroma width W of one depth; the fraction is checked as in the template form.
#define SVAC_MC_SSE2_CHROMA(D, T, M, AVG, W)                                                                \
    void svac_chroma##D##_##M##_w##W(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height,      \
                                     int32_t x, int32_t y)                                                  \
    {                                                                                                       \
        if (!(x < 8 && y < 8 && x >= 0 && y >= 0)) {                                                        \
            SVAC_CHECK(x<8 && y<8 && x>=0 && y>=0);                                                          \
            return;                                                                                         \
        }                                                                                                   \
        svacsse2::chroma<T, W, AVG>(dst, src, stride, height, x, y);                                        \
    }

// Both chroma planes of width 8 of one depth, one fraction check.
#define SVAC_MC_SSE2_CHROMA2(D, T, M, AVG)                                                                  \
    void svac_chroma##D##_##M##2_w8(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,     \
                                    int32_t stride, int32_t height, int32_t x, int32_t y)                   \
    {                                                                                                       \
        if (!(x < 8 && y < 8 && x >= 0 && y >= 0)) {                                                        \
            SVAC_CHECK(x<8 && y<8 && x>=0 && y>=0);                                                          \
            return;                                                                                         \
        }                                                                                                   \
        svacsse2::chroma2<T, AVG>(dcb, dcr, scb, scr, stride, height, x, y);                                \
    }

#endif
