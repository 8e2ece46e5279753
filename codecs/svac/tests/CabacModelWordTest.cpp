// The model's packed word (stage and probability read and written whole by the decoder)
// against its named fields, which the reference and the encoder use.
#include <gtest/gtest.h>

#include <cstring>

#include "cabac.h"

// Every stage and probability: fields written one by one read back as the word, a word
// written whole reads back as the fields, and the less probable range taken from the
// word is the probability's top eight bits.
TEST(CabacModelWord, FieldsAndWordAgreeInEveryState)
{
    for (uint32_t cyc = 0; cyc < 4; ++cyc)
        for (uint32_t lg = 0; lg < 1024; ++lg) {
            SVAC_BinContext byfields;
            std::memset(&byfields, 0, sizeof byfields);
            byfields.mps = 1;
            byfields.cycno = uint16_t(cyc);
            byfields.lg_pmps = uint16_t(lg);
            ASSERT_EQ(svac_aec_model_word(&byfields), (lg << 2) | cyc) << cyc << " " << lg;
            ASSERT_EQ(svac_aec_state_lg(svac_aec_model_state(&byfields)), lg >> 2);

            SVAC_BinContext byword;
            std::memset(&byword, 0, sizeof byword);
            svac_aec_set_model_word(&byword, (lg << 2) | cyc);
            ASSERT_EQ(byword.cycno, cyc);
            ASSERT_EQ(byword.lg_pmps, lg);
            ASSERT_EQ(byword.mps, 0);
        }
}

// Setting a model whole clears the spare bits over garbage, and the engine's start leaves
// every model at stage 0, probability 1023, more probable value 0 with no stray bits.
TEST(CabacModelWord, WholeModelsClearTheSpareBits)
{
    SVAC_BinContext c;
    std::memset(&c, 0xFF, sizeof c);
    svac_aec_set_model(&c, 1, 2, 700);
    uint32_t raw;
    std::memcpy(&raw, &c, 4);
    EXPECT_EQ(raw, 1u | (((700u << 2) | 2u) << 16));
    EXPECT_EQ(c.mps, 1);
    EXPECT_EQ(c.cycno, 2);
    EXPECT_EQ(c.lg_pmps, 700);

    static SVAC_Aec e;
    std::memset(&e, 0xA5, sizeof e);
    const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    svac_aec_start(&e, data, sizeof data);
    for (const SVAC_BinContext& m : e.contexts) {
        std::memcpy(&raw, &m, 4);
        ASSERT_EQ(raw, (1023u << 2) << 16);
    }
}

// A stage and probability written through the fields over a model whose spare bits hold
// garbage still decode in bounds: the state is masked to its twelve bits before any table
// read, so the less probable range stays below 256.
TEST(CabacModelWord, SpareBitsDoNotReachTheTables)
{
    SVAC_BinContext c;
    std::memset(&c, 0xFF, sizeof c);
    c.mps = 0;
    c.cycno = 3;
    c.lg_pmps = 1023;
    EXPECT_LT(svac_aec_model_state(&c), 4096u);
    EXPECT_EQ(svac_aec_state_lg(svac_aec_model_state(&c)), 255u);
    svac_aec_update_mps(&c);
    EXPECT_EQ(c.cycno, 3);
    EXPECT_EQ(svac_aec_model_word(&c) >> 12, 0u); // the update wrote the word whole
}
