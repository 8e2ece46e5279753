// Boards of deblocking edges (a 64x64 superblock's edges in one call): the portable and the vector
// board against the runs of edges they stand for, one run per line of the board, on one plane and
// on two. Boards with every edge set pair positions 7 and 8 of the mask if a line's last edge
// were taken with the next line's first; the levels between the board's own are traps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelDeblockInput.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelDeblockBoardTest_cpp {
namespace {

constexpr int kSide = 64;  // samples of the planes each way: eight lines of eight edges
constexpr int kRow = kSvac2LfLvlStride;

// Eight edges a line as random bytes of a board word, dense or sparse, or every edge set.
void randomBoard(std::mt19937& rng, int iter, uint64_t& m4, uint64_t& m8) {
  m4 = m8 = 0;
  if (iter % 7 == 0) {
    m8 = ~0ull;
    if (iter % 14 == 0) std::swap(m4, m8);
    return;
  }
  for (int k = 0; k < 8; ++k) {
    uint32_t l4, l8;
    randomRunMasks(8, rng, l4, l8);
    if (iter % 5 == 1) l4 = l8 = 0;  // empty lines among full ones
    m4 |= static_cast<uint64_t>(l4) << (8 * k);
    m8 |= static_cast<uint64_t>(l8) << (8 * k);
  }
}

// The board as runs: line k from its first edge, its levels a step apart along the line.
void boardAsRuns(bool vertical, uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8, const uint8_t* lvl,
                 const svac2dec_lf_thresh* t) {
  for (int k = 0; k < 8; ++k) {
    const uint32_t l4 = (m4 >> (8 * k)) & 0xFF, l8 = (m8 >> (8 * k)) & 0xFF;
    const ptrdiff_t off = vertical ? 8 * k : static_cast<ptrdiff_t>(8 * k) * pitch;
    const uint8_t* lv = lvl + (vertical ? k : k * kRow);
    const int step = vertical ? kRow : 1;
    for (uint8_t* plane : {s, b})
      if (plane)
        (vertical ? svac2dec_lpf_run_vertical_c : svac2dec_lpf_run_horizontal_c)(plane + off, pitch, l4, l8, lv, step,
                                                                                 t);
  }
}

}  // namespace

TEST(KernelDeblockBoard, BoardsEqualTheirRuns) {
  struct Case {
    bool vertical, two;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  struct Impl {
    const char* name;
    svac2dec_lpf_board_fn horizontal, vertical;
    bool vector;
  };
  std::vector<Impl> impls = {{"portable", svac2dec_lpf_board_horizontal_c, svac2dec_lpf_board_vertical_c, false}};
#if defined(SVAC2DEC_HAVE_SSE4)
  if (__builtin_cpu_supports("sse4.2"))
    impls.push_back({"sse4", svac2dec_lpf_board_horizontal_sse4, svac2dec_lpf_board_vertical_sse4, true});
#endif
  std::mt19937 rng(1931);
  svac2dec_lf_thresh t[64];
  for (const Case& c : cases) {
    for (int iter = 0; iter < 300; ++iter) {
      if (iter % 30 == 0) {
        if (iter % 60 == 0)
          svac2dec_build_lf_thresholds(t, (iter / 60) % 8);
        else
          randomLfThresholds(t, rng);
      }
      // Trap level 63 filters nearly everything: a board reading a level off its edges shows.
      memset(t[63].mblim, 255, 16);
      memset(t[63].lim, 255, 16);
      memset(t[63].hev_thr, 0, 16);
      uint64_t m4, m8;
      randomBoard(rng, iter, m4, m8);
      m4 &= ~m8;
      std::vector<uint8_t> lvl(8 * kRow, 63);
      const bool one_level = iter % 4 == 3;
      const uint8_t first = static_cast<uint8_t>(rng() % 63);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) lvl[r * kRow + x] = one_level ? first : static_cast<uint8_t>(rng() % 63);
      GuardedPlane ra(kSide, kSide), rb(kSide, kSide);
      for (GuardedPlane* pl : {&ra, &rb}) fillAroundBase(*pl, rng, iter % 3 == 0);
      const std::vector<uint8_t> a0 = ra.copy(), b0 = rb.copy();
      auto edge = [&](GuardedPlane& pl) { return c.vertical ? pl.at(0, 4) : pl.at(4, 0); };
      boardAsRuns(c.vertical, edge(ra), c.two ? edge(rb) : nullptr, kSide, m4, m8, lvl.data(), t);
      for (const Impl& impl : impls) {
        GuardedPlane va(kSide, kSide), vb(kSide, kSide);
        va.assign(a0);
        vb.assign(b0);
        (c.vertical ? impl.vertical : impl.horizontal)(edge(va), c.two ? edge(vb) : nullptr, kSide, m4, m8,
                                                       lvl.data(), t);
        ASSERT_EQ(ra.copy(), va.copy()) << impl.name << " vertical " << c.vertical << " two " << c.two << " iter "
                                        << iter;
        ASSERT_EQ(rb.copy(), vb.copy()) << impl.name << " vertical " << c.vertical << " two " << c.two << " iter "
                                        << iter;
      }
    }
  }
}
}  // namespace KernelDeblockBoardTest_cpp
