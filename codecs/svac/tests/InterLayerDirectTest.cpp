// Temporal direct in two layers: a B picture scales the co-located motion by the
// distances of its own layer's P picture. The layers' pictures are decoded interleaved
// (base P, enhancement P, base B, ...); the enhancement P picture decoded in between
// has distances of its own and must not change the base layer's B picture.
#include <gtest/gtest.h>

#include <vector>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace InterLayerDirectTest_cpp {
using namespace svac_test;
namespace {

class InterLayerDirect : public InterPicture {};

// Base layer: I0, P3 (every macroblock P_16X16 with vector v), B1 (every macroblock
// skipped: temporal direct from P3), P6 (skipped, puts the others out). The enhancement
// layer: its I0 and, per variant, a skipped P picture at distance 3 (the base's), at
// distance 2, or none.
TEST_F(InterLayerDirect, BasePicturesDoNotDependOnTheEnhancementDistances)
{
    const Mv v{8, 4};
    for (const Config& c : kConfigs) {
        if (c.cf != 1)
            continue;
        SpsValues sps = make_sps(c, 4, 3);
        sps.svc = true;
        PpsValues pps = make_pps(c);
        pps.loop_filter_disable = true; // the model leaves out the edges' filtering
        std::vector<std::vector<Planes>> base_out;
        for (const int enh_pd : {3, 2, -1}) {
            std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
            s.push_back(i_picture(sps, pps, 0, 11));
            s.push_back(i_picture(sps, pps, 0, 12, true, true));
            s.push_back(inter_picture(sps, pps, 3, 2, uniform(SVAC_MB_P16x16, v)));
            if (enh_pd >= 0)
                s.push_back(inter_picture(sps, pps, enh_pd, 2, all_skip(), true, true));
            s.push_back(inter_picture(sps, pps, 1, 3, all_skip()));
            s.push_back(inter_picture(sps, pps, 6, 2, all_skip()));
            std::vector<Planes> base;
            for (const Planes& p : decode_all(s))
                if (p.width == 16 * sps.mb_width)
                    base.push_back(p);
            ASSERT_GE(base.size(), 2u) << name(c) << " enhancement P at " << enh_pd;
            base_out.push_back(base);
        }
        // B1 against the model: distances (twice the picture distances) 6 and 2 to P3 and
        // I0, P3's own distance 6 to I0 (scale 16384 / 6 = 2730); forward
        // (2730 (1 + m 2) - 1) >> 14, backward -((2730 (1 + m 4) - 1) >> 14).
        const Planes& i0 = base_out[0][0];
        const Mv f{2, 1}, b{-5, -2};
        const Planes model = average(predict(i0, f), predict(predict(i0, v), b));
        EXPECT_PLANES_EQ(base_out[0][1], model, name(c));
        for (size_t k = 1; k < base_out.size(); ++k) {
            ASSERT_EQ(base_out[k].size(), base_out[0].size()) << name(c) << " variant " << k;
            for (size_t i = 0; i < base_out[0].size(); ++i)
                EXPECT_PLANES_EQ(base_out[k][i], base_out[0][i], name(c) + " variant " + std::to_string(k));
        }
    }
}

} // namespace
}  // namespace InterLayerDirectTest_cpp
