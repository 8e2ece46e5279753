// Loop-filter edge kernels, portable versions.
//
// One call filters one edge segment: 16 lines of a luma edge or 8 lines of a chroma
// edge, in two halves with their own boundary strength and clipping value. A line is
// the eight samples P3..P0 | Q0..Q3 across the edge; every test and equation of a line
// reads its unfiltered samples only.
#include "dsp.h"
#include "loopfilter.h"

#include <cstddef>
#include <cstring>

namespace {

// Eight lines are filtered at once, one per lane of a vector of signed 16-bit values
// (GCC/Clang vector extension). Every intermediate of the equations stays within
// +-8200 at 10 bits, so 16 bits hold them exactly. Conditions are lane masks (-1 true,
// 0 false); a lane's samples take a filtered value only where its masks allow.
typedef int16_t v8s __attribute__((vector_size(16)));
typedef uint8_t v8b __attribute__((vector_size(8)));

inline v8s splat(int v)
{
    const int16_t x = static_cast<int16_t>(v);
    return v8s{x, x, x, x, x, x, x, x};
}

// A threshold for the lane tests |a - b| < t: bounded to 0..32767, which keeps every
// test's outcome (differences stay within +-2047), where a plain narrowing would turn
// 32768 into a negative threshold.
inline v8s threshold(int v)
{
    return splat(v < 0 ? 0 : (v > 32767 ? 32767 : v));
}

inline v8s vabs(v8s a)
{
    const v8s neg = a >> 15;
    return (a ^ neg) - neg;
}

inline v8s sel(v8s mask, v8s a, v8s b)
{
    return (a & mask) | (b & ~mask);
}

inline v8s vmin(v8s a, v8s b)
{
    return sel(a < b, a, b);
}

inline v8s vmax(v8s a, v8s b)
{
    return sel(a > b, a, b);
}

inline v8s clip3(v8s lo, v8s hi, v8s v)
{
    return vmin(vmax(v, lo), hi);
}

// The eight samples of eight lines: s[0..7] = P3, P2, P1, P0, Q0, Q1, Q2, Q3.
struct Lines {
    v8s s[8];
};

// Lane state of one group of eight lines.
struct LaneParams {
    v8s strong; // lanes filtered with the strong filter
    v8s normal; // lanes filtered with the normal filter
    v8s tc0;    // clipping value of each lane
};

template <bool Luma, int MaxVal>
__attribute__((always_inline)) inline void filter_lines(Lines& l, int alpha_i, int beta_i, const LaneParams& lp)
{
    const v8s p3 = l.s[0], p2 = l.s[1], p1 = l.s[2], p0 = l.s[3];
    const v8s q0 = l.s[4], q1 = l.s[5], q2 = l.s[6], q3 = l.s[7];
    const v8s alpha = threshold(alpha_i);
    const v8s beta = threshold(beta_i);
    const v8s zero = splat(0);
    const v8s maxv = splat(MaxVal);

    const v8s ad = vabs(p0 - q0);
    const v8s pass = (ad < alpha) & (vabs(p1 - p0) < beta) & (vabs(q1 - q0) < beta);
    const v8s strong = lp.strong & pass;
    const v8s normal = lp.normal & pass;
    const v8s ap = vabs(p2 - p0) < beta;
    const v8s aq = vabs(q2 - q0) < beta;

    // Strong filter.
    const v8s small = ad < threshold((alpha_i >> 2) + 2);
    const v8s sp = ap & small;
    const v8s sq = aq & small;
    const v8s p0_strong = sel(sp, (p2 + p1 + p0 * 3 + q0 * 2 + q1 + 4) >> 3, (p1 * 2 + p0 + q1 + 2) >> 2);
    const v8s q0_strong = sel(sq, (q2 + q1 + q0 * 3 + p0 * 2 + p1 + 4) >> 3, (q1 * 2 + q0 + p1 + 2) >> 2);

    // Normal filter.
    const v8s delta0 = ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3;
    const v8s tc = Luma ? lp.tc0 - ap - aq : lp.tc0 + 1; // masks are -1 where true
    const v8s delta = clip3(-tc, tc, delta0);
    const v8s p0_normal = clip3(zero, maxv, p0 + delta);
    const v8s q0_normal = clip3(zero, maxv, q0 - delta);

    l.s[3] = sel(strong, p0_strong, sel(normal, p0_normal, p0));
    l.s[4] = sel(strong, q0_strong, sel(normal, q0_normal, q0));
    if (Luma) {
        const v8s p1_strong = (p2 + p1 + p0 + q0 + 2) >> 2;
        const v8s p2_strong = (p3 * 2 + p2 * 2 + p1 * 2 + p0 + q0 + 4) >> 3;
        const v8s q1_strong = (q2 + q1 + q0 + p0 + 2) >> 2;
        const v8s q2_strong = (q3 * 2 + q2 * 2 + q1 * 2 + q0 + p0 + 4) >> 3;
        const v8s p1_normal = clip3(zero, maxv, p1 + clip3(-lp.tc0, lp.tc0, (p3 + p2 + p0 + q0 - p1 * 4 + 2) >> 2));
        const v8s q1_normal = clip3(zero, maxv, q1 + clip3(-lp.tc0, lp.tc0, (q3 + q2 + p0 + q0 - q1 * 4 + 2) >> 2));
        l.s[1] = sel(strong & sp, p2_strong, p2);
        l.s[2] = sel(strong & sp, p1_strong, sel(normal & ap, p1_normal, p1));
        l.s[5] = sel(strong & sq, q1_strong, sel(normal & aq, q1_normal, q1));
        l.s[6] = sel(strong & sq, q2_strong, q2);
    }
}

// 8x8 transpose of 16-bit lanes: rows in, columns out (interleaves of 16-, 32- and
// 64-bit units).
inline void transpose8(const v8s in[8], v8s out[8])
{
    typedef int32_t v4i __attribute__((vector_size(16)));
    typedef int64_t v2l __attribute__((vector_size(16)));
    const v8s r0 = in[0], r1 = in[1], r2 = in[2], r3 = in[3], r4 = in[4], r5 = in[5], r6 = in[6], r7 = in[7];
    const v4i a0 = reinterpret_cast<v4i>(__builtin_shufflevector(r0, r1, 0, 8, 1, 9, 2, 10, 3, 11));
    const v4i a1 = reinterpret_cast<v4i>(__builtin_shufflevector(r0, r1, 4, 12, 5, 13, 6, 14, 7, 15));
    const v4i a2 = reinterpret_cast<v4i>(__builtin_shufflevector(r2, r3, 0, 8, 1, 9, 2, 10, 3, 11));
    const v4i a3 = reinterpret_cast<v4i>(__builtin_shufflevector(r2, r3, 4, 12, 5, 13, 6, 14, 7, 15));
    const v4i a4 = reinterpret_cast<v4i>(__builtin_shufflevector(r4, r5, 0, 8, 1, 9, 2, 10, 3, 11));
    const v4i a5 = reinterpret_cast<v4i>(__builtin_shufflevector(r4, r5, 4, 12, 5, 13, 6, 14, 7, 15));
    const v4i a6 = reinterpret_cast<v4i>(__builtin_shufflevector(r6, r7, 0, 8, 1, 9, 2, 10, 3, 11));
    const v4i a7 = reinterpret_cast<v4i>(__builtin_shufflevector(r6, r7, 4, 12, 5, 13, 6, 14, 7, 15));
    const v2l b0 = reinterpret_cast<v2l>(__builtin_shufflevector(a0, a2, 0, 4, 1, 5));
    const v2l b1 = reinterpret_cast<v2l>(__builtin_shufflevector(a0, a2, 2, 6, 3, 7));
    const v2l b2 = reinterpret_cast<v2l>(__builtin_shufflevector(a1, a3, 0, 4, 1, 5));
    const v2l b3 = reinterpret_cast<v2l>(__builtin_shufflevector(a1, a3, 2, 6, 3, 7));
    const v2l b4 = reinterpret_cast<v2l>(__builtin_shufflevector(a4, a6, 0, 4, 1, 5));
    const v2l b5 = reinterpret_cast<v2l>(__builtin_shufflevector(a4, a6, 2, 6, 3, 7));
    const v2l b6 = reinterpret_cast<v2l>(__builtin_shufflevector(a5, a7, 0, 4, 1, 5));
    const v2l b7 = reinterpret_cast<v2l>(__builtin_shufflevector(a5, a7, 2, 6, 3, 7));
    out[0] = reinterpret_cast<v8s>(__builtin_shufflevector(b0, b4, 0, 2));
    out[1] = reinterpret_cast<v8s>(__builtin_shufflevector(b0, b4, 1, 3));
    out[2] = reinterpret_cast<v8s>(__builtin_shufflevector(b1, b5, 0, 2));
    out[3] = reinterpret_cast<v8s>(__builtin_shufflevector(b1, b5, 1, 3));
    out[4] = reinterpret_cast<v8s>(__builtin_shufflevector(b2, b6, 0, 2));
    out[5] = reinterpret_cast<v8s>(__builtin_shufflevector(b2, b6, 1, 3));
    out[6] = reinterpret_cast<v8s>(__builtin_shufflevector(b3, b7, 0, 2));
    out[7] = reinterpret_cast<v8s>(__builtin_shufflevector(b3, b7, 1, 3));
}

// Loads and stores of eight consecutive samples as 16-bit lanes.
template <typename T>
inline v8s load8(const uint8_t* p)
{
    if constexpr (sizeof(T) == 1) {
        v8b b;
        std::memcpy(&b, p, sizeof b);
        return __builtin_convertvector(b, v8s);
    } else {
        v8s v; // samples of 0..1023 read as signed 16-bit values unchanged
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

// Stores lanes First..First+Count-1 of v at p (p addresses lane 0).
template <typename T, int First, int Count>
inline void store_lanes(uint8_t* p, v8s v)
{
    T out[8];
    if constexpr (sizeof(T) == 1) {
        const v8b b = __builtin_convertvector(v, v8b);
        std::memcpy(out, &b, sizeof b);
    } else {
        std::memcpy(out, &v, sizeof v);
    }
    std::memcpy(p + First * sizeof(T), out + First, Count * sizeof(T));
}

// Stores the lanes of the active halves (lanes 0..3 and 4..7).
template <typename T>
inline void store_halves(uint8_t* p, v8s v, const bool active[2])
{
    if (active[0] && active[1])
        store_lanes<T, 0, 8>(p, v);
    else if (active[0])
        store_lanes<T, 0, 4>(p, v);
    else
        store_lanes<T, 4, 4>(p, v);
}

// Vertical edge: lines are rows; P3 lies 4 samples left of Q0. Horizontal edge: lines
// are columns; P3 lies 4 rows above Q0. Luma segments have two groups of eight lines,
// one per half; chroma segments one group whose lanes 0..3 and 4..7 are the halves.
template <typename T, bool Luma, bool Vertical, int MaxVal>
void loop_filter(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                 const uint8_t* bs)
{
    const bool strong = bs[0] == 3;
    if (!strong && bs[0] == 0 && bs[1] == 0)
        return;
    constexpr int kGroups = Luma ? 2 : 1;
    const ptrdiff_t sample = static_cast<ptrdiff_t>(sizeof(T));
    for (int g = 0; g < kGroups; ++g) {
        // Active halves of this group's lanes.
        bool active[2];
        LaneParams lp;
        if (Luma) {
            active[0] = active[1] = strong || bs[g] != 0;
            lp.tc0 = splat(tc0[g]);
            lp.normal = splat(!strong && bs[g] != 0 ? -1 : 0);
        } else {
            active[0] = strong || bs[0] != 0;
            active[1] = strong || bs[1] != 0;
            const int16_t t0 = tc0[0], t1 = tc0[1];
            lp.tc0 = v8s{t0, t0, t0, t0, t1, t1, t1, t1};
            const int16_t n0 = !strong && bs[0] != 0 ? -1 : 0;
            const int16_t n1 = !strong && bs[1] != 0 ? -1 : 0;
            lp.normal = v8s{n0, n0, n0, n0, n1, n1, n1, n1};
        }
        if (!active[0] && !active[1])
            continue;
        lp.strong = splat(strong ? -1 : 0);

        Lines l;
        if (Vertical) {
            uint8_t* row0 = pix + static_cast<ptrdiff_t>(stride) * (8 * g) - 4 * sample;
            v8s rows[8];
            for (int i = 0; i < 8; ++i)
                rows[i] = load8<T>(row0 + static_cast<ptrdiff_t>(stride) * i);
            transpose8(rows, l.s);
            filter_lines<Luma, MaxVal>(l, alpha, beta, lp);
            transpose8(l.s, rows);
            // Lines are stored whole: the samples a line may not change (P3 and Q3,
            // and all but P0 and Q0 on chroma lines) go back with the values read.
            for (int i = 0; i < 8; ++i) {
                if (!active[i / 4])
                    continue;
                store_lanes<T, 0, 8>(row0 + static_cast<ptrdiff_t>(stride) * i, rows[i]);
            }
        } else {
            uint8_t* col0 = pix + 8 * g * sample;
            for (int k = 0; k < 8; ++k)
                l.s[k] = load8<T>(col0 + static_cast<ptrdiff_t>(stride) * (k - 4));
            filter_lines<Luma, MaxVal>(l, alpha, beta, lp);
            for (int k = Luma ? 1 : 3; k <= (Luma ? 6 : 4); ++k)
                store_halves<T>(col0 + static_cast<ptrdiff_t>(stride) * (k - 4), l.s[k], active);
        }
    }
}

} // namespace

void svac_lf_luma_ver8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint8_t, true, true, 255>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint8_t, true, false, 255>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_ver8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint8_t, false, true, 255>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint8_t, false, false, 255>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_ver10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint16_t, true, true, 1023>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint16_t, true, false, 1023>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_ver10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint16_t, false, true, 1023>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                const uint8_t* bs)
{
    loop_filter<uint16_t, false, false, 1023>(pix, stride, alpha, beta, tc0, bs);
}

void svac_loop_filter_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8] = svac_lf_luma_ver8;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_8] = svac_lf_luma_hor8;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_8] = svac_lf_chroma_ver8;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_8] = svac_lf_chroma_hor8;
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_10] = svac_lf_luma_ver10;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_10] = svac_lf_luma_hor10;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_10] = svac_lf_chroma_ver10;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_10] = svac_lf_chroma_hor10;
    for (int d = 0; d < 2; ++d)
        for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
            dsp->loop_filter_pair[d][row] = nullptr;
            dsp->loop_filter_pair_of[d][row] = nullptr;
            dsp->loop_filter_inner4[d][row] = nullptr;
            dsp->loop_filter_inner4_of[d][row] = nullptr;
        }
    for (int d = 0; d < 2; ++d) {
        dsp->loop_filter_normal8[d] = dsp->loop_filter_normal8_of[d] = nullptr;
        dsp->loop_filter_pair_normal8[d] = dsp->loop_filter_pair_normal8_of[d] = nullptr;
    }
    // Every x86-64 processor has SSE2: the vector kernels replace the portable ones there,
    // which stay the reference of the tests.
    svac_loop_filter_init_sse2(dsp);
    svac_loop_filter_init_ssse3(dsp, cpu_flags);
}

