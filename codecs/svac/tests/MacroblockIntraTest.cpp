#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraTest_cpp {
using namespace svac_test;
namespace {

class MacroblockIntra : public IntraPictureTest {};

// Intra DC prediction of a picture without residual: every sample is the middle of the
// sample range, for 8x8 and 4x4 blocks, both entropy modes and both depths.
TEST_F(MacroblockIntra, FlatPictureWithoutResidual)
{
    struct Case { int depth; bool aec; int type; uint16_t mid; };
    const Case cases[] = {{0, false, 1, 128}, {0, true, 1, 128}, {0, false, 0, 128}, {0, true, 0, 128},
                          {2, false, 1, 512}, {2, true, 0, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " aec " << c.aec << " type " << c.type);
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        SpsValues sps;
        sps.mb_width = 3;
        sps.mb_height = 2;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth;
        PpsValues pps;
        pps.arithmetic = c.aec;
        SliceHeaderValues sh;
        IntraMb mb;
        mb.type = c.type;
        // 8x8 VLC carries the pattern in the type: pattern 0.
        std::vector<IntraMb> mbs(6, mb);
        Planes p = decode_picture(sps, pps, sh, mbs);
        ASSERT_EQ(p.width, 48);
        ASSERT_EQ(p.height, 32);
        EXPECT_EQ(p.bit_depth, 8 + c.depth);
        for (uint16_t v : p.y)
            ASSERT_EQ(v, c.mid);
        for (uint16_t v : p.u)
            ASSERT_EQ(v, c.mid);
        for (uint16_t v : p.v)
            ASSERT_EQ(v, c.mid);
    }
}

} // namespace

namespace {

// Inverse-transform closed forms of a block whose only coefficient is the DC level L:
// C = L x factor(qp mod 7) << qp / 7; an 8x8 block adds (8 C + 1024) >> 11 to every
// sample, a 4x4 block (16 C + 512) >> 10.
int dc_residual(int n, int level, int qp)
{
    static const int kFactor8[7] = {32, 36, 40, 44, 52, 56, 60};
    static const int kFactor4[7] = {16, 18, 20, 22, 26, 28, 30};
    const int64_t c = int64_t(level) * (n == 8 ? kFactor8[qp % 7] : kFactor4[qp % 7]) * (int64_t(1) << (qp / 7));
    return n == 8 ? int((8 * c + 1024) >> 11) : int((16 * c + 512) >> 10);
}

int chroma_qp_of(int qp, int depth)
{
    static const int kTail[23] = {33, 33, 34, 35, 35, 36, 36, 37, 37, 38, 38, 39, 39, 39, 40, 40, 40, 41, 41, 41, 42, 42, 42};
    int i = qp - 7 * depth;
    i = i < 0 ? 0 : (i > 55 ? 55 : i);
    return 7 * depth + (i <= 32 ? i : kTail[i - 33]);
}

} // namespace

