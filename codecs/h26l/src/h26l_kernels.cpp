// Portable forms of the H.26L sample kernels (see h26l_kernels.h).
#include "h26l_kernels.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// In rows 1 to 3 the sample at tap 1 lies just before the wanted position, so `src` has to start
// one sample early. Rows 1 and 3 mirror each other and sum to 64; row 2 sums to 16. The `quarter`
// flag of the tap4 functions has to agree with the row: it selects a shift of 6 for a sum of 64,
// or of 4 for a sum of 16.
const int16_t h26l_tap4_taps[4][4] = {{1, 0, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};

namespace {

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// 16-bit lane arithmetic.
inline int sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
// Keeps the low 16 bits as a 16-bit vector lane does: 40000 becomes -25536.
inline int wrap16(int v) { return int16_t(uint16_t(v)); }

}  // namespace

namespace {

// Each kernel is instantiated per block width and put/average, so that the inner
// loops have fixed trip counts.
template <bool AVG>
inline void put(uint8_t* d, int p)
{
    *d = AVG ? uint8_t((*d + p + 1) >> 1) : uint8_t(p);
}

// With AVG the result is averaged with what `dst` already holds, rounding up: 10 and 13 give 12.
// The first prediction must then be in `dst` before the call.
template <int W, bool AVG>
void copy_t(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows)
{
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; ++i) put<AVG>(dst + i, src[i]);
}

// KIND 0 reads one column past the block, KIND 1 one row, and KIND 2 both.
template <int W, bool AVG, int KIND>  // 0 horizontal, 1 vertical, 2 both
void half_t(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows)
{
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; ++i) {
            // KIND 2 rounds up twice, once per row pair and once between the rows. Samples 0, 1
            // over 0, 0 give averages 1 and 0 and a result of 1, where a single rounded mean of
            // the four would give 0.
            const uint8_t* s = src + i;
            int v;
            if (KIND == 0)
                v = (s[0] + s[1] + 1) >> 1;
            else if (KIND == 1)
                v = (s[0] + s[ss] + 1) >> 1;
            else
                v = (((s[0] + s[1] + 1) >> 1) + ((s[ss] + s[ss + 1] + 1) >> 1) + 1) >> 1;
            put<AVG>(dst + i, v);
        }
}

// Reads W + 3 samples per row, starting at `src` itself.
template <int W, bool AVG, bool QUARTER>
void tap4_h_t(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int rows)
{
    const int t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; ++i) {
            const uint8_t* s = src + i;
            const int S = t0 * s[0] + t1 * s[1] + t2 * s[2] + t3 * s[3];
            // The rounding term is one below half, so exact halves go down: S = 32 gives 63 >> 6 =
            // 0. The vertical filter rounds the same sum up to 1, so the two can't share a
            // constant. Negative taps can push S below 0 or above the sample range, hence the
            // clamp.
            put<AVG>(dst + i, clamp255(QUARTER ? (S + 31) >> 6 : (S + 7) >> 4));
        }
}

// Reads rows + 3 rows, starting at `src` itself.
template <int W, bool AVG, bool QUARTER>
void tap4_v_t(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int rows)
{
    const int t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; ++i) {
            const uint8_t* s = src + i;
            const int S = t0 * s[0] + t1 * s[ss] + t2 * s[2 * ss] + t3 * s[3 * ss];
            // Adds a full half, unlike the horizontal filter: S = 32 gives 64 >> 6 = 1.
            put<AVG>(dst + i, clamp255(QUARTER ? (S + 32) >> 6 : (S + 8) >> 4));
        }
}

// Filters vertically with `a` into `scratch`, then horizontally with `b`. The last shift is fixed
// at 7, so a flat area keeps its level just when sum(a) * sum(b) equals 128 << shift. Sums of 64
// and 16 give 1024, which needs a `shift` of 3.
template <int W, bool AVG>
void tap4_hv_t(uint8_t* dst, int ds, const int16_t* a, const uint8_t* src, int ss, const int16_t* b,
               int16_t* scratch, int rounding, int shift, int rows)
{
    const int a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const int b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    for (int j = 0; j < rows; ++j, dst += ds, src += ss) {
        // Rows in `scratch` are 20 values apart; the widest block needs 16 + 3 = 19 of them. The
        // caller has to supply 20 * rows values.
        int16_t* m = scratch + j * 20;
        // The horizontal taps reach three columns past the block, so the vertical pass must
        // produce those as well.
        for (int k = 0; k < W + 3; ++k) {
            const uint8_t* s = src + k;
            m[k] = int16_t((a0 * s[0] + a1 * s[ss] + a2 * s[2 * ss] + a3 * s[3 * ss] + rounding) >> shift);
        }
        for (int i = 0; i < W; ++i) {
            const int S = b0 * m[i] + b1 * m[i + 1] + b2 * m[i + 2] + b3 * m[i + 3];
            // Rounds exact halves down, as the plain horizontal filter does: 64 gives 127 >> 7 =
            // 0.
            put<AVG>(dst + i, clamp255((S + 63) >> 7));
        }
    }
}

// Bilinear mix of a 2x2 neighbourhood. The shift of 6 calls for weights that sum to 64; with none
// of them negative the result can't exceed (255 * 64 + 32) >> 6 = 255, which is why there is no
// clamp.
template <int W, bool AVG>
void chroma_t(uint8_t* dst, int ds, const uint8_t* src, int ss, int wA, int wB, int wC, int wD, int rows)
{
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; ++i) {
            // The right column and the lower row are read even where their weight is 0, so W + 1
            // columns and rows + 1 rows must be readable.
            const uint8_t* s = src + i;
            put<AVG>(dst + i, (wA * s[0] + wB * s[1] + wC * s[ss] + wD * s[ss + 1] + 32) >> 6);
        }
}

#if defined(__SSE2__)
// Vector forms of the 8- and 16-wide luma filters and the 8-wide chroma filter: the same
// integer arithmetic in 16-bit lanes (no sum reaches the 16-bit limits) and 32-bit
// products for the second 2-D pass, so the results equal the loops above.
inline __m128i load8(const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()); }

// The unsigned pack does the job of clamp255, and the byte average rounds up exactly as `put`
// does. Eight bytes are written, no more.
template <bool AVG>
inline void store8(uint8_t* d, __m128i v16)
{
    __m128i b = _mm_packus_epi16(v16, v16);
    if (AVG) b = _mm_avg_epu8(b, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), b);
}

