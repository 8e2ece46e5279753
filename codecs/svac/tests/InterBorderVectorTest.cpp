// Whole-macroblock vectors whose filter windows leave the reference pictures by a few
// samples (within the 16-sample borders of the picture layout) and by more: every
// prediction equals the whole-picture model, whose samples outside the picture are the
// clamped edge samples, whichever path (direct reads or edge emulation) serves it.
#include <gtest/gtest.h>

#include <cstring>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace InterBorderVectorTest_cpp {
using namespace svac_test;
namespace {

// Integer parts (samples) of vectors that put the filter windows of the macroblocks on
// the picture's edges within the layout's 16-sample borders (down to -14 on the left and
// top, up to 13 on the right and bottom, where those borders still hold a 21-sample
// window) and just past them (-15 .. -17, 14 .. 16), with every fraction.
std::vector<Mv> border_vectors()
{
    const int parts[] = {-17, -16, -15, -14, -13, -12, 11, 12, 13, 14, 15, 16};
    constexpr int n = sizeof parts / sizeof parts[0];
    std::vector<Mv> v;
    for (int k = 0; k < n; ++k)
        for (int f = 0; f < 4; ++f)
            v.push_back(Mv{4 * parts[k] + f, 4 * parts[(k + 5 + f) % n] + ((f + 1) & 3)});
    // Along one direction only, the other at the picture's interior.
    for (int k = 0; k < n; ++k) {
        v.push_back(Mv{4 * parts[k] + 2, 1});
        v.push_back(Mv{-3, 4 * parts[k] + 3});
    }
    return v;
}

// The feature words the decoder runs with (portable and vector kernels).
const uint32_t kWords[] = {0, SVAC_CPU_SSSE3_BIT};

class InterBorderVector : public InterPicture {
protected:
    void SetUp() override
    {
        InterPicture::SetUp(); // installs the library's table first
        saved_ = svac_dsp;
    }
    void TearDown() override
    {
        svac_dsp = saved_;
        InterPicture::TearDown();
    }
    void use_word(uint32_t word)
    {
        svac_dsp_install(&svac_dsp, word);
        fill_missing_mc(&svac_dsp);
    }
    SVAC_Dsp saved_{};
};

} // namespace

// I, P from it, P from that P, repeated with new textures: every P picture is its
// reference predicted by the model, in every format, at both depths, with both words,
// in one layer and in both layers of a scalable sequence. The pictures come back from
// the pool many times over, so anything a path kept from an earlier picture would show.
TEST_F(InterBorderVector, PPicturesMatchTheModelNearAndPastEveryEdge)
{
    const std::vector<Mv> vs = border_vectors();
    for (const uint32_t word : kWords)
        for (const Config& c : kConfigs)
            for (const bool two : {false, true}) {
                use_word(word);
                SpsValues sps = two ? make_sps(c, 2, 2) : make_sps(c);
                sps.svc = two;
                PpsValues pps = make_pps(c);
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                const int layers = two ? 2 : 1;
                int pd = 0;
                for (size_t i = 0; i < vs.size(); ++i) {
                    const Mv v = vs[i], w = vs[(i + 7) % vs.size()];
                    for (int l = 0; l < layers; ++l)
                        s.push_back(i_picture(sps, pps, pd & 255, 100 + unsigned(i) * 2 + unsigned(l), i == 0, l == 1));
                    for (int l = 0; l < layers; ++l)
                        s.push_back(inter_picture(sps, pps, (pd + 1) & 255, 2, uniform(SVAC_MB_P16x16, l ? w : v),
                                                  true, l == 1));
                    for (int l = 0; l < layers; ++l)
                        s.push_back(inter_picture(sps, pps, (pd + 2) & 255, 2, uniform(SVAC_MB_P16x16, l ? v : w),
                                                  true, l == 1));
                    pd += 3;
                }
                const std::vector<Planes> out = decode_all(s);
                const std::string what = name(c) + (two ? " two layers" : " one layer") + " word " +
                                         std::to_string(word);
                ASSERT_EQ(out.size(), 3 * layers * vs.size()) << what;
                for (size_t i = 0; i < vs.size(); ++i)
                    for (int l = 0; l < layers; ++l) {
                        const Mv v = l ? vs[(i + 7) % vs.size()] : vs[i];
                        const Mv w = l ? vs[i] : vs[(i + 7) % vs.size()];
                        const size_t at = 3 * layers * i + size_t(l);
                        ASSERT_EQ(out[at + layers].layer, l) << what;
                        EXPECT_PLANES_EQ(out[at + layers], predict(out[at], v),
                                         what << " layer " << l << " vector " << v.x << "," << v.y);
                        EXPECT_PLANES_EQ(out[at + 2 * layers], predict(out[at + layers], w),
                                         what << " layer " << l << " vector " << w.x << "," << w.y);
                    }
            }
}

