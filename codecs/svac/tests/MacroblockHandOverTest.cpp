// The hand-over from the coefficient readers to the residual step: a variable-length
// block read by svac_decode_block8x8_vlc / svac_decode_block4x4_vlc leaves the samples of
// the table's dequantiser and transform slots run one after the other on the pairs it
// read, at 8, 9 and 10 bits, with the portable and the SSSE3 tables, for blocks the
// 16-bit step takes and for blocks it declines (values beyond 16 bits); the macroblock
// readers' entries, which run that step inline, alike; a table whose dequantiser is not
// the installers' has it called at every depth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "StreamTestUtil.h"
#include "SvacSliceWriter.h"
#include "SvacStreamWriter.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockHandOverTest_cpp {
using namespace svac_test;
namespace {

using Code = Coef;

int g_dequant_calls = 0;
svac_dequant_fn g_inner = nullptr;
void counting_dequant(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan)
{
    ++g_dequant_calls;
    g_inner(pairs, coeffs, qp, count, scan);
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override { saved_ = svac_dsp; }
    void TearDown() override { svac_dsp = saved_; }

    // Decodes the block at depth `bits` into a copy of pred and checks it against the
    // slots run on the pairs read.
    void check(int bits, int n, int qp, bool field, const std::vector<Code>& codes, const std::vector<uint8_t>& pred)
    {
        auto ctx = std::make_unique<SVAC_Context>();
        ctx->bit_depth = bits;
        ctx->field_parity = field ? 0 : -1;
        ctx->sps_cur = &ctx->sps[0];
        ctx->sps_cur->chroma_format_idc = 1;
        BitWriter w;
        // The intra set, escape order 1.
        SliceDataWriter::vlc_block(w, codes, n, SVAC_VLC_INTRA, 1);
        std::vector<uint8_t> buf = w.rbsp();
        buf.resize(buf.size() + SVAC_BS_PADDING, 0);
        svac_bs_init(&ctx->bs, buf.data(), int(w.bit_count()));

        const int stride = 48; // bytes; room for 8 samples of 16 bits and a margin
        std::vector<uint8_t> got = pred;
        const int rc = n == 8 ? svac_decode_block8x8_vlc(ctx.get(), SVAC_VLC_INTRA, 1, qp, got.data() + 8, stride)
                              : svac_decode_block4x4_vlc(ctx.get(), qp, got.data() + 8, stride);
        ASSERT_EQ(rc, 0);
        // The pairs the reader put down are the ones coded.
        for (size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(ctx->mb.pairs[2 * i], codes[i].run1) << i;
            ASSERT_EQ(ctx->mb.pairs[2 * i + 1], codes[i].level) << i;
        }
        std::vector<uint8_t> want = pred;
        alignas(16) int32_t coef[64];
        const int row = bits - 8;
        const int scan = field ? SVAC_SCAN_FIELD : SVAC_SCAN_FRAME;
        if (n == 8) {
            svac_dsp.dequant8x8(ctx->mb.pairs, coef, qp, int32_t(codes.size()), scan);
            svac_dsp.idct8x8_add[row](want.data() + 8, coef, stride);
        } else {
            svac_dsp.dequant4x4(ctx->mb.pairs, coef, qp, int32_t(codes.size()), scan);
            svac_dsp.idct4x4_add[row](want.data() + 8, coef, stride);
        }
        EXPECT_EQ(got, want) << "bits " << bits << " n " << n << " qp " << qp << " field " << field;
    }

    // The same for the macroblock readers' entry of `set` (its own escape order): the
    // entries run the 16-bit step inline at 8 and 10 bits, the check the slots.
    void check_kind(int bits, int set, int qp, bool field, const std::vector<Code>& codes,
                    const std::vector<uint8_t>& pred)
    {
        auto ctx = std::make_unique<SVAC_Context>();
        ctx->bit_depth = bits;
        ctx->field_parity = field ? 0 : -1;
        ctx->sps_cur = &ctx->sps[0];
        ctx->sps_cur->chroma_format_idc = 1;
        BitWriter w;
        SliceDataWriter::vlc_block(w, codes, 8, set, set == SVAC_VLC_INTRA ? 1 : 0);
        std::vector<uint8_t> buf = w.rbsp();
        buf.resize(buf.size() + SVAC_BS_PADDING, 0);
        svac_bs_init(&ctx->bs, buf.data(), int(w.bit_count()));
        const int stride = 24;
        std::vector<uint8_t> got = pred;
        uint8_t* dst = got.data() + 8;
        const int rc = set == SVAC_VLC_INTRA ? svac_decode_intra_block8x8_vlc(ctx.get(), qp, dst, stride)
                       : set == SVAC_VLC_INTER ? svac_decode_inter_block8x8_vlc(ctx.get(), qp, dst, stride)
                                               : svac_decode_chroma_block8x8_vlc(ctx.get(), qp, dst, stride);
        ASSERT_EQ(rc, 0);
        const size_t count = codes.size() < 65 ? codes.size() : 65; // a block holds 65 pairs at most
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(ctx->mb.pairs[2 * i], codes[i].run1) << i;
            ASSERT_EQ(ctx->mb.pairs[2 * i + 1], codes[i].level) << i;
        }
        std::vector<uint8_t> want = pred;
        alignas(16) int32_t coef[64];
        svac_dsp.dequant8x8(ctx->mb.pairs, coef, qp, int32_t(count), field ? SVAC_SCAN_FIELD : SVAC_SCAN_FRAME);
        svac_dsp.idct8x8_add[bits - 8](want.data() + 8, coef, stride);
        EXPECT_EQ(got, want) << "bits " << bits << " set " << set << " qp " << qp << " field " << field << " codes " << codes.size();
    }