// The largest sum comes from the taps 53 and 18: 71 * 255 = 18105, and the lowest is -7 * 255 =
// -1785, so 16-bit lanes hold it with the rounding added.
template <int W, bool AVG, bool QUARTER>
void tap4_h_sse2(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int rows)
{
    const __m128i t0 = _mm_set1_epi16(t[0]), t1 = _mm_set1_epi16(t[1]), t2 = _mm_set1_epi16(t[2]),
                  t3 = _mm_set1_epi16(t[3]);
    // Has to stay equal to the terms in tap4_h_t, one below half, or narrow and wide blocks would
    // round differently.
    const __m128i rnd = _mm_set1_epi16(QUARTER ? 31 : 7);
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; i += 8) {
            // The load at s + 3 ends at column i + 10. For the last group that is W + 2, the same
            // reach as the scalar loop.
            const uint8_t* s = src + i;
            __m128i S = _mm_add_epi16(_mm_mullo_epi16(load8(s), t0), _mm_mullo_epi16(load8(s + 1), t1));
            S = _mm_add_epi16(S, _mm_mullo_epi16(load8(s + 2), t2));
            S = _mm_add_epi16(S, _mm_mullo_epi16(load8(s + 3), t3));
            // The shift must be arithmetic, since S can be negative; the pack in store8 then turns
            // such lanes into 0.
            S = _mm_srai_epi16(_mm_add_epi16(S, rnd), QUARTER ? 6 : 4);
            store8<AVG>(dst + i, S);
        }
}

// Same lanes and limits as the horizontal form, with the taps one row apart.
template <int W, bool AVG, bool QUARTER>
void tap4_v_sse2(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int rows)
{
    const __m128i t0 = _mm_set1_epi16(t[0]), t1 = _mm_set1_epi16(t[1]), t2 = _mm_set1_epi16(t[2]),
                  t3 = _mm_set1_epi16(t[3]);
    // A full half here, matching tap4_v_t and not the horizontal filter.
    const __m128i rnd = _mm_set1_epi16(QUARTER ? 32 : 8);
    for (int j = 0; j < rows; ++j, dst += ds, src += ss)
        for (int i = 0; i < W; i += 8) {
            const uint8_t* s = src + i;
            __m128i S = _mm_add_epi16(_mm_mullo_epi16(load8(s), t0), _mm_mullo_epi16(load8(s + ss), t1));
            S = _mm_add_epi16(S, _mm_mullo_epi16(load8(s + 2 * ss), t2));
            S = _mm_add_epi16(S, _mm_mullo_epi16(load8(s + 3 * ss), t3));
            S = _mm_srai_epi16(_mm_add_epi16(S, rnd), QUARTER ? 6 : 4);
            store8<AVG>(dst + i, S);
        }
}

// Vector form of tap4_hv_t, with the same layout of `scratch` and the same rounding. The vertical
// pass is finished for all rows before the horizontal one starts.
template <int W, bool AVG>
void tap4_hv_sse2(uint8_t* dst, int ds, const int16_t* a, const uint8_t* src, int ss, const int16_t* b,
                  int16_t* scratch, int rounding, int shift, int rows)
{
    const __m128i a0 = _mm_set1_epi16(a[0]), a1 = _mm_set1_epi16(a[1]), a2 = _mm_set1_epi16(a[2]),
                  a3 = _mm_set1_epi16(a[3]);
    // `shift` is known at run time only, so it goes through a register for _mm_sra_epi16.
    const __m128i rnd = _mm_set1_epi16(int16_t(rounding)), sh = _mm_cvtsi32_si128(shift);
    // _mm_set_epi16 lists the highest lane first, so the lanes read b0, b1, b0, b1 upwards. That
    // matches the interleaved m0, m1 pairs, and each madd yields m0 * b0 + m1 * b1 in 32 bits.
    const __m128i b01 = _mm_set_epi16(b[1], b[0], b[1], b[0], b[1], b[0], b[1], b[0]);
    const __m128i b23 = _mm_set_epi16(b[3], b[2], b[3], b[2], b[3], b[2], b[3], b[2]);
    const __m128i r63 = _mm_set1_epi32(63);
    // Vertical pass into rows of 20 values, columns 0 .. W + 2: the last group of eight
    // ends at column W + 2, so no sample right of the block's reach is read; columns it
    // shares with the group before get the same values again. Each source row is
    // loaded once per group and slides down the four taps.
    auto column8 = [&](int k) {
        const uint8_t* s = src + k;
        // r0 to r2 hold the three upper rows of the window; each step loads one new row, and the
        // taps stay with their position.
        __m128i r0 = load8(s), r1 = load8(s + ss), r2 = load8(s + 2 * ss);
        for (int j = 0; j < rows; ++j) {
            const __m128i r3 = load8(s + (j + 3) * ss);
            __m128i S = _mm_add_epi16(_mm_mullo_epi16(r0, a0), _mm_mullo_epi16(r1, a1));
            S = _mm_add_epi16(S, _mm_mullo_epi16(r2, a2));
            S = _mm_add_epi16(S, _mm_mullo_epi16(r3, a3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + j * 20 + k), _mm_sra_epi16(_mm_add_epi16(S, rnd), sh));
            r0 = r1;
            r1 = r2;
            r2 = r3;
        }
    };
    for (int k = 0; k < W; k += 8) column8(k);
    // For W = 8 this covers columns 3..10 after 0..7, for W = 16 columns 11..18 after 0..15.
    // Column W + 2 is the last one the second pass needs.
    column8(W - 5);
    // Needs 32-bit sums: a flat 255 kept at 8 times its value is 2040, and the taps 9 and 9 alone
    // make 36720 of it, past the 16-bit limit.
    for (int j = 0; j < rows; ++j, dst += ds) {
        const int16_t* m = scratch + j * 20;
        for (int i = 0; i < W; i += 8) {
            const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
            const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i + 1));
            const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i + 2));
            // For the last group of a 16-wide block this reads columns 11..18, still within the 20
            // of the row.
            const __m128i m3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i + 3));
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m0, m1), b01),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(m2, m3), b23));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m0, m1), b01),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(m2, m3), b23));
            // Narrows to signed 16 bits with saturation; store8 then saturates to 0..255. Together
            // they equal the scalar clamp.
            const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, r63), 7),
                                              _mm_srai_epi32(_mm_add_epi32(hi, r63), 7));
            store8<AVG>(dst + i, v);
        }
    }
}

// With weights summing to 64 the largest lane is 255 * 64 + 32 = 16352, so 16 bits suffice, and
// the logical shift is as good as an arithmetic one.
template <bool AVG>
void chroma8_sse2(uint8_t* dst, int ds, const uint8_t* src, int ss, int wA, int wB, int wC, int wD, int rows)
{
    const __m128i A = _mm_set1_epi16(int16_t(wA)), B = _mm_set1_epi16(int16_t(wB)), C = _mm_set1_epi16(int16_t(wC)),
                  D = _mm_set1_epi16(int16_t(wD)), r = _mm_set1_epi16(32);
    // Each source row is loaded once and serves as the lower row, then the upper one.
    __m128i top = load8(src), top1 = load8(src + 1);
    // `bot` becomes `top` for the next row, so the row under the block is read on the last pass.
    for (int j = 0; j < rows; ++j, dst += ds, src += ss) {
        const __m128i bot = load8(src + ss), bot1 = load8(src + ss + 1);
        __m128i S = _mm_add_epi16(_mm_mullo_epi16(top, A), _mm_mullo_epi16(top1, B));
        S = _mm_add_epi16(S, _mm_mullo_epi16(bot, C));
        S = _mm_add_epi16(S, _mm_mullo_epi16(bot1, D));
        store8<AVG>(dst, _mm_srli_epi16(_mm_add_epi16(S, r), 6));
        top = bot;
        top1 = bot1;
    }
}
#endif

