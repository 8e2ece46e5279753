// SSSE3 motion compensation of 8-bit pictures: the 64 luma slot functions, chroma widths
// 8 and 4, both chroma planes of width 8 in one call, and the installer stage that puts them into SVAC_Dsp.
//
// Every function gives the same bytes as the portable slot it replaces. Filters run on
// 8-column strips in 16-bit lanes from byte-pair multiply-adds; where an exact sum can
// leave the 16-bit range the lanes either saturate only where the clipped result is 255
// anyway (one-pass quarter filters, diagonal positions) or the second pass runs in 32-bit
// lanes (quarter-filter second passes). Source windows are listed in mc.h.
#include "mc.h"

#include <tmmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

enum { kH = 1, kQ1 = 2, kQ3 = 3 };

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i pair_weights(int a, int b)
{
    return _mm_set1_epi16(static_cast<int16_t>((a & 0xFF) | ((b & 0xFF) << 8)));
}

inline __m128i word_pair(int a, int b)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

// Stores 8 bytes of the low half of p (put) or their rounded average with the destination.
template <bool Avg>
inline void store8(uint8_t* d, __m128i p)
{
    if constexpr (Avg)
        p = _mm_avg_epu8(p, load8(d));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
}

template <bool Avg>
inline void store16(uint8_t* d, __m128i p)
{
    if constexpr (Avg)
        p = _mm_avg_epu8(p, load16(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
}

// Byte pairs (v[k + j], v[k + j + 1]) for j = 0..7, from one shuffle.
template <int K>
inline __m128i byte_pairs(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(K, K + 1, K + 1, K + 2, K + 2, K + 3, K + 3, K + 4, K + 4, K + 5, K + 5,
                                             K + 6, K + 6, K + 7, K + 7, K + 8));
}

// Horizontal filter F at columns 0..7 of the row at p, exact in 16-bit lanes for H;
// Q1 and Q3 saturate above 32767 (only where the clipped result is 255).
// Reads columns -2..13 (Q1) or -1..14 (H, Q3).
template <int F>
inline __m128i hfilter(const uint8_t* p)
{
    if constexpr (F == kH) {
        const __m128i v = load16(p - 1);
        const __m128i a = _mm_maddubs_epi16(byte_pairs<0>(v), pair_weights(-1, 5));
        const __m128i b = _mm_maddubs_epi16(byte_pairs<2>(v), pair_weights(5, -1));
        return _mm_add_epi16(a, b);
    } else if constexpr (F == kQ1) {
        const __m128i v = load16(p - 2);
        const __m128i zero = _mm_setzero_si128();
        __m128i a = _mm_maddubs_epi16(byte_pairs<1>(v), pair_weights(-2, 96));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(v, zero));
        const __m128i b = _mm_maddubs_epi16(byte_pairs<3>(v), pair_weights(42, -7));
        return _mm_adds_epi16(a, b);
    } else {
        const __m128i v = load16(p - 1);
        const __m128i zero = _mm_setzero_si128();
        __m128i a = _mm_maddubs_epi16(byte_pairs<2>(v), pair_weights(96, -2));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(_mm_srli_si128(v, 4), zero));
        const __m128i b = _mm_maddubs_epi16(byte_pairs<0>(v), pair_weights(-7, 42));
        return _mm_adds_epi16(a, b);
    }
}

// Vertical filter F at columns 0..7 of row 0 at p (rows -2..+2 or -1..+3).
template <int F>
inline __m128i vfilter(const uint8_t* p, ptrdiff_t s)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (F == kH) {
        const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p - s), load8(p)), pair_weights(-1, 5));
        const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p + s), load8(p + 2 * s)), pair_weights(5, -1));
        return _mm_add_epi16(a, b);
    } else if constexpr (F == kQ1) {
        __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p - s), load8(p)), pair_weights(-2, 96));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(load8(p - 2 * s), zero));
        const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p + s), load8(p + 2 * s)), pair_weights(42, -7));
        return _mm_adds_epi16(a, b);
    } else {
        __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p + s), load8(p + 2 * s)), pair_weights(96, -2));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(load8(p + 3 * s), zero));
        const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(p - s), load8(p)), pair_weights(-7, 42));
        return _mm_adds_epi16(a, b);
    }
}

