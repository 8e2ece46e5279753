// The adaptive loop filter over padded blocks. The portable block filter on a block padded by
// repeating its edge rows and columns gives the clamping filter's samples; the vector block
// filter equals the portable one for every class of coefficients (signed bytes up to and past
// the byte path's limit, 16-bit, beyond 16 bits) at every width, in buffers readable only
// within the documented window (rows -3 .. height + 2, columns -4 .. width + 3), both off and on
// 16-byte lines (the byte path's layout, that of the picture pass's band copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "KernelAlfLines.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelAlfBlockTest_cpp {
namespace {

// Coefficients summing to 64 (as the stream codes them) within +-amp, or c9 set beyond.
void drawCoefficients(std::mt19937& rng, int amp, int32_t c[10]) {
  int32_t sum = 0;
  for (int i = 0; i < 9; ++i) {
    c[i] = static_cast<int32_t>(rng() % (2 * amp + 1)) - amp;
    sum += c[i];
  }
  c[9] = 64 - 2 * sum;
}

// Fills a (h + 6) x (w + 8) padded copy of rows [r0, r0 + h) and columns [c0, c0 + w) of a
// plane: rows beyond the block repeat its first / last row, columns beyond it repeat its first
// / last column where the side has no neighbour, else take the plane's samples.
std::vector<uint8_t> padBlock(const std::vector<uint8_t>& plane, int stride, int r0, int h, int c0,
                              int w, bool left, bool right) {
  const int ps = w + 8;
  std::vector<uint8_t> out(static_cast<size_t>(h + 6) * ps);
  for (int r = -3; r < h + 3; ++r) {
    const int sr = r0 + std::min(std::max(r, 0), h - 1);
    for (int c = -4; c < w + 4; ++c) {
      int sc = c0 + c;
      if (!left && c < 0) sc = c0;
      if (!right && c >= w) sc = c0 + w - 1;
      out[static_cast<size_t>(r + 3) * ps + c + 4] = plane[static_cast<size_t>(sr) * stride + sc];
    }
  }
  return out;
}

// The vector block filter over the padded block at src (stride w + 8) laid on 16-byte lines:
// the samples it gives.
std::vector<uint8_t> vectorOnLines(const uint8_t* src, int w, int h, const int32_t* c) {
  LinedAlfBlock lined(src, w + 8, w, h);
  EXPECT_TRUE(lined.onLines());
  GuardedPlane out(h, w);
  for (size_t i = 0; i < out.size(); ++i) out.data()[i] = 5;
  svac2dec_alf_block_sse4(lined.origin(), lined.stride(), out.data(), w, w, h, c);
  return out.copy();
}

}  // namespace

TEST(KernelAlfBlock, PaddedBlockGivesTheClampedFilter) {
  std::mt19937 rng(731);
  const int W = 96, H = 48;
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<uint8_t> plane(static_cast<size_t>(W) * H);
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
    int32_t c[10];
    drawCoefficients(rng, iter % 3 == 0 ? 30000 : iter % 3 == 1 ? 100 : 8, c);
    const int r0 = 2 + rng() % 8, h = 1 + rng() % 30, c0 = 4 + rng() % 20, w = 1 + rng() % 60;
    const bool left = rng() % 2, right = rng() % 2;
    std::vector<uint8_t> a(plane.size(), 9), b(plane.size(), 9);
    svac2dec_alf_filter_c(plane.data(), a.data(), W, W, r0, h, c0, w, c, 8, left, right, 1, 1);
    const std::vector<uint8_t> pad = padBlock(plane, W, r0, h, c0, w, left, right);
    svac2dec_alf_block_c(pad.data() + 3 * (w + 8) + 4, w + 8, b.data() + r0 * W + c0, W, w, h, c);
    ASSERT_EQ(a, b) << "iteration " << iter;
  }
}

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelAlfBlock, VectorEqualsPortableInItsReadWindow) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(733);
  // Coefficient amplitudes: byte path, past the byte path's sum limit, 16-bit, beyond 16 bits.
  const int amps[] = {6, 20, 127, 32767, 0};
  for (int iter = 0; iter < 1500; ++iter) {
    const int w = 1 + iter % 75, h = 1 + (iter / 7) % 19;
    int32_t c[10];
    const int amp = amps[iter % 5];
    if (amp) {
      drawCoefficients(rng, amp, c);
    } else {
      drawCoefficients(rng, 5, c);
      c[rng() % 10] = (rng() % 2 ? 1 : -1) * (40000 + static_cast<int32_t>(rng() % 100000));
    }
    GuardedPlane src(h + 6, w + 8);
    const int style = iter % 3;
    for (size_t i = 0; i < src.size(); ++i)
      src.data()[i] = static_cast<uint8_t>(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 100 + rng() % 8);
    GuardedPlane a(h, w), b(h, w);
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 5;
    svac2dec_alf_block_c(src.at(3, 4), w + 8, a.data(), w, w, h, c);
    svac2dec_alf_block_sse4(src.at(3, 4), w + 8, b.data(), w, w, h, c);
    ASSERT_EQ(a.copy(), b.copy()) << w << "x" << h << " amplitude " << amp;
    ASSERT_EQ(a.copy(), vectorOnLines(src.at(3, 4), w, h, c)) << w << "x" << h << " amplitude " << amp << " on lines";
  }
}