// Calls F<width, avg>::run(args...) for the widths 2, 4, 8 and 16.
#define H26L_DISPATCH(call)                      \
    do {                                         \
        if (avg) {                               \
            switch (w) {                         \
            case 16: call(16, true); break;      \
            case 8: call(8, true); break;        \
            case 4: call(4, true); break;        \
            default: call(2, true); break;       \
            }                                    \
        } else {                                 \
            switch (w) {                         \
            case 16: call(16, false); break;     \
            case 8: call(8, false); break;       \
            case 4: call(4, false); break;       \
            default: call(2, false); break;      \
            }                                    \
        }                                        \
    } while (0)

// The vector form for widths of 8 and more where the processor has one.
#if defined(__SSE2__)
#define H26L_VEC(name, W, A, Q) std::conditional_t<(W >= 8), Sse<W, A, Q>, Port<W, A, Q>>::name
// The 2-D filter has no quarter variant, so Q is just filled with false to name a type.
#define H26L_VEC2(name, W, A) std::conditional_t<(W >= 8), Sse<W, A, false>, Port<W, A, false>>::name
// Sse and Port must offer the same member names, because the macros pick one of the two types and
// then name the member. Members of Sse are used for W of 8 and 16 alone, as the vector loops step
// by 8 samples.
template <int W, bool A, bool Q>
struct Sse {
    static constexpr auto tap4_h = tap4_h_sse2<W, A, Q>;
    static constexpr auto tap4_v = tap4_v_sse2<W, A, Q>;
    static constexpr auto tap4_hv = tap4_hv_sse2<W, A>;
};
#else
// Without SSE2 every width takes the portable templates, and callers need no change.
#define H26L_VEC(name, W, A, Q) Port<W, A, Q>::name
#define H26L_VEC2(name, W, A) Port<W, A, false>::name
#endif
// Binds width, averaging and rounding at compile time, so that each combination is a plain
// function to call.
template <int W, bool A, bool Q>
struct Port {
    static constexpr auto tap4_h = tap4_h_t<W, A, Q>;
    static constexpr auto tap4_v = tap4_v_t<W, A, Q>;
    static constexpr auto tap4_hv = tap4_hv_t<W, A>;
};

}  // namespace

// Turns the run-time `w` and `avg` into template arguments. A width other than 16, 8 or 4 is
// handled as 2. The local macro C carries the argument list into H26L_DISPATCH and is undefined
// again, so the next function can reuse the name.
void h26l_mc_copy(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int rows, bool avg)
{
#define C(W, A) copy_t<W, A>(dst, ds, src, ss, rows)
    H26L_DISPATCH(C);
#undef C
}

// KIND 0 averages each sample with its right neighbour.
void h26l_mc_half_h(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int rows, bool avg)
{
#define C(W, A) half_t<W, A, 0>(dst, ds, src, ss, rows)
    H26L_DISPATCH(C);
#undef C
}

// KIND 1 averages each sample with the one beneath it, `ss` bytes on.
void h26l_mc_half_v(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int rows, bool avg)
{
#define C(W, A) half_t<W, A, 1>(dst, ds, src, ss, rows)
    H26L_DISPATCH(C);
#undef C
}

// KIND 2 averages the two rows of each 2x2 group first and then the results, so it must not be
// replaced by a four-sample mean.
void h26l_mc_half_hv(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int rows, bool avg)
{
#define C(W, A) half_t<W, A, 2>(dst, ds, src, ss, rows)
    H26L_DISPATCH(C);
#undef C
}

// `quarter` fixes shift and rounding and has to fit the sum of `t`: true for 64, false for 16. A
// mismatch would scale the block by 4 or by a quarter.
void h26l_mc_tap4_h(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int w, int rows,
                    bool quarter, bool avg)
{
    if (quarter) {
#define C(W, A) H26L_VEC(tap4_h, W, A, true)(dst, ds, t, src, ss, rows)
        H26L_DISPATCH(C);
#undef C
    } else {
#define C(W, A) H26L_VEC(tap4_h, W, A, false)(dst, ds, t, src, ss, rows)
        H26L_DISPATCH(C);
#undef C
    }
}

// Same contract for `t` and `quarter` as the horizontal filter, but `src` has to start one row
// above the sample at tap 1.
void h26l_mc_tap4_v(uint8_t* dst, int ds, const int16_t* t, const uint8_t* src, int ss, int w, int rows,
                    bool quarter, bool avg)
{
    if (quarter) {
#define C(W, A) H26L_VEC(tap4_v, W, A, true)(dst, ds, t, src, ss, rows)
        H26L_DISPATCH(C);
#undef C
    } else {
#define C(W, A) H26L_VEC(tap4_v, W, A, false)(dst, ds, t, src, ss, rows)
        H26L_DISPATCH(C);
#undef C
    }
}

// `src` starts one row up and one column left of the samples at tap 1. `a` is the vertical filter
// and `b` the horizontal one; `rounding` and `shift` belong to the first pass, and the caller
// matches them to the tap sums.
void h26l_mc_tap4_hv(uint8_t* dst, int ds, const int16_t* a, const uint8_t* src, int ss, const int16_t* b,
                     int16_t* scratch, int rounding, int shift, int w, int rows, bool avg)
{
#define C(W, A) H26L_VEC2(tap4_hv, W, A)(dst, ds, a, src, ss, b, scratch, rounding, shift, rows)
    H26L_DISPATCH(C);
#undef C
}

void h26l_mc_chroma(uint8_t* dst, int ds, const uint8_t* src, int ss, int wA, int wB, int wC, int wD, int w,
                    int rows, bool avg)
{
#if defined(__SSE2__)
    // Only the 8-wide block has a vector form here; the other widths go through chroma_t.
    if (w == 8) {
        if (avg)
            chroma8_sse2<true>(dst, ds, src, ss, wA, wB, wC, wD, rows);
        else
            chroma8_sse2<false>(dst, ds, src, ss, wA, wB, wC, wD, rows);
        return;
    }
#endif
#define C(W, A) chroma_t<W, A>(dst, ds, src, ss, wA, wB, wC, wD, rows)
    H26L_DISPATCH(C);
#undef C
}

