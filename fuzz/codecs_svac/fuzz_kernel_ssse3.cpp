// The SSSE3 signal-processing functions against the portable ones on fuzzer-chosen
// inputs: the first bytes pick the group, slot, stride and parameters, the rest fills the
// source window (repeated as needed); width-8 chroma also runs the two-plane functions of
// both tables. Each source is an exactly sized heap block holding
// the documented read window, so a read past it is caught by the address sanitiser; a
// byte that differs between the two tables aborts. A first byte of 232 to 239 picks the
// combined 8x8 dequantisation and transform, checked against the two slots in turn (and
// the 4x4 dequantiser on the same pairs against the scan-lookup model); 240
// to 247 the 10-bit luma slots (or the 10-bit chroma pairs, or the 8-bit luma slots of the
// feature word 0 table) against the scalar forms; 248
// to 255 edge emulation of both sample sizes on a tightly packed picture against the
// clamped samples. The 4x4 intra predictors taking the mode (8 and 10 bits) and the
// vector table's 10-bit slots are checked against the portable blocks; the intra
// predictors of the feature word 0 table are also checked,
// 8 and 10 bits, against the sample-by-sample model. The 8-bit inner-edge luma kernels
// (three edges of a 16x16 block in one call) are checked against three portable calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp.h"
#include "loopfilter.h"
#include "residual8x8.h"
#include "KernelReference.h"

#if defined(__x86_64__)

#include "mc.h"
#include "mc_template.h"
#include "print.h"

// Scalar reference forms of the 10-bit luma slots.
SVAC_MC_KERNELS(10fz, uint16_t, 1023, put, false)
SVAC_MC_KERNELS(10fz, uint16_t, 1023, avg, true)
SVAC_MC_WRAPPERS(10fz, uint16_t, put, false, 16)
SVAC_MC_WRAPPERS(10fz, uint16_t, put, false, 8)
SVAC_MC_WRAPPERS(10fz, uint16_t, avg, true, 16)
SVAC_MC_WRAPPERS(10fz, uint16_t, avg, true, 8)
SVAC_MC_CHROMA(10fz, uint16_t, put, false, 8)
SVAC_MC_CHROMA(10fz, uint16_t, avg, true, 8)
// And of the 8-bit ones.
SVAC_MC_KERNELS(8fz, uint8_t, 255, put, false)
SVAC_MC_KERNELS(8fz, uint8_t, 255, avg, true)
SVAC_MC_WRAPPERS(8fz, uint8_t, put, false, 16)
SVAC_MC_WRAPPERS(8fz, uint8_t, put, false, 8)
SVAC_MC_WRAPPERS(8fz, uint8_t, avg, true, 16)
SVAC_MC_WRAPPERS(8fz, uint8_t, avg, true, 8)

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Fills buf from the remaining bytes, cycling (zeros when none remain).
    void fill(std::vector<uint8_t>& buf)
    {
        const size_t n = size - at;
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = n ? data[at + i % n] : 0;
    }
};

const SVAC_Dsp& table(bool vector)
{
    static SVAC_Dsp p{}, v{};
    static const bool once = [] {
        svac_dsp_install(&p, 0);
        svac_dsp_install(&v, SVAC_CPU_SSSE3_BIT);
        return true;
    }();
    (void)once;
    return vector ? v : p;
}

void check(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a != b)
        std::abort();
}

// Source window rows [r0, r1], columns [c0, c1] around the block origin, in an exactly
// sized block; returns the origin pointer.
const uint8_t* window(std::vector<uint8_t>& buf, Input& in, int32_t stride, int r0, int r1, int c0, int c1)
{
    buf.assign(static_cast<size_t>(r1 - r0) * stride + (c1 - c0 + 1), 0);
    in.fill(buf);
    return buf.data() - static_cast<ptrdiff_t>(r0) * stride - c0;
}

