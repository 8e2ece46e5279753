// Whole pictures decoded with the portable table (word 0) and with the SSSE3 table (word
// 0x80) are identical: random intra macroblocks with residuals and deblocking, both
// entropy modes, every chroma format, low and high quantisers, 8 and 10 bits.
#include <gtest/gtest.h>

#include <random>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3PictureTest_cpp {
using namespace svac_test;
namespace {

class KernelSsse3Picture : public DecoderTest {
protected:
    void TearDown() override
    {
        DecoderTest::TearDown();
        SVAC_Init(int32_t(SVAC_GetCpuFlags())); // the word every other test runs with
    }

    Planes decode_with(uint32_t word, const std::vector<uint8_t>& stream)
    {
        SVAC_Init(int32_t(word));
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        EXPECT_GE(decode(stream), 0);
        Planes p;
        EXPECT_TRUE(take_picture(ctx, &p));
        return p;
    }
};

TEST_F(KernelSsse3Picture, PortableAndSsse3TablesDecodeTheSamePictures)
{
    std::mt19937 rng(2351);
    for (int cf : {0, 1, 2})
        for (int depth : {0, 2})
            for (int aec : {0, 1})
                for (int qp : {8, 30, 50}) {
                    SCOPED_TRACE(testing::Message() << "cf " << cf << " depth " << depth << " aec " << aec << " qp " << qp);
                    SpsValues sps;
                    sps.mb_width = 6;
                    sps.mb_height = 4;
                    sps.chroma_format_idc = cf;
                    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = depth;
                    PpsValues pps;
                    pps.arithmetic = aec;
                    pps.pic_qp = qp + 7 * depth;
                    SliceHeaderValues sh;
                    sh.lf_param = true;
                    sh.alpha_offset = static_cast<int>(rng() % 7) - 3;
                    sh.beta_offset = static_cast<int>(rng() % 7) - 3;
                    std::vector<IntraMb> mbs;
                    for (int i = 0; i < sps.mb_width * sps.mb_height; ++i) {
                        mbs.push_back(random_intra_mb(rng, cf));
                        if (i < sps.mb_width || i % sps.mb_width == 0) {
                            // Edge macroblocks: predicted modes and chroma DC, legal without neighbours.
                            for (int& f : mbs.back().pred_flag)
                                f = 1;
                            mbs.back().chroma_mode[0] = mbs.back().chroma_mode[1] = 0;
                        }
                    }
                    PrintCapture capture;
                    std::vector<uint8_t> s = headers(sps, pps);
                    append(s, intra_slice(sps, pps, sh, mbs));
                    const Planes a = decode_with(0, s);
                    const Planes b = decode_with(SVAC_CPU_SSSE3_BIT, s);
                    ASSERT_EQ(a.y.size(), size_t(16 * 16 * 24));
                    EXPECT_EQ(a.y, b.y);
                    EXPECT_EQ(a.u, b.u);
                    EXPECT_EQ(a.v, b.v);
                    EXPECT_EQ(capture.str(), "");
                }
}

} // namespace
}  // namespace KernelSsse3PictureTest_cpp