// (v + 2^(Shift-1)) >> Shift of 16-bit lanes in one rounding multiply: (v 2^(15-Shift)
// + 2^14) >> 15, exact for every lane value (Shift 1..14).
template <int Shift>
inline __m128i round_shift(__m128i v)
{
    return _mm_mulhrs_epi16(v, _mm_set1_epi16(int16_t(1 << (15 - Shift))));
}

// Rounds 16-bit sums by shift and narrows to bytes. Lanes at the ends of the 16-bit range
// (saturated sums) give 255 or 0, as the saturated sums they stand for.
template <int Shift>
inline __m128i round_pack(__m128i v)
{
    v = round_shift<Shift>(v);
    return _mm_packus_epi16(v, v);
}

// One-pass positions down, N = 8 or 16 columns: each source row is loaded once (16 bytes
// for 16 columns) and rolls down through the taps; an interleaved pair of neighbouring
// rows serves two output rows, as the second pair of one and the first of the row two
// below (with the rows unrolled the compiler interleaves it once). vfilter's sums term
// for term. Reads the block's columns only.
template <int F, bool Avg, int N>
void one_pass_down(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    static_assert(N == 8 || N == 16, "rows of 8 or 16 samples");
    const ptrdiff_t s = stride;
    const __m128i zero = _mm_setzero_si128();
    // Rows from the filter's first tap: Q1 -2..+2 (pairs (-1, 0) and (1, 2), single -2),
    // H -1..+2 (pairs (-1, 0) and (1, 2)), Q3 -1..+3 (pairs (1, 2) and (-1, 0), single 3).
    const uint8_t* p = src + (F == kQ1 ? -2 : -1) * s;
    constexpr int rows = F == kH ? 4 : 5;
    auto load = [&](int i) { return N == 16 ? load16(p + i * s) : load8(p + i * s); };
    const __m128i w_first = F == kH ? pair_weights(-1, 5) : (F == kQ1 ? pair_weights(-2, 96) : pair_weights(-7, 42));
    const __m128i w_second = F == kH ? pair_weights(5, -1) : (F == kQ1 ? pair_weights(42, -7) : pair_weights(96, -2));
    // Row i of the window (0 at the first tap) for output row 0; r[] rolls down by one row
    // per output row.
    __m128i r[5];
    for (int i = 0; i < rows - 1; ++i)
        r[i] = load(i);
#pragma GCC unroll 16
    for (int y = 0; y < N; ++y) {
        r[rows - 1] = load(y + rows - 1);
        // The pairs: rows (a, a + 1) at the first weights, (b, b + 1) at the second.
        constexpr int a = F == kQ1 ? 1 : (F == kH ? 0 : 2);
        constexpr int b = F == kQ1 ? 3 : (F == kH ? 2 : 0);
        auto half = [&](auto hi) {
            constexpr bool H = decltype(hi)::value;
            auto il = [&](__m128i u, __m128i v) { return H ? _mm_unpackhi_epi8(u, v) : _mm_unpacklo_epi8(u, v); };
            __m128i v = _mm_maddubs_epi16(il(r[a], r[a + 1]), F == kQ3 ? w_second : w_first);
            const __m128i t = _mm_maddubs_epi16(il(r[b], r[b + 1]), F == kQ3 ? w_first : w_second);
            if constexpr (F == kH)
                return _mm_add_epi16(v, t);
            else {
                v = _mm_sub_epi16(v, il(r[F == kQ1 ? 0 : 4], zero));
                return _mm_adds_epi16(v, t);
            }
        };
        constexpr int shift = F == kH ? 3 : 7;
        uint8_t* d = dst + y * s;
        if constexpr (N == 16) {
            const __m128i lo = round_shift<shift>(half(std::false_type{}));
            const __m128i hi = round_shift<shift>(half(std::true_type{}));
            store16<Avg>(d, _mm_packus_epi16(lo, hi));
        } else {
            store8<Avg>(d, round_pack<shift>(half(std::false_type{})));
        }
        for (int i = 0; i < rows - 1; ++i)
            r[i] = r[i + 1];
    }
}

// One-pass positions: horizontal F across (Vert false) or down (Vert true).
template <int F, bool Vert, bool Avg, int N>
void one_pass(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (Vert) {
        one_pass_down<F, Avg, N>(dst, src, stride);
        return;
    }
    constexpr int shift = F == kH ? 3 : 7;
    for (int r = 0; r < N; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * stride;
        if constexpr (N == 16) {
            // Both halves narrowed into one vector and stored at once.
            const __m128i lo = round_shift<shift>(hfilter<F>(s)), hi = round_shift<shift>(hfilter<F>(s + 8));
            store16<Avg>(d, _mm_packus_epi16(lo, hi));
        } else {
            for (int c = 0; c < N; c += 8)
                store8<Avg>(d + c, round_pack<shift>(hfilter<F>(s + c)));
        }
    }
}