    SVAC_Dsp saved_;
};

std::vector<uint8_t> prediction(std::mt19937& rng, int bits)
{
    std::vector<uint8_t> p(48 * 8 + 16);
    const int maxv = (1 << bits) - 1;
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
        const int v = int(rng() % uint32_t(maxv + 1));
        if (bits == 8) {
            p[i] = uint8_t(v), p[i + 1] = uint8_t(rng());
        } else {
            p[i] = uint8_t(v & 0xFF), p[i + 1] = uint8_t(v >> 8);
        }
    }
    return p;
}

// Blocks: DC only, a few low frequencies, frequencies in every part of the buffer, and
// levels whose values pass 16 bits (the 16-bit step declines those) or whose sums
// between the passes do.
const std::vector<std::vector<Code>> kBlocks = {
    {{1, 5}},
    {{1, -2000}},
    {{3, 1}, {2, -1}, {1, 3}},
    {{40, 2}, {10, -3}, {5, 1}, {1, 7}},
    {{1, 9}, {1, -9}, {1, 9}, {1, -9}, {1, 9}, {1, -9}, {1, 9}, {1, -9}, {1, 9}, {1, 9}},
    {{2, 3000}, {1, -3000}},
    {{20, 1500}, {1, 1500}, {1, 1500}, {1, -1500}, {1, 1500}},
};

TEST_F(HandOver, ReadBlocksGiveTheSlotsSamples)
{
    std::mt19937 rng(7);
    for (const uint32_t word : {0u, SVAC_CPU_SSSE3_BIT}) {
        svac_dsp_install(&svac_dsp, word);
        for (int bits : {8, 9, 10})
            for (int qp : {0, 20, 30, 51, 79})
                for (bool field : {false, true})
                    for (const auto& b : kBlocks) {
                        const int q = qp + 7 * (bits - 8) > 79 ? 79 : qp + 7 * (bits - 8);
                        check(bits, 8, q, field, b, prediction(rng, bits));
                        std::vector<Code> small;
                        for (const Code& c : b)
                            if (c.run1 <= 16)
                                small.push_back(c);
                        if (!small.empty())
                            check(bits, 4, q, field, small, prediction(rng, bits));
                    }
    }
}

// The macroblock readers' entries (the 16-bit step inline after the codes) against the
// slots: the blocks above and random ones, with runs that wrap past the block's end (a
// position coded twice, or a sparse block's positions in another order), the full 65
// pairs, DC only, every shape, levels whose sums or values leave 16 bits, and quantisers
// from 0 to beyond the kept tables' range.
TEST_F(HandOver, MacroblockEntriesGiveTheSlotsSamples)
{
    std::mt19937 rng(20261216);
    std::vector<std::vector<Code>> blocks = kBlocks;
    blocks.push_back(std::vector<Code>(65, Code{1, 2}));              // every position, the 65th twice
    blocks.push_back({{60, 1}, {10, -2}});                            // 70 positions: wraps to the top
    blocks.push_back({{1, 1}, {63, 1}, {1, -1}});                     // position 63 then 0 and 63 again
    blocks.push_back({{64, 3}});                                      // the last position alone
    for (int i = 0; i < 120; ++i) {
        std::vector<Code> b(size_t(1 + rng() % 12));
        for (Code& c : b) {
            c.run1 = int(1 + rng() % (rng() % 4 == 0 ? 40 : 6));
            const int mag = rng() % 8 == 0 ? int(1 + rng() % 3000) : int(1 + rng() % 6);
            c.level = int16_t(rng() & 1 ? mag : -mag);
        }
        blocks.push_back(b);
    }
    for (const uint32_t word : {0u, SVAC_CPU_SSSE3_BIT}) {
        svac_dsp_install(&svac_dsp, word);
        for (int bits : {8, 9, 10})
            for (int set : {SVAC_VLC_INTRA, SVAC_VLC_INTER, SVAC_VLC_CHROMA})
                for (int qp : {0, 6, 20, 34, 48, 63, 79, 80, 93})
                    for (bool field : {false, true})
                        for (const auto& b : blocks)
                            check_kind(bits, set, qp, field, b, prediction(rng, bits));
    }
}

TEST_F(HandOver, ReplacedDequantiserIsCalledAtEveryDepth)
{
    std::mt19937 rng(11);
    for (const uint32_t word : {0u, SVAC_CPU_SSSE3_BIT}) {
        svac_dsp_install(&svac_dsp, word);
        g_inner = svac_dsp.dequant8x8;
        svac_dsp.dequant8x8 = counting_dequant;
        for (int bits : {8, 9, 10}) {
            g_dequant_calls = 0;
            check(bits, 8, 30, false, kBlocks[2], prediction(rng, bits));
            // Once by the decoder, once by the check.
            EXPECT_EQ(g_dequant_calls, 2) << "bits " << bits << " word " << word;
        }
    }
}

} // namespace
}  // namespace MacroblockHandOverTest_cpp
