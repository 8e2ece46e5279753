// Dequantisation: quantiser tables, factor selection with clamping, the block-level delta-q
// scheme and the dequantised coefficient value.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Svac2TestSupport.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelQuantTest_cpp {
namespace {

struct Script {
  std::vector<int> deltas;  // returned in order
  std::vector<int> contexts;
  size_t next = 0;
  static int read(void* opaque, int context) {
    auto* s = static_cast<Script*>(opaque);
    s->contexts.push_back(context);
    return s->next < s->deltas.size() ? s->deltas[s->next++] : 0;
  }
};

svac2dec_quant_state fresh(int base) {
  svac2dec_quant_state qs{};
  qs.base_qindex = base;
  svac2dec_quant_tile_start(&qs);
  return qs;
}

}  // namespace

TEST(KernelQuant, TableSpotValues) {
  struct Row {
    int depth;
    int dc_first[8], dc128, dc255, ac_first[8], ac128, ac255;
  };
  const Row rows[] = {
      {8, {4, 8, 8, 9, 10, 11, 12, 12}, 140, 1336, {4, 8, 9, 10, 11, 12, 13, 14}, 176, 1828},
      {10, {4, 9, 10, 13, 15, 17, 20, 22}, 559, 5347, {4, 9, 11, 13, 16, 18, 21, 24}, 700, 7312},
      {12, {4, 12, 18, 25, 33, 41, 50, 60}, 2233, 21387, {4, 13, 19, 27, 35, 44, 54, 64}, 2798,
       29247},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(svac2dec_dc_quant(i, r.depth), r.dc_first[i]);
      EXPECT_EQ(svac2dec_ac_quant(i, r.depth), r.ac_first[i]);
    }
    EXPECT_EQ(svac2dec_dc_quant(128, r.depth), r.dc128);
    EXPECT_EQ(svac2dec_dc_quant(255, r.depth), r.dc255);
    EXPECT_EQ(svac2dec_ac_quant(128, r.depth), r.ac128);
    EXPECT_EQ(svac2dec_ac_quant(255, r.depth), r.ac255);
    // Indices outside 0..255 clamp.
    EXPECT_EQ(svac2dec_dc_quant(-40, r.depth), 4);
    EXPECT_EQ(svac2dec_ac_quant(int64_t{1} << 40, r.depth), r.ac255);
    for (int i = 1; i < 256; ++i) {
      EXPECT_GE(svac2dec_dc_qlookup[(r.depth - 8) / 2][i], svac2dec_dc_qlookup[(r.depth - 8) / 2][i - 1]);
      EXPECT_GE(svac2dec_ac_qlookup[(r.depth - 8) / 2][i], svac2dec_ac_qlookup[(r.depth - 8) / 2][i - 1]);
    }
  }
}

TEST(KernelQuant, FactorsClampEachIndexAfterItsDelta) {
  for (int depth : {8, 10, 12}) {
    svac2dec_quant_state qs = fresh(0);
    ASSERT_EQ(svac2dec_set_dequant(&qs, 0, depth), 0);
    EXPECT_EQ(qs.y_dequant[0], 4);
    EXPECT_EQ(qs.y_dequant[1], 4);
    EXPECT_EQ(qs.uv_dequant[0], 4);
    EXPECT_EQ(qs.uv_dequant[1], 4);
  }
  svac2dec_quant_state qs = fresh(0);
  qs.y_dc_delta_q = -15;
  qs.uv_dc_delta_q = 300;
  qs.uv_ac_delta_q = -300;
  ASSERT_EQ(svac2dec_set_dequant(&qs, 300, 8), 0);
  EXPECT_EQ(qs.y_dequant[0], svac2dec_dc_qlookup[0][255]);  // clamp(285)
  EXPECT_EQ(qs.y_dequant[1], svac2dec_ac_qlookup[0][255]);
  EXPECT_EQ(qs.uv_dequant[0], svac2dec_dc_qlookup[0][255]);
  EXPECT_EQ(qs.uv_dequant[1], svac2dec_ac_qlookup[0][0]);
  // A bit depth other than 8, 10, 12 is refused and keeps the old factors.
  const svac2dec_quant_state before = qs;
  {
    svac2test::Messages m;  // the refusal is reported through the decoder's sink
    EXPECT_EQ(svac2dec_set_dequant(&qs, 3, 9), -3);
    EXPECT_EQ(m.all(),
              "KL_SVAC2DEC:0 && \"bit_depth should be SVAC_BITS_8, SVAC_BITS_10 or SVAC_BITS_12\" failed at "
              "lib\\svac2dec_quant:254.\n");
  }
  EXPECT_EQ(qs.y_dequant[0], before.y_dequant[0]);
  EXPECT_EQ(qs.uv_dequant[1], before.uv_dequant[1]);
}

