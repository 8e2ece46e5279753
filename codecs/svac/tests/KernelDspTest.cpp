// Filling of the signal-processing table: rows, shared chroma predictors, feature words.
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace KernelDspTest_cpp {
namespace {

// Checks which entries svac_dsp_install fills for a feature word, and that bit 0x80 alone decides
// which functions go in. The tests build their tables through installed(), which zeroes the memory
// first, so an entry the installer does not write reads as null. They then either inspect entries
// row by row or compare whole tables with same_table().
SVAC_Dsp installed(uint32_t word)
{
    SVAC_Dsp dsp;
    std::memset(&dsp, 0, sizeof dsp);
    svac_dsp_install(&dsp, word);
    return dsp;
}

// Compares raw bytes, padding included, so both tables must start from zeroed memory; otherwise
// leftover bytes could differ between equal tables.
bool same_table(const SVAC_Dsp& a, const SVAC_Dsp& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(KernelDsp, RowsFilledPerGroup)
{
    // No bits, bit 0x80 alone and all bits: the pattern of filled and null entries must be the
    // same for each.
    for (uint32_t word : {0u, 0x80u, 0xFFFFFFFFu}) {
        const SVAC_Dsp d = installed(word);
        for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
            const bool main_row = row != SVAC_DSP_ROW_9;
            // Transforms and upsamplers exist at 8, 9 and 10 bits.
            EXPECT_NE(d.idct4x4_add[row], nullptr) << row;
            EXPECT_NE(d.idct8x8_add[row], nullptr) << row;
            EXPECT_NE(d.upsample_luma[row], nullptr) << row;
            EXPECT_NE(d.upsample_chroma[row], nullptr) << row;
            // Predictors and loop filter at 8 and 10 bits only.
            for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m) {
                EXPECT_EQ(d.intra_pred4x4[row][m] != nullptr, main_row) << row << " " << m;
                EXPECT_EQ(d.intra_pred8x8[row][m] != nullptr, main_row) << row << " " << m;
            }
            for (int m = 0; m < SVAC_PRED_CHROMA_MODES; ++m)
                EXPECT_EQ(d.intra_pred_chroma[row][m] != nullptr, main_row) << row << " " << m;
            for (int k = 0; k < SVAC_LF_KINDS; ++k)
                EXPECT_EQ(d.loop_filter[k][row] != nullptr, main_row) << row << " " << k;
        }
        EXPECT_NE(d.dequant4x4, nullptr);
        EXPECT_NE(d.dequant8x8, nullptr);
        // Distinct functions per size and depth.
        EXPECT_NE(d.idct4x4_add[0], d.idct4x4_add[2]);
        EXPECT_NE(d.idct8x8_add[1], d.idct8x8_add[2]);
        EXPECT_NE(d.intra_pred4x4[0][SVAC_PRED_DC], d.intra_pred8x8[0][SVAC_PRED_DC]);
    }
}

TEST(KernelDsp, ChromaPredictorsShareTheLuma8x8Functions)
{
    // Indexed by chroma mode. Mode 0, for example, must hold the very pointer stored under
    // SVAC_PRED_DC for 8x8 luma; -1 marks mode 3, which has no luma counterpart.
    const int luma_of_chroma[SVAC_PRED_CHROMA_MODES] = {SVAC_PRED_DC,      SVAC_PRED_HOR,     SVAC_PRED_VERT, -1,
                                                        SVAC_PRED_DC_LEFT, SVAC_PRED_DC_TOP, SVAC_PRED_DC_128};
    for (uint32_t word : {0u, 0x80u}) {
        const SVAC_Dsp d = installed(word);
        for (int row : {SVAC_DSP_ROW_8, SVAC_DSP_ROW_10})
            for (int m = 0; m < SVAC_PRED_CHROMA_MODES; ++m) {
                if (luma_of_chroma[m] < 0) {
                    // Mode 3 is checked against every 8x8 luma mode of the same row, so sharing
                    // any of them fails.
                    for (int l = 0; l < SVAC_PRED_LUMA_MODES; ++l)
                        EXPECT_NE(d.intra_pred_chroma[row][m], d.intra_pred8x8[row][l]);
                } else {
                    EXPECT_EQ(d.intra_pred_chroma[row][m], d.intra_pred8x8[row][luma_of_chroma[m]]) << m;
                }
            }
    }
}

TEST(KernelDsp, OnlyTheSsse3BitSelects)
{
    const SVAC_Dsp portable = installed(0);
    // 0x7F sets all the bits below 0x80, and 0xFFFFFF7F every bit except it.
    for (uint32_t word : {0x1u, 0x7Fu, 0xFFFFFF7Fu})
        EXPECT_TRUE(same_table(installed(word), portable)) << std::hex << word;
    const SVAC_Dsp vector = installed(0x80);
    for (uint32_t word : {0x81u, 0xFFu, 0xFFFFFFFFu})
        EXPECT_TRUE(same_table(installed(word), vector)) << std::hex << word;

    // A second installation replaces the first: 0x80 then 0 leaves the portable table.
    SVAC_Dsp twice = installed(0x80);
    // The table is not zeroed in between, so an entry that kept a differing 0x80 pointer would
    // fail the comparison.
    svac_dsp_install(&twice, 0);
    EXPECT_TRUE(same_table(twice, portable));
}

} // namespace
}  // namespace KernelDspTest_cpp