// One DC coefficient in the last luma block (predicted from flat neighbours) and in the
// lower Cr block: the block is the middle value plus the transform's closed form, every
// other sample keeps the middle value.
TEST_F(MacroblockIntra, SingleDcCoefficient)
{
    struct Case { int depth; bool aec; int type; int cf; int pic_qp; int level; };
    const Case cases[] = {
        {0, false, 1, 1, 30, 3},  {0, true, 1, 1, 30, -5}, {0, false, 0, 1, 20, 7},  {0, true, 0, 1, 41, -2},
        {0, false, 1, 2, 12, 40}, {0, true, 1, 2, 35, 4},  {2, false, 1, 1, 30, 9},  {2, true, 0, 2, 50, -3},
        {0, false, 1, 0, 30, 3},  {2, true, 1, 0, 28, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " aec " << c.aec << " type " << c.type
                                        << " chroma " << c.cf << " qp " << c.pic_qp << " level " << c.level);
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        SpsValues sps;
        sps.mb_width = 1;
        sps.mb_height = 1;
        sps.chroma_format_idc = c.cf;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth;
        PpsValues pps;
        pps.arithmetic = c.aec;
        pps.pic_qp = c.pic_qp;
        pps.loop_filter_disable = true;
        SliceHeaderValues sh;
        IntraMb mb;
        mb.type = c.type;
        const int qp = c.pic_qp + 7 * c.depth;
        if (c.type == 1) {
            mb.cbp = 8;
            mb.luma[3] = {{1, c.level}};
        } else {
            mb.cbp = 8;
            mb.cbp4x4[3] = 8;
            mb.luma[15] = {{1, c.level}};
        }
        const int cr_bit = c.cf == 2 ? 128 : 32; // lower Cr block in 4:2:2, the Cr block in 4:2:0
        if (c.cf)
            mb.cbp |= cr_bit;
        if (c.cf)
            mb.chroma[c.cf == 2 ? 3 : 1] = {{1, c.level}};
        Planes p = decode_picture(sps, pps, sh, {mb});
        const int mid = 128 << c.depth, maxv = (256 << c.depth) - 1;
        auto clip = [&](int v) { return v < 0 ? 0 : (v > maxv ? maxv : v); };
        const int n = c.type == 1 ? 8 : 4;
        const int luma = clip(mid + dc_residual(n, c.level, qp));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(p.Y(x, y), (x >= 16 - n && y >= 16 - n) ? luma : mid) << x << "," << y;
        if (!c.cf) {
            EXPECT_TRUE(p.u.empty());
            continue;
        }
        const int chroma = clip(mid + dc_residual(8, c.level, chroma_qp_of(qp, c.depth)));
        const int top = c.cf == 2 ? 8 : 0;
        for (int y = 0; y < p.ch; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(p.U(x, y), mid);
                ASSERT_EQ(p.V(x, y), y >= top ? chroma : mid) << x << "," << y;
            }
    }
}

// The same macroblock syntax coded with variable-length codes and with the arithmetic
// coder gives identical pictures, for every chroma format and both depths.
TEST_F(MacroblockIntra, VlcAndArithmeticCodingAgree)
{
    std::mt19937 rng(42);
    for (int cf : {0, 1, 2}) {
        for (int depth : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "chroma " << cf << " depth " << depth);
            SpsValues sps;
            sps.mb_width = 5;
            sps.mb_height = 4;
            sps.chroma_format_idc = cf;
            sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = depth;
            std::vector<IntraMb> mbs;
            for (int i = 0; i < sps.mb_width * sps.mb_height; ++i)
                mbs.push_back(random_intra_mb(rng, cf, false));
            Planes pics[2];
            for (int aec = 0; aec < 2; ++aec) {
                SVAC_Close(ctx);
                ctx = SVAC_Open(nullptr);
                PpsValues pps;
                pps.arithmetic = aec;
                pps.pic_qp = 24;
                SliceHeaderValues sh;
                sh.lf_param = true;
                sh.alpha_offset = 2;
                sh.beta_offset = -1;
                pics[aec] = decode_picture(sps, pps, sh, mbs);
            }
            ASSERT_EQ(pics[0].y.size(), size_t(16 * 16 * 20));
            EXPECT_EQ(pics[0].y, pics[1].y);
            EXPECT_EQ(pics[0].u, pics[1].u);
            EXPECT_EQ(pics[0].v, pics[1].v);
            // The picture is not trivially flat.
            int distinct = 0;
            for (size_t i = 1; i < pics[0].y.size(); ++i)
                distinct += pics[0].y[i] != pics[0].y[0];
            EXPECT_GT(distinct, 100);
        }
    }
}