// Factors kept from the previous block are reused only for the same index, depth and deltas:
// a new picture's deltas or depth with an unchanged index give fresh factors.
TEST(KernelQuant, FactorsFollowDeltasAndDepthAtTheSameIndex) {
  svac2dec_quant_state qs = fresh(0);
  ASSERT_EQ(svac2dec_set_dequant(&qs, 100, 8), 0);
  EXPECT_EQ(qs.uv_dequant[0], svac2dec_dc_qlookup[0][100]);
  struct Step {
    int y_dc, uv_dc, uv_ac, depth;
  };
  const Step steps[] = {{0, 0, 0, 8}, {0, 7, 0, 8}, {0, 7, -9, 8}, {-5, 7, -9, 8}, {-5, 7, -9, 10}, {-5, 7, -9, 12},
                        {0, 0, 0, 12}, {0, 0, 0, 8}};
  for (const Step& st : steps) {
    qs.y_dc_delta_q = st.y_dc;
    qs.uv_dc_delta_q = st.uv_dc;
    qs.uv_ac_delta_q = st.uv_ac;
    ASSERT_EQ(svac2dec_set_dequant(&qs, 100, st.depth), 0);
    const int row = (st.depth - 8) / 2;
    EXPECT_EQ(qs.y_dequant[0], svac2dec_dc_qlookup[row][100 + st.y_dc]) << st.depth;
    EXPECT_EQ(qs.y_dequant[1], svac2dec_ac_qlookup[row][100]) << st.depth;
    EXPECT_EQ(qs.uv_dequant[0], svac2dec_dc_qlookup[row][100 + st.uv_dc]) << st.depth;
    EXPECT_EQ(qs.uv_dequant[1], svac2dec_ac_qlookup[row][100 + st.uv_ac]) << st.depth;
  }
  ASSERT_EQ(svac2dec_set_dequant(&qs, 101, 8), 0);
  EXPECT_EQ(qs.y_dequant[1], svac2dec_ac_qlookup[0][101]);
}

TEST(KernelQuant, SegmentFeature) {
  svac2dec_quant_segmentation seg{};
  seg.enabled = 1;
  seg.feature_mask[2] = 1;
  struct Case {
    int abs_delta, data, cur, y_dc_delta, want_y_dc_index;
  };
  const Case cases[] = {
      {1, -5, 100, 0, 0},      // absolute -5 clamps to 0
      {0, 40, 230, 0, 255},    // relative, clamped
      {0, 0, 300, -15, 240},   // index clamped to 255 first, then the delta
  };
  for (const Case& k : cases) {
    svac2dec_quant_state qs = fresh(k.cur);
    qs.y_dc_delta_q = k.y_dc_delta;
    seg.abs_delta = k.abs_delta;
    seg.feature_data[2][0] = static_cast<int16_t>(k.data);
    ASSERT_EQ(svac2dec_block_dequant_state(&qs, 0, 2, &seg, 8, nullptr, nullptr), 0);
    EXPECT_EQ(qs.y_dequant[0], svac2dec_dc_qlookup[0][k.want_y_dc_index]) << k.data;
  }
  // Without the segment feature, index 300 with y_dc_delta -15 is clamp(285) = 255.
  svac2dec_quant_state qs = fresh(300);
  qs.y_dc_delta_q = -15;
  svac2dec_block_dequant_state(&qs, 0, 0, &seg, 8, nullptr, nullptr);
  EXPECT_EQ(qs.y_dequant[0], svac2dec_dc_qlookup[0][255]);
  // A skipped block ignores the segment's quantiser feature.
  svac2dec_quant_state qs2 = fresh(100);
  seg.abs_delta = 1;
  seg.feature_data[2][0] = 0;
  svac2dec_block_dequant_state(&qs2, 1, 2, &seg, 8, nullptr, nullptr);
  EXPECT_EQ(qs2.y_dequant[1], svac2dec_ac_qlookup[0][100]);
}