// Centre sums J = 5 (T[r] + T[r+1]) - T[r-1] - T[r+2] of horizontal half sums T, exact
// in 16 bits; t points at T[r-1].
inline __m128i centre(const __m128i* t)
{
    // Times 5 in one multiply by a constant the compiler cannot see (it would make a
    // shift and an add of it, with a register copy).
    __m128i five = _mm_set1_epi16(5);
    __asm__("" : "+x"(five));
    const __m128i a = _mm_add_epi16(t[1], t[2]);
    const __m128i b = _mm_add_epi16(t[0], t[3]);
    return _mm_sub_epi16(_mm_mullo_epi16(a, five), b);
}

// Centre (Diag false) or diagonal positions on one 8-column strip of N rows.
template <bool Diag, bool Avg, int N>
void centre_strip(uint8_t* dst, const uint8_t* src, const uint8_t* full, int32_t stride)
{
    const ptrdiff_t s = stride;
    __m128i t[N + 3];
#pragma GCC unroll 24
    for (int r = -1; r <= N + 1; ++r)
        t[r + 1] = hfilter<kH>(src + r * s);
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) {
        const __m128i j = centre(&t[r]);
        __m128i p;
        if constexpr (Diag) {
            const __m128i i = _mm_slli_epi16(_mm_unpacklo_epi8(load8(full + r * s), zero), 6);
            p = round_pack<7>(_mm_adds_epi16(j, i));
        } else {
            p = round_pack<6>(j);
        }
        store8<Avg>(dst + r * s, p);
    }
}

// Half across, quarter G down: (2,1) and (2,3), one 8-column strip of N rows. The half
// sums T[k] of the filter's rows (k = 0 at its first tap, N + 4 rows) are interleaved
// once per row into the pairs P[k] = (T[k], T[k + 1]) (T[N + 4] taken as 0); output row r
// is the exact 32-bit sum of P[r], P[r + 2] and P[r + 4] times the weight pairs
// (w0, w1), (w2, w3) and (w4, 0), so every row is filtered and interleaved once.
template <int G, bool Avg, int N>
void hv_strip(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    constexpr int first = G == kQ1 ? -2 : -1;
    constexpr int rows = N + 4;
    const ptrdiff_t s = stride;
    __m128i lo[rows], hi[rows];
    // The weights add up to 128: 4 added to every half sum is the rounding 512 of the sum.
    const __m128i four = _mm_set1_epi16(4);
    __m128i prev = _mm_add_epi16(hfilter<kH>(src + first * s), four);
#pragma GCC unroll 24
    for (int k = 1; k <= rows; ++k) {
        const __m128i cur = k < rows ? _mm_add_epi16(hfilter<kH>(src + (first + k) * s), four) : _mm_setzero_si128();
        lo[k - 1] = _mm_unpacklo_epi16(prev, cur);
        hi[k - 1] = _mm_unpackhi_epi16(prev, cur);
        prev = cur;
    }
    const __m128i w0 = G == kQ1 ? word_pair(-1, -2) : word_pair(-7, 42);
    const __m128i w1 = G == kQ1 ? word_pair(96, 42) : word_pair(96, -2);
    const __m128i w2 = G == kQ1 ? word_pair(-7, 0) : word_pair(-1, 0);
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) {
        const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo[r], w0), _mm_madd_epi16(lo[r + 2], w1)),
                                        _mm_madd_epi16(lo[r + 4], w2));
        const __m128i b = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi[r], w0), _mm_madd_epi16(hi[r + 2], w1)),
                                        _mm_madd_epi16(hi[r + 4], w2));
        const __m128i w = _mm_packs_epi32(_mm_srai_epi32(a, 10), _mm_srai_epi32(b, 10));
        store8<Avg>(dst + r * s, _mm_packus_epi16(w, w));
    }
}

