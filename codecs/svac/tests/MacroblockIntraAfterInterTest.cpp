// Intra macroblocks right after skipped and inter ones in variable-length P and B
// pictures. An inter macroblock keeps its unfiltered right column for the next
// macroblock only when the codes after its data may make that one intra (skip runs and
// types are read ahead of their turn): here every order of skipped, inter and intra
// macroblocks occurs, at row ends, after runs of every length, and as the slice's last
// macroblocks. The pictures must stay the ones recorded below (decoded with the column
// kept behind every macroblock); a column left out before an intra macroblock that
// predicts from it shows as a different picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "InterTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockIntraAfterInterTest_cpp {
using namespace svac_test;
namespace {

// Appends the bits of `from` after its first one (the zero skip run the intra writer puts
// in front of the type).
void append_after_first_bit(BitWriter& to, const BitWriter& from)
{
    const std::vector<uint8_t> d = from.data();
    for (size_t i = 1; i < from.bit_count(); ++i)
        to.u(1, (d[i / 8] >> (7 - i % 8)) & 1);
}

IntraMb random_intra(std::mt19937& rng)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    IntraMb m;
    m.type = rnd(3) == 0 ? 0 : 1;
    for (int i = 0; i < 16; ++i) {
        m.pred_flag[i] = rnd(2);
        m.rem_mode[i] = rnd(4);
    }
    m.chroma_mode[0] = rnd(4);
    m.cbp = rnd(16) | rnd(4) << 4;
    for (int i = 0; i < 4; ++i)
        m.cbp4x4[i] = 1 + rnd(15);
    m.qp_delta = rnd(5) - 2;
    const int n = m.type == 0 ? 4 : 8;
    auto coefs = [&](int size) {
        std::vector<Coef> v;
        for (int k = 0, pos = 0; k < 1 + rnd(6); ++k) {
            const int run1 = 1 + rnd(4);
            if (pos + run1 > size * size)
                break;
            pos += run1;
            const int mag = 1 + rnd(k == 0 ? 30 : 4);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        if (v.empty())
            v.push_back({1, 1});
        return v;
    };
    for (int i = 0; i < 16; ++i)
        m.luma[i] = coefs(n);
    for (int i = 0; i < 4; ++i)
        m.chroma[i] = coefs(8);
    return m;
}

// The code of inter pattern 0.
int inter_cbp_zero_code()
{
    for (int c = 0; c < 64; ++c)
        if (svac_cbp64[c][1] == 0)
            return c;
    return -1;
}

// One P (kind 2) or B (kind 3) picture of 4:2:0 8-bit macroblocks in variable-length
// coding: skipped, inter without residual (P 16x16 with a vector difference; B direct or
// forward 16x16) and intra ones with coefficients, chosen at random.
std::vector<uint8_t> mixed_picture(const SpsValues& sps, const PpsValues& pps, int pd, int kind, std::mt19937& rng)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    sh.slice_type = kind == 2 ? 0 : 1;
    sh.single_ref = true;
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, 1);
    SliceDataWriter intra(sps.mb_width, 1, false);
    intra.set_slice_kind(kind);
    const int n = sps.mb_width * sps.mb_height;
    int run = 0;
    for (int a = 0; a < n; ++a) {
        const int what = rnd(10); // 0-2 skipped, 3-5 inter, 6-9 intra
        if (what < 3) {
            ++run;
            continue;
        }
        bw.ue(uint64_t(run));
        run = 0;
        if (what < 6) {
            const int type = kind == 2 ? 0 : rnd(2); // P 16x16; B direct or forward 16x16
            bw.ue(uint64_t(type));
            if (kind == 2 || type == 1) {
                bw.se(rnd(9) - 4);
                bw.se(rnd(9) - 4);
            }
            bw.ue(uint64_t(inter_cbp_zero_code()));
        } else {
            BitWriter one;
            intra.intra(one, random_intra(rng));
            append_after_first_bit(bw, one);
        }
    }
    if (run > 0)
        bw.ue(uint64_t(run));
    return nal_unit(1, bw.rbsp());
}

struct Case {
    int depth;
    uint64_t want;
};

class IntraAfterInter : public ::testing::TestWithParam<Case> {};

TEST_P(IntraAfterInter, PicturesStayAsRecorded)
{
    init_library();
    PrintCapture quiet; // random modes make the decoder report the ones it remaps at edges
    const Case c = GetParam();
    std::mt19937 rng(4242u + unsigned(c.depth));
    PictureHash hash;
    int pictures = 0;
    for (int stream = 0; stream < 24; ++stream) {
        SpsValues sps;
        sps.mb_width = 1 + int(rng() % 7);
        sps.mb_height = 1 + int(rng() % 4);
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth - 8;
        PpsValues pps;
        pps.pic_qp = 8 * (c.depth - 8) + 20 + int(rng() % 16);
        // I (distance 0), P (2), B (1): each inter picture with its own mix.
        std::vector<std::vector<uint8_t>> units{headers(sps, pps)};
        units.push_back(i_picture(sps, pps, 0, 7u + unsigned(stream)));
        units.push_back(mixed_picture(sps, pps, 2, 2, rng));
        units.push_back(mixed_picture(sps, pps, 1, 3, rng));
        SVAC_Context* ctx = SVAC_Open(nullptr);
        ASSERT_NE(ctx, nullptr);
        SVAC_ExtInfo ext{};
        for (const std::vector<uint8_t>& u : units) {
            SVAC_InputData in{u.data(), int32_t(u.size()), 3, 0};
            EXPECT_GE(SVAC_Decode(ctx, &in, &ext), 0) << "stream " << stream;
            Planes p;
            while (take_picture(ctx, &p)) {
                hash.add(p);
                ++pictures;
            }
        }
        SVAC_Close(ctx);
    }
    EXPECT_GE(pictures, 48);
    EXPECT_EQ(hash.h, c.want) << std::hex << "0x" << hash.h;
}

INSTANTIATE_TEST_SUITE_P(Depths, IntraAfterInter,
                         ::testing::Values(Case{8, 0x5c1819db212b1b1dull}, Case{10, 0x5230f9d8ab69bdcaull}),
                         [](const ::testing::TestParamInfo<Case>& i) { return "Bits" + std::to_string(i.param.depth); });

} // namespace
}  // namespace MacroblockIntraAfterInterTest_cpp
