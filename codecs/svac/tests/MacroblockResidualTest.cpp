#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockResidualTest_cpp {
using namespace svac_test;
namespace {

std::vector<std::pair<int, int>> g_pairs;
int g_qp = -1;

void record_dequant(const int16_t* pairs, int32_t*, int32_t qp, int32_t count, int32_t)
{
    g_pairs.clear();
    for (int i = 0; i < count; ++i)
        g_pairs.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
    g_qp = qp;
}
void no_idct(uint8_t*, int32_t*, int32_t) {}

// A bare context whose bit reader holds the given bits, with recording dequantisers.
class Residual : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = svac_dsp;
        svac_dsp.dequant8x8 = svac_dsp.dequant4x4 = record_dequant;
        for (int r = 0; r < SVAC_DSP_ROWS; ++r)
            svac_dsp.idct8x8_add[r] = svac_dsp.idct4x4_add[r] = no_idct;
        ctx.reset(new SVAC_Context());
        ctx->bit_depth = 8;
        ctx->field_parity = -1;
        ctx->sps_cur = &ctx->sps[0];
        ctx->sps_cur->chroma_format_idc = 1;
        g_pairs.clear();
    }
    void TearDown() override { svac_dsp = saved_; }
    void load(const BitWriter& w)
    {
        buf_ = w.rbsp();
        const int bits = int(w.bit_count());
        buf_.resize(buf_.size() + SVAC_BS_PADDING, 0);
        svac_bs_init(&ctx->bs, buf_.data(), bits);
    }
    static void code(BitWriter& w, int k, int v)
    {
        w.ue(uint64_t(v >> k));
        if (k)
            w.u(k, uint64_t(v & ((1 << k) - 1)));
    }

    std::unique_ptr<SVAC_Context> ctx;
    std::vector<uint8_t> buf_;
    SVAC_Dsp saved_;
    uint8_t dst_[16 * 16] = {};
};

// Intra table 0: end of block at once gives no pair.
// Two codes 22 (level +2, run 1) : the first moves to intra table 2, where code 22 is
// (run 2, -3) (pairs after the end-of-block code 8 start at code 9), which moves on to
// intra table 3 (threshold 4), whose end of block is 8.
TEST_F(Residual, VlcTableSwitching)
{
    BitWriter w;
    code(w, 2, 58);
    load(w);
    ASSERT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), 0);
    EXPECT_TRUE(g_pairs.empty());
    EXPECT_EQ(g_qp, 20);

    BitWriter w2;
    code(w2, 2, 22);
    code(w2, 2, 22);
    code(w2, 2, 8);
    load(w2);
    ASSERT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), 0);
    const std::vector<std::pair<int, int>> want = {{1, 2}, {2, -3}};
    EXPECT_EQ(g_pairs, want);
}

// Escape codes come in pairs, negative first: in intra table 1 code 59 is run 1 with a
// negative level; the magnitude is the escape value + 7 and a magnitude of 8 moves to
// intra table 5, whose end of block is code 0.
TEST_F(Residual, VlcEscapeCodes)
{
    BitWriter w;
    code(w, 2, 0);  // (1, +1) in table 0: on to table 1
    code(w, 2, 59); // escape, run 1, negative
    code(w, 1, 1);  // escape value 1 (order 1)
    code(w, 2, 60); // escape in table 5, run 1, positive: reference level 22
    code(w, 1, 0);
    code(w, 2, 0);  // end of block of table 5
    load(w);
    ASSERT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), 0);
    const std::vector<std::pair<int, int>> want = {{1, 1}, {1, -8}, {1, 22}};
    EXPECT_EQ(g_pairs, want);

    // 4x4 blocks: escape value 2 x ue + one bit; run plus one above 16 is refused.
    BitWriter w3;
    code(w3, 2, 60);     // table 0, run 1, positive, reference level 4
    w3.ue(3);
    w3.u(1, 1);          // escape value 7: magnitude 11, on to intra table 6
    code(w3, 2, 0);      // end of block of table 6
    load(w3);
    ASSERT_EQ(svac_decode_block4x4_vlc(ctx.get(), 20, dst_, 16), 0);
    const std::vector<std::pair<int, int>> want4 = {{1, 11}};
    EXPECT_EQ(g_pairs, want4);

    PrintCapture cap;
    BitWriter w4;
    code(w4, 2, 59 + 2 * 16); // run plus one 17
    w4.ue(0);
    w4.u(1, 0);
    load(w4);
    EXPECT_EQ(svac_decode_block4x4_vlc(ctx.get(), 20, dst_, 16), -8);
    EXPECT_NE(cap.str().find("run 17 is too large"), std::string::npos);
}

// The table after an escaped magnitude is the first later one whose threshold (intra:
// 0 1 2 4 7 10, then no limit) holds it, for magnitudes near every threshold and far
// beyond the last. Code 21 tells the tables apart: (1, 9) in intra table 4, (2, 1) in
// table 5 and (1, 11) in table 6; all three then end with code 0.
TEST_F(Residual, VlcEscapeMagnitudePicksTheTable)
{
    struct Case { int64_t mag; std::pair<int, int> next; };
    const Case cases[] = {
        {5, {1, 9}}, {7, {1, 9}}, {8, {2, 1}}, {10, {2, 1}}, {11, {1, 11}}, {12, {1, 11}},
        {30004, {1, 11}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        code(w, 2, 60); // escape in intra table 0, run 1, positive: reference level 4
        code(w, 1, int(c.mag - 4));
        code(w, 2, 21);
        code(w, 2, 0);
        load(w);
        ASSERT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), 0) << c.mag;
        const std::vector<std::pair<int, int>> want = {{1, int(c.mag)}, c.next};
        EXPECT_EQ(g_pairs, want) << c.mag;
    }
}

// Codes with 16 or more leading zeros are invalid and refuse the block, as code numbers
// and as escape values.
TEST_F(Residual, VlcInvalidCodes)
{
    BitWriter w;
    w.u(20, 0);
    w.u(12, 0xFFF);
    load(w);
    EXPECT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), -8);
    BitWriter w2;
    code(w2, 2, 59);
    w2.u(20, 0);
    w2.u(12, 0xFFF);
    load(w2);
    EXPECT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), -8);
}

// Running out of bits inside a block is "out of data".
TEST_F(Residual, VlcBlockOutOfData)
{
    BitWriter w;
    code(w, 2, 0);
    code(w, 2, 0);
    load(w);
    EXPECT_EQ(svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, 20, dst_, 16), -11);
}

// Quantisers wrap modulo 56 above the depth offset.
TEST_F(Residual, QuantiserWrap)
{
    struct Case { int depth, qp, want; };
    for (const Case& c : {Case{0, 58, 2}, Case{0, -1, 55}, Case{0, 55, 55}, Case{0, 0, 0}, Case{0, 56, 0},
                       Case{0, -57, 55}, Case{0, 183, 15}, Case{2, 14 + 56, 14}, Case{2, 13, 69}, Case{2, 14, 14},
                       Case{2, 69, 69}, Case{2, 0, 56}, Case{1, 6, 62}, Case{1, 7, 7}}) {
        ctx->bit_depth = 8 + c.depth;
        EXPECT_EQ(svac_wrap_qp(ctx.get(), c.qp), c.want) << c.depth << " " << c.qp;
    }
}

} // namespace
}  // namespace MacroblockResidualTest_cpp