// Enhancement-layer macroblocks predicted from the base layer are the 2:1 upsample of
// the co-sited base area, with the base picture's outermost samples repeated outside it.
TEST_F(MacroblockIntra, BaseLayerPredictionUpsamplesTheBase)
{
    for (int depth : {0, 2}) {
        for (bool aec : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " aec " << aec);
            SVAC_Close(ctx);
            ctx = SVAC_Open(nullptr);
            std::mt19937 rng(5);
            SpsValues sps;
            sps.mb_width = 3;
            sps.mb_height = 2;
            sps.svc = true;
            sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = depth;
            PpsValues pps;
            pps.arithmetic = aec;
            pps.loop_filter_disable = true;
            SliceHeaderValues sh;
            std::vector<IntraMb> base;
            for (int i = 0; i < 6; ++i)
                base.push_back(random_intra_mb(rng, 1, false));
            std::vector<uint8_t> s = headers(sps, pps);
            append(s, intra_slice(sps, pps, sh, base, 2));
            ASSERT_GE(decode(s), 0);
            Planes b;
            ASSERT_TRUE(take_picture(ctx, &b));
            ASSERT_EQ(b.layer, 0);

            IntraMb up;
            up.base_intra = 1;
            ASSERT_GE(decode(intra_slice(sps, pps, sh, std::vector<IntraMb>(24, up), 4)), 0);
            Planes e;
            ASSERT_TRUE(take_picture(ctx, &e));
            ASSERT_EQ(e.layer, 1);
            ASSERT_EQ(e.width, 96);
            ASSERT_EQ(e.height, 64);

            // Reference: the upsampler run over an edge-extended copy of the base planes.
            const int row = depth;
            const int bytes = depth ? 2 : 1;
            auto upsample = [&](const std::vector<uint16_t>& plane, int w, int h, bool luma,
                                std::vector<uint16_t>& out, int ow) {
                const int m = 4, ew = w + 2 * m, eh = h + 2 * m;
                std::vector<uint8_t> ext(size_t(ew) * size_t(eh) * size_t(bytes));
                for (int y = 0; y < eh; ++y)
                    for (int x = 0; x < ew; ++x) {
                        const int sx = std::min(std::max(x - m, 0), w - 1), sy = std::min(std::max(y - m, 0), h - 1);
                        const uint16_t v = plane[size_t(sy) * size_t(w) + size_t(sx)];
                        std::memcpy(&ext[(size_t(y) * size_t(ew) + size_t(x)) * size_t(bytes)], &v, size_t(bytes));
                    }
                const int bs = luma ? 8 : 4;
                std::vector<uint8_t> dst(size_t(2 * bs) * size_t(2 * bs) * size_t(bytes));
                for (int by = 0; by < h; by += bs)
                    for (int bx = 0; bx < w; bx += bs) {
                        const uint8_t* src = &ext[(size_t(by + m) * size_t(ew) + size_t(bx + m)) * size_t(bytes)];
                        (luma ? svac_dsp.upsample_luma : svac_dsp.upsample_chroma)[row](
                            dst.data(), src, 2 * bs * bytes, ew * bytes, bs);
                        for (int y = 0; y < 2 * bs; ++y)
                            for (int x = 0; x < 2 * bs; ++x) {
                                uint16_t v = 0;
                                std::memcpy(&v, &dst[(size_t(y) * size_t(2 * bs) + size_t(x)) * size_t(bytes)], size_t(bytes));
                                out[size_t(2 * by + y) * size_t(ow) + size_t(2 * bx + x)] = v;
                            }
                    }
            };
            std::vector<uint16_t> ey(e.y.size()), eu(e.u.size()), ev(e.v.size());
            upsample(b.y, b.width, b.height, true, ey, e.width);
            upsample(b.u, b.cw, b.ch, false, eu, e.cw);
            upsample(b.v, b.cw, b.ch, false, ev, e.cw);
            EXPECT_EQ(e.y, ey);
            EXPECT_EQ(e.u, eu);
            EXPECT_EQ(e.v, ev);
        }
    }
}

// Enhancement-layer macroblocks mixing base-layer prediction (with residuals) and
// ordinary intra prediction decode alike in both entropy modes.
TEST_F(MacroblockIntra, EnhancementLayerCodingModesAgree)
{
    for (int cf : {1, 2}) {
        std::mt19937 rng(11 + cf);
        SpsValues sps;
        sps.mb_width = 2;
        sps.mb_height = 2;
        sps.svc = true;
        sps.chroma_format_idc = cf;
        std::vector<IntraMb> base, enh;
        for (int i = 0; i < 4; ++i)
            base.push_back(random_intra_mb(rng, cf, false));
        for (int i = 0; i < 16; ++i)
            enh.push_back(random_intra_mb(rng, cf, true));
        Planes pics[2];
        for (int aec = 0; aec < 2; ++aec) {
            SVAC_Close(ctx);
            ctx = SVAC_Open(nullptr);
            PpsValues pps;
            pps.arithmetic = aec;
            SliceHeaderValues sh;
            std::vector<uint8_t> s = headers(sps, pps);
            append(s, intra_slice(sps, pps, sh, base, 2));
            ASSERT_GE(decode(s), 0);
            Planes b;
            ASSERT_TRUE(take_picture(ctx, &b));
            ASSERT_GE(decode(intra_slice(sps, pps, sh, enh, 4)), 0);
            ASSERT_TRUE(take_picture(ctx, &pics[aec]));
            ASSERT_EQ(pics[aec].layer, 1);
        }
        EXPECT_EQ(pics[0].y, pics[1].y);
        EXPECT_EQ(pics[0].u, pics[1].u);
        EXPECT_EQ(pics[0].v, pics[1].v);
    }
}