void luma(Input& in)
{
    const int sel = in.byte();
    const int pos = sel & 15, size = (sel >> 4) & 1, avg = (sel >> 5) & 1;
    const int n = size ? 8 : 16;
    const int32_t stride = n + 7 + in.byte() % 64;
    const int dx = pos & 3, dy = pos >> 2;
    int r0 = 0, r1 = n - 1, c0 = 0, c1 = n - 1;
    if (dx) {
        c0 = -2;
        c1 = n + 6;
    }
    if (dx && dy) {
        r0 = -2;
        r1 = n + 2;
    } else if (dy) {
        r0 = dy == 1 ? -2 : -1;
        r1 = dy == 2 ? n + 1 : n + 1 + (dy == 3);
    }
    std::vector<uint8_t> src;
    const uint8_t* s = window(src, in, stride, r0, r1, c0, c1);
    std::vector<uint8_t> d0(static_cast<size_t>(stride) * (n - 1) + n);
    for (size_t i = 0; i < d0.size(); ++i)
        d0[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> d1 = d0;
    (avg ? table(false).avg_luma : table(false).put_luma)[0][size][pos](d0.data(), s, stride);
    (avg ? table(true).avg_luma : table(true).put_luma)[0][size][pos](d1.data(), s, stride);
    check(d0, d1);
}

void chroma(Input& in)
{
    const int sel = in.byte();
    const int w = sel & 1, avg = (sel >> 1) & 1, fx = (sel >> 2) & 7;
    const int b = in.byte();
    const int fy = b & 7, height = 1 + ((b >> 3) & 15);
    const int width = w ? 4 : 8;
    const int32_t stride = 16 + in.byte() % 64;
    std::vector<uint8_t> src;
    const uint8_t* s = window(src, in, stride, 0, height, 0, w ? 7 : 15);
    std::vector<uint8_t> d0(static_cast<size_t>(stride) * (height - 1) + width, 0x5A), d1 = d0;
    (avg ? table(false).avg_chroma : table(false).put_chroma)[0][w](d0.data(), s, stride, height, fx, fy);
    (avg ? table(true).avg_chroma : table(true).put_chroma)[0][w](d1.data(), s, stride, height, fx, fy);
    check(d0, d1);
    if (w != 0)
        return;
    // Width 8: both planes in one call against the single-plane function on each, the
    // second plane a window of its own (the input bytes reversed).
    std::vector<uint8_t> src2(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src2[i] = src[src.size() - 1 - i];
    const uint8_t* s2 = src2.data();
    std::vector<uint8_t> e0(d0.size(), 0xA5), e1 = e0, p0 = e0, p1 = e0;
    const svac_mc_chroma_fn single = (avg ? table(false).avg_chroma : table(false).put_chroma)[0][0];
    single(e0.data(), s, stride, height, fx, fy);
    single(e1.data(), s2, stride, height, fx, fy);
    (avg ? table(true).avg_chroma2 : table(true).put_chroma2)[0](p0.data(), p1.data(), s, s2, stride, height, fx, fy);
    check(e0, p0);
    check(e1, p1);
    std::vector<uint8_t> q0(d0.size(), 0xA5), q1 = q0;
    (avg ? table(false).avg_chroma2 : table(false).put_chroma2)[0](q0.data(), q1.data(), s, s2, stride, height, fx, fy);
    check(e0, q0);
    check(e1, q1);
}

// The loop filter at 8 or 10 bits: the portable kernel (by name), the feature word 0
// table's kernel and the SSSE3 one must leave the same samples.
void loop_filter(Input& in)
{
    static const svac_loop_filter_fn portable[2][4] = {
        {svac_lf_luma_ver8, svac_lf_luma_hor8, svac_lf_chroma_ver8, svac_lf_chroma_hor8},
        {svac_lf_luma_ver10, svac_lf_luma_hor10, svac_lf_chroma_ver10, svac_lf_chroma_hor10}};
    const uint8_t pick = in.byte();
    const int kind = pick & 3;
    const bool wide = (pick & 4) != 0;
    const int shift = wide ? 2 : 0;
    const size_t sample = wide ? 2 : 1;
    const bool luma_edge = kind < 2, vertical = kind == 0 || kind == 2;
    const int lines = luma_edge ? 16 : 8;
    const int32_t stride = static_cast<int32_t>(sample) * (16 + in.byte() % 48);
    // Bit 3 at 8 bits: thresholds and clipping values over whole bytes, beyond the tables
    // (the byte-lane kernels hand clipping values above 64 to the 16-bit ones); with bit 4
    // too, alpha over 16 bits, signed (0 and below pass no line, above 256 every
    // difference, and the strong filter's limit (alpha >> 2) + 2 passes 256).
    // At 10 bits, bit 3 takes alpha from four bytes (any 32-bit value: 0 and below pass no
    // line, 32768 and above every one, as 32767 does), beta too with bit 4, and clipping
    // values over whole bytes: the 16-bit-lane kernels' two ways of setting thresholds up.
    const bool any = (pick & 8) != 0;
    auto word32 = [&in] {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | in.byte();
        return int32_t(v);
    };
    int alpha = (1 + in.byte()) << shift;
    if (any && wide)
        alpha = word32();
    else if (any && (pick & 16) != 0)
        alpha = int(int16_t(uint16_t(alpha - 1) << 8 | in.byte()));
    int beta = any && !wide ? 1 + in.byte() : (1 + in.byte() % 20) << shift;
    if (any && wide && (pick & 16) != 0)
        beta = word32();
    const uint8_t t0 = in.byte(), t1 = in.byte();
    const uint8_t tc0[2] = {static_cast<uint8_t>(any ? t0 : (t0 % 8) << shift),
                            static_cast<uint8_t>(any ? t1 : (t1 % 8) << shift)};
    uint8_t bs[2] = {static_cast<uint8_t>(in.byte() % 4), static_cast<uint8_t>(in.byte() % 4)};
    if (bs[0] == 3 || bs[1] == 3)
        bs[0] = bs[1] = 3;
    // Bits 5 and 6 at 8 bits on a luma edge: the three inner edges of a 16x16 block in one
    // call of each table's inner-edge kernel, against the portable kernel at 4, 8, 12.
    if (luma_edge && !wide && (pick & 0x60) == 0x60) {
        std::vector<uint8_t> a(static_cast<size_t>(15) * stride + 16);
        in.fill(a);
        std::vector<uint8_t> b = a, c = a;
        const ptrdiff_t step = vertical ? 4 : 4 * static_cast<ptrdiff_t>(stride);
        for (int e = 1; e < 4; ++e)
            portable[0][kind](a.data() + e * step, stride, alpha, beta, tc0, bs);
        table(false).loop_filter_inner4[kind][SVAC_DSP_ROW_8](b.data(), stride, alpha, beta, tc0, bs);
        table(true).loop_filter_inner4[kind][SVAC_DSP_ROW_8](c.data(), stride, alpha, beta, tc0, bs);
        check(a, b);
        check(a, c);
        return;
    }
    const int rows = vertical ? lines : 8;
    const int cols = vertical ? 8 : lines;
    std::vector<uint8_t> a(static_cast<size_t>(rows - 1) * stride + cols * sample);
    in.fill(a);
    if (wide)
        for (size_t i = 1; i < a.size(); i += 2)
            a[i] &= 3; // samples of 0..1023, little-endian
    std::vector<uint8_t> b = a, c = a;
    const std::vector<uint8_t> start_a = a;
    // Chroma edges: the pair kernels of both tables on two planes (the window and its
    // reverse, each an exactly sized block of its own) against the portable kernel on each.
    std::vector<uint8_t> cr(a.rbegin(), a.rend());
    if (wide)
        for (size_t i = 1; i < cr.size(); i += 2) {
            std::swap(cr[i - 1], cr[i]);
            cr[i] &= 3;
        }
    std::vector<uint8_t> cb0 = a, cr0 = cr, cb1 = a, cr1 = cr;
    const std::vector<uint8_t> start_cr = cr;
    const ptrdiff_t q0 = vertical ? 4 * static_cast<ptrdiff_t>(sample) : 4 * static_cast<ptrdiff_t>(stride);
    const int row = wide ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
    portable[wide][kind](a.data() + q0, stride, alpha, beta, tc0, bs);
    table(false).loop_filter[kind][row](b.data() + q0, stride, alpha, beta, tc0, bs);
    table(true).loop_filter[kind][row](c.data() + q0, stride, alpha, beta, tc0, bs);
    check(a, b);
    check(a, c);
    if (!luma_edge) {
        const int d = vertical ? 0 : 1;
        portable[wide][kind](cr.data() + q0, stride, alpha, beta, tc0, bs);
        table(false).loop_filter_pair[d][row](cb0.data() + q0, cr0.data() + q0, stride, alpha, beta, tc0, bs);
        table(true).loop_filter_pair[d][row](cb1.data() + q0, cr1.data() + q0, stride, alpha, beta, tc0, bs);
        check(a, cb0);
        check(cr, cr0);
        check(a, cb1);
        check(cr, cr1);
    }
    // 8-bit segments inside the normal-filter entries' domain (a first strength below 3,
    // clipping values at most 64, alpha and beta 1..256): both tables' entries, luma or
    // chroma pair, against the portable kernel's samples.
    const bool normal_domain =
        bs[0] < 3 && tc0[0] <= 64 && tc0[1] <= 64 && alpha >= 1 && alpha <= 256 && beta >= 1 && beta <= 256;
    if (!wide && normal_domain) {
        const int d = vertical ? 0 : 1;
        for (const bool ssse3 : {false, true}) {
            const SVAC_Dsp& t = table(ssse3);
            if (luma_edge && t.loop_filter_normal8[d]) {
                std::vector<uint8_t> e = start_a;
                t.loop_filter_normal8[d](e.data() + q0, stride, alpha, beta, tc0, bs);
                check(a, e);
            } else if (!luma_edge && t.loop_filter_pair_normal8[d]) {
                std::vector<uint8_t> e = start_a, f = start_cr;
                t.loop_filter_pair_normal8[d](e.data() + q0, f.data() + q0, stride, alpha, beta, tc0, bs);
                check(a, e);
                check(cr, f);
            }
        }
    }
}

void idct(Input& in)
{
    const int n = (in.byte() & 1) ? 8 : 4;
    const int32_t stride = n + in.byte() % 32;
    int32_t c0[64] = {}, c1[64];
    for (int i = 0; i < n * n; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | in.byte();
        // Mostly small coefficients, some at any 32-bit value.
        c0[i] = (v >> 30) == 0 ? static_cast<int32_t>(v) : static_cast<int16_t>(v & 0xFFFF) >> (v >> 28 & 7);
    }
    std::memcpy(c1, c0, sizeof c0);
    std::vector<uint8_t> a(static_cast<size_t>(stride) * (n - 1) + n);
    in.fill(a);
    std::vector<uint8_t> b = a;
    (n == 4 ? table(false).idct4x4_add : table(false).idct8x8_add)[0](a.data(), c0, stride);
    (n == 4 ? table(true).idct4x4_add : table(true).idct8x8_add)[0](b.data(), c1, stride);
    check(a, b);
}

void intra(Input& in)
{
    const int sel = in.byte();
    const int group = sel % 3;
    const int mode = (sel / 3) % (group == 2 ? int(SVAC_PRED_CHROMA_MODES) : int(SVAC_PRED_LUMA_MODES));
    const int n = group == 0 ? 4 : 8;
    const int32_t stride = n + in.byte() % 32;
    std::vector<uint8_t> top(25), left(25);
    for (int i = 0; i < 25; ++i)
        top[i] = in.byte();
    for (int i = 0; i < 25; ++i)
        left[i] = in.byte();
    left[0] = top[0];
    std::vector<uint8_t> a(static_cast<size_t>(stride) * (n - 1) + n, 0x33), b = a;
    auto fn = [&](const SVAC_Dsp& t) {
        return group == 0 ? t.intra_pred4x4[0][mode] : group == 1 ? t.intra_pred8x8[0][mode] : t.intra_pred_chroma[0][mode];
    };
    fn(table(false))(a.data(), top.data(), left.data(), stride);
    fn(table(true))(b.data(), top.data(), left.data(), stride);
    check(a, b);
    // The 4x4 predictor taking the mode gives the same block.
    if (group == 0 && table(true).intra_pred4x4_any[0]) {
        std::vector<uint8_t> c(a.size(), 0x33);
        table(true).intra_pred4x4_any[0](c.data(), top.data(), left.data(), stride, mode);
        check(a, c);
    }

    // Both depths of the feature word 0 table (whose predictors are SSE2 forms on x86-64)
    // against the sample-by-sample model; the 10-bit arrays take two more bits of every
    // sample from the input, in exactly sized blocks of 25 samples as well.
    static const int kLumaKind[SVAC_PRED_CHROMA_MODES] = {2, 1, 0, -1, 5, 6, 7};
    const int kind = group == 2 ? kLumaKind[mode] : mode;
    auto model = [&](const int* t, const int* l, int depth) {
        return kind < 0 ? svacref::intra_plane_h264(t, l, depth) : svacref::intra_luma(n, kind, t, l, depth);
    };
    int t8[25], l8[25], t10[25], l10[25];
    std::vector<uint16_t> top10(25), left10(25);
    for (int i = 0; i < 25; ++i) {
        t8[i] = top[i];
        l8[i] = left[i];
        t10[i] = (top[i] << 2) | (in.byte() & 3);
        l10[i] = (left[i] << 2) | (in.byte() & 3);
    }
    l10[0] = t10[0];
    for (int i = 0; i < 25; ++i) {
        top10[i] = uint16_t(t10[i]);
        left10[i] = uint16_t(l10[i]);
    }
    const std::vector<int> want8 = model(t8, l8, 8), want10 = model(t10, l10, 10);
    std::vector<uint16_t> c(static_cast<size_t>(stride) * (n - 1) + n, 0x3333);
    const SVAC_Dsp& p = table(false);
    const svac_intra_pred_fn fn10 = group == 0   ? p.intra_pred4x4[SVAC_DSP_ROW_10][mode]
                                    : group == 1 ? p.intra_pred8x8[SVAC_DSP_ROW_10][mode]
                                                 : p.intra_pred_chroma[SVAC_DSP_ROW_10][mode];
    fn10(reinterpret_cast<uint8_t*>(c.data()), reinterpret_cast<const uint8_t*>(top10.data()),
         reinterpret_cast<const uint8_t*>(left10.data()), 2 * stride);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (a[size_t(y) * size_t(stride) + size_t(x)] != want8[y * n + x] ||
                c[size_t(y) * size_t(stride) + size_t(x)] != want10[y * n + x])
                std::abort();
    // The vector table's 10-bit slot (its own form for some) gives the same block.
    {
        const SVAC_Dsp& v = table(true);
        const svac_intra_pred_fn vfn10 = group == 0   ? v.intra_pred4x4[SVAC_DSP_ROW_10][mode]
                                         : group == 1 ? v.intra_pred8x8[SVAC_DSP_ROW_10][mode]
                                                      : v.intra_pred_chroma[SVAC_DSP_ROW_10][mode];
        std::vector<uint16_t> e(c.size(), 0x3333);
        vfn10(reinterpret_cast<uint8_t*>(e.data()), reinterpret_cast<const uint8_t*>(top10.data()),
              reinterpret_cast<const uint8_t*>(left10.data()), 2 * stride);
        if (e != c)
            std::abort();
    }
    // The 10-bit 4x4 predictor taking the mode gives the same block.
    if (group == 0 && table(true).intra_pred4x4_any[SVAC_DSP_ROW_10]) {
        std::vector<uint16_t> e(c.size(), 0x3333);
        table(true).intra_pred4x4_any[SVAC_DSP_ROW_10](reinterpret_cast<uint8_t*>(e.data()),
                                                        reinterpret_cast<const uint8_t*>(top10.data()),
                                                        reinterpret_cast<const uint8_t*>(left10.data()), 2 * stride, mode);
        if (e != c)
            std::abort();
    }
}

// Keeps the samples of a 10-bit window within 0..1023: the high byte of every sample
// (odd offsets from the origin o) to its two low bits.
void ten_bits(std::vector<uint8_t>& buf, const uint8_t* o)
{
    for (size_t i = 0; i < buf.size(); ++i)
        if (((reinterpret_cast<uintptr_t>(buf.data() + i) - reinterpret_cast<uintptr_t>(o)) & 1) != 0)
            buf[i] &= 3;
}

// Both 10-bit chroma planes of width 8 in one call (the pair function of the feature word
// 0 table) against the scalar width-8 form on each plane: each plane's window (rows
// 0..height, samples 0..8) in an exactly sized block, the second one the first's bytes
// reversed. Samples of 0..1023.
void chroma10(Input& in, int sel)
{
    const int avg = (sel >> 5) & 1, fx = sel & 7;
    const int b = in.byte();
    const int fy = b & 7, height = 1 + ((b >> 3) & 15);
    const int32_t stride = 2 * (9 + in.byte() % 64);
    std::vector<uint8_t> src;
    const uint8_t* s = window(src, in, stride, 0, height, 0, 17);
    std::vector<uint8_t> src2(src.rbegin(), src.rend());
    const uint8_t* s2 = src2.data();
    ten_bits(src, s);
    ten_bits(src2, s2);
    std::vector<uint8_t> e0(static_cast<size_t>(stride) * (height - 1) + 16);
    for (size_t i = 0; i < e0.size(); ++i)
        e0[i] = static_cast<uint8_t>((i & 1) ? (i * 5) & 3 : i * 29);
    std::vector<uint8_t> e1 = e0, p0 = e0, p1 = e0;
    const svac_mc_chroma_fn ref = avg ? svac_chroma10fz_avg_w8 : svac_chroma10fz_put_w8;
    ref(e0.data(), s, stride, height, fx, fy);
    ref(e1.data(), s2, stride, height, fx, fy);
    (avg ? table(false).avg_chroma2 : table(false).put_chroma2)[SVAC_DSP_ROW_10](p0.data(), p1.data(), s, s2, stride,
                                                                                  height, fx, fy);
    check(e0, p0);
    check(e1, p1);
}

// 8-bit luma of the feature word 0 table (the SSE2 forms on x86-64) against the scalar
// template forms, in the area every scalar form may read, as luma10 below.
void luma8_scalar(Input& in, int sel)
{
    static const svac_mc_luma_fn ref_put[2][16] = {SVAC_MC_POS_LIST(8fz, put, 16), SVAC_MC_POS_LIST(8fz, put, 8)};
    static const svac_mc_luma_fn ref_avg[2][16] = {SVAC_MC_POS_LIST(8fz, avg, 16), SVAC_MC_POS_LIST(8fz, avg, 8)};
    const int pos = sel & 15, size = (sel >> 4) & 1, avg = (sel >> 5) & 1;
    const int n = size ? 8 : 16;
    const int32_t stride = n + 7 + in.byte() % 64;
    std::vector<uint8_t> src;
    const uint8_t* s = window(src, in, stride, -2, n + 2, -2, n + 2);
    std::vector<uint8_t> d0(static_cast<size_t>(stride) * (n - 1) + n);
    for (size_t i = 0; i < d0.size(); ++i)
        d0[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> d1 = d0;
    (avg ? ref_avg : ref_put)[size][pos](d0.data(), s, stride);
    (avg ? table(false).avg_luma : table(false).put_luma)[SVAC_DSP_ROW_8][size][pos](d1.data(), s, stride);
    check(d0, d1);
}

// 10-bit luma of the feature word 0 table (the SSE2 forms on x86-64) against the scalar
// template forms, in the area every scalar form may read (2 samples before to 2 after the
// block; the unit tests hold the SSE2 forms to their narrower windows). Samples of
// 0..1023. A selector with bit 6 set picks the 10-bit chroma pair instead, bit 7 the
// 8-bit luma of the same table against its scalar forms.
void luma10(Input& in)
{
    static const svac_mc_luma_fn ref_put[2][16] = {SVAC_MC_POS_LIST(10fz, put, 16), SVAC_MC_POS_LIST(10fz, put, 8)};
    static const svac_mc_luma_fn ref_avg[2][16] = {SVAC_MC_POS_LIST(10fz, avg, 16), SVAC_MC_POS_LIST(10fz, avg, 8)};
    const int sel = in.byte();
    if (sel & 0x40) {
        chroma10(in, sel);
        return;
    }
    if (sel & 0x80) {
        luma8_scalar(in, sel);
        return;
    }
    const int pos = sel & 15, size = (sel >> 4) & 1, avg = (sel >> 5) & 1;
    const int n = size ? 8 : 16;
    const int32_t stride = 2 * (n + 7 + in.byte() % 64);
    std::vector<uint8_t> src;
    const uint8_t* s = window(src, in, stride, -2, n + 2, -4, 2 * (n + 2) + 1);
    ten_bits(src, s);
    std::vector<uint8_t> d0(static_cast<size_t>(stride) * (n - 1) + 2 * n);
    for (size_t i = 0; i < d0.size(); ++i)
        d0[i] = static_cast<uint8_t>((i & 1) ? (i * 7) & 3 : i * 37);
    std::vector<uint8_t> d1 = d0;
    (avg ? ref_avg : ref_put)[size][pos](d0.data(), s, stride);
    (avg ? table(false).avg_luma : table(false).put_luma)[SVAC_DSP_ROW_10][size][pos](d1.data(), s, stride);
    check(d0, d1);
}

// The combined dequantisation and 8x8 transform against the dequantiser and transform
// slots run in turn, with either table at any depth, and (8 bits) across the tables.
void dequant_idct(Input& in)
{
    const int sel = in.byte();
    const int row = sel % 3;
    const bool vector = (sel / 3) & 1;
    const int scan = (sel / 6) & 1;
    const int qp = int(in.byte()) - 16;
    const int count = in.byte() % 66;
    std::vector<int16_t> pairs(size_t(2 * count) + 1);
    for (int i = 0; i < 2 * count; ++i) {
        const int hi = in.byte(), lo = in.byte();
        pairs[size_t(i)] = int16_t(uint16_t((hi << 8) | lo));
    }
    const int bytes = row == 0 ? 1 : 2;
    const int32_t stride = 8 * bytes + 2 * (in.byte() % 16);
    std::vector<uint8_t> a(static_cast<size_t>(stride) * 7 + size_t(8 * bytes));
    in.fill(a);
    std::vector<uint8_t> b = a;
    alignas(16) int32_t c0[64], c1[64];
    const SVAC_Dsp& t = table(vector);
    t.dequant8x8(pairs.data(), c0, qp, count, scan);
    t.idct8x8_add[row](a.data(), c0, stride);
    svac_dequant_idct8x8_add(t, row, pairs.data(), qp, count, scan, b.data(), stride, c1);
    check(a, b);
    // Negative quantisers act as 0; the model holds for shifts below 64.
    std::vector<int32_t> d4(16, 0x5A5A5A5A);
    t.dequant4x4(pairs.data(), d4.data(), qp, count, scan);
    const std::vector<int16_t> used(pairs.begin(), pairs.begin() + 2 * count);
    if (d4 != svacref::dequant(4, used, qp < 0 ? 0 : qp, scan))
        std::abort();
    if (row == 0) {
        std::vector<uint8_t> c(b.size());
        std::memcpy(c.data(), b.data(), b.size());
        svac_dequant_idct8x8_add(table(!vector), row, pairs.data(), qp, count, scan, c.data(), stride, c1);
        svac_dequant_idct8x8_add(t, row, pairs.data(), qp, count, scan, b.data(), stride, c1);
        check(b, c);
    }
}

// Edge emulation of a window at a fuzzer-chosen position around a picture stored with
// no margin in an exactly sized block (the address sanitiser catches a read outside
// it): every window sample equals the nearest picture sample, and nothing past the
// window's block_w x block_h samples is written.
void edge(Input& in)
{
    const int bytes = 1 + (in.byte() & 1);
    const int w = 1 + in.byte() % 48, h = 1 + in.byte() % 24;
    const int bw = 1 + in.byte() % 40, bh = 1 + in.byte() % 24;
    const int x = static_cast<int>(in.byte() % (w + 2 * bw + 8)) - bw - 4;
    const int y = static_cast<int>(in.byte() % (h + 2 * bh + 8)) - bh - 4;
    const int32_t stride = w * bytes, wstride = 40 * bytes;
    std::vector<uint8_t> pic(static_cast<size_t>(stride) * h);
    in.fill(pic);
    std::vector<uint8_t> win(static_cast<size_t>(wstride) * 24, 0x5A);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(pic.data()) +
                                                          static_cast<intptr_t>(y) * stride +
                                                          static_cast<intptr_t>(x) * bytes);
    (bytes == 1 ? svac_emulated_edge8 : svac_emulated_edge16)(win.data(), src, wstride, stride, bw, bh, x, y, w, h);
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 40; ++i) {
            const uint8_t* got = win.data() + static_cast<size_t>(j) * wstride + i * bytes;
            if (i < bw && j < bh) {
                const int px = x + i < 0 ? 0 : (x + i >= w ? w - 1 : x + i);
                const int py = y + j < 0 ? 0 : (y + j >= h ? h - 1 : y + j);
                if (std::memcmp(got, pic.data() + static_cast<size_t>(py) * stride + px * bytes, bytes) != 0)
                    std::abort();
            } else {
                for (int b = 0; b < bytes; ++b)
                    if (got[b] != 0x5A)
                        std::abort();
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const uint8_t first = in.byte();
    if (first >= 232 && first < 240) {
        dequant_idct(in);
        return 0;
    }
    if (first >= 240 && first < 248) {
        luma10(in);
        return 0;
    }
    if (first >= 248) {
        edge(in);
        return 0;
    }
    switch (first % 5) {
    case 0: luma(in); break;
    case 1: chroma(in); break;
    case 2: loop_filter(in); break;
    case 3: idct(in); break;
    default: intra(in); break;
    }
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)
{
    return 0;
}

#endif
