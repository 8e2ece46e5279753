// Deblocking edges whose positions have flat sides (all eight samples equal, or the sides one
// apart) beside positions with a larger step or noise: the vector forms leave such positions out
// of the filter mask (either filter leaves them as they are) and end early when no other
// position is filtered, so every mix, in every lane and under every filter form, must still
// equal the portable filters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelDeblockFlatSidesTest_cpp {
namespace {

// What one position along the edge holds across it (p3 .. q3).
enum Kind {
  kEqual,     // eight equal samples
  kStep,      // four equal on each side, a step between them
  kNoise,     // small noise around a base
  kOneOff,    // equal but for one sample one off
  kStepOne,   // four equal on each side, the sides one apart (either way)
  kStepTwo,   // four equal on each side, the sides two apart (either way)
};

// Writes the eight samples of position `pos` (0 .. 15) of an edge at row 4 (horizontal) or
// column 4 (vertical).
void put(GuardedPlane& pl, bool vertical, int pos, Kind k, int base, std::mt19937& rng) {
  int v[8];
  const int step = 1 + static_cast<int>(rng() % 12);
  for (int j = 0; j < 8; ++j) {
    switch (k) {
      case kEqual: v[j] = base; break;
      case kStep: v[j] = j < 4 ? base : base + step; break;
      case kNoise: v[j] = base + static_cast<int>(rng() % 5) - 2; break;
      case kOneOff: v[j] = base; break;
      case kStepOne: v[j] = j < 4 ? base : base + (base < 255 ? 1 : -1); break;
      case kStepTwo: v[j] = j < 4 ? base : base + (base < 254 ? 2 : -2); break;
    }
  }
  if (k == kOneOff) v[rng() % 8] += base < 255 ? 1 : -1;
  for (int j = 0; j < 8; ++j) {
    const int s = v[j] < 0 ? 0 : v[j] > 255 ? 255 : v[j];
    *(vertical ? pl.at(pos, j) : pl.at(j, pos)) = static_cast<uint8_t>(s);
  }
}

// Kinds of the sixteen positions of a two-edge call.
struct Pattern {
  const char* name;
  Kind kind[16];
};

#define ALL16(k) {k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k}
const Pattern kPatterns[] = {
    {"all equal", ALL16(kEqual)},
    {"all one off", ALL16(kOneOff)},
    {"all steps", ALL16(kStep)},
    {"all steps of one", ALL16(kStepOne)},
    {"all steps of two", ALL16(kStepTwo)},
    {"steps of one, one of two at 9",
     {kStepOne, kStepOne, kStepOne, kStepOne, kStepOne, kStepOne, kStepOne, kStepOne, kStepOne, kStepTwo, kStepOne,
      kStepOne, kStepOne, kStepOne, kStepOne, kStepOne}},
    {"equal, step at 0",
     {kStep, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual,
      kEqual, kEqual}},
    {"equal, noise at 7",
     {kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kNoise, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual,
      kEqual, kEqual}},
    {"equal, step at 8",
     {kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kStep, kEqual, kEqual, kEqual, kEqual, kEqual,
      kEqual, kEqual}},
    {"equal, one off at 15",
     {kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual,
      kEqual, kOneOff}},
    {"first edge equal, second noise",
     {kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kEqual, kNoise, kNoise, kNoise, kNoise, kNoise, kNoise,
      kNoise, kNoise}},
    {"alternating",
     {kEqual, kStep, kEqual, kNoise, kEqual, kOneOff, kEqual, kStep, kEqual, kNoise, kEqual, kStep, kEqual, kOneOff,
      kEqual, kNoise}},
};
#undef ALL16

// Bases of the positions: one for all (a flat area), or each its own, the byte's ends included.
int baseOf(int pos, int mode, std::mt19937& rng) {
  switch (mode) {
    case 0: return 128;
    case 1: return pos & 1 ? 255 : 0;
    default: return static_cast<int>(rng() % 256);
  }
}

}  // namespace

TEST(KernelDeblockFlatSides, SingleEdgeFilters) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const svac2dec_lpf_fn portable[4] = {svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c,
                                       svac2dec_lpf_vertical_4_c, svac2dec_lpf_vertical_8_c};
  const svac2dec_lpf_fn vector[4] = {svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
                                     svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
  // Thresholds: a level of the table, and the ones that pass every position.
  struct Thr {
    uint8_t blim, lim, thr;
  };
  svac2dec_lf_thresh table[64];
  svac2dec_build_lf_thresholds(table, 0);
  const Thr thrs[] = {{table[20].mblim[0], table[20].lim[0], table[20].hev_thr[0]},
                      {table[63].mblim[0], table[63].lim[0], table[63].hev_thr[0]},
                      {255, 255, 0},
                      {255, 255, 255}};
  std::mt19937 rng(71);
  for (const Pattern& p : kPatterns)
    for (int k = 0; k < 4; ++k)
      for (const Thr& th : thrs)
        for (int count = 1; count <= 2; ++count)
          for (int mode = 0; mode < 3; ++mode)
            for (int rep = 0; rep < 8; ++rep) {
              const bool vertical = k >= 2;
              const int n = 8 * count;
              const int rows = vertical ? n : 8, cols = vertical ? 8 : n;
              GuardedPlane a(rows, cols);
              for (int pos = 0; pos < n; ++pos) put(a, vertical, pos, p.kind[pos], baseOf(pos, mode, rng), rng);
              GuardedPlane b(rows, cols);
              b.assign(a.copy());
              uint8_t* ea = vertical ? a.at(0, 4) : a.at(4, 0);
              uint8_t* eb = vertical ? b.at(0, 4) : b.at(4, 0);
              portable[k](ea, cols, &th.blim, &th.lim, &th.thr, count);
              vector[k](eb, cols, &th.blim, &th.lim, &th.thr, count);
              ASSERT_EQ(a.copy(), b.copy()) << p.name << ", kernel " << k << ", count " << count << ", mode "
                                            << mode << ", limit " << int(th.lim);
            }
}