// An enhancement picture whose distance matches no base picture reports it and decodes
// its residuals over whatever the macroblock holds.
TEST_F(MacroblockIntra, MissingBasePicture)
{
    PrintCapture cap;
    SpsValues sps;
    sps.mb_width = 1;
    sps.mb_height = 1;
    sps.svc = true;
    PpsValues pps;
    SliceHeaderValues sh;
    std::vector<uint8_t> s = headers(sps, pps);
    append(s, intra_slice(sps, pps, sh, {IntraMb{}}, 2));
    ASSERT_GE(decode(s), 0);
    Planes b;
    ASSERT_TRUE(take_picture(ctx, &b));
    sh.picture_distance = 7;
    IntraMb up;
    up.base_intra = 1;
    EXPECT_GE(decode(intra_slice(sps, pps, sh, std::vector<IntraMb>(4, up), 4)), 0);
    EXPECT_NE(cap.str().find("can not find base layer picture"), std::string::npos);
    Planes e;
    EXPECT_TRUE(take_picture(ctx, &e));
}

namespace {

std::vector<int> g_pred_calls;
SVAC_Dsp g_saved_dsp;

template <int Kind, int Mode>
void record_pred(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    g_pred_calls.push_back(Kind * 100 + Mode);
    const svac_intra_pred_fn real = Kind == 4   ? g_saved_dsp.intra_pred4x4[0][Mode]
                                    : Kind == 8 ? g_saved_dsp.intra_pred8x8[0][Mode]
                                                : g_saved_dsp.intra_pred_chroma[0][Mode];
    real(dst, top, left, stride);
}

template <int... M>
void install(std::integer_sequence<int, M...>)
{
    ((svac_dsp.intra_pred4x4[0][M] = record_pred<4, M>), ...);
    ((svac_dsp.intra_pred8x8[0][M] = record_pred<8, M>), ...);
}
template <int... M>
void install_chroma(std::integer_sequence<int, M...>)
{
    ((svac_dsp.intra_pred_chroma[0][M] = record_pred<0, M>), ...);
}

} // namespace

// The first macroblock of a picture has no neighbours: every predicted mode is DC; the
// top-left block predicts without neighbours, the other top-row blocks from the left
// only, the left-column blocks from above only; chroma DC predicts without neighbours.
// A vertical mode on a top-row block is reported and predicts vertically all the same.
TEST_F(MacroblockIntra, FirstMacroblockModeRemap)
{
    g_saved_dsp = svac_dsp;
    install(std::make_integer_sequence<int, 8>{});
    install_chroma(std::make_integer_sequence<int, 7>{});
    struct Restore { ~Restore() { svac_dsp = g_saved_dsp; } } restore;
    PrintCapture cap;
    SpsValues sps;
    sps.mb_width = 1;
    sps.mb_height = 1;
    PpsValues pps;
    struct Case { int type; bool vertical_block1; std::vector<int> want; bool message; };
    const Case cases[] = {
        // 8x8: blocks 0..3 DC128, DC-left, DC-top, DC; chroma DC128.
        {1, false, {807, 805, 806, 802, 6}, false},
        // Block 1 coded vertical (remaining mode 0 below the predicted DC): illegal, mode
        // 0 all the same; block 3 predicts min(2, 0) = 0 from the coded modes.
        {1, true, {807, 800, 806, 800, 6}, true},
        // 4x4: top-row blocks 0, 1, 4, 5 and left-column blocks 0, 2, 8, 10.
        {0, false, {407, 405, 406, 402, 405, 405, 402, 402, 406, 402, 406, 402, 402, 402, 402, 402, 6}, false},
    };
    for (const Case& c : cases) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        cap.clear();
        g_pred_calls.clear();
        IntraMb mb;
        mb.type = c.type;
        if (c.vertical_block1) {
            mb.pred_flag[1] = 0;
            mb.rem_mode[1] = 0;
        }
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, SliceHeaderValues{}, {mb}));
        ASSERT_GE(decode(s), 0);
        // Chroma calls are recorded per plane: keep one.
        std::vector<int> got;
        for (int v : g_pred_calls)
            if (v >= 100 || got.empty() || got.back() >= 100)
                got.push_back(v);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(cap.str().find("Illegal intra prediction mode") != std::string::npos, c.message) << cap.str();
    }
}

