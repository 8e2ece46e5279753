// The vector adaptive loop filter's byte path: coefficients that are signed bytes whose
// positive ones (each symmetric pair counted twice) add up to at most 128 are filtered sixteen
// samples at a time in 16-bit sums. Those filters, up to the limit and past it (which must take
// the wide path), give the portable kernel's samples, also where one output's taps see 255
// under every positive coefficient and 0 under every negative one (the largest sum), and
// another's the reverse. The same holds for the block filter, whose byte path has the same limit.
#include <gtest/gtest.h>

#include <random>

#include "KernelAlfLines.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelAlfNarrowTest_cpp {
namespace {

int positive(const int32_t c[10]) {
  int m = c[9] > 0 ? c[9] : 0;
  for (int i = 0; i < 9; ++i) m += c[i] > 0 ? 2 * c[i] : 0;
  return m;
}

// Coefficients whose positive sum is `target` exactly (an even number: c[9] is even), with c[9] = 64 - 2 * (c[0] + ... + c[8])
// as the stream codes them (the coefficients sum to 64).
bool drawFilter(std::mt19937& rng, int target, int32_t c[10]) {
  for (int tries = 0; tries < 100000; ++tries) {
    int32_t sum = 0;
    for (int i = 0; i < 9; ++i) {
      const int a = 1 + tries % 20;  // spreads from gentle to strong filters
      c[i] = static_cast<int32_t>(rng() % (2 * a + 1)) - a;
      sum += c[i];
    }
    c[9] = 64 - 2 * sum;
    if (c[9] < -128 || c[9] > 127) continue;
    if (positive(c) == target) return true;
  }
  return false;
}

// Sample offsets (row, column) of each coefficient's taps.
struct Tap {
  int k, dy, dx;
};
const Tap kTaps[] = {{0, -3, 0}, {0, 3, 0},  {1, -2, 0}, {1, 2, 0},  {2, -1, -1}, {2, 1, 1},  {3, -1, 0},
                     {3, 1, 0},  {4, -1, 1}, {4, 1, -1}, {5, 0, -3}, {5, 0, 3},   {6, 0, -2}, {6, 0, 2},
                     {7, 0, -1}, {7, 0, 1},  {8, 0, -4}, {8, 0, 4},  {9, 0, 0}};

}  // namespace

TEST(KernelAlfNarrow, BytePathEqualsPortableUpToItsLimit) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(2417);
  const int W = 96, H = 40;
  for (int target : {72, 90, 110, 126, 128, 130, 140}) {
    for (int iter = 0; iter < 40; ++iter) {
      int32_t c[10];
      ASSERT_TRUE(drawFilter(rng, target, c)) << target;
      GuardedPlane src(H, W);
      for (size_t i = 0; i < src.size(); ++i) src.data()[i] = iter % 2 ? (rng() & 1) * 255 : rng() & 255;
      // One output whose taps give the largest sum, another the smallest.
      for (int which = 0; which < 2; ++which) {
        const int y = 12 + 8 * which, x = 30 + 13 * which;
        for (const Tap& t : kTaps) {
          const bool high = (c[t.k] > 0) == (which == 0);
          *src.at(y + t.dy, x + t.dx) = high ? 255 : 0;
        }
      }
      const int first_row = 4, rows = 32, first_col = 4 + iter % 5, cols = 64 + iter % 19;
      const int left = iter % 3 != 0, right = iter % 4 != 0;
      GuardedPlane a(H, W), b(H, W);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 7;
      svac2dec_alf_filter_c(src.data(), a.data(), W, W, first_row, rows, first_col, cols, c, 8, left, right, 1, 1);
      svac2dec_alf_filter_sse4(src.data(), b.data(), W, W, first_row, rows, first_col, cols, c, 8, left, right, 1, 1);
      ASSERT_EQ(a.copy(), b.copy()) << "positive sum " << target << " iteration " << iter;
      // The block filter over the same samples, its taps unclamped.
      const uint8_t* s0 = src.at(first_row, first_col);
      svac2dec_alf_block_c(s0, W, a.at(first_row, first_col), W, cols, rows, c);
      svac2dec_alf_block_sse4(s0, W, b.at(first_row, first_col), W, cols, rows, c);
      ASSERT_EQ(a.copy(), b.copy()) << "block, positive sum " << target << " iteration " << iter;
      // And on 16-byte lines, the byte path's layout.
      LinedAlfBlock lined(s0, W, cols, rows);
      ASSERT_TRUE(lined.onLines());
      for (size_t i = 0; i < b.size(); ++i) b.data()[i] = 7;
      svac2dec_alf_block_sse4(lined.origin(), lined.stride(), b.at(first_row, first_col), W, cols, rows, c);
      ASSERT_EQ(a.copy(), b.copy()) << "block on lines, positive sum " << target << " iteration " << iter;
    }
  }
}

#endif  // SVAC2DEC_HAVE_SSE4
}  // namespace KernelAlfNarrowTest_cpp