// Centre (Diag false) and diagonal positions on 16 x 16 blocks, even and odd columns
// apart: byte pairs straight from the loads at columns -1 and 1 give the half sums of the
// even outputs, those at 0 and 2 of the odd ones, without shuffles (hfilter's sums). A
// diagonal's integer samples, of column DX and row DY of the block, are the low (even
// outputs) and high (odd) bytes of the load at column DX of that row, the one its half
// sums took. The centre sums and their rounding are centre_strip's; the even and odd
// results are narrowed together and interleaved back into column order. Reads columns
// -1..17, rows -1..17.
template <bool Diag, bool Avg, int DX, int DY>
void centre_even_odd16(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    const __m128i h0 = pair_weights(-1, 5), h1 = pair_weights(5, -1);
    // Half sums of block row i for the even (*e) and odd (*o) outputs, and in *f that
    // row's load at column DX.
    auto half_row = [&](int i, __m128i* e, __m128i* o, __m128i* f) {
        const uint8_t* p = src + i * s;
        const __m128i a = load16(p), b = load16(p + 1);
        *e = _mm_add_epi16(_mm_maddubs_epi16(load16(p - 1), h0), _mm_maddubs_epi16(b, h1));
        *o = _mm_add_epi16(_mm_maddubs_epi16(a, h0), _mm_maddubs_epi16(load16(p + 2), h1));
        *f = DX ? b : a;
    };
    __m128i e0, e1, e2, o0, o1, o2, f0, f1, f2;
    half_row(-1, &e0, &o0, &f0);
    half_row(0, &e1, &o1, &f1);
    half_row(1, &e2, &o2, &f2);
    const __m128i low = _mm_set1_epi16(0x00FF);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i e3, o3, f3;
        half_row(r + 2, &e3, &o3, &f3);
        const __m128i te[4] = {e0, e1, e2, e3}, to[4] = {o0, o1, o2, o3};
        __m128i je = centre(te), jo = centre(to);
        __m128i p;
        if constexpr (Diag) {
            // 64 times the integer sample: the low byte shifted up, the high one down.
            const __m128i full = DY ? f2 : f1;
            je = _mm_adds_epi16(je, _mm_slli_epi16(_mm_and_si128(full, low), 6));
            jo = _mm_adds_epi16(jo, _mm_and_si128(_mm_srli_epi16(full, 2), _mm_set1_epi16(0x3FC0)));
            p = _mm_packus_epi16(round_shift<7>(je), round_shift<7>(jo));
        } else {
            p = _mm_packus_epi16(round_shift<6>(je), round_shift<6>(jo));
        }
        store16<Avg>(dst + r * s, _mm_unpacklo_epi8(p, _mm_srli_si128(p, 8)));
        e0 = e1;
        e1 = e2;
        e2 = e3;
        o0 = o1;
        o1 = o2;
        o2 = o3;
        f0 = f1;
        f1 = f2;
        f2 = f3;
    }
}

// Half across, quarter G down ((2,1) and (2,3)) on 16 x 16 blocks, even and odd columns
// apart: byte pairs straight from the loads at columns -1 and 1 give the half sums of the
// even outputs, those at 0 and 2 of the odd ones, without shuffles; 4 is added (the
// rounding 512 of the quarter weights' 128). Of the five half sums T0..T4 under output
// row r, weighing (w0..w4), the outer two join in 16 bits, U = T0 + 7 T4 (Q1) or
// 7 T0 + T4 (Q3), within -4048..20432 (half sums -506..2554), and the sum is the exact
// 32-bit (T1, T2) (w1, w2) + (T3, U) (w3, -1), as hv_strip's three pairs. The even and
// odd results are narrowed together and interleaved back into column order. Reads columns
// -1..17 of the filter's rows.
template <int G, bool Avg>
void hv_even_odd16(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    constexpr int first = G == kQ1 ? -2 : -1;
    const __m128i h0 = pair_weights(-1, 5), h1 = pair_weights(5, -1), four = _mm_set1_epi16(4);
    auto half_row = [&](int i, __m128i* e, __m128i* o) {
        const uint8_t* p = src + (i + first) * s;
        *e = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(load16(p - 1), h0), _mm_maddubs_epi16(load16(p + 1), h1)),
                           four);
        *o = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(load16(p), h0), _mm_maddubs_epi16(load16(p + 2), h1)),
                           four);
    };
    const __m128i wa = G == kQ1 ? word_pair(-2, 96) : word_pair(42, 96);
    const __m128i wb = G == kQ1 ? word_pair(42, -1) : word_pair(-2, -1);
    auto quarter = [&](__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4) {
        __m128i seven = _mm_set1_epi16(7);
        __asm__("" : "+x"(seven));
        const __m128i u = G == kQ1 ? _mm_add_epi16(t0, _mm_mullo_epi16(t4, seven))
                                   : _mm_add_epi16(_mm_mullo_epi16(t0, seven), t4);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t1, t2), wa),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(t3, u), wb));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t1, t2), wa),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(t3, u), wb));
        return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
    };
    __m128i e0, e1, e2, e3, o0, o1, o2, o3;
    half_row(0, &e0, &o0);
    half_row(1, &e1, &o1);
    half_row(2, &e2, &o2);
    half_row(3, &e3, &o3);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i e4, o4;
        half_row(r + 4, &e4, &o4);
        const __m128i packed = _mm_packus_epi16(quarter(e0, e1, e2, e3, e4), quarter(o0, o1, o2, o3, o4));
        store16<Avg>(dst + r * s, _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8)));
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