// B pictures reading both references through their borders at once (forward from the I
// picture with w, backward from the P picture with -w), and each list alone.
TEST_F(InterBorderVector, BPicturesMatchTheModelNearAndPastEveryEdge)
{
    const std::vector<Mv> vs = border_vectors();
    const Mv kP{-53, 55};
    for (const uint32_t word : kWords)
        for (const Config& c : kConfigs)
            for (size_t i = 0; i < vs.size(); i += 3) {
                use_word(word);
                const Mv w = vs[i];
                const Mv back{-w.x, -w.y};
                const int type = 8 + int(i / 3 % 3); // forward, backward, symmetric
                SpsValues sps = make_sps(c);
                PpsValues pps = make_pps(c);
                std::vector<std::vector<uint8_t>> s{headers(sps, pps)};
                s.push_back(i_picture(sps, pps, 0, 7 + unsigned(i)));
                s.push_back(inter_picture(sps, pps, 2, 2, uniform(SVAC_MB_P16x16, kP)));
                s.push_back(inter_picture(sps, pps, 1, 3, uniform(type, w)));
                s.push_back(inter_picture(sps, pps, 3, 2, all_skip()));
                const std::vector<Planes> out = decode_all(s);
                const std::string what = name(c) + " word " + std::to_string(word) + " type " +
                                         std::to_string(type) + " vector " + std::to_string(w.x) + "," +
                                         std::to_string(w.y);
                ASSERT_EQ(out.size(), 3u) << what;
                const Planes& i0 = out[0];
                const Planes& p = out[2];
                EXPECT_PLANES_EQ(p, predict(i0, kP), what);
                const Planes model = type == 8   ? predict(i0, w)
                                     : type == 9 ? predict(p, w)
                                                 : average(predict(i0, w), predict(p, back));
                EXPECT_PLANES_EQ(out[1], model, what);
            }
}

// A picture the caller still holds keeps its samples while a P picture predicts from it
// with a vector reaching past its top-left corner.
TEST_F(InterBorderVector, HeldPictureUnchangedWhileItPredicts)
{
    for (const Config& c : kConfigs) {
        SpsValues sps = make_sps(c);
        PpsValues pps = make_pps(c);
        const std::vector<uint8_t> hdr = headers(sps, pps);
        const std::vector<uint8_t> i0 = i_picture(sps, pps, 0, 91);
        const std::vector<uint8_t> p1 = inter_picture(sps, pps, 1, 2, uniform(SVAC_MB_P16x16, Mv{-57, 53}));
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        ASSERT_GE(decode(hdr), 0);
        ASSERT_GE(decode(i0), 0);
        SVAC_OutputFrame held{};
        ASSERT_EQ(SVAC_Get_OutputFrame(ctx, &held), 0) << name(c);
        const int bytes = held.bit_depth > 8 ? 2 : 1;
        auto rows = [&](const uint8_t* plane, int stride, int w, int h) {
            std::vector<uint8_t> v;
            for (int y = 0; y < h; ++y)
                v.insert(v.end(), plane + ptrdiff_t(y) * stride, plane + ptrdiff_t(y) * stride + w * bytes);
            return v;
        };
        const int ch = held.chroma_format == 2 ? held.height : held.height / 2;
        const std::vector<uint8_t> y0 = rows(held.plane_y, held.stride_y, held.width, held.height);
        const std::vector<uint8_t> u0 =
            held.plane_u ? rows(held.plane_u, held.stride_u, held.width / 2, ch) : std::vector<uint8_t>{};
        ASSERT_GE(decode(p1), 0) << name(c);
        Planes p;
        EXPECT_TRUE(take_picture(ctx, &p)) << name(c);
        EXPECT_EQ(rows(held.plane_y, held.stride_y, held.width, held.height), y0) << name(c);
        if (held.plane_u) {
            EXPECT_EQ(rows(held.plane_u, held.stride_u, held.width / 2, ch), u0) << name(c);
        }
        EXPECT_EQ(SVAC_Release_OutputFrame(ctx, &held), 0);
    }
}
}  // namespace InterBorderVectorTest_cpp
