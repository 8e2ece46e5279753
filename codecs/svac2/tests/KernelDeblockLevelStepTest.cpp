// Runs of deblocking edges, vector against portable, at the level steps the driver passes (1 along
// a row of levels, a whole row of levels down a column) and at others: the vector runs keep
// loops of their own for the driver's steps, so each step must read each edge's own level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "KernelDeblockInput.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelDeblockLevelStep, RunsReadEachEdgesOwnLevel) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Case {
    bool vertical, two;
    int lvl_step;
  };
  constexpr int kRow = kSvac2LfLvlStride;
  const Case cases[] = {
      {false, false, 1}, {false, true, 1},   {true, false, kRow}, {true, true, kRow},
      {true, false, 1},  {false, false, kRow}, {true, true, 3},     {false, true, kRow + 1},
  };
  std::mt19937 rng(2024);
  svac2dec_lf_thresh t[64];
  for (const Case& c : cases) {
    for (int iter = 0; iter < 600; ++iter) {
      if (iter % 50 == 0) {
        if (iter % 100 == 0) {
          svac2dec_build_lf_thresholds(t, (iter / 100) % 8);
        } else {
          randomLfThresholds(t, rng);
        }
      }
      const int n = 1 + rng() % 16;
      uint32_t m4, m8;
      randomRunMasks(n, rng, m4, m8);
      // Levels at every step; the bytes between them are traps of level 63 with thresholds
      // that filter nearly everything, so a run that reads between them shows.
      std::vector<uint8_t> lvl(static_cast<size_t>(16) * c.lvl_step + 1, 63);
      for (int i = 0; i < n; ++i) lvl[static_cast<size_t>(i) * c.lvl_step] = static_cast<uint8_t>(rng() % 63);
      if (iter % 4 == 3)
        for (int i = 0; i < n; ++i) lvl[static_cast<size_t>(i) * c.lvl_step] = lvl[0];
      memset(t[63].mblim, 255, 16);
      memset(t[63].lim, 255, 16);
      memset(t[63].hev_thr, 0, 16);
      const int rows = c.vertical ? 8 * n : 8, cols = c.vertical ? 8 : 8 * n;
      GuardedPlane pa(rows, cols), pb(rows, cols), va(rows, cols), vb(rows, cols);
      for (GuardedPlane* pl : {&pa, &pb}) fillAroundBase(*pl, rng, iter % 3 == 0);
      va.assign(pa.copy());
      vb.assign(pb.copy());
      auto edge = [&](GuardedPlane& pl) { return c.vertical ? pl.at(0, 4) : pl.at(4, 0); };
      if (c.two) {
        (c.vertical ? svac2dec_lpf_run2_vertical_c : svac2dec_lpf_run2_horizontal_c)(
            edge(pa), edge(pb), cols, m4, m8, lvl.data(), c.lvl_step, t);
        (c.vertical ? svac2dec_lpf_run2_vertical_sse4 : svac2dec_lpf_run2_horizontal_sse4)(
            edge(va), edge(vb), cols, m4, m8, lvl.data(), c.lvl_step, t);
      } else {
        (c.vertical ? svac2dec_lpf_run_vertical_c : svac2dec_lpf_run_horizontal_c)(
            edge(pa), cols, m4, m8, lvl.data(), c.lvl_step, t);
        (c.vertical ? svac2dec_lpf_run_vertical_sse4 : svac2dec_lpf_run_horizontal_sse4)(
            edge(va), cols, m4, m8, lvl.data(), c.lvl_step, t);
      }
      ASSERT_EQ(pa.copy(), va.copy()) << "vertical " << c.vertical << " two " << c.two << " step "
                                      << c.lvl_step << " iter " << iter;
      ASSERT_EQ(pb.copy(), vb.copy()) << "vertical " << c.vertical << " two " << c.two << " step "
                                      << c.lvl_step << " iter " << iter;
    }
  }
}

#endif
