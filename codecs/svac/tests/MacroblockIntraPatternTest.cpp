// The variable-length coded block pattern of intra macroblocks and the quantiser delta
// after it, on a context set up by hand: the delta wraps modulo 56 above the depth offset
// (small deltas directly, far ones reduced first), the 4x4 patterns follow the 8x8 one,
// and codes beyond the format's tables are refused.
#include <gtest/gtest.h>

#include <vector>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "bitstream.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraPatternTest_cpp {
using namespace svac_test;
namespace {

using IntraPattern = SyntaxTest;

// 8x8 macroblocks (value 2: pattern code 1, all four luma blocks coded) read the delta
// alone; the same cases as the inter pattern's, each side of the range's ends and of the
// deltas that reduce modulo 56.
TEST_F(IntraPattern, QuantiserDeltaWrapsAboveTheDepthOffset)
{
    struct Case {
        int depth, qp, delta, expect;
    };
    const Case cases[] = {
        {2, 62, 2, 64},   {2, 66, 3, 69},   {2, 69, 1, 14},     {2, 14, -1, 69},  {2, 30, 5, 35},
        {0, 50, 10, 4},   {0, 3, -5, 54},   {0, 20, 0, 20},     {2, 40, 56 * 3 + 1, 41},
        {0, 0, -1, 55},   {0, 55, 1, 0},    {0, 55, 0, 55},     {0, 30, 56, 30},  {0, 30, -56, 30},
        {0, 30, 57, 31},  {0, 30, -57, 29}, {0, 30, 55, 29},    {0, 30, -55, 31}, {2, 14, 55, 69},
        {2, 69, -55, 14}, {2, 69, 0, 69},   {2, 14, -56 * 5 - 1, 69}, {0, 10, 1 << 20, 10 + (1 << 20) % 56},
        {0, 10, -(1 << 20), 10 - (1 << 20) % 56 + 56},
    };
    for (const Case& c : cases) {
        depth(c.depth);
        ctx->qp = c.qp;
        BitWriter bw;
        bw.se(c.delta);
        bits(bw);
        ASSERT_EQ(svac_read_intra_cbp(ctx, 2), 0);
        EXPECT_EQ(ctx->mb.cbp, 15);
        EXPECT_EQ(ctx->qp, c.expect) << c.depth << " " << c.qp << " " << c.delta;
        EXPECT_EQ(ctx->bs.position, int32_t(bw.bit_count()));
    }
}

// 4x4 macroblocks (value 0): the pattern code, one 4x4 code for each coded 8x8 block in
// order, then the delta; a zero pattern reads no delta; codes beyond the tables are
// refused (4:2:0 patterns up to 63, 4:2:2 second codes and 4x4 codes up to 15).
TEST_F(IntraPattern, FourByFourPatternsAndRefusedCodes)
{
    struct Case {
        int cf;
        std::vector<int> codes; // ue codes in order, then se(4) when a delta is read
        int result, cbp;
        uint8_t cbp4x4[4];
    };
    // svac_cbp64[c][0]: 0 -> 63, 4 -> 0, 16 -> 1, 19 -> 3; svac_cbp16[c][0]: 0 -> 15,
    // 1 -> 0, 2 -> 7, 5 -> 14.
    const Case cases[] = {
        {1, {4}, 0, 0, {0, 0, 0, 0}},
        {1, {16, 5}, 0, 1, {14, 0, 0, 0}},
        {1, {19, 2, 0}, 0, 3, {7, 15, 0, 0}},
        {1, {0, 0, 1, 2, 5}, 0, 63, {15, 0, 7, 14}},
        {1, {64}, SVAC_MB_REFUSED, 0, {0, 0, 0, 0}},
        {1, {16, 16}, SVAC_MB_REFUSED, 1, {0, 0, 0, 0}},
        {2, {1, 0}, 0, 15 * 16, {0, 0, 0, 0}},
        {2, {0, 16}, SVAC_MB_REFUSED, 15, {0, 0, 0, 0}},
        {0, {16}, SVAC_MB_REFUSED, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PrintCapture cap;
        sps_->chroma_format_idc = c.cf;
        ctx->qp = 30;
        ctx->mb.cbp = 0;
        for (uint8_t& p : ctx->mb.cbp4x4)
            p = 0;
        BitWriter bw;
        for (int code : c.codes)
            bw.ue(uint64_t(code));
        bw.se(4);
        bits(bw);
        SCOPED_TRACE(::testing::Message() << "cf " << c.cf << " first code " << c.codes[0]);
        EXPECT_EQ(svac_read_intra_cbp(ctx, 0), c.result);
        if (c.result != 0) {
            EXPECT_NE(cap.str().find("illegal intra cbp"), std::string::npos);
            continue;
        }
        EXPECT_EQ(ctx->mb.cbp, c.cbp);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ctx->mb.cbp4x4[i], c.cbp4x4[i]) << i;
        EXPECT_EQ(ctx->qp, c.cbp ? 34 : 30);
    }
}

} // namespace
}  // namespace MacroblockIntraPatternTest_cpp