// Coefficients at the ends of the 32-bit range (a stream can code them: the centre one is
// clamped there): the path choice must not overflow, and the block goes to the portable filter.
TEST(KernelAlfBlock, CoefficientsAtThe32BitEndsGiveThePortableSamples) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  const int32_t sets[][10] = {
      {hi, hi, hi, hi, hi, hi, hi, hi, hi, hi},
      {lo, lo, lo, lo, lo, lo, lo, lo, lo, lo},
      {hi, lo, hi, lo, hi, lo, hi, lo, hi, lo},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, lo},
      {0, 0, 0, 0, 0, 0, 0, 0, hi, 64},
  };
  std::mt19937 rng(743);
  const int w = 37, h = 5;
  GuardedPlane src(h + 6, w + 8);
  for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(rng());
  for (const auto& c : sets) {
    GuardedPlane a(h, w), b(h, w);
    svac2dec_alf_block_c(src.at(3, 4), w + 8, a.data(), w, w, h, c);
    svac2dec_alf_block_sse4(src.at(3, 4), w + 8, b.data(), w, w, h, c);
    ASSERT_EQ(a.copy(), b.copy()) << "c0 " << c[0] << " c9 " << c[9];
  }
}

// Filters with zero coefficients (common in practice): every count of zeros among c0..c8, with
// and without a centre coefficient, on random and on extreme samples.
TEST(KernelAlfBlock, ZeroCoefficientsGiveThePortableSamples) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(739);
  for (int zeros = 0; zeros <= 9; ++zeros)
    for (int iter = 0; iter < 24; ++iter) {
      int32_t c[10];
      int order[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
      std::shuffle(order, order + 9, rng);
      int32_t sum = 0;
      for (int i = 0; i < 9; ++i) c[i] = 0;
      for (int i = zeros; i < 9; ++i) {
        int v = static_cast<int>(rng() % 13) - 6;
        if (v == 0) v = 1;
        c[order[i]] = v;
        sum += v;
      }
      c[9] = iter % 4 == 3 ? 0 : 64 - 2 * sum;
      const int w = 16 + iter % 40, h = 1 + iter % 5;
      GuardedPlane src(h + 6, w + 8);
      for (size_t i = 0; i < src.size(); ++i)
        src.data()[i] = static_cast<uint8_t>(iter % 2 ? (rng() & 1) * 255 : rng());
      GuardedPlane a(h, w), b(h, w);
      svac2dec_alf_block_c(src.at(3, 4), w + 8, a.data(), w, w, h, c);
      svac2dec_alf_block_sse4(src.at(3, 4), w + 8, b.data(), w, w, h, c);
      ASSERT_EQ(a.copy(), b.copy()) << zeros << " zeros, centre " << c[9] << ", " << w << "x" << h;
      ASSERT_EQ(a.copy(), vectorOnLines(src.at(3, 4), w, h, c))
          << zeros << " zeros, centre " << c[9] << ", " << w << "x" << h << " on lines";
    }
}