namespace {

// One 4-point pass; `Op` is the lane arithmetic (saturating or wrapping).
template <int (*Op)(int)>
inline void idct4(int d0, int d1, int d2, int d3, int* f)
{
    // Op runs after each addition, not just at the end: saturating an intermediate sum gives
    // another result than saturating the final one, and the vector forms do it at these same
    // points. The halvings round towards minus infinity, so 5 >> 1 is 2 and -5 >> 1 is -3.
    const int e0 = Op(d0 + d2), e1 = Op(d0 - d2);
    const int e2 = Op((d1 >> 1) - d3), e3 = Op(d1 + (d3 >> 1));
    f[0] = Op(e0 + e3);
    f[1] = Op(e1 + e2);
    f[2] = Op(e1 - e2);
    f[3] = Op(e0 - e3);
}

// Horizontal pass first, then vertical, then the prediction is added. A block whose one
// coefficient is c[0] = 64 gives 64 at each position, and (64 + 32) >> 6 raises each sample by 1.
template <int (*Op)(int)>
void idct4x4_add(uint8_t* dst, int ds, const int16_t* c, const uint8_t* pred, int pp)
{
    int g[4][4];  // g[v][x]
    // Coefficients lie transposed: the four values of one horizontal frequency are adjacent, so
    // row v gathers every fourth value.
    for (int v = 0; v < 4; ++v) idct4<Op>(c[v], c[4 + v], c[8 + v], c[12 + v], g[v]);
    for (int x = 0; x < 4; ++x) {
        int r[4];
        idct4<Op>(g[0][x], g[1][x], g[2][x], g[3][x], r);
        for (int y = 0; y < 4; ++y) {
            // The prediction is scaled by 64 and joins before the shift, so Op also acts on the
            // sum. For r = 20000 and a prediction of 255 the sum is 36352: saturated it ends as
            // sample 255, wrapped it becomes -29184 and ends as 0. Luma and chroma must therefore
            // each keep their own Op.
            const int t = Op(Op(r[y] + 32) + (pred[y * pp + x] << 6));
            dst[y * ds + x] = uint8_t(clamp255(t >> 6));
        }
    }
}

// One 8-point pass. Even inputs form b0, b2, b4 and b6, odd ones b1, b3, b5 and b7. With d[0]
// alone set, the odd part is 0 and all eight outputs equal d[0].
void idct8(const int* d, int* out)
{
    const int a0 = wrap16(d[0] + d[4]), a4 = wrap16(d[0] - d[4]);
    const int a2 = wrap16((d[2] >> 1) - d[6]), a6 = wrap16(d[2] + (d[6] >> 1));
    const int b0 = wrap16(a0 + a6), b2 = wrap16(a4 + a2), b4 = wrap16(a4 - a2), b6 = wrap16(a0 - a6);
    // A single wrap per expression equals wrapping after each addition, because the shifted
    // operands are inputs already within 16 bits.
    const int a1 = wrap16(d[5] - d[3] - d[7] - (d[7] >> 1));
    const int a3 = wrap16(d[1] + d[7] - d[3] - (d[3] >> 1));
    const int a5 = wrap16(d[7] - d[1] + d[5] + (d[5] >> 1));
    const int a7 = wrap16(d[3] + d[5] + d[1] + (d[1] >> 1));
    // The shifts here act on the a values, so those must have been wrapped before; shifting an
    // unwrapped sum would differ from the vector lanes.
    const int b1 = wrap16(a1 + (a7 >> 2)), b7 = wrap16(a7 - (a1 >> 2));
    const int b3 = wrap16(a3 + (a5 >> 2)), b5 = wrap16((a3 >> 2) - a5);
    // Outputs k and 7 - k are the sum and the difference of the same pair, for instance b0 and b7
    // for 0 and 7.
    out[0] = wrap16(b0 + b7);
    out[1] = wrap16(b2 + b5);
    out[2] = wrap16(b4 + b3);
    out[3] = wrap16(b6 + b1);
    out[4] = wrap16(b6 - b1);
    out[5] = wrap16(b4 - b3);
    out[6] = wrap16(b2 - b5);
    out[7] = wrap16(b0 - b7);
}

#if defined(__SSE2__)
// One 4-point pass on four vectors of four 16-bit lanes, saturating.
inline void idct4_sse2(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    // All four e values are taken before x0 is overwritten, since the pass works in place. The
    // saturating adds stand for sat16 in idct4.
    const __m128i e0 = _mm_adds_epi16(x0, x2), e1 = _mm_subs_epi16(x0, x2);
    const __m128i e2 = _mm_subs_epi16(_mm_srai_epi16(x1, 1), x3), e3 = _mm_adds_epi16(x1, _mm_srai_epi16(x3, 1));
    x0 = _mm_adds_epi16(e0, e3);
    x1 = _mm_adds_epi16(e1, e2);
    x2 = _mm_subs_epi16(e1, e2);
    x3 = _mm_subs_epi16(e0, e3);
}

// The same pass with wrapping lanes.
inline void idct4_wrap_sse2(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    // Plain adds wrap modulo 65536, which makes this the counterpart of idct4 with wrap16.
    const __m128i e0 = _mm_add_epi16(x0, x2), e1 = _mm_sub_epi16(x0, x2);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(x1, 1), x3), e3 = _mm_add_epi16(x1, _mm_srai_epi16(x3, 1));
    x0 = _mm_add_epi16(e0, e3);
    x1 = _mm_add_epi16(e1, e2);
    x2 = _mm_sub_epi16(e1, e2);
    x3 = _mm_sub_epi16(e0, e3);
}

// Transposes the 4x4 block held in the low halves of four vectors.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    // Afterwards the upper halves of the vectors hold leftovers of other rows. That does no harm,
    // since the next pass works lane by lane and the output step takes the low four lanes.
    const __m128i ab = _mm_unpacklo_epi16(a, b), cd = _mm_unpacklo_epi16(c, d);
    const __m128i lo = _mm_unpacklo_epi32(ab, cd), hi = _mm_unpackhi_epi32(ab, cd);
    a = lo;
    b = _mm_srli_si128(lo, 8);
    c = hi;
    d = _mm_srli_si128(hi, 8);
}
#endif

}  // namespace

#if defined(__SSE2__)
namespace {

// One 4x4 block: SAT selects saturating lanes (luma) or wrapping lanes (chroma).
template <bool SAT>
inline void idct4x4_add_sse2(uint8_t* dst, int ds, const int16_t* coef, const uint8_t* pred, int pp)
{
    // Vectors of horizontal frequency u hold the vertical frequencies in their lanes: the
    // first pass runs across vectors, then a transpose makes the lanes columns x.
    __m128i u0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef));
    // Four coefficients of the next horizontal frequency, the same transposed layout that
    // idct4x4_add reads.
    __m128i u1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + 4));
    __m128i u2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + 8));
    __m128i u3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + 12));
    // SAT is a template constant, so just one of the branches stays in each instance.
    if (SAT) {
        idct4_sse2(u0, u1, u2, u3);  // g(x, v): vector x, lane v
        transpose4(u0, u1, u2, u3);  // vector v, lane x
        idct4_sse2(u0, u1, u2, u3);  // r(x, y): vector y, lane x
    } else {
        idct4_wrap_sse2(u0, u1, u2, u3);
        transpose4(u0, u1, u2, u3);
        idct4_wrap_sse2(u0, u1, u2, u3);
    }
    const __m128i r32 = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    const __m128i rows[4] = {u0, u1, u2, u3};
    for (int y = 0; y < 4; ++y) {
        int32_t p;
        // Copies exactly four bytes, so nothing beyond the block is read and `pred` needs no
        // alignment.
        std::memcpy(&p, pred + pp * y, 4);
        const __m128i pr = _mm_slli_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(p), zero), 6);
        // Rounding goes in before the prediction, the order of the scalar form. With saturating
        // lanes the order can matter, so keep both alike.
        const __m128i t = SAT ? _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(rows[y], r32), pr), 6)
                              : _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(rows[y], r32), pr), 6);
        // The unsigned pack clamps to 0..255; the low 32 bits are the four samples of the row.
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(t, t));
        std::memcpy(dst + y * ds, &out, 4);
    }
}

}  // namespace
#endif

