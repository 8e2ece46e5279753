#include <gtest/gtest.h>

#include <random>

#include "MacroblockTestUtil.h"

using namespace svac_test;

namespace {

class MacroblockIntra : public DecoderTest {
protected:
    // Decodes one I picture and returns it.
    Planes decode_picture(const SpsValues& sps, const PpsValues& pps, const SliceHeaderValues& sh,
                          const std::vector<IntraMb>& mbs)
    {
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, sh, mbs));
        EXPECT_GE(decode(s), 0);
        Planes p;
        EXPECT_TRUE(take_picture(ctx, &p));
        return p;
    }
};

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