// 32-bit lanes j = 0..3 holding the 16-bit lane pairs (x[j + K], x[j + K + 1]), or with
// Single (x[j + K], 0), for _mm_madd_epi16.
template <int K, bool Single = false>
inline __m128i lane_pairs(__m128i x)
{
    constexpr char z = static_cast<char>(0x80);
    auto lo = [](int j) { return static_cast<char>(2 * (j + K)); };
    auto hi = [](int j) { return static_cast<char>(2 * (j + K) + 1); };
    auto lo1 = [](int j) { return Single ? z : static_cast<char>(2 * (j + K + 1)); };
    auto hi1 = [](int j) { return Single ? z : static_cast<char>(2 * (j + K + 1) + 1); };
    return _mm_shuffle_epi8(x, _mm_setr_epi8(lo(0), hi(0), lo1(0), hi1(0), lo(1), hi(1), lo1(1), hi1(1), lo(2), hi(2),
                                             lo1(2), hi1(2), lo(3), hi(3), lo1(3), hi1(3)));
}

// Quarter filter G across the 16-bit sums x (lane i at column first + i, first the
// filter's first tap) for outputs 0..3, exact 32-bit sums.
template <int G>
inline __m128i quarter4(__m128i x)
{
    const __m128i w0 = G == kQ1 ? word_pair(-1, -2) : word_pair(-7, 42);
    const __m128i w1 = G == kQ1 ? word_pair(96, 42) : word_pair(96, -2);
    const __m128i w2 = G == kQ1 ? word_pair(-7, 0) : word_pair(-1, 0);
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lane_pairs<0>(x), w0), _mm_madd_epi16(lane_pairs<2>(x), w1)),
                         _mm_madd_epi16(lane_pairs<4, true>(x), w2));
}

// Eight outputs from the sums of columns first..first+15 (lo, hi), rounded by 10 and
// narrowed to 16-bit lanes.
template <int G>
inline __m128i quarter8(__m128i lo, __m128i hi)
{
    const __m128i k = _mm_set1_epi32(512);
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(quarter4<G>(lo), k), 10);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(quarter4<G>(_mm_alignr_epi8(hi, lo, 8)), k), 10);
    return _mm_packs_epi32(a, b);
}

// Quarter filter G across columns 0..7 of the row at p, its sums (-2550..35190) less
// 16384: exact in 16-bit lanes (the byte-pair products stay within their range, the rest
// wraps back into it). Reads columns -2..13 (Q1) or -1..14 (Q3), as hfilter.
template <int G>
inline __m128i hquarter_biased(const uint8_t* p)
{
    // The sample with 16384 added in one interleave: 0x40 as its high byte.
    const __m128i bias_hi = _mm_set1_epi8(0x40);
    if constexpr (G == kQ1) {
        const __m128i v = load16(p - 2);
        __m128i a = _mm_maddubs_epi16(byte_pairs<1>(v), pair_weights(-2, 96));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(v, bias_hi));
        return _mm_add_epi16(a, _mm_maddubs_epi16(byte_pairs<3>(v), pair_weights(42, -7)));
    } else {
        const __m128i v = load16(p - 1);
        __m128i a = _mm_maddubs_epi16(byte_pairs<2>(v), pair_weights(96, -2));
        a = _mm_sub_epi16(a, _mm_unpacklo_epi8(_mm_srli_si128(v, 4), bias_hi));
        return _mm_add_epi16(a, _mm_maddubs_epi16(byte_pairs<0>(v), pair_weights(-7, 42)));
    }
}

