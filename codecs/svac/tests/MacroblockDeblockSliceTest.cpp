// The deblocking record's slice part (depths, offsets and their threshold tables,
// strides, chroma format, the disable flag) is set at the start of every slice: pictures
// decoded one after another in one context, each with other offsets, depth, chroma
// format or filter switch, equal the same pictures decoded each in a fresh context.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockSliceTest_cpp {
using namespace svac_test;
namespace {

class MacroblockDeblockSlice : public DecoderTest {
protected:
    struct Setting {
        int depth, chroma_format, alpha_offset, beta_offset;
        bool disable;
    };

    // One I picture of the macroblocks with this setting, decoded in ctx.
    Planes decode_in(SVAC_Context* c, const Setting& s, const std::vector<IntraMb>& mbs)
    {
        SpsValues sps;
        sps.mb_width = 4;
        sps.mb_height = 3;
        sps.chroma_format_idc = s.chroma_format;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = s.depth;
        PpsValues pps;
        pps.pic_qp = 32;
        pps.loop_filter_disable = s.disable;
        SliceHeaderValues sh;
        sh.lf_param = true;
        sh.alpha_offset = s.alpha_offset;
        sh.beta_offset = s.beta_offset;
        std::vector<uint8_t> data = headers(sps, pps);
        append(data, intra_slice(sps, pps, sh, mbs));
        SVAC_InputData in{data.data(), int32_t(data.size()), 3, 0};
        EXPECT_GE(SVAC_Decode(c, &in, &ext), 0);
        Planes p;
        EXPECT_TRUE(take_picture(c, &p));
        return p;
    }
};

TEST_F(MacroblockDeblockSlice, EachPictureTakesItsOwnSettings)
{
    const Setting settings[] = {
        {0, 1, 0, 0, false}, {0, 1, 3, -2, false}, {0, 1, -3, 3, false}, {0, 1, 3, -2, true},
        {0, 1, 2, 2, false}, {2, 1, 2, 2, false},  {2, 1, -1, 3, false}, {0, 2, -1, 3, false},
        {0, 2, 3, 3, false}, {0, 1, 0, 0, false},
    };
    std::mt19937 rng(2236);
    for (size_t i = 0; i < std::size(settings); ++i) {
        const Setting& s = settings[i];
        SCOPED_TRACE(testing::Message() << "picture " << i);
        std::vector<IntraMb> mbs;
        for (int m = 0; m < 12; ++m) {
            mbs.push_back(random_intra_mb(rng, s.chroma_format));
            if (m < 4 || m % 4 == 0) {
                // Edge macroblocks: predicted modes and chroma DC, legal without neighbours.
                for (int& f : mbs.back().pred_flag)
                    f = 1;
                mbs.back().chroma_mode[0] = mbs.back().chroma_mode[1] = 0;
            }
        }
        const Planes shared = decode_in(ctx, s, mbs);
        SVAC_Context* fresh = SVAC_Open(nullptr);
        ASSERT_NE(fresh, nullptr);
        const Planes alone = decode_in(fresh, s, mbs);
        SVAC_Close(fresh);
        ASSERT_EQ(shared.bit_depth, 8 + s.depth);
        EXPECT_EQ(shared.y, alone.y);
        EXPECT_EQ(shared.u, alone.u);
        EXPECT_EQ(shared.v, alone.v);
    }
}

} // namespace
}  // namespace MacroblockDeblockSliceTest_cpp
