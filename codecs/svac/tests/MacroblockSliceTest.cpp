#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <cstring>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockSliceTest_cpp {
using namespace svac_test;
namespace {

class MacroblockSlice : public DecoderTest {};

SpsValues small_sps(int w = 4, int h = 3)
{
    SpsValues s;
    s.mb_width = w;
    s.mb_height = h;
    return s;
}

// A slice whose first macroblock lies at or past the end of the picture is refused and
// writes nothing; it used to write past the planes.
TEST_F(MacroblockSlice, FirstMacroblockPastThePictureIsRefused)
{
    SpsValues sps = small_sps(2, 2);
    sps.roi = true; // no rule that a picture starts at macroblock 0
    PpsValues pps;
    for (int first : {4, 5, 1000}) {
        SliceHeaderValues sh;
        sh.first_mb = first;
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, sh, std::vector<IntraMb>(2)));
        EXPECT_EQ(decode(s), -2) << first;
        Planes p;
        EXPECT_FALSE(take_picture(ctx, &p));
    }
}

// Arithmetic-coded slice data of zero bytes (or cut short) ends with "out of data"
// instead of decoding on without bound.
TEST_F(MacroblockSlice, ZeroFilledArithmeticSliceEnds)
{
    SpsValues sps = small_sps(8, 8);
    PpsValues pps;
    pps.arithmetic = true;
    for (size_t zeros : {size_t(1), size_t(2), size_t(64), size_t(4096)}) {
        BitWriter bw;
        write_slice_header(bw, SliceHeaderValues{}, sps, pps, 2);
        bw.align_zero();
        for (size_t i = 0; i < zeros; ++i)
            bw.u(8, 0);
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, nal_unit(2, bw.rbsp()));
        const int r = decode(s);
        EXPECT_TRUE(r == -11 || r == -2) << zeros << " gave " << r;
    }
    // Truncated real slice data behaves the same way.
    std::vector<IntraMb> mbs(64);
    for (IntraMb& m : mbs) {
        m.cbp = 15;
        for (auto& b : m.luma)
            b = {{1, 5}, {3, -2}};
    }
    BitWriter bw;
    write_slice_header(bw, SliceHeaderValues{}, sps, pps, 2);
    SliceDataWriter sw(8, 1, true);
    for (size_t i = 0; i < mbs.size(); ++i)
        sw.intra(bw, mbs[i], i + 1 == mbs.size());
    std::vector<uint8_t> payload = sw.payload(bw);
    payload.resize(payload.size() / 2);
    payload.push_back(0x80);
    std::vector<uint8_t> s = headers(sps, pps);
    append(s, nal_unit(2, payload));
    EXPECT_EQ(decode(s), -11);
}

// A picture of two slices: the first leaves it unfinished, the second completes it, and
// the second slice's first macroblock does not predict from the first slice.
TEST_F(MacroblockSlice, TwoSlicesMakeOnePicture)
{
    for (bool aec : {false, true}) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        SpsValues sps = small_sps(4, 2);
        PpsValues pps;
        pps.arithmetic = aec;
        pps.loop_filter_disable = true;
        IntraMb bright;
        bright.cbp = 15;
        for (int i = 0; i < 4; ++i)
            bright.luma[i] = {{1, 40}};
        SliceHeaderValues sh;
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, sh, std::vector<IntraMb>(5, bright)));
        EXPECT_GE(decode(s), 0);
        Planes p;
        EXPECT_FALSE(take_picture(ctx, &p));
        sh.first_mb = 5;
        EXPECT_GE(decode(intra_slice(sps, pps, sh, std::vector<IntraMb>(3))), 0);
        ASSERT_TRUE(take_picture(ctx, &p));
        // Macroblock 5 (x 1, y 1) has no available neighbour: DC 128. Macroblock 4 of the
        // first slice is bright.
        EXPECT_EQ(p.Y(16 + 3, 16 + 3), 128);
        EXPECT_GT(p.Y(3, 16 + 3), 128);
    }
}

// Regions of interest: a slice visits the macroblocks of its region in raster order,
// with the region's quantiser, then a slice of the background visits the rest.
TEST_F(MacroblockSlice, RegionOfInterestSlices)
{
    SpsValues sps = small_sps(4, 3);
    sps.roi = true;
    PpsValues pps;
    pps.regions = {{5, 6}};
    pps.roi_qp = 35;
    pps.pic_qp = 20;
    pps.loop_filter_disable = true;
    SliceHeaderValues sh;
    sh.first_mb = 5;
    IntraMb coded;
    coded.cbp = 8;
    coded.luma[3] = {{1, 6}};
    std::vector<uint8_t> s = headers(sps, pps);
    append(s, intra_slice(sps, pps, sh, {IntraMb{}, coded}));
    EXPECT_GE(decode(s), 0);
    Planes p;
    EXPECT_FALSE(take_picture(ctx, &p));
    sh.first_mb = 0;
    EXPECT_GE(decode(intra_slice(sps, pps, sh, std::vector<IntraMb>(10))), 0);
    ASSERT_TRUE(take_picture(ctx, &p));
    // qp 35: factor 32 << 5, so (8 x 6 x 1024 + 1024) >> 11 = 24 (the picture's qp 20
    // would give 6).
    const int r = (8 * 6 * 32 * 32 + 1024) >> 11;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool block = x >= 40 && x < 48 && y >= 24 && y < 32; // macroblock 6, block 3
            ASSERT_EQ(p.Y(x, y), block ? 128 + r : 128) << x << "," << y;
        }
}

