// The whole-macroblock deblocking calls of the SSE2 and SSSE3 units (8-bit 4:2:0
// macroblocks, SVAC_DeblockParams::common8 2 and 3) give every sample the record's
// kernels give when called one segment at a time through its pointers (common8 1; intra
// macroblocks: the installed slots) with that unit's kernels: random inter and intra
// macroblocks (4x4 ones included), quantisers, offsets, availabilities and intra
// neighbours (strength-3 segments), missing chroma planes, over pictures whose samples
// step at the block edges so that most lines pass the edge tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RandomDeblockParams.h"
#include "decoder_internal.h"
#include "loopfilter.h"

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockWholeTest_cpp {
namespace {

struct Unit {
    const char* name;
    uint32_t cpu_flags;
    int32_t common8;
    svac_loop_filter_fn luma[2][2];
    svac_loop_filter_pair_fn chroma[2][2];
};

const Unit kUnits[] = {
    {"sse2",
     0,
     2,
     {{svac_lf_luma_normal_ver8_sse2, svac_lf_luma_ver8_sse2}, {svac_lf_luma_normal_hor8_sse2, svac_lf_luma_hor8_sse2}},
     {{svac_lf_chroma_pair_normal_ver8_sse2, svac_lf_chroma_pair_ver8_sse2},
      {svac_lf_chroma_pair_normal_hor8_sse2, svac_lf_chroma_pair_hor8_sse2}}},
    {"ssse3",
     SVAC_CPU_SSSE3_BIT,
     3,
     {{svac_lf_luma_normal_ver8_ssse3, svac_lf_luma_ver8_ssse3},
      {svac_lf_luma_normal_hor8_ssse3, svac_lf_luma_hor8_ssse3}},
     {{svac_lf_chroma_pair_normal_ver8_ssse3, svac_lf_chroma_pair_ver8_ssse3},
      {svac_lf_chroma_pair_normal_hor8_ssse3, svac_lf_chroma_pair_hor8_ssse3}}},
};

// Three 48x48 planes (luma, cb, cr) around one macroblock at (16, 16) (chroma (8, 8)).
struct Planes {
    static constexpr int kSize = 48;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kSize * kSize), cb = luma, cr = luma;
    bool operator==(const Planes& o) const { return luma == o.luma && cb == o.cb && cr == o.cr; }
};

// Samples of each 4x4 block around a base of its own (bases a few steps apart), plus noise.
void fill(Planes& pl, std::mt19937& rng)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    const int step = 1 + rnd(12), noise = 1 + rnd(4);
    for (std::vector<uint8_t>* plane : {&pl.luma, &pl.cb, &pl.cr}) {
        int base[12][12];
        for (auto& row : base)
            for (int& b : row)
                b = 128 + (rnd(5) - 2) * step;
        // Now and then a plane near the ends of the sample range (saturation).
        const int shift = rnd(8) == 0 ? (rnd(2) ? 120 : -120) : 0;
        for (int y = 0; y < Planes::kSize; ++y)
            for (int x = 0; x < Planes::kSize; ++x) {
                const int v = base[y / 4][x / 4] + shift + rnd(noise);
                (*plane)[size_t(y) * Planes::kSize + size_t(x)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
    }
}

void point_at(SVAC_DeblockParams* p, Planes& pl, bool chroma)
{
    p->luma = pl.luma.data() + 16 * Planes::kSize + 16;
    p->cb = chroma ? pl.cb.data() + 8 * Planes::kSize + 8 : nullptr;
    p->cr = chroma ? pl.cr.data() + 8 * Planes::kSize + 8 : nullptr;
}

TEST(MacroblockDeblockWhole, UnitCallsGiveTheSamplesOfTheSegmentCalls)
{
    std::mt19937 rng(8086);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    const SVAC_Dsp saved = svac_dsp;
    int changed = 0, strong = 0, intra = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        auto p = std::make_unique<SVAC_DeblockParams>();
        p->luma_stride = p->chroma_stride = Planes::kSize;
        p->chroma_format = 1;
        const bool chroma = rnd(16) != 0;
        deblocktest::random_deblock_params(p.get(), rnd, 6);
        strong += int((p->avail & 1) && p->left_type < 2) + int((p->avail & 2) && p->upper_type < 2);
        intra += int(p->mb_type < 2);
        Planes start;
        fill(start, rng);
        for (const Unit& u : kUnits) {
            svac_dsp_install(&svac_dsp, u.cpu_flags);
            std::memcpy(p->luma8, u.luma, sizeof u.luma);
            std::memcpy(p->chroma8, u.chroma, sizeof u.chroma);
            Planes want = start, got = start;
            point_at(p.get(), want, chroma);
            p->common8 = 1;
            svac_deblock_macroblock(p.get());
            point_at(p.get(), got, chroma);
            p->common8 = u.common8;
            svac_deblock_macroblock(p.get());
            svac_dsp = saved;
            ASSERT_TRUE(got == want) << u.name << " iteration " << iter << " type " << p->mb_type;
            changed += int(!(want == start));
        }
    }
    // Most macroblocks filter something; a good share of them beside intra ones.
    EXPECT_GT(changed, 6000);
    EXPECT_GT(strong, 1000);
    EXPECT_GT(intra, 500);
}

} // namespace

#endif
}  // namespace MacroblockDeblockWholeTest_cpp
