// Intra modes that need a missing neighbour fall back to mode 0, which predicts from the
// saved neighbour samples as they stand. At the picture's first row and column those
// samples belong to no macroblock of the picture: they must be the same whatever the
// context decoded before, so that a damaged picture decodes to the same samples every
// time.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraFallbackTest_cpp {
using namespace svac_test;
namespace {

struct Case {
    bool arithmetic;
    int depth;
    int chroma_format;
};

class MacroblockIntraFallback : public DecoderTest, public testing::WithParamInterface<Case> {
protected:
    Planes decode_in(SVAC_Context* c, const std::vector<IntraMb>& mbs)
    {
        const Case k = GetParam();
        SpsValues sps;
        sps.mb_width = 4;
        sps.mb_height = 3;
        sps.chroma_format_idc = k.chroma_format;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = k.depth;
        PpsValues pps;
        pps.pic_qp = 30;
        pps.arithmetic = k.arithmetic;
        pps.loop_filter_disable = true;
        SliceHeaderValues sh;
        std::vector<uint8_t> data = headers(sps, pps);
        append(data, intra_slice(sps, pps, sh, mbs));
        SVAC_InputData in{data.data(), int32_t(data.size()), 3, 0};
        PrintCapture quiet;
        EXPECT_GE(SVAC_Decode(c, &in, &ext), 0);
        Planes p;
        EXPECT_TRUE(take_picture(c, &p));
        return p;
    }
};

// Legal macroblocks (predicted modes, chroma DC) with a large DC coefficient in every
// block: bright, varied samples in the saved neighbour buffers.
std::vector<IntraMb> bright_picture(std::mt19937& rng, int cf)
{
    std::vector<IntraMb> mbs(12);
    for (IntraMb& m : mbs) {
        m.type = 1;
        m.cbp = 15 | (cf == 1 ? 2 << 4 : 0);
        for (auto& b : m.luma)
            b = {{1, 20 + int(rng() % 40)}};
        for (auto& b : m.chroma)
            b = {{1, 20 + int(rng() % 40)}};
    }
    return mbs;
}

// Every mode coded, none predicted: the first row's and column's blocks get modes that
// need the missing side.
std::vector<IntraMb> illegal_edge_picture(std::mt19937& rng, bool arithmetic)
{
    std::vector<IntraMb> mbs(12);
    for (IntraMb& m : mbs) {
        m.type = int(rng() % 2);
        for (int i = 0; i < 16; ++i) {
            m.pred_flag[i] = 0;
            m.rem_mode[i] = int(rng() % 4);
        }
        const int modes = arithmetic ? 4 : 7;
        m.chroma_mode[0] = int(rng() % unsigned(modes));
        m.chroma_mode[1] = int(rng() % unsigned(modes));
    }
    return mbs;
}

TEST_P(MacroblockIntraFallback, PictureDoesNotDependOnWhatWasDecodedBefore)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::vector<IntraMb> damaged = illegal_edge_picture(rng, GetParam().arithmetic);
        SVAC_Context* fresh = SVAC_Open(nullptr);
        ASSERT_NE(fresh, nullptr);
        const Planes alone = decode_in(fresh, damaged);
        SVAC_Close(fresh);

        decode_in(ctx, bright_picture(rng, GetParam().chroma_format));
        const Planes after = decode_in(ctx, damaged);
        EXPECT_EQ(after.y, alone.y);
        EXPECT_EQ(after.u, alone.u);
        EXPECT_EQ(after.v, alone.v);
    }
}

// Not arithmetic 4:2:2: there the second chroma mode's context reads the first mode of the
// macroblock above even in the first row, which the test writer models as a fresh context.
INSTANTIATE_TEST_SUITE_P(Modes, MacroblockIntraFallback,
                         testing::Values(Case{false, 0, 1}, Case{true, 0, 1}, Case{false, 2, 1}, Case{true, 2, 1},
                                         Case{false, 0, 2}));

} // namespace
}  // namespace MacroblockIntraFallbackTest_cpp