void svac_loop_filter_pairs_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_fn ver10,
                                    svac_lf_fn hor10, svac_lf_pair_fn pair_ver8, svac_lf_pair_fn pair_hor8,
                                    svac_lf_pair_fn pair_ver10, svac_lf_pair_fn pair_hor10)
{
    dsp->loop_filter_pair_of[0][SVAC_DSP_ROW_8] = ver8;
    dsp->loop_filter_pair_of[1][SVAC_DSP_ROW_8] = hor8;
    dsp->loop_filter_pair_of[0][SVAC_DSP_ROW_10] = ver10;
    dsp->loop_filter_pair_of[1][SVAC_DSP_ROW_10] = hor10;
    dsp->loop_filter_pair[0][SVAC_DSP_ROW_8] = pair_ver8;
    dsp->loop_filter_pair[1][SVAC_DSP_ROW_8] = pair_hor8;
    dsp->loop_filter_pair[0][SVAC_DSP_ROW_10] = pair_ver10;
    dsp->loop_filter_pair[1][SVAC_DSP_ROW_10] = pair_hor10;
}

void svac_loop_filter_inner4_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_fn inner4_ver8,
                                     svac_lf_fn inner4_hor8)
{
    dsp->loop_filter_inner4_of[0][SVAC_DSP_ROW_8] = ver8;
    dsp->loop_filter_inner4_of[1][SVAC_DSP_ROW_8] = hor8;
    dsp->loop_filter_inner4[0][SVAC_DSP_ROW_8] = inner4_ver8;
    dsp->loop_filter_inner4[1][SVAC_DSP_ROW_8] = inner4_hor8;
}

void svac_loop_filter_normal8_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_pair_fn pair_ver8,
                                      svac_lf_pair_fn pair_hor8, svac_lf_fn normal_ver8, svac_lf_fn normal_hor8,
                                      svac_lf_pair_fn pair_normal_ver8, svac_lf_pair_fn pair_normal_hor8)
{
    dsp->loop_filter_normal8_of[0] = ver8;
    dsp->loop_filter_normal8_of[1] = hor8;
    dsp->loop_filter_normal8[0] = normal_ver8;
    dsp->loop_filter_normal8[1] = normal_hor8;
    dsp->loop_filter_pair_normal8_of[0] = pair_ver8;
    dsp->loop_filter_pair_normal8_of[1] = pair_hor8;
    dsp->loop_filter_pair_normal8[0] = pair_normal_ver8;
    dsp->loop_filter_pair_normal8[1] = pair_normal_hor8;
}