// Luma form with saturating lanes. The prediction has a fixed pitch of 16, while `ds` is the pitch
// of the picture.
void h26l_idct4x4_add(uint8_t* dst, int ds, const int16_t* coef, const uint8_t* pred)
{
#if defined(__SSE2__)
    idct4x4_add_sse2<true>(dst, ds, coef, pred, 16);
#else
    idct4x4_add<sat16>(dst, ds, coef, pred, 16);
#endif
}

// Does the four 4x4 blocks of one 8x8 chroma plane in raster order, 16 coefficients apart. Block 3
// has ox = oy = 4, so it takes coef + 48 and, at a prediction pitch of 8, pred + 36.
void h26l_idct_chroma_add_portable(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int ds)
{
    for (int b = 0; b < 4; ++b) {
        const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
        idct4x4_add<wrap16>(dst + oy * ds + ox, ds, coef + 16 * b, pred + oy * 8 + ox, 8);
    }
}

// Same block order and offsets as the portable form; the wrapping lanes keep the results equal
// even where a sum overflows.
void h26l_idct_chroma_add(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int ds)
{
#if defined(__SSE2__)
    for (int b = 0; b < 4; ++b) {
        const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
        idct4x4_add_sse2<false>(dst + oy * ds + ox, ds, coef + 16 * b, pred + oy * 8 + ox, 8);
    }
#else
    h26l_idct_chroma_add_portable(dst, pred, coef, ds);
#endif
}

// Rows first, into g, then columns. `pred` has a pitch of 16, unlike the chroma blocks with 8.
void h26l_idct8x8_add_portable(uint8_t* dst, const uint8_t* pred, const int16_t* c, int ds)
{
    int g[8][8];  // g[v][x]
    for (int v = 0; v < 8; ++v) {
        int d[8];
        // Transposed as in the 4x4 case: the step of 8 walks through the horizontal frequencies u
        // for a fixed v.
        for (int u = 0; u < 8; ++u) d[u] = c[8 * u + v];
        idct8(d, g[v]);
    }
    for (int x = 0; x < 8; ++x) {
        int d[8], r[8];
        for (int v = 0; v < 8; ++v) d[v] = g[v][x];
        idct8(d, r);
        for (int y = 0; y < 8; ++y) {
            // One wrap for the whole sum is enough, as it equals two wrapping adds.
            const int t = wrap16(r[y] + 32 + (pred[y * 16 + x] << 6));
            dst[y * ds + x] = uint8_t(clamp255(t >> 6));
        }
    }
}

#if defined(__SSE2__)
namespace {

// One 8-point pass across eight vectors of wrapping 16-bit lanes.
inline void idct8_sse2(__m128i* d)
{
    // Has to follow idct8 term by term, including where the shifts fall. The results go back into
    // d only after all b values exist, so the pass can run in place.
    const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
    const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]), a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2), b4 = _mm_sub_epi16(a4, a2),
                  b6 = _mm_sub_epi16(a0, a6);
    // Three subtractions in place of one wider sum: d[5] - d[3] - d[7] - (d[7] >> 1), each modulo
    // 65536, with the same result as the single wrap16.
    const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    const __m128i a3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    const __m128i a5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    const __m128i a7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)), b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
    const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)), b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
    d[0] = _mm_add_epi16(b0, b7);
    d[1] = _mm_add_epi16(b2, b5);
    d[2] = _mm_add_epi16(b4, b3);
    d[3] = _mm_add_epi16(b6, b1);
    d[4] = _mm_sub_epi16(b6, b1);
    d[5] = _mm_sub_epi16(b4, b3);
    d[6] = _mm_sub_epi16(b2, b5);
    d[7] = _mm_sub_epi16(b0, b7);
}

// Transposes 8x8 lanes in three steps, interleaving units of 16, 32 and then 64 bits. After the
// second step b[0] holds columns 0 and 1 of rows 0..3 and b[4] those of rows 4..7; the last step
// joins them into columns 0 and 1.
inline void transpose8(__m128i* r)
{
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        b[4 * i] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
        r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
    }
}

}  // namespace
#endif

// The vector path and the portable one wrap at equivalent points, so they agree for overflowing
// coefficients too.
void h26l_idct8x8_add(uint8_t* dst, const uint8_t* pred, const int16_t* c, int ds)
{
#if defined(__SSE2__)
    // Vector u holds the vertical frequencies v in its lanes; the first pass gives vector
    // x, lane v, the transpose vector v, lane x, and the second pass vector y, lane x.
    __m128i r[8];
    // Unaligned loads, so `c` may start at any int16_t.
    for (int u = 0; u < 8; ++u) r[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * u));
    idct8_sse2(r);
    transpose8(r);
    idct8_sse2(r);
    const __m128i r32 = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        // Widens eight prediction samples to 16 bits and scales them by 64, the scale of the
        // transform output.
        const __m128i pr = _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 16 * y)), zero), 6);
        const __m128i t = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(r[y], r32), pr), 6);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * ds), _mm_packus_epi16(t, t));
    }
#else
    h26l_idct8x8_add_portable(dst, pred, c, ds);
#endif
}

