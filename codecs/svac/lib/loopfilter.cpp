// Loop-filter edge kernels, portable versions.
//
// One call filters one edge segment: 16 lines of a luma edge or 8 lines of a chroma
// edge, in two halves with their own boundary strength and clipping value. A line is
// the eight samples P3..P0 | Q0..Q3 across the edge; every test and equation of a line
// reads its unfiltered samples only.
#include "dsp.h"
#include "loopfilter.h"

#include <cstddef>
#include <cstdlib>

namespace {

template <int MaxVal>
inline int clipmax(int v)
{
    return v < 0 ? 0 : (v > MaxVal ? MaxVal : v);
}

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Accessor of one line: sample k of P (k = 0..3) lies k+1 steps before Q0, sample k of
// Q lies k steps after it; one step is `step` bytes.
template <typename T>
struct Line {
    uint8_t* q0;
    ptrdiff_t step;
    int p(int k) const { return *reinterpret_cast<const T*>(q0 - (k + 1) * step); }
    int q(int k) const { return *reinterpret_cast<const T*>(q0 + k * step); }
    void set_p(int k, int v) const { *reinterpret_cast<T*>(q0 - (k + 1) * step) = static_cast<T>(v); }
    void set_q(int k, int v) const { *reinterpret_cast<T*>(q0 + k * step) = static_cast<T>(v); }
};

template <typename T, bool Luma>
void filter_strong(const Line<T>& l, int alpha, int beta)
{
    const int p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta))
        return;
    const int p2 = l.p(2), q2 = l.q(2);
    const bool small = std::abs(p0 - q0) < (alpha >> 2) + 2;
    if (std::abs(p2 - p0) < beta && small) {
        l.set_p(0, (p2 + p1 + 3 * p0 + 2 * q0 + q1 + 4) >> 3);
        if (Luma) {
            const int p3 = l.p(3);
            l.set_p(1, (p2 + p1 + p0 + q0 + 2) >> 2);
            l.set_p(2, (2 * p3 + 2 * p2 + 2 * p1 + p0 + q0 + 4) >> 3);
        }
    } else {
        l.set_p(0, (2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (std::abs(q2 - q0) < beta && small) {
        l.set_q(0, (q2 + q1 + 3 * q0 + 2 * p0 + p1 + 4) >> 3);
        if (Luma) {
            const int q3 = l.q(3);
            l.set_q(1, (q2 + q1 + q0 + p0 + 2) >> 2);
            l.set_q(2, (2 * q3 + 2 * q2 + 2 * q1 + q0 + p0 + 4) >> 3);
        }
    } else {
        l.set_q(0, (2 * q1 + q0 + p1 + 2) >> 2);
    }
}

template <typename T, bool Luma, int MaxVal>
void filter_normal(const Line<T>& l, int alpha, int beta, int tc0)
{
    const int p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta))
        return;
    const int delta0 = (4 * (q0 - p0) + (p1 - q1) + 4) >> 3;
    if (Luma) {
        const int p2 = l.p(2), p3 = l.p(3), q2 = l.q(2), q3 = l.q(3);
        const bool ap = std::abs(p2 - p0) < beta;
        const bool aq = std::abs(q2 - q0) < beta;
        const int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
        const int delta = clip3(-tc, tc, delta0);
        l.set_p(0, clipmax<MaxVal>(p0 + delta));
        l.set_q(0, clipmax<MaxVal>(q0 - delta));
        if (ap)
            l.set_p(1, clipmax<MaxVal>(p1 + clip3(-tc0, tc0, (p3 + p2 + p0 + q0 - 4 * p1 + 2) >> 2)));
        if (aq)
            l.set_q(1, clipmax<MaxVal>(q1 + clip3(-tc0, tc0, (q3 + q2 + p0 + q0 - 4 * q1 + 2) >> 2)));
    } else {
        const int tc = tc0 + 1;
        const int delta = clip3(-tc, tc, delta0);
        l.set_p(0, clipmax<MaxVal>(p0 + delta));
        l.set_q(0, clipmax<MaxVal>(q0 - delta));
    }
}

// Vertical edge: lines are rows (line step = stride), P/Q step is one sample.
// Horizontal edge: lines are columns (line step = one sample), P/Q step is the stride.
template <typename T, bool Luma, bool Vertical, int MaxVal>
void loop_filter(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                 const uint8_t* bs)
{
    constexpr int kLines = Luma ? 16 : 8;
    constexpr int kHalf = kLines / 2;
    const ptrdiff_t line_step = Vertical ? stride : static_cast<ptrdiff_t>(sizeof(T));
    const ptrdiff_t step = Vertical ? static_cast<ptrdiff_t>(sizeof(T)) : stride;
    if (bs[0] == 3) {
        for (int i = 0; i < kLines; ++i)
            filter_strong<T, Luma>(Line<T>{pix + i * line_step, step}, alpha, beta);
        return;
    }
    for (int half = 0; half < 2; ++half) {
        if (bs[half] == 0)
            continue;
        const int tc = tc0[half];
        for (int i = half * kHalf; i < (half + 1) * kHalf; ++i)
            filter_normal<T, Luma, MaxVal>(Line<T>{pix + i * line_step, step}, alpha, beta, tc);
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
    svac_loop_filter_init_ssse3(dsp, cpu_flags);
}