// Half down, quarter G across: (1,2) and (3,2). The quarter filter runs across first, once
// per source row (rows -1..N+1) and 8 columns (hquarter_biased); its rows are interleaved
// once each into (Q[k], Q[k + 1]), and output row r is the exact 32-bit sum of the pairs
// of rows r - 1 and r + 1 times (-1, 5) and (5, -1). The half weights add up to 8: the
// bias returns as 8 x 16384, added with the rounding 512.
template <int G, bool Avg, int N>
void vh(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const ptrdiff_t s = stride;
    constexpr int C = N / 8;
    auto qrow = [&](int r, int c) { return hquarter_biased<G>(src + static_cast<ptrdiff_t>(r) * s + 8 * c); };
    const __m128i w0 = word_pair(-1, 5), w1 = word_pair(5, -1), k = _mm_set1_epi32(8 * 16384 + 512);
    __m128i lo0[C], hi0[C], lo1[C], hi1[C], q2[C];
    for (int c = 0; c < C; ++c) {
        const __m128i a = qrow(-1, c), b = qrow(0, c);
        q2[c] = qrow(1, c);
        lo0[c] = _mm_unpacklo_epi16(a, b);
        hi0[c] = _mm_unpackhi_epi16(a, b);
        lo1[c] = _mm_unpacklo_epi16(b, q2[c]);
        hi1[c] = _mm_unpackhi_epi16(b, q2[c]);
    }
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r) {
        __m128i out[C];
        for (int c = 0; c < C; ++c) {
            const __m128i q3 = qrow(r + 2, c);
            const __m128i lo2 = _mm_unpacklo_epi16(q2[c], q3), hi2 = _mm_unpackhi_epi16(q2[c], q3);
            const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo0[c], w0), _mm_madd_epi16(lo2, w1)), k);
            const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi0[c], w0), _mm_madd_epi16(hi2, w1)), k);
            // Results lie in -93..349: the narrowing clips.
            out[c] = _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
            lo0[c] = lo1[c];
            hi0[c] = hi1[c];
            lo1[c] = lo2;
            hi1[c] = hi2;
            q2[c] = q3;
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * s;
        if constexpr (N == 16)
            store16<Avg>(d, _mm_packus_epi16(out[0], out[1]));
        else
            store8<Avg>(d, _mm_packus_epi16(out[0], out[0]));
    }
}

template <bool Avg, int N>
void copy_block(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    for (int r = 0; r < N; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * stride;
        if constexpr (N == 16)
            store16<Avg>(d, load16(s));
        else
            store8<Avg>(d, load8(s));
    }
}

// Runs an 8-column strip routine over an N x N block.
template <int N, typename Strip>
inline void strips(uint8_t* dst, const uint8_t* src, Strip strip)
{
    for (int c = 0; c < N; c += 8)
        strip(dst + c, src + c, c);
}

template <bool Avg, int N, int DX, int DY>
void diag(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (N == 16) {
        centre_even_odd16<true, Avg, DX, DY>(dst, src, stride);
        return;
    }
    const uint8_t* full = src + static_cast<ptrdiff_t>(DY) * stride + DX;
    strips<N>(dst, src, [&](uint8_t* d, const uint8_t* s, int c) { centre_strip<true, Avg, N>(d, s, full + c, stride); });
}

template <bool Avg, int N>
void h2v2(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (N == 16) {
        centre_even_odd16<false, Avg, 0, 0>(dst, src, stride);
        return;
    }
    strips<N>(dst, src, [&](uint8_t* d, const uint8_t* s, int) { centre_strip<false, Avg, N>(d, s, nullptr, stride); });
}

template <int G, bool Avg, int N>
void hv(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    if constexpr (N == 16) {
        hv_even_odd16<G, Avg>(dst, src, stride);
        return;
    }
    strips<N>(dst, src, [&](uint8_t* d, const uint8_t* s, int) { hv_strip<G, Avg, N>(d, s, stride); });
}