// Field pictures place coefficients along the field scan (and code them with the field
// contexts): both entropy modes agree, and the picture differs from the frame picture
// of the same syntax.
TEST_F(MacroblockIntra, FieldPictures)
{
    std::mt19937 rng(77);
    SpsValues sps;
    sps.mb_width = 3;
    sps.mb_height = 2;
    sps.progressive = false;
    std::vector<IntraMb> mbs;
    for (int i = 0; i < 6; ++i)
        mbs.push_back(random_intra_mb(rng, 1, false));
    Planes pics[3];
    for (int k = 0; k < 3; ++k) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        PpsValues pps;
        pps.arithmetic = k == 1;
        SliceHeaderValues sh;
        sh.field_pic = k < 2;
        sh.bottom_field = true;
        pics[k] = decode_picture(sps, pps, sh, mbs);
    }
    EXPECT_EQ(pics[0].y, pics[1].y);
    EXPECT_EQ(pics[0].u, pics[1].u);
    EXPECT_NE(pics[0].y, pics[2].y);
}

// Later macroblocks predict from their neighbours' samples as they were before the
// loop filter changed them: the left-edge filter of macroblock 1 moves the last columns
// of macroblock 0, yet macroblock 2 below, predicted vertically, repeats macroblock 0's
// unfiltered bottom row. (Macroblock 3 starts a new slice, so nothing filters
// macroblock 2's right columns afterwards.)
TEST_F(MacroblockIntra, PredictionReadsUnfilteredBorders)
{
    SpsValues sps;
    sps.mb_width = 2;
    sps.mb_height = 2;
    IntraMb blocky[2];
    const int levels[2][4] = {{4, -4, 6, -6}, {-5, 3, 2, 6}}; // steps below alpha
    for (int m = 0; m < 2; ++m) {
        blocky[m].cbp = 15;
        for (int i = 0; i < 4; ++i)
            blocky[m].luma[i] = {{1, levels[m][i]}};
    }
    IntraMb vertical; // blocks 0 and 2 code vertical below a predicted DC, 1 and 3 inherit it
    vertical.pred_flag[0] = vertical.pred_flag[2] = 0;
    vertical.rem_mode[0] = vertical.rem_mode[2] = 0;
    Planes pics[2];
    for (int filter = 0; filter < 2; ++filter) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        PpsValues pps;
        pps.loop_filter_disable = filter == 0;
        pps.pic_qp = 36;
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, SliceHeaderValues{}, {blocky[0], blocky[1], vertical}));
        ASSERT_GE(decode(s), 0);
        SliceHeaderValues second;
        second.first_mb = 3;
        ASSERT_GE(decode(intra_slice(sps, pps, second, {IntraMb{}})), 0);
        ASSERT_TRUE(take_picture(ctx, &pics[filter]));
    }
    const Planes& raw = pics[0];
    const Planes& filtered = pics[1];
    int moved = 0;
    for (int x = 13; x < 16; ++x)
        moved += raw.Y(x, 15) != filtered.Y(x, 15);
    EXPECT_GT(moved, 0) << "the filter left macroblock 0's corner alone";
    for (int y = 16; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(raw.Y(x, y), raw.Y(x, 15)) << x << "," << y;
    for (int y = 27; y < 32; ++y)
        for (int x = 13; x < 16; ++x)
            ASSERT_EQ(filtered.Y(x, y), raw.Y(x, 15)) << x << "," << y;
}
}  // namespace MacroblockIntraTest_cpp
