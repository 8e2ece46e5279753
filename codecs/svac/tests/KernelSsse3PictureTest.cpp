// Whole pictures decoded with the portable table (word 0) and with the SSSE3 table (word
// 0x80) are identical: random intra macroblocks with residuals and deblocking, both
// entropy modes, every chroma format, low and high quantisers, 8 and 10 bits.
#include <gtest/gtest.h>

#include <random>

#include "MacroblockTestUtil.h"

using namespace svac_test;

namespace {

IntraMb random_intra_mb(std::mt19937& rng, int cf)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    IntraMb m;
    m.type = rnd(2);
    for (int i = 0; i < 16; ++i) {
        m.pred_flag[i] = rnd(3) == 0;
        m.rem_mode[i] = rnd(4);
    }
    m.chroma_mode[0] = rnd(4);
    m.chroma_mode[1] = rnd(4);
    const int chroma_bits = cf == 1 ? 2 : (cf == 2 ? 4 : 0);
    m.cbp = rnd(16) | (rnd(1 << chroma_bits) << 4);
    if (cf == 1 && (m.cbp >> 4) == 3 && rnd(2))
        m.cbp &= 15;
    for (int i = 0; i < 4; ++i)
        m.cbp4x4[i] = 1 + rnd(15);
    m.qp_delta = rnd(7) - 3;
    auto coefs = [&](int n) {
        std::vector<Coef> v;
        int pos = 0;
        const int count = 1 + rnd(n == 8 ? 12 : 6);
        for (int k = 0; k < count && pos < n * n; ++k) {
            const int run1 = 1 + (rnd(3) == 0 ? rnd(n * n - pos) : rnd(3));
            if (pos + run1 > n * n)
                break;
            pos += run1;
            const int mag = rnd(4) == 0 ? 1 + rnd(200) : 1 + rnd(3);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        if (v.empty())
            v.push_back({1, 1});
        return v;
    };
    for (int i = 0; i < 16; ++i)
        m.luma[i] = coefs(m.type == 0 ? 4 : 8);
    for (int i = 0; i < 4; ++i)
        m.chroma[i] = coefs(8);
    return m;
}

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
