// The kernels of the three inner luma edges of a macroblock (8 bits, SSE2 and SSSE3,
// vertical and horizontal) against the portable luma kernel called at 4, 8 and 12 in that
// order, byte for byte: strengths of every kind (the byte-lane path takes both halves on
// below 3, anything else goes to the single-edge kernel three times), clipping values in
// and beyond the tables, thresholds of 0 and below, inside and above a byte; the 16x16
// block between guard pages (a read before its first sample or past its last one faults);
// the installers pair each with its luma kernel; and the deblocking driver gives a 4x4
// intra macroblock the same samples with and without them.
#include "decoder_internal.h"
#include "loopfilter.h"

#include <gtest/gtest.h>

#include "KernelSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelInnerEdgesLoopFilterTest_cpp {
namespace {

// A 16x16 block of bytes at a given stride in a mapping whose first and last readable
// bytes are the block's (row 0 column 0, row 15 column 15).
class Block {
public:
    explicit Block(int32_t stride)
        : bytes_(size_t(15) * size_t(stride) + 16), mem_(bytes_)
    {
    }

    // The block at the start of its pages (back: at their end).
    uint8_t* origin(bool back) { return back ? mem_.end() - bytes_ : mem_.begin(); }
    std::vector<uint8_t> snapshot(bool back) { return std::vector<uint8_t>(origin(back), origin(back) + bytes_); }
    void restore(bool back, const std::vector<uint8_t>& v) { std::memcpy(origin(back), v.data(), v.size()); }
    void protect(bool read_only)
    {
        mprotect(mem_.begin(), size_t(mem_.end() - mem_.begin()), read_only ? PROT_READ : PROT_READ | PROT_WRITE);
    }