namespace {

// Filters one line; `xs` steps across the edge (1 for a vertical edge, the stride for
// a horizontal one).
void luma_strong_line(uint8_t* q, int xs, int alpha, int beta)
{
    // The p samples lie before the edge and the q samples from it on, p3 at -4 steps and q3 at +3.
    // All are read before any is written, so both sides are filtered from the original values.
    const int p0 = q[-xs], p1 = q[-2 * xs], p2 = q[-3 * xs], p3 = q[-4 * xs];
    const int q0 = q[0], q1 = q[xs], q2 = q[2 * xs], q3 = q[3 * xs];
    // The line is left alone if the step across the edge or next to it is too large, as a real
    // contour would be. The comparisons are strict, so an alpha or beta of 0 switches the filter
    // off.
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    // A stricter limit for the long filter: alpha 20 allows steps below 20 in general but below 7
    // here.
    const bool small = std::abs(p0 - q0) < (alpha >> 2) + 2;
    const bool ap = std::abs(p2 - p0) < beta && small;
    const bool aq = std::abs(q2 - q0) < beta && small;
    // With p flat at 60, q flat at 64, alpha 20 and beta 7, both sides take the long form, and
    // p3..q3 become 60 61 61 62 63 63 64 64. Each formula has weights summing to 8 or 4, so no
    // clamp is needed.
    if (ap) {
        q[-xs] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * xs] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * xs] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        // Short form: p0 alone changes, with weights 2, 1, 1. The two sides decide separately, so
        // one may be long and the other short.
        q[-xs] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq) {
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[xs] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * xs] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Chroma has no long form: at most p0 and q0 change, and two samples on each side are read.
void chroma_strong_line(uint8_t* q, int xs, int alpha, int beta)
{
    const int p0 = q[-xs], p1 = q[-2 * xs], q0 = q[0], q1 = q[xs];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    q[-xs] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// Unused in SSE2 builds, hence the attribute. `tc0` comes from the clip row of the QP at the
// line's bS; the caller leaves out lines with bS 0.
[[maybe_unused]] void luma_normal_line(uint8_t* q, int xs, int alpha, int beta, int tc0)
{
    const int p0 = q[-xs], p1 = q[-2 * xs], p2 = q[-3 * xs];
    const int q0 = q[0], q1 = q[xs], q2 = q[2 * xs];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
    // Each smooth side raises the limit for p0 and q0 by 1, so tc is tc0 to tc0 + 2.
    const int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    // With p flat at 60, q flat at 64, tc0 = 1 and both sides smooth, tc is 3 and delta is (16 - 4
    // + 4) >> 3 = 2, so p0 and q0 both become 62.
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q[-xs] = uint8_t(clamp255(p0 + delta));
    q[0] = uint8_t(clamp255(q0 - delta));
    // Uses the old p0 and q0 and the narrower tc0. In the same example (60 + 62 - 120) >> 1 = 1
    // moves p1 to 61, and q1 goes to 63. The result lies between p1 and the mean of its
    // neighbours, so it needs no clamp.
    if (ap) q[-2 * xs] = uint8_t(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
    if (aq) q[xs] = uint8_t(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
}

[[maybe_unused]] void chroma_normal_line(uint8_t* q, int xs, int alpha, int beta, int tc0)
{
    const int p0 = q[-xs], p1 = q[-2 * xs], q0 = q[0], q1 = q[xs];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    // Fixed at one above tc0, with no test of the sides, so even a tc0 of 0 lets p0 and q0 move by
    // 1.
    const int tc = tc0 + 1;
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q[-xs] = uint8_t(clamp255(p0 + delta));
    q[0] = uint8_t(clamp255(q0 - delta));
}

}  // namespace

// In these names v is a vertical edge, filtered along rows: step 1 across the edge, `stride` from
// line to line.
void h26l_deblock_luma_strong_v_portable(uint8_t* q0, int alpha, int beta, int stride)
{
    for (int l = 0; l < 16; ++l) luma_strong_line(q0 + l * stride, 1, alpha, beta);
}

// The horizontal edge swaps the two steps: `stride` across the edge, 1 from line to line.
void h26l_deblock_luma_strong_h_portable(uint8_t* q0, int alpha, int beta, int stride)
{
    for (int l = 0; l < 16; ++l) luma_strong_line(q0 + l, stride, alpha, beta);
}

// Eight lines, the height of a chroma macroblock. This scalar form serves all builds.
void h26l_deblock_chroma_strong_v(uint8_t* q0, int alpha, int beta, int stride)
{
    for (int l = 0; l < 8; ++l) chroma_strong_line(q0 + l * stride, 1, alpha, beta);
}

void h26l_deblock_chroma_strong_h(uint8_t* q0, int alpha, int beta, int stride)
{
    for (int l = 0; l < 8; ++l) chroma_strong_line(q0 + l, stride, alpha, beta);
}

#if defined(__SSE2__)
namespace {

// The bS below 4 filter on eight lines in 16-bit lanes: the same integer arithmetic as
// the line functions above, with the line conditions as lane masks.
inline __m128i absdiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
// Limits v to -lim..lim per lane, so lim must not be negative.
inline __m128i clip(__m128i v, __m128i lim) { return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), lim)), lim); }
// Bitwise choice, so the mask lanes must be all ones or all zeros, as the compares deliver them.
inline __m128i select(__m128i mask, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }

template <bool CHROMA>
inline void normal8(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i q2, __m128i alpha,
                    __m128i beta, __m128i tc0, __m128i on)
{
    // `on` removes lines with bS 0, whose tc0 lane holds the 255 of column 0; without it they
    // would be filtered nearly unclipped.
    __m128i mask = _mm_and_si128(on, _mm_cmplt_epi16(absdiff(p0, q0), alpha));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(p1, p0), beta));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(q1, q0), beta));
    const __m128i one = _mm_set1_epi16(1);
    __m128i tc, ap = _mm_setzero_si128(), aq = _mm_setzero_si128();
    if (CHROMA) {
        tc = _mm_add_epi16(tc0, one);
    } else {
        ap = _mm_cmplt_epi16(absdiff(p2, p0), beta);
        aq = _mm_cmplt_epi16(absdiff(q2, q0), beta);
        // Subtracting a true mask, which is -1, adds 1, as the two conditional terms in
        // luma_normal_line do.
        tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);  // masks are -1
    }
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = clip(_mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3), tc);
    // May leave 0..255; the callers pack with unsigned saturation, which stands for clamp255.
    const __m128i np0 = _mm_add_epi16(p0, delta), nq0 = _mm_sub_epi16(q0, delta);
    if (!CHROMA) {
        // Taken from the old p0 and q0, which are replaced only at the end.
        const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
        const __m128i dp = clip(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), tc0);
        const __m128i dq = clip(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), tc0);
        // ap and aq don't include the line conditions here, so they are combined with the mask
        // before p1 or q1 may change.
        p1 = select(_mm_and_si128(mask, ap), _mm_add_epi16(p1, dp), p1);
        q1 = select(_mm_and_si128(mask, aq), _mm_add_epi16(q1, dq), q1);
    }
    p0 = select(mask, np0, p0);
    q0 = select(mask, nq0, q0);
}

// Thresholds per lane: lane l covers line `first + l`, each bS byte `per` (2 or 4)
// lines. The lanes are built in registers: stores of the values followed by a vector
// load would stall on store forwarding.
inline void lane_params(const uint8_t* bs, const uint8_t* clipr, int first, int per, __m128i* tc0, __m128i* on)
{
    // Luma has per = 4, so eight lanes take two bS bytes, and the second half with first = 8
    // starts at bs[2]. Chroma has per = 2 and takes all four.
    const int i0 = first / per, n = 8 / per;
    uint64_t t = 0, b = 0;
    for (int k = 0; k < n; ++k) {
        const int v = bs[i0 + k];
        t |= uint64_t(clipr[v]) << (16 * k);
        b |= uint64_t(v) << (16 * k);
    }
    auto spread = [per](uint64_t four) {
        __m128i v = _mm_cvtsi64_si128(int64_t(four));
        v = _mm_unpacklo_epi16(v, v);  // v0 v0 v1 v1 v2 v2 v3 v3
        if (per == 4) v = _mm_unpacklo_epi32(v, v);  // v0 x4, v1 x4
        return v;
    };
    *tc0 = spread(t);
    *on = _mm_cmpgt_epi16(spread(b), _mm_setzero_si128());
}

inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// Horizontal edge over `lanes` (8 or 16) samples of each of the rows p2..q2.
template <bool CHROMA, int LANES>
void normal_h_sse2(uint8_t* q0p, const uint8_t* bs, int alpha, int beta, const uint8_t* clipr, int stride)
{
    // Thresholds are at most 255 and fit the signed 16-bit compares.
    const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
    auto load = [](const uint8_t* p) {
        return LANES == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                           : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    // The chroma filter doesn't use p2 and q2, so those rows aren't read at all.
    const __m128i P2 = CHROMA ? _mm_setzero_si128() : load(q0p - 3 * stride), P1 = load(q0p - 2 * stride);
    const __m128i P0 = load(q0p - stride), Q0 = load(q0p), Q1 = load(q0p + stride);
    const __m128i Q2 = CHROMA ? _mm_setzero_si128() : load(q0p + 2 * stride);
    const int per = CHROMA ? 2 : 4;
    __m128i out[4][2];
    for (int h = 0; h < LANES / 8; ++h) {
        // The 16-bit filter handles eight lanes at a time; a 16-wide edge runs as a low and a high
        // half.
        auto w = h ? hi16 : lo16;
        __m128i p2 = w(P2), p1 = w(P1), p0 = w(P0), q0 = w(Q0), q1 = w(Q1), q2 = w(Q2), tc0, on;
        lane_params(bs, clipr, 8 * h, per, &tc0, &on);
        normal8<CHROMA>(p2, p1, p0, q0, q1, q2, A, B, tc0, on);
        out[0][h] = p1;
        out[1][h] = p0;
        out[2][h] = q0;
        out[3][h] = q1;
    }
    for (int r = 0; r < 4; ++r) {
        // Chroma leaves p1 and q1 unchanged, so their rows aren't written.
        if (CHROMA && (r == 0 || r == 3)) continue;
        // r = 0..3 stands for p1, p0, q0, q1, thus rows -2..1 from the edge. Lanes that were not
        // filtered are written back with their old values.
        uint8_t* row = q0p + (r - 2) * stride;
        if (LANES == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(out[r][0], out[r][1]));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(out[r][0], out[r][0]));
    }
}

// Vertical edge: the eight samples p3..q3 of `lines` rows are transposed into eight
// vectors of lines, filtered as a horizontal edge, and p1..q1 are written back.
template <bool CHROMA, int LINES>
void normal_v_sse2(uint8_t* q0p, const uint8_t* bs, int alpha, int beta, const uint8_t* clipr, int stride)
{
    // Loads eight bytes per line from four before the edge. For the 8 lines of chroma the other
    // vectors are zero, so the one transpose below serves both sizes.
    __m128i r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = i < LINES ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0p + i * stride - 4)) : _mm_setzero_si128();
    __m128i a[8];
    // Each unpacking step doubles the number of lines per vector: two here, then four, eight and
    // sixteen.
    for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    __m128i b[8];
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    // c[g][k]: bytes 2k and 2k + 1 of rows 8g .. 8g + 7.
    __m128i c[2][4];
    for (int g = 0; g < 2; ++g) {
        c[g][0] = _mm_unpacklo_epi32(b[4 * g], b[4 * g + 2]);
        c[g][1] = _mm_unpackhi_epi32(b[4 * g], b[4 * g + 2]);
        c[g][2] = _mm_unpacklo_epi32(b[4 * g + 1], b[4 * g + 3]);
        c[g][3] = _mm_unpackhi_epi32(b[4 * g + 1], b[4 * g + 3]);
    }
    // col[k] ends up with sample k of all lines, k = 0 being p3 and k = 4 being q0.
    __m128i col[8];
    for (int k = 0; k < 4; ++k) {
        col[2 * k] = _mm_unpacklo_epi64(c[0][k], c[1][k]);
        col[2 * k + 1] = _mm_unpackhi_epi64(c[0][k], c[1][k]);
    }
    const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
    const int per = CHROMA ? 2 : 4;
    __m128i out[4][2];
    for (int h = 0; h < LINES / 8; ++h) {
        auto w = h ? hi16 : lo16;
        // col[0] and col[7] are p3 and q3, which this filter doesn't need.
        __m128i p2 = w(col[1]), p1 = w(col[2]), p0 = w(col[3]), q0 = w(col[4]), q1 = w(col[5]), q2 = w(col[6]);
        __m128i tc0, on;
        lane_params(bs, clipr, 8 * h, per, &tc0, &on);
        normal8<CHROMA>(p2, p1, p0, q0, q1, q2, A, B, tc0, on);
        out[0][h] = p1;
        out[1][h] = p0;
        out[2][h] = q0;
        out[3][h] = q1;
    }
    __m128i n[4];
    for (int k = 0; k < 4; ++k)
        n[k] = _mm_packus_epi16(out[k][0], LINES == 16 ? out[k][1] : _mm_setzero_si128());
    // Transposes back the four columns that can change: pairs p1 p0 and q0 q1 first, then whole
    // groups p1..q1, four lines in each z.
    const __m128i x0 = _mm_unpacklo_epi8(n[0], n[1]), x1 = _mm_unpackhi_epi8(n[0], n[1]);
    const __m128i y0 = _mm_unpacklo_epi8(n[2], n[3]), y1 = _mm_unpackhi_epi8(n[2], n[3]);
    __m128i z[4] = {_mm_unpacklo_epi16(x0, y0), _mm_unpackhi_epi16(x0, y0), _mm_unpacklo_epi16(x1, y1),
                    _mm_unpackhi_epi16(x1, y1)};
    // Takes the lowest four bytes for line i and shifts the next line down. Writing starts at p1,
    // two samples before the edge; chroma gets its p1 and q1 back unchanged.
    for (int i = 0; i < LINES; ++i) {
        const int32_t v = _mm_cvtsi128_si32(z[i / 4]);
        z[i / 4] = _mm_srli_si128(z[i / 4], 4);
        std::memcpy(q0p + i * stride - 2, &v, 4);
    }
}

// The bS 4 luma filter on eight lines in 16-bit lanes; p3 and q3 are read only.
inline void strong8(__m128i p3, __m128i& p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i& q2,
                    __m128i q3, __m128i alpha, __m128i beta)
{
    // Sums reach at most 8 * 255 + 4 = 2044, far inside 16 bits, and as weighted means the results
    // need no clamp.
    const __m128i ad = absdiff(p0, q0);
    __m128i mask = _mm_cmplt_epi16(ad, alpha);
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(p1, p0), beta));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(q1, q0), beta));
    const __m128i small = _mm_cmplt_epi16(ad, _mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2)));
    // ap and aq already contain the line conditions, so p1, p2, q1 and q2 can be selected with
    // them directly.
    const __m128i ap = _mm_and_si128(mask, _mm_and_si128(small, _mm_cmplt_epi16(absdiff(p2, p0), beta)));
    const __m128i aq = _mm_and_si128(mask, _mm_and_si128(small, _mm_cmplt_epi16(absdiff(q2, q0), beta)));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    // p0 + q0 occurs in all the long formulas, so it is formed once.
    const __m128i pq = _mm_add_epi16(p0, q0);
    // Strong forms.
    const __m128i sp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, pq), 1)),
                                                     _mm_add_epi16(q1, four)), 3);
    const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq, two)), 2);
    // Computes 2 * p3 + 3 * p2 + p1 + p0 + q0 + 4, the triple made from a shift and an addition.
    const __m128i sp2 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                      _mm_add_epi16(_mm_add_epi16(p1, pq), four)), 3);
    const __m128i sq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, pq), 1)),
                                                     _mm_add_epi16(p1, four)), 3);
    const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq, two)), 2);
    const __m128i sq2 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                      _mm_add_epi16(_mm_add_epi16(q1, pq), four)), 3);
    // Weak forms of p0 and q0.
    const __m128i wp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const __m128i wq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    // Chooses long or short form per lane and side. The short form isn't masked yet, so p0 and q0
    // still need the overall mask below.
    const __m128i np0 = select(ap, sp0, wp0), nq0 = select(aq, sq0, wq0);
    p2 = select(ap, sp2, p2);
    p1 = select(ap, sp1, p1);
    q1 = select(aq, sq1, q1);
    q2 = select(aq, sq2, q2);
    p0 = select(mask, np0, p0);
    q0 = select(mask, nq0, q0);
}