// Syntax values outside their tables refuse the macroblock with the message.
TEST_F(MacroblockSlice, IllegalSyntaxValues)
{
    PrintCapture cap;
    SpsValues sps = small_sps(1, 1);
    PpsValues pps;
    struct Case { int type_code; int chroma_mode; const char* message; };
    // Type code 65 carries pattern code 64; a chroma mode of 7; an invalid Exp-Golomb
    // code (32 zero bits) as the chroma mode.
    for (const Case& c : {Case{65, 0, "illegal intra cbp code64"}, Case{1, 7, "illegal intra_chroma_pred_mode(7)"},
                          Case{1, -1, "illegal intra_chroma_pred_mode(-3)"}}) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        cap.clear();
        BitWriter bw;
        write_slice_header(bw, SliceHeaderValues{}, sps, pps, 2);
        bw.ue(uint64_t(c.type_code));
        for (int i = 0; i < 4; ++i)
            bw.flag(true);
        if (c.chroma_mode >= 0)
            bw.ue(uint64_t(c.chroma_mode));
        else
            bw.u(32, 0);
        bw.u(32, 0xFFFFFFFF);
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, nal_unit(2, bw.rbsp()));
        EXPECT_EQ(decode(s), -2) << c.message;
        EXPECT_NE(cap.str().find(c.message), std::string::npos) << cap.str();
    }
}

} // namespace

namespace {

class MacroblockInterSlices : public DecoderTest {};

// Intra macroblocks of P and B slices (coded after a skip run of 0, their types counted
// after the inter types) decode to the picture the same macroblocks give in an I slice.
TEST_F(MacroblockInterSlices, IntraMacroblocksInPAndBSlices)
{
    std::mt19937 rng(9);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    for (bool aec : {false, true}) {
        SpsValues sps = small_sps(4, 3);
        PpsValues pps;
        pps.arithmetic = aec;
        std::vector<IntraMb> mbs(12);
        for (IntraMb& m : mbs) {
            m.type = rnd(2);
            for (int i = 0; i < 16; ++i) {
                m.pred_flag[i] = rnd(2);
                m.rem_mode[i] = rnd(4);
            }
            m.chroma_mode[0] = rnd(4);
            m.cbp = rnd(64);
            for (int i = 0; i < 4; ++i)
                m.cbp4x4[i] = 1 + rnd(15);
            for (auto& b : m.luma)
                b = {{1 + rnd(3), 1 + rnd(20)}, {1, -2}};
            for (auto& b : m.chroma)
                b = {{2, 7}};
        }
        // Every picture follows a flat I picture: the first macroblocks' fallback
        // predictors read the neighbour buffers the previous picture left.
        auto decode_after_flat = [&](int slice_type, Planes* out) {
            SVAC_Close(ctx);
            ctx = SVAC_Open(nullptr);
            std::vector<uint8_t> st = headers(sps, pps);
            append(st, intra_slice(sps, pps, SliceHeaderValues{}, std::vector<IntraMb>(12)));
            ASSERT_GE(decode(st), 0);
            Planes first;
            ASSERT_TRUE(take_picture(ctx, &first));
            SliceHeaderValues h;
            h.slice_type = slice_type;
            h.picture_distance = 1;
            ASSERT_GE(decode(intra_slice(sps, pps, h, mbs, 1)), 0);
            ASSERT_TRUE(take_picture(ctx, out));
        };
        Planes want;
        decode_after_flat(2, &want);
        for (int slice_type : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "aec " << aec << " slice type " << slice_type);
            Planes got;
            decode_after_flat(slice_type, &got);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.u, want.u);
            EXPECT_EQ(got.v, want.v);
        }
    }
}

// A P slice of one skip run over the whole picture decodes to its reference picture.
TEST_F(MacroblockInterSlices, SkipRunCopiesTheReference)
{
    SpsValues sps = small_sps(2, 1);
    PpsValues pps;
    std::vector<uint8_t> s = headers(sps, pps);
    append(s, intra_slice(sps, pps, SliceHeaderValues{}, std::vector<IntraMb>(2)));
    ASSERT_GE(decode(s), 0);
    Planes p;
    ASSERT_TRUE(take_picture(ctx, &p));
    BitWriter bw;
    SliceHeaderValues h;
    h.slice_type = 0;
    h.picture_distance = 1;
    write_slice_header(bw, h, sps, pps, 1);
    bw.ue(2); // a skip run of two macroblocks
    EXPECT_GE(decode(nal_unit(1, bw.rbsp())), 0);
    Planes q;
    ASSERT_TRUE(take_picture(ctx, &q));
    EXPECT_EQ(q.y, p.y);
    EXPECT_EQ(q.u, p.u);
    EXPECT_EQ(q.v, p.v);
}

} // namespace
}  // namespace MacroblockSliceTest_cpp