TEST(KernelQuant, DeltaQUnits) {
  svac2dec_quant_state qs = fresh(50);
  Script script{{7, -3}, {}, 0};
  qs.delta_q_pending = 1;
  // A skipped block reads nothing, keeps the unit pending and takes delta 0.
  svac2dec_block_dequant_state(&qs, 1, 0, nullptr, 8, Script::read, &script);
  EXPECT_EQ(qs.delta_q_pending, 1);
  EXPECT_EQ(qs.last_delta_q, 0);
  EXPECT_TRUE(script.contexts.empty());
  // The next block reads with context 0.
  svac2dec_block_dequant_state(&qs, 0, 0, nullptr, 8, Script::read, &script);
  ASSERT_EQ(script.contexts.size(), 1u);
  EXPECT_EQ(script.contexts[0], 0);
  EXPECT_EQ(qs.cur_qindex, 57);
  EXPECT_EQ(qs.delta_q_pending, 0);
  EXPECT_EQ(qs.y_dequant[1], svac2dec_ac_qlookup[0][57]);
  // Next unit: the last delta was non-zero, so context 1; indices are not clamped.
  qs.delta_q_pending = 1;
  svac2dec_block_dequant_state(&qs, 0, 0, nullptr, 8, Script::read, &script);
  EXPECT_EQ(script.contexts[1], 1);
  EXPECT_EQ(qs.cur_qindex, 54);
  // Blocks after the unit's first keep the index without reading.
  svac2dec_block_dequant_state(&qs, 0, 0, nullptr, 8, Script::read, &script);
  EXPECT_EQ(script.contexts.size(), 2u);
  // A new tile restarts from the base index.
  svac2dec_quant_tile_start(&qs);
  EXPECT_EQ(qs.cur_qindex, 50);
  EXPECT_EQ(qs.last_delta_q, 0);
}

// The running index is 32-bit: a hostile chain of deltas wraps it instead of overflowing.
TEST(KernelQuant, RunningIndexDoesNotOverflow) {
  svac2dec_quant_state qs = fresh(INT_MAX);
  Script script{{INT_MAX}, {}, 0};
  qs.delta_q_pending = 1;
  EXPECT_EQ(svac2dec_block_dequant_state(&qs, 0, 0, nullptr, 8, Script::read, &script), 0);
  EXPECT_EQ(qs.cur_qindex, -2);  // INT_MAX + INT_MAX in 32 bits
  EXPECT_EQ(qs.y_dequant[1], 4);
}

// Coefficient values: (token x factor) >> (32x32), negated, low 16 bits; the product is formed
// in 64 bits so large escape tokens at 12-bit factors do not overflow.
TEST(KernelQuant, DequantisedCoefficient) {
  struct Case {
    uint32_t token;
    int32_t factor;
    int tx_size, negative;
    int16_t want;
  };
  const Case cases[] = {
      {3, 1828, SVAC2_TX_32X32, 0, 2742},
      {3, 1828, SVAC2_TX_32X32, 1, -2742},
      {3, 1828, SVAC2_TX_16X16, 0, 5484},
      {20000, 1828, SVAC2_TX_8X8, 0, static_cast<int16_t>(20000 * 1828 & 0xffff)},
      // 262211 x 29247 = 7668784917 exceeds 32 bits; the value is that product's low 32 bits.
      {262211, 29247, SVAC2_TX_4X4, 0,
       static_cast<int16_t>(static_cast<uint32_t>(uint64_t{262211} * 29247) & 0xffff)},
      {262211, 29247, SVAC2_TX_32X32, 1,
       static_cast<int16_t>(
           static_cast<uint32_t>(-(static_cast<int32_t>(
               static_cast<uint32_t>(uint64_t{262211} * 29247)) >> 1)) & 0xffff)},
      {0xffffffffu, 29247, SVAC2_TX_4X4, 1,
       static_cast<int16_t>(static_cast<uint32_t>(
           -static_cast<int64_t>(static_cast<int32_t>(
               static_cast<uint32_t>(uint64_t{0xffffffffu} * 29247)))) & 0xffff)},
  };
  for (const Case& k : cases)
    EXPECT_EQ(svac2dec_dequant_coef(k.token, k.factor, k.tx_size, k.negative), k.want)
        << k.token << "x" << k.factor;
}
}  // namespace KernelQuantTest_cpp