// The byte path leaves out the other rows' coefficients (c0..c4) that are zero, takes the rows
// above and below in even/odd lanes for some patterns, leaves out the current row's outer
// products when c8 is zero, and takes c8 as a mirrored pair beside the current row's middle
// five taps when c5 is zero: every pattern of zeros among c0..c4, each with c8 and c5 zero and
// not, beside byte-path filters of the current row, at widths around whole steps, on random samples
// and on samples that give each output its largest or its smallest sum, with gentle filters and
// with strong ones whose positive or negative taps (pairs counted twice) come close to the byte
// path's limit of 128.
TEST(KernelAlfBlock, EveryZeroPatternOfTheOtherRowsGivesThePortableSamples) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(743);
  for (unsigned pattern = 0; pattern < 128; ++pattern)
    for (int iter = 0; iter < 18; ++iter) {
      const bool strong = iter >= 12;
      int32_t c[10];
      for (int tries = 0;; ++tries) {
        int32_t sum = 0;
        for (int i = 0; i < 9; ++i) {
          const int amp = strong ? 14 : 4;
          int v = static_cast<int>(rng() % (2 * amp + 1)) - amp;
          if (v == 0) v = 2;
          if (i < 5 && !(pattern & (1u << i))) v = 0;
          if (i == 8 && (pattern & 32)) v = 0;
          if (i == 5 && (pattern & 64)) v = 0;
          c[i] = v;
          sum += v;
        }
        c[9] = 64 - 2 * sum;
        if (!strong) break;
        int pos = c[9] > 0 ? c[9] : 0, neg = c[9] < 0 ? -c[9] : 0;
        for (int i = 0; i < 9; ++i) (c[i] > 0 ? pos : neg) += 2 * (c[i] > 0 ? c[i] : -c[i]);
        const bool near_limit = pos <= 128 && neg <= 128 && (pos >= 110 || neg >= 100);
        ASSERT_LT(tries, 1000000) << "no strong filter for pattern " << pattern;
        if (near_limit && c[9] >= -128 && c[9] <= 127) break;
      }
      // Widths from one step to several pairs of steps, with and without a partial step.
      const int w = 16 + (iter * 5) % 37 + (iter % 2 ? 40 : 0), h = 1 + iter % 4;
      GuardedPlane src(h + 6, w + 8);
      for (size_t i = 0; i < src.size(); ++i)
        src.data()[i] = static_cast<uint8_t>(iter % 3 == 0 ? rng() : (rng() & 1) * 255);
      if (iter % 3 == 2) {
        // One output of each row sees 255 under its positive and 0 under its negative taps.
        static const int kTaps[19][3] = {{0, -3, 0}, {0, 3, 0},  {1, -2, 0}, {1, 2, 0},  {2, -1, -1},
                                         {2, 1, 1},  {3, -1, 0}, {3, 1, 0},  {4, -1, 1}, {4, 1, -1},
                                         {5, 0, -3}, {5, 0, 3},  {6, 0, -2}, {6, 0, 2},  {7, 0, -1},
                                         {7, 0, 1},  {8, 0, -4}, {8, 0, 4},  {9, 0, 0}};
        for (int y = 0; y < h; y += 7) {
          const int x = static_cast<int>(rng() % w);
          for (const auto& t : kTaps) *src.at(3 + y + t[1], 4 + x + t[2]) = c[t[0]] > 0 ? 255 : 0;
        }
      }
      GuardedPlane a(h, w), b(h, w);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 5;
      svac2dec_alf_block_c(src.at(3, 4), w + 8, a.data(), w, w, h, c);
      svac2dec_alf_block_sse4(src.at(3, 4), w + 8, b.data(), w, w, h, c);
      ASSERT_EQ(a.copy(), b.copy()) << "zero pattern " << pattern << ", " << w << "x" << h;
      ASSERT_EQ(a.copy(), vectorOnLines(src.at(3, 4), w, h, c)) << "zero pattern " << pattern << ", " << w << "x" << h << " on lines";
    }
}

// Off 16-byte lines the byte path filters copies of tiles (128 x 32 outputs): blocks of several
// tiles each way, with a last column of tiles narrower than one step of 16 (widened leftwards)
// or wider, and a last row of tiles of one row, give the portable samples in buffers readable
// only within the block's window.
TEST(KernelAlfBlock, BlocksOffLinesOfSeveralTilesGiveThePortableSamples) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(751);
  const int sizes[][2] = {{133, 40}, {257, 33}, {144, 70}, {129, 65}, {16, 1}, {300, 7}, {143, 32}};
  const int32_t c[10] = {1, -1, 2, 0, 1, 1, -2, 3, 5, 44};  // a byte-path filter as streams code it
  for (const auto& wh : sizes) {
    const int w = wh[0], h = wh[1];
    GuardedPlane src(h + 6, w + 9);  // odd stride: off lines whatever the allocation
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(rng());
    GuardedPlane a(h, w), b(h, w);
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 5;
    svac2dec_alf_block_c(src.at(3, 4), w + 9, a.data(), w, w, h, c);
    svac2dec_alf_block_sse4(src.at(3, 4), w + 9, b.data(), w, w, h, c);
    ASSERT_EQ(a.copy(), b.copy()) << w << "x" << h;
  }
}

TEST(KernelAlfBlock, InstallerPicksTheVectorForm) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  {
    const ScopedKernelTables restore(0);
    EXPECT_EQ(svac2dec_alf_block, svac2dec_alf_block_c);
  }
  const ScopedKernelTables restore(SVAC2DEC_CPU_SSE42);
  EXPECT_EQ(svac2dec_alf_block, svac2dec_alf_block_sse4);
}

#endif  // SVAC2DEC_HAVE_SSE4
}  // namespace KernelAlfBlockTest_cpp