// The same mixes through the runs (single and two-plane), with 4- and 8-sample edges side by
// side so that a pair call mixes the filters, and each edge its own level.
TEST(KernelDeblockFlatSides, Runs) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  svac2dec_lf_thresh t[64];
  svac2dec_build_lf_thresholds(t, 0);
  std::mt19937 rng(72);
  const uint32_t kMasks8[] = {0x3, 0x1, 0x2, 0x0};
  for (const Pattern& p : kPatterns)
    for (bool vertical : {false, true})
      for (bool two : {false, true})
        for (uint32_t m8 : kMasks8)
          for (int rep = 0; rep < 12; ++rep) {
            const uint32_t m4 = 0x3 & ~m8;
            uint8_t lv[2 * kSvac2LfLvlStride] = {};
            const int step = vertical ? kSvac2LfLvlStride : 1;
            lv[0] = static_cast<uint8_t>(1 + rng() % 63);
            lv[step] = rep & 1 ? lv[0] : static_cast<uint8_t>(1 + rng() % 63);
            const int rows = vertical ? 16 : 8, cols = vertical ? 8 : 16;
            GuardedPlane pa(rows, cols), pb(rows, cols);
            for (GuardedPlane* pl : {&pa, &pb})
              for (int pos = 0; pos < 16; ++pos) put(*pl, vertical, pos, p.kind[pos], baseOf(pos, rep % 3, rng), rng);
            GuardedPlane va(rows, cols), vb(rows, cols);
            va.assign(pa.copy());
            vb.assign(pb.copy());
            auto edge = [&](GuardedPlane& pl) { return vertical ? pl.at(0, 4) : pl.at(4, 0); };
            if (two) {
              (vertical ? svac2dec_lpf_run2_vertical_c : svac2dec_lpf_run2_horizontal_c)(edge(pa), edge(pb), cols,
                                                                                         m4, m8, lv, step, t);
              (vertical ? svac2dec_lpf_run2_vertical_sse4 : svac2dec_lpf_run2_horizontal_sse4)(
                  edge(va), edge(vb), cols, m4, m8, lv, step, t);
            } else {
              (vertical ? svac2dec_lpf_run_vertical_c : svac2dec_lpf_run_horizontal_c)(edge(pa), cols, m4, m8, lv,
                                                                                       step, t);
              (vertical ? svac2dec_lpf_run_vertical_sse4 : svac2dec_lpf_run_horizontal_sse4)(edge(va), cols, m4,
                                                                                             m8, lv, step, t);
            }
            ASSERT_EQ(pa.copy(), va.copy()) << p.name << (vertical ? " vertical" : " horizontal") << " m8 " << m8;
            ASSERT_EQ(pb.copy(), vb.copy()) << p.name << (vertical ? " vertical" : " horizontal") << " m8 " << m8;
          }
}

#endif

#if defined(SVAC2DEC_HAVE_SSE4)

// The edge threshold |p0 - q0| * 2 + |p1 - q1| / 2 <= blimit over every blimit, every
// |p0 - q0| and every |p1 - q1| / 2 (sixteen of them to a call), with the neighbour limit out
// of the way: the vector forms decide it in bytes without forming the sum.
TEST(KernelDeblockFlatSides, EdgeThresholdEveryValue) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const svac2dec_lpf_fn portable[2] = {svac2dec_lpf_horizontal_8_c, svac2dec_lpf_vertical_8_c};
  const svac2dec_lpf_fn vector[2] = {svac2dec_lpf_horizontal_8_sse4, svac2dec_lpf_vertical_8_sse4};
  const uint8_t lim = 255, thr = 0;
  for (int k = 0; k < 2; ++k) {
    const bool vertical = k == 1;
    const int rows = vertical ? 16 : 8, cols = vertical ? 8 : 16;
    GuardedPlane a(rows, cols), b(rows, cols);
    for (int blim = 0; blim < 256; ++blim)
      for (int d = 0; d < 256; ++d)
        for (int h0 = 0; h0 < 128; h0 += 16) {
          // p3 = p2 = p1 = p0 = 0, q0 = d, q1 = q2 = q3 = |p1 - q1| (2 h + 0 or 1).
          for (int pos = 0; pos < 16; ++pos) {
            const int h = h0 + pos, c = 2 * h + ((d + pos) & 1);
            for (int j = 0; j < 8; ++j) {
              const int v = j < 4 ? 0 : j == 4 ? d : c;
              *(vertical ? a.at(pos, j) : a.at(j, pos)) = static_cast<uint8_t>(v);
            }
          }
          b.assign(a.copy());
          const uint8_t bl = static_cast<uint8_t>(blim);
          portable[k](vertical ? a.at(0, 4) : a.at(4, 0), cols, &bl, &lim, &thr, 2);
          vector[k](vertical ? b.at(0, 4) : b.at(4, 0), cols, &bl, &lim, &thr, 2);
          ASSERT_EQ(a.copy(), b.copy()) << (vertical ? "vertical" : "horizontal") << " blimit " << blim
                                        << " |p0 - q0| " << d << " |p1 - q1| / 2 from " << h0;
        }
  }
}

#endif
}  // namespace KernelDeblockFlatSidesTest_cpp