    // Random levels, a base with small steps (lines that pass the edge tests), or the
    // range's ends with small steps.
    std::vector<uint8_t> random(std::mt19937& rng) const
    {
        std::vector<uint8_t> v(bytes_);
        const int style = int(rng() % 3);
        const int base = style == 2 ? (rng() % 2 ? 0 : 255) : int(rng() % 256);
        for (uint8_t& b : v) {
            int s = style == 0 ? int(rng() % 256) : base + int(rng() % 9) - 4;
            b = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
        return v;
    }

private:
    size_t bytes_;
    svactest::GuardedBytes mem_;
};

struct Case {
    std::array<uint8_t, 2> bs, tc0;
    int alpha, beta;
};

// Three portable calls against each vector kernel, from the same start.
void compare(Block& block, bool vertical, int32_t stride, bool back, std::mt19937& rng, const Case& c)
{
    const std::vector<uint8_t> start = block.random(rng);
    block.restore(back, start);
    const svac_loop_filter_fn one = vertical ? svac_lf_luma_ver8 : svac_lf_luma_hor8;
    const ptrdiff_t step = vertical ? 4 : 4 * ptrdiff_t(stride);
    for (int e = 1; e < 4; ++e)
        one(block.origin(back) + e * step, stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
    const std::vector<uint8_t> want = block.snapshot(back);
    for (bool ssse3 : {false, true}) {
        block.restore(back, start);
        const svac_loop_filter_fn three = ssse3 ? (vertical ? svac_lf_luma_inner4_ver8_ssse3 : svac_lf_luma_inner4_hor8_ssse3)
                                                : (vertical ? svac_lf_luma_inner4_ver8_sse2 : svac_lf_luma_inner4_hor8_sse2);
        three(block.origin(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
        ASSERT_EQ(block.snapshot(back), want)
            << (ssse3 ? "ssse3" : "sse2") << (vertical ? " vertical" : " horizontal") << " stride " << stride << " bs "
            << int(c.bs[0]) << int(c.bs[1]) << " tc0 " << int(c.tc0[0]) << "," << int(c.tc0[1]) << " alpha " << c.alpha
            << " beta " << c.beta;
    }
}

TEST(KernelInnerEdgesLoopFilter, EqualsThreeCallsOfThePortableKernel)
{
    std::mt19937 rng(4444);
    const std::array<uint8_t, 2> bs_pairs[] = {{2, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 3},
                                               {0, 2}, {2, 0}, {0, 0}, {1, 0}, {3, 0}};
    for (bool vertical : {false, true})
        for (int32_t stride : {16, 37, 1984}) {
            Block block(stride);
            // The decoder's thresholds and clipping values.
            for (const auto& bs : bs_pairs)
                for (int a = 1; a <= 255; a += 18)
                    for (int b = 1; b <= 20; b += 3)
                        for (bool back : {false, true}) {
                            const Case c{bs, {uint8_t(rng() % 8), uint8_t(rng() % 8)}, a, b};
                            compare(block, vertical, stride, back, rng, c);
                            if (HasFatalFailure())
                                return;
                        }
            // Beyond them: clipping values above 64 (the 16-bit path), thresholds of 0 and
            // below, and above 256 (every difference passes).
            const int thresholds[] = {-300, -1, 0, 1, 2, 255, 256, 257, 4000, 70000};
            const uint8_t clips[] = {0, 1, 7, 63, 64, 65, 200, 255};
            for (int i = 0; i < 600; ++i) {
                const Case c{bs_pairs[rng() % std::size(bs_pairs)],
                             {clips[rng() % std::size(clips)], clips[rng() % std::size(clips)]},
                             thresholds[rng() % std::size(thresholds)],
                             thresholds[rng() % std::size(thresholds)]};
                compare(block, vertical, stride, (i & 1) != 0, rng, c);
                if (HasFatalFailure())
                    return;
            }
        }
}

// A half whose strength is 0 is not stored: with both off, the block may be read-only.
TEST(KernelInnerEdgesLoopFilter, ZeroStrengthsStoreNothing)
{
    std::mt19937 rng(4445);
    const uint8_t bs[2] = {0, 0}, tc0[2] = {4, 4};
    for (bool vertical : {false, true}) {
        Block block(64);
        block.restore(false, block.random(rng));
        block.protect(true);
        for (svac_loop_filter_fn three :
             {vertical ? svac_lf_luma_inner4_ver8_sse2 : svac_lf_luma_inner4_hor8_sse2,
              vertical ? svac_lf_luma_inner4_ver8_ssse3 : svac_lf_luma_inner4_hor8_ssse3})
            three(block.origin(false), 64, 200, 20, tc0, bs);
        block.protect(false);
    }
}

// Each vector table pairs its 8-bit luma kernels with the inner-edge kernels (so a table
// whose luma slots hold other functions, as the driver tests' recorders, is filtered edge
// by edge); there are none at 10 bits.
TEST(KernelInnerEdgesLoopFilter, InstallersPairTheLumaKernels)
{
    SVAC_Dsp plain{}, ssse3{};
    svac_dsp_install(&plain, 0);
    svac_dsp_install(&ssse3, SVAC_CPU_SSSE3_BIT);
    const int kinds[2] = {SVAC_LF_LUMA_VER, SVAC_LF_LUMA_HOR};
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(plain.loop_filter_inner4_of[d][SVAC_DSP_ROW_8], plain.loop_filter[kinds[d]][SVAC_DSP_ROW_8]);
        EXPECT_EQ(plain.loop_filter_inner4[d][SVAC_DSP_ROW_8],
                  d == 0 ? svac_lf_luma_inner4_ver8_sse2 : svac_lf_luma_inner4_hor8_sse2);
        EXPECT_EQ(ssse3.loop_filter_inner4_of[d][SVAC_DSP_ROW_8], ssse3.loop_filter[kinds[d]][SVAC_DSP_ROW_8]);
        EXPECT_EQ(ssse3.loop_filter_inner4[d][SVAC_DSP_ROW_8],
                  d == 0 ? svac_lf_luma_inner4_ver8_ssse3 : svac_lf_luma_inner4_hor8_ssse3);
        EXPECT_EQ(ssse3.loop_filter_inner4[d][SVAC_DSP_ROW_10], nullptr);
    }
}

// The driver on 4x4 intra macroblocks (neighbours or not, quantisers over the range, the
// thresholds' offsets) gives the same picture through the inner-edge kernels as edge by
// edge.
TEST(KernelInnerEdgesLoopFilter, DriverGivesTheSamePictureAsEdgeByEdge)
{
    static uint8_t luma[2][48 * 48], cb[2][32 * 32], cr[2][32 * 32], start[48 * 48];
    const SVAC_Dsp saved = svac_dsp;
    std::mt19937 rng(4446);
    int changed = 0;
    for (int iter = 0; iter < 400; ++iter) {
        SVAC_DeblockParams p{};
        p.avail = int(rng() % 4);
        p.qp = 16 + int(rng() % 40);
        p.left_qp = 16 + int(rng() % 40);
        p.upper_qp = 16 + int(rng() % 40);
        p.mb_type = SVAC_MB_I4x4;
        p.left_type = p.upper_type = int(rng() % 2);
        p.luma_stride = 48;
        p.chroma_stride = 32;
        p.chroma_format = 1;
        p.alpha_offset = int(rng() % 17) - 8;
        p.beta_offset = int(rng() % 17) - 8;
        svac_deblock_table_fill(&p);
        const int base = 30 + int(rng() % 190);
        for (uint8_t& v : luma[0])
            v = uint8_t(base + int(rng() % 13));
        for (uint8_t& v : cb[0])
            v = uint8_t(base + int(rng() % 5));
        for (uint8_t& v : cr[0])
            v = uint8_t(base + int(rng() % 5));
        std::memcpy(luma[1], luma[0], sizeof luma[0]);
        std::memcpy(start, luma[0], sizeof start);
        std::memcpy(cb[1], cb[0], sizeof cb[0]);
        std::memcpy(cr[1], cr[0], sizeof cr[0]);
        for (int k = 0; k < 2; ++k) {
            svac_dsp_install(&svac_dsp, SVAC_CPU_SSSE3_BIT);
            if (k == 1)
                std::memset(svac_dsp.loop_filter_inner4, 0, sizeof svac_dsp.loop_filter_inner4);
            p.luma = luma[k] + 16 * 48 + 16;
            p.cb = cb[k] + 8 * 32 + 8;
            p.cr = cr[k] + 8 * 32 + 8;
            svac_deblock_macroblock(&p);
        }
        svac_dsp = saved;
        ASSERT_EQ(0, std::memcmp(luma[0], luma[1], sizeof luma[0])) << "iteration " << iter;
        ASSERT_EQ(0, std::memcmp(cb[0], cb[1], sizeof cb[0])) << "iteration " << iter;
        ASSERT_EQ(0, std::memcmp(cr[0], cr[1], sizeof cr[0])) << "iteration " << iter;
        changed += std::memcmp(luma[0], start, sizeof start) != 0;
    }
    svac_dsp = saved;
    EXPECT_GT(changed, 300); // the macroblocks are filtered
}

} // namespace

#endif
}  // namespace KernelInnerEdgesLoopFilterTest_cpp