// Horizontal edge, 16 samples of the rows p3..q3.
void strong_h_sse2(uint8_t* q0p, int alpha, int beta, int stride)
{
    const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
    __m128i row[8];
    // Row r lies r - 4 strides from the edge, so four rows above it and four from it on must be
    // readable.
    for (int r = 0; r < 8; ++r) row[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0p + (r - 4) * stride));
    __m128i out[6][2];
    for (int h = 0; h < 2; ++h) {
        auto w = h ? hi16 : lo16;
        __m128i v[8];
        for (int r = 0; r < 8; ++r) v[r] = w(row[r]);
        strong8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], A, B);
        // Drops p3 and q3, which don't change; the rows stored are -3..2.
        for (int r = 0; r < 6; ++r) out[r][h] = v[r + 1];
    }
    for (int r = 0; r < 6; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q0p + (r - 3) * stride), _mm_packus_epi16(out[r][0], out[r][1]));
}

// Vertical edge: 16 lines of p3..q3 transposed into eight vectors of lines, filtered,
// and transposed back.
void strong_v_sse2(uint8_t* q0p, int alpha, int beta, int stride)
{
    // Same widening interleave as in normal_v_sse2, always for 16 lines.
    __m128i a[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0p + 2 * i * stride - 4)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0p + (2 * i + 1) * stride - 4)));
    __m128i b[8];
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    __m128i c[2][4];
    for (int g = 0; g < 2; ++g) {
        c[g][0] = _mm_unpacklo_epi32(b[4 * g], b[4 * g + 2]);
        c[g][1] = _mm_unpackhi_epi32(b[4 * g], b[4 * g + 2]);
        c[g][2] = _mm_unpacklo_epi32(b[4 * g + 1], b[4 * g + 3]);
        c[g][3] = _mm_unpackhi_epi32(b[4 * g + 1], b[4 * g + 3]);
    }
    __m128i col[8];  // col[k]: sample k (p3 .. q3) of lines 0 .. 15
    for (int k = 0; k < 4; ++k) {
        col[2 * k] = _mm_unpacklo_epi64(c[0][k], c[1][k]);
        col[2 * k + 1] = _mm_unpackhi_epi64(c[0][k], c[1][k]);
    }
    const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
    // Keeps all eight columns, the unchanged p3 and q3 included, because whole lines of eight
    // samples are written back.
    __m128i out[8][2];
    for (int h = 0; h < 2; ++h) {
        auto w = h ? hi16 : lo16;
        __m128i v[8];
        for (int k = 0; k < 8; ++k) v[k] = w(col[k]);
        strong8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], A, B);
        for (int k = 0; k < 8; ++k) out[k][h] = v[k];
    }
    for (int k = 0; k < 8; ++k) col[k] = _mm_packus_epi16(out[k][0], out[k][1]);
    // Back to lines: x[k] pairs samples 2k and 2k + 1, then four samples, then eight.
    __m128i xl[4], xh[4];
    for (int k = 0; k < 4; ++k) {
        xl[k] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);  // lines 0 .. 7
        xh[k] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);  // lines 8 .. 15
    }
    for (int half = 0; half < 2; ++half) {
        const __m128i* x = half ? xh : xl;
        const __m128i y0 = _mm_unpacklo_epi16(x[0], x[1]), y1 = _mm_unpackhi_epi16(x[0], x[1]);  // samples 0-3
        const __m128i y2 = _mm_unpacklo_epi16(x[2], x[3]), y3 = _mm_unpackhi_epi16(x[2], x[3]);  // samples 4-7
        const __m128i z[4] = {_mm_unpacklo_epi32(y0, y2), _mm_unpackhi_epi32(y0, y2), _mm_unpacklo_epi32(y1, y3),
                              _mm_unpackhi_epi32(y1, y3)};
        for (int i = 0; i < 4; ++i) {
            uint8_t* line = q0p + (8 * half + 2 * i) * stride - 4;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), z[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + stride), _mm_srli_si128(z[i], 8));
        }
    }
}

}  // namespace
#endif

// The strong filters take neither bS nor a clip row: the caller has already found bS 4 along the
// whole edge.
void h26l_deblock_luma_strong_v(uint8_t* q0, int alpha, int beta, int stride)
{
#if defined(__SSE2__)
    strong_v_sse2(q0, alpha, beta, stride);
#else
    h26l_deblock_luma_strong_v_portable(q0, alpha, beta, stride);
#endif
}

void h26l_deblock_luma_strong_h(uint8_t* q0, int alpha, int beta, int stride)
{
#if defined(__SSE2__)
    strong_h_sse2(q0, alpha, beta, stride);
#else
    h26l_deblock_luma_strong_h_portable(q0, alpha, beta, stride);
#endif
}

void h26l_deblock_luma_v(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride)
{
#if defined(__SSE2__)
    normal_v_sse2<false, 16>(q0, bs, alpha, beta, clip, stride);
#else
    for (int l = 0; l < 16; ++l)
        if (bs[l >> 2]) luma_normal_line(q0 + l * stride, 1, alpha, beta, clip[bs[l >> 2]]);
#endif
}

void h26l_deblock_luma_h(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride)
{
#if defined(__SSE2__)
    normal_h_sse2<false, 16>(q0, bs, alpha, beta, clip, stride);
#else
    // Here l counts columns along the edge, four per bS entry.
    for (int l = 0; l < 16; ++l)
        if (bs[l >> 2]) luma_normal_line(q0 + l, stride, alpha, beta, clip[bs[l >> 2]]);
#endif
}

void h26l_deblock_chroma_v(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride)
{
#if defined(__SSE2__)
    normal_v_sse2<true, 8>(q0, bs, alpha, beta, clip, stride);
#else
    for (int l = 0; l < 8; ++l)
        if (bs[l >> 1]) chroma_normal_line(q0 + l * stride, 1, alpha, beta, clip[bs[l >> 1]]);
#endif
}

void h26l_deblock_chroma_h(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride)
{
#if defined(__SSE2__)
    // With no bS set no sample would change, so the loads and stores are saved.
    if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
    normal_h_sse2<true, 8>(q0, bs, alpha, beta, clip, stride);
#else
    for (int l = 0; l < 8; ++l)
        if (bs[l >> 1]) chroma_normal_line(q0 + l, stride, alpha, beta, clip[bs[l >> 1]]);
#endif
}