// Bilinear chroma of width W (8 or 4), one general four-weight form for every fraction.
template <int W, bool Avg>
void chroma(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height, int32_t x, int32_t y)
{
    if (height < 1 || x < 0 || x > 7 || y < 0 || y > 7)
        return;
    const __m128i w0 = pair_weights((8 - x) * (8 - y), x * (8 - y));
    const __m128i w1 = pair_weights((8 - x) * y, x * y);
    auto pairs = [](const uint8_t* p) { return byte_pairs<0>(W == 8 ? load16(p) : load8(p)); };
    __m128i cur = pairs(src);
    for (int r = 0; r < height; ++r) {
        const __m128i next = pairs(src + static_cast<ptrdiff_t>(r + 1) * stride);
        // At most 64 x 255 before rounding.
        const __m128i v = round_shift<6>(_mm_add_epi16(_mm_maddubs_epi16(cur, w0), _mm_maddubs_epi16(next, w1)));
        __m128i p = _mm_packus_epi16(v, v);
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * stride;
        if constexpr (W == 8) {
            store8<Avg>(d, p);
        } else {
            if constexpr (Avg) {
                int32_t old;
                std::memcpy(&old, d, 4);
                p = _mm_avg_epu8(p, _mm_cvtsi32_si128(old));
            }
            const int32_t out = _mm_cvtsi128_si32(p);
            std::memcpy(d, &out, 4);
        }
        cur = next;
    }
}

// Rows 0..height-1 of both planes of width 8 with the weights of chroma(): the two
// planes' rows narrowed into one vector, Cb in its low and Cr in its high eight bytes.
template <bool Avg>
[[gnu::always_inline]] inline void chroma8_rows2(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr,
                                                 ptrdiff_t stride, int height, __m128i w0, __m128i w1)
{
    __m128i cb = byte_pairs<0>(load16(scb));
    __m128i cr = byte_pairs<0>(load16(scr));
    for (int r = 0; r < height; ++r) {
        const ptrdiff_t o = (r + 1) * stride;
        const __m128i nb = byte_pairs<0>(load16(scb + o));
        const __m128i nr = byte_pairs<0>(load16(scr + o));
        const __m128i vb = round_shift<6>(_mm_add_epi16(_mm_maddubs_epi16(cb, w0), _mm_maddubs_epi16(nb, w1)));
        const __m128i vr = round_shift<6>(_mm_add_epi16(_mm_maddubs_epi16(cr, w0), _mm_maddubs_epi16(nr, w1)));
        __m128i p = _mm_packus_epi16(vb, vr);
        uint8_t* db = dcb + r * stride;
        uint8_t* dr = dcr + r * stride;
        if constexpr (Avg)
            p = _mm_avg_epu8(p, _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(db)),
                                                              reinterpret_cast<const double*>(dr))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(db), p);
        // The high half through memcpy: dr is only byte aligned.
        const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(p), _mm_castsi128_pd(p)));
        std::memcpy(dr, &high, 8);
        cb = nb;
        cr = nr;
    }
}

// Both planes of width 8: one set of weights; the integer position (weight 64 on the
// sample itself) as copies of the rows; the common height 8 with the rows unrolled.
template <bool Avg>
void chroma2(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t stride, int32_t height,
             int32_t x, int32_t y)
{
    if (height < 1 || x < 0 || x > 7 || y < 0 || y > 7)
        return;
    const ptrdiff_t s = stride;
    if ((x | y) == 0) {
        for (int r = 0; r < height; ++r) {
            store8<Avg>(dcb + r * s, load8(scb + r * s));
            store8<Avg>(dcr + r * s, load8(scr + r * s));
        }
        return;
    }
    const __m128i w0 = pair_weights((8 - x) * (8 - y), x * (8 - y));
    const __m128i w1 = pair_weights((8 - x) * y, x * y);
    if (height == 8)
        chroma8_rows2<Avg>(dcb, dcr, scb, scr, s, 8, w0, w1);
    else
        chroma8_rows2<Avg>(dcb, dcr, scb, scr, s, height, w0, w1);
}

} // namespace

#define SVAC_MC_SSSE3_SET(M, AVG, N)                                                                           \
    void svac_luma8_##M##N##_copy_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { copy_block<AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h1_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kQ1, false, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h2_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kH, false, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h3_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kQ3, false, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_v1_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kQ1, true, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_v2_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kH, true, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_v3_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { one_pass<kQ3, true, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h1v1_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { diag<AVG, N, 0, 0>(d, s, st); } \
    void svac_luma8_##M##N##_h3v1_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { diag<AVG, N, 1, 0>(d, s, st); } \
    void svac_luma8_##M##N##_h1v3_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { diag<AVG, N, 0, 1>(d, s, st); } \
    void svac_luma8_##M##N##_h3v3_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { diag<AVG, N, 1, 1>(d, s, st); } \
    void svac_luma8_##M##N##_h2v2_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { h2v2<AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h2v1_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { hv<kQ1, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h2v3_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { hv<kQ3, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h1v2_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { vh<kQ1, AVG, N>(d, s, st); } \
    void svac_luma8_##M##N##_h3v2_ssse3(uint8_t* d, const uint8_t* s, int32_t st) { vh<kQ3, AVG, N>(d, s, st); }

SVAC_MC_SSSE3_SET(put, false, 16)
SVAC_MC_SSSE3_SET(put, false, 8)
SVAC_MC_SSSE3_SET(avg, true, 16)
SVAC_MC_SSSE3_SET(avg, true, 8)

void svac_chroma8_put_w8_ssse3(uint8_t* d, const uint8_t* s, int32_t st, int32_t h, int32_t x, int32_t y)
{
    chroma<8, false>(d, s, st, h, x, y);
}
void svac_chroma8_put_w4_ssse3(uint8_t* d, const uint8_t* s, int32_t st, int32_t h, int32_t x, int32_t y)
{
    chroma<4, false>(d, s, st, h, x, y);
}
void svac_chroma8_avg_w8_ssse3(uint8_t* d, const uint8_t* s, int32_t st, int32_t h, int32_t x, int32_t y)
{
    chroma<8, true>(d, s, st, h, x, y);
}
void svac_chroma8_avg_w4_ssse3(uint8_t* d, const uint8_t* s, int32_t st, int32_t h, int32_t x, int32_t y)
{
    chroma<4, true>(d, s, st, h, x, y);
}

void svac_chroma8_put2_w8_ssse3(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t st,
                                int32_t h, int32_t x, int32_t y)
{
    chroma2<false>(dcb, dcr, scb, scr, st, h, x, y);
}
void svac_chroma8_avg2_w8_ssse3(uint8_t* dcb, uint8_t* dcr, const uint8_t* scb, const uint8_t* scr, int32_t st,
                                int32_t h, int32_t x, int32_t y)
{
    chroma2<true>(dcb, dcr, scb, scr, st, h, x, y);
}

#define SVAC_MC_SSSE3_LIST(M, N)                                                                      \
    {svac_luma8_##M##N##_copy_ssse3, svac_luma8_##M##N##_h1_ssse3,   svac_luma8_##M##N##_h2_ssse3,   \
     svac_luma8_##M##N##_h3_ssse3,   svac_luma8_##M##N##_v1_ssse3,   svac_luma8_##M##N##_h1v1_ssse3, \
     svac_luma8_##M##N##_h2v1_ssse3, svac_luma8_##M##N##_h3v1_ssse3, svac_luma8_##M##N##_v2_ssse3,   \
     svac_luma8_##M##N##_h1v2_ssse3, svac_luma8_##M##N##_h2v2_ssse3, svac_luma8_##M##N##_h3v2_ssse3, \
     svac_luma8_##M##N##_v3_ssse3,   svac_luma8_##M##N##_h1v3_ssse3, svac_luma8_##M##N##_h2v3_ssse3, \
     svac_luma8_##M##N##_h3v3_ssse3}

void svac_mc_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    if (!(cpu_flags & SVAC_CPU_SSSE3_BIT))
        return;
    static const svac_mc_luma_fn put[2][16] = {SVAC_MC_SSSE3_LIST(put, 16), SVAC_MC_SSSE3_LIST(put, 8)};
    static const svac_mc_luma_fn avg[2][16] = {SVAC_MC_SSSE3_LIST(avg, 16), SVAC_MC_SSSE3_LIST(avg, 8)};
    for (int size = 0; size < SVAC_MC_SIZES; ++size)
        for (int p = 0; p < SVAC_MC_POSITIONS; ++p) {
            dsp->put_luma[SVAC_DSP_ROW_8][size][p] = put[size][p];
            dsp->avg_luma[SVAC_DSP_ROW_8][size][p] = avg[size][p];
        }
    dsp->put_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W8] = svac_chroma8_put_w8_ssse3;
    dsp->put_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W4] = svac_chroma8_put_w4_ssse3;
    dsp->avg_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W8] = svac_chroma8_avg_w8_ssse3;
    dsp->avg_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W4] = svac_chroma8_avg_w4_ssse3;
    dsp->put_chroma2[SVAC_DSP_ROW_8] = svac_chroma8_put2_w8_ssse3;
    dsp->avg_chroma2[SVAC_DSP_ROW_8] = svac_chroma8_avg2_w8_ssse3;
}
