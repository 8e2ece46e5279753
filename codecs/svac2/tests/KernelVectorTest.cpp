// Vector kernels against the portable ones: every table entry on seeded random inputs over the
// whole range, in buffers that are readable only within each kernel's documented limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "KernelDeblockInput.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelVectorTest_cpp {
namespace {

bool cpu_has_sse42() { return __builtin_cpu_supports("sse4.2"); }

#define REQUIRE_SSE42() \
  if (!cpu_has_sse42()) GTEST_SKIP() << "no SSE4.2"

}  // namespace

TEST(KernelVector, InstallerReplacesEntriesOnlyWithTheBit) {
  REQUIRE_SSE42();
  const ScopedKernelTables restore(0);
  EXPECT_EQ(svac2dec_itxfm_table[0], svac2dec_idct4x4_add);
  EXPECT_EQ(svac2dec_convolve[6], svac2dec_convolve_2d);
  EXPECT_EQ(svac2dec_convolve_copy2, svac2dec_convolve_copy2_c);
  EXPECT_EQ(svac2dec_lpf[SVAC2_LPF_VERTICAL_8], svac2dec_lpf_vertical_8_c);
  EXPECT_EQ(svac2dec_lpf_run2[SVAC2_LPF_RUN_VERTICAL], svac2dec_lpf_run2_vertical_c);
  EXPECT_EQ(svac2dec_alf_filter, svac2dec_alf_filter_c);
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  EXPECT_EQ(svac2dec_installed_cpu_flags(), SVAC2DEC_CPU_SSE42);
  for (int i = 0; i < 16; ++i) EXPECT_NE(svac2dec_itxfm_table[i], nullptr);
  EXPECT_EQ(svac2dec_itxfm_table[0], svac2dec_idct4x4_add_sse2);
  EXPECT_EQ(svac2dec_itxfm_table[15], svac2dec_idct32x32_add_sse2);
  EXPECT_EQ(svac2dec_lpf[SVAC2_LPF_VERTICAL_8], svac2dec_lpf_vertical_8_sse4);
  EXPECT_EQ(svac2dec_convolve_copy2, svac2dec_convolve_copy2_sse4);
  EXPECT_EQ(svac2dec_lpf_run2[SVAC2_LPF_RUN_VERTICAL], svac2dec_lpf_run2_vertical_sse4);
  EXPECT_EQ(svac2dec_sao[SVAC2_SAO_BO], svac2dec_sao_band);
  EXPECT_EQ(svac2dec_alf_filter, svac2dec_alf_filter_sse4);
  // Scaled convolution entries keep the portable kernels.
  for (int i = 8; i < 32; ++i) EXPECT_EQ(svac2dec_convolve[i] == svac2dec_convolve_2d ||
                                             svac2dec_convolve[i] == svac2dec_convolve_avg_2d ||
                                             svac2dec_convolve[i] == svac2dec_convolve_horiz ||
                                             svac2dec_convolve[i] == svac2dec_convolve_avg_horiz ||
                                             svac2dec_convolve[i] == svac2dec_convolve_vert ||
                                             svac2dec_convolve[i] == svac2dec_convolve_avg_vert,
                                         true)
      << i;
  // The override wins over the word given.
  svac2dec_set_kernel_cpu_override(0);
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  EXPECT_EQ(svac2dec_itxfm_table[0], svac2dec_idct4x4_add);
  svac2dec_set_kernel_cpu_override(-1);
}

TEST(KernelVector, InverseTransforms) {
  REQUIRE_SSE42();
  const svac2dec_itxfm_fn portable[13] = {
      svac2dec_idct4x4_add,     svac2dec_iht4x4_add_t1,   svac2dec_iht4x4_add_t2,
      svac2dec_iht4x4_add_t3,   svac2dec_idct8x8_add,     svac2dec_iht8x8_add_t1,
      svac2dec_iht8x8_add_t2,   svac2dec_iht8x8_add_t3,   svac2dec_idct16x16_add,
      svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_t3,
      svac2dec_idct32x32_add};
  const svac2dec_itxfm_fn vector[13] = {
      svac2dec_idct4x4_add_sse2,     svac2dec_iht4x4_add_sse2_t1,   svac2dec_iht4x4_add_sse2_t2,
      svac2dec_iht4x4_add_sse2_t3,   svac2dec_idct8x8_add_sse2,     svac2dec_iht8x8_add_sse2_t1,
      svac2dec_iht8x8_add_sse2_t2,   svac2dec_iht8x8_add_sse2_t3,   svac2dec_idct16x16_add_sse2,
      svac2dec_iht16x16_add_sse2_t1, svac2dec_iht16x16_add_sse2_t2, svac2dec_iht16x16_add_sse2_t3,
      svac2dec_idct32x32_add_sse2};
  std::mt19937 rng(142);
  for (int e = 0; e < 13; ++e) {
    const int n = 4 << (e / 4);
    for (int iter = 0; iter < 300; ++iter) {
      // Full-range coefficients, sparse or dense; every eob path.
      std::vector<int16_t> c(n * n, 0);
      const int mode = iter % 4;
      const int amp = mode == 0 ? 32767 : mode == 1 ? 4000 : 300;
      const int count = iter % 3 == 0 ? n * n : 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < count; ++i)
        c[rng() % (n * n)] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
      const int eobs[4] = {1, 10, 34, n * n};
      const int eob = eobs[iter % 4];
      GuardedPlane a(n, n), b(n, n);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = rng() & 255;
      // Coefficients in a 16-byte aligned buffer with nothing readable after the block.
      alignas(16) int16_t coeffs[1024];
      memcpy(coeffs, c.data(), n * n * sizeof(int16_t));
      portable[e](coeffs, a.data(), a.stride(), eob);
      vector[e](coeffs, b.data(), b.stride(), eob);
      ASSERT_EQ(a.copy(), b.copy()) << "entry " << e << " iter " << iter << " eob " << eob;
    }
  }
}


// The DCT's short forms and the full forms' sparse rows and columns: coefficients confined
// to the first rows and columns (full range, so intermediates wrap), garbage past a short
// form's rows. The vector form at each eob class equals the portable full form, in a guarded
// block.
TEST(KernelVector, InverseDctShortFormsEqualFullForm) {
  REQUIRE_SSE42();
  struct Case {
    svac2dec_itxfm_fn vec, full;
    int n, eob, rows, cols;  // the rows and columns that may hold coefficients
    int skip_rows;           // an all-zero band of rows [skip_rows, skip_rows + 8), or -1
  };
  const Case cases[] = {
      {svac2dec_idct8x8_add_sse2, svac2dec_idct8x8_add, 8, 12, 4, 8, -1},
      {svac2dec_idct8x8_add_sse2, svac2dec_idct8x8_add, 8, 64, 8, 8, -1},
      {svac2dec_idct8x8_add_sse2, svac2dec_idct8x8_add, 8, 64, 4, 8, -1},
      {svac2dec_idct8x8_add_sse2, svac2dec_idct8x8_add, 8, 64, 8, 4, -1},
      {svac2dec_idct8x8_add_sse2, svac2dec_idct8x8_add, 8, 64, 4, 4, -1},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 10, 4, 16, -1},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 16, 16, -1},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 8, 16, -1},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 16, 8, -1},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 16, 16, 0},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 0, 0, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 34, 8, 32, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 34, 8, 8, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 34, 8, 16, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 8, 32, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 16, 32, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 16, 32, 0},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 24, 32, 8},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 32, 32, 16},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 32, 32, 0},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 32, 32, 24},
      {svac2dec_idct16x16_add_sse2, svac2dec_idct16x16_add, 16, 256, 16, 16, 8},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 32, 8, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 32, 16, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 16, 16, -1},
      {svac2dec_idct32x32_add_sse2, svac2dec_idct32x32_add, 32, 1024, 0, 0, -1},
  };
  std::mt19937 rng(77);
  for (const Case& k : cases) {
    for (int iter = 0; iter < 200; ++iter) {
      const int n = k.n;
      const int amp = iter % 3 == 0 ? 32767 : iter % 3 == 1 ? 4000 : 300;
      alignas(16) int16_t full[1024] = {};
      const int count = iter % 2 ? k.rows * k.cols : 1 + static_cast<int>(rng() % 12);
      for (int i = 0; k.rows && k.cols && i < count; ++i) {
        const int row = static_cast<int>(rng() % k.rows), col = static_cast<int>(rng() % k.cols);
        if (k.skip_rows >= 0 && row >= k.skip_rows && row < k.skip_rows + 8) continue;
        full[row * n + col] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
      }
      // The short form gets garbage in the rows it must not read.
      alignas(16) int16_t dirty[1024];
      memcpy(dirty, full, sizeof(dirty));
      if (k.eob < n * n)
        for (int i = k.rows * n; i < n * n; ++i) dirty[i] = static_cast<int16_t>(rng());
      GuardedPlane a(n, n), b(n, n);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = rng() & 255;
      k.full(full, a.data(), a.stride(), n * n);
      k.vec(dirty, b.data(), b.stride(), k.eob);
      ASSERT_EQ(a.copy(), b.copy()) << "n " << n << " eob " << k.eob << " rows " << k.rows << " cols "
                                    << k.cols << " skip " << k.skip_rows << " iter " << iter;
    }
  }
}

TEST(KernelVector, Convolution) {
  REQUIRE_SSE42();
  const svac2dec_convolve_fn portable[8] = {
      svac2dec_convolve_copy, svac2dec_convolve_avg,       svac2dec_convolve_vert,
      svac2dec_convolve_avg_vert, svac2dec_convolve_horiz, svac2dec_convolve_avg_horiz,
      svac2dec_convolve_2d,   svac2dec_convolve_avg_2d};
  const svac2dec_convolve_fn vector[8] = {
      svac2dec_convolve_copy_sse4,  svac2dec_convolve_avg_sse4,
      svac2dec_convolve_vert_sse4,  svac2dec_convolve_avg_vert_sse4,
      svac2dec_convolve_horiz_sse4, svac2dec_convolve_avg_horiz_sse4,
      svac2dec_convolve_2d_sse4,    svac2dec_convolve_avg_2d_sse4};
  std::mt19937 rng(130);
  const int widths[] = {4, 8, 12, 16, 24, 32, 64, 128};
  for (int e = 0; e < 8; ++e) {
    for (int iter = 0; iter < 120; ++iter) {
      const int w = widths[iter % 8], h = widths[(iter / 8) % 8];
      const int kind = iter % 5;
      const int x0 = (e & 4) ? 1 + rng() % 15 : 0, y0 = (e & 2) ? 1 + rng() % 15 : 0;
      // Readable source: the block with 3 samples before and 4 after in both directions.
      GuardedPlane src(h + 7, w + 7);
      for (size_t i = 0; i < src.size(); ++i) src.data()[i] = rng() % 4 ? rng() & 255 : (i & 1) * 255;
      GuardedPlane a(h, w), b(h, w);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = rng() & 255;
      const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
      const uint8_t* s = src.at(3, 3);
      portable[e](s, src.stride(), a.data(), w, taps, x0, 16, y0, 16, w, h);
      vector[e](s, src.stride(), b.data(), w, taps, x0, 16, y0, 16, w, h);
      ASSERT_EQ(a.copy(), b.copy()) << "entry " << e << " " << w << "x" << h << " kind " << kind;
    }
  }
  // Scaled steps (references from twice the picture's size down to a sixteenth, the other
  // direction scaled too or whole): the filtering forms are built for whole-sample steps, and
  // given a scaled one they predict as the portable kernels do (they used to return with the
  // destination untouched).
  const int steps[][2] = {{32, 32}, {20, 24}, {8, 16}, {16, 8}, {1, 32}, {32, 1}};
  const int sizes[][2] = {{4, 4}, {8, 8}, {16, 8}, {64, 4}};
  const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR);
  for (int e = 2; e < 8; ++e)
    for (const auto& st : steps)
      for (const auto& sz : sizes) {
        const int xs = st[0], ys = st[1], w = sz[0], h = sz[1], x0 = 5, y0 = 9;
        // Every sample the steps reach, with the eight taps' margin around them (a
        // one-dimensional entry reads the block's own width or height across its direction).
        GuardedPlane src(std::max(((y0 + (h - 1) * ys) >> 4) + 8, h + 7), std::max(((x0 + (w - 1) * xs) >> 4) + 8, w + 7));
        for (size_t i = 0; i < src.size(); ++i) src.data()[i] = rng() & 255;
        GuardedPlane a(h, w), b(h, w);
        for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = rng() & 255;
        portable[e](src.at(3, 3), src.stride(), a.data(), w, taps, x0, xs, y0, ys, w, h);
        vector[e](src.at(3, 3), src.stride(), b.data(), w, taps, x0, xs, y0, ys, w, h);
        ASSERT_EQ(a.copy(), b.copy()) << "entry " << e << " steps " << xs << "," << ys << " " << w << "x" << h;
      }
}

// The average of two whole-sample predictions: the portable form is the copy of the first
// followed by the average of the second into it, the vector form equals the portable one; the
// two sources and the destination each readable only within the block, with their own strides.
TEST(KernelVector, TwoPredictionAverage) {
  REQUIRE_SSE42();
  std::mt19937 rng(131);
  const int sizes[] = {1, 3, 4, 8, 12, 16, 24, 32, 64, 128};
  for (int wi = 0; wi < 10; ++wi)
    for (int hi = 0; hi < 10; hi += 3) {
      const int w = sizes[wi], h = sizes[hi];
      const int as = w + static_cast<int>(rng() % 5), bs = w + static_cast<int>(rng() % 9);
      GuardedPlane a(h, as), b(h, bs);
      // Extremes next to each other so that every rounding case shows.
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = rng() % 3 ? rng() & 255 : (i & 1) * 255;
      for (size_t i = 0; i < b.size(); ++i) b.data()[i] = rng() % 3 ? rng() & 255 : (i & 2) * 127;
      GuardedPlane want(h, w), por(h, w), vec(h, w);
      for (size_t i = 0; i < want.size(); ++i) want.data()[i] = por.data()[i] = vec.data()[i] = rng() & 255;
      svac2dec_convolve_copy(a.data(), as, want.data(), w, nullptr, 0, 16, 0, 16, w, h);
      svac2dec_convolve_avg(b.data(), bs, want.data(), w, nullptr, 0, 16, 0, 16, w, h);
      svac2dec_convolve_copy2_c(a.data(), as, b.data(), bs, por.data(), w, w, h);
      svac2dec_convolve_copy2_sse4(a.data(), as, b.data(), bs, vec.data(), w, w, h);
      ASSERT_EQ(por.copy(), want.copy()) << w << "x" << h;
      ASSERT_EQ(vec.copy(), want.copy()) << w << "x" << h;
    }
}

TEST(KernelVector, Deblocking) {
  REQUIRE_SSE42();
  const svac2dec_lpf_fn portable[4] = {svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c,
                                       svac2dec_lpf_vertical_4_c, svac2dec_lpf_vertical_8_c};
  const svac2dec_lpf_fn vector[4] = {svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
                                     svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
  std::mt19937 rng(124);
  svac2dec_lf_thresh t[64];
  for (int iter = 0; iter < 20000; ++iter) {
    const int k = iter % 4;
    if (iter % 64 == 0) svac2dec_build_lf_thresholds(t, (iter / 64) % 8);
    const int level = rng() % 64;
    const int count = 1 + (iter / 4) % 2;
    // Horizontal edge: 8 rows x 8*count columns; vertical: 8*count rows x 8 columns.
    const int rows = k < 2 ? 8 : 8 * count, cols = k < 2 ? 8 * count : 8;
    GuardedPlane a(rows, cols), b(rows, cols);
    const int base = rng() % 256, spread = 1 + rng() % (iter % 3 ? 12 : 256);
    for (size_t i = 0; i < a.size(); ++i)
      a.data()[i] = b.data()[i] = static_cast<uint8_t>(std::min(255, std::max(0, base + static_cast<int>(rng() % spread) - spread / 2)));
    uint8_t* ea = k < 2 ? a.at(4, 0) : a.at(0, 4);
    uint8_t* eb = k < 2 ? b.at(4, 0) : b.at(0, 4);
    portable[k](ea, cols, t[level].mblim, t[level].lim, t[level].hev_thr, count);
    vector[k](eb, cols, t[level].mblim, t[level].lim, t[level].hev_thr, count);
    ASSERT_EQ(a.copy(), b.copy()) << "kernel " << k << " iter " << iter;
  }
}

// Runs of edges along a line of cells, with each cell's own level, 4- or 8-sample filter or
// none. Under AddressSanitizer the cells left out are poisoned as well as the plane's borders:
// the vector form, which takes adjacent edges two at a time, must not touch them.
TEST(KernelVector, DeblockingRuns) {
  REQUIRE_SSE42();
  std::mt19937 rng(125);
  svac2dec_lf_thresh t[64];
  for (int iter = 0; iter < 12000; ++iter) {
    if (iter % 32 == 0) {
      if (iter % 64 == 0) {
        svac2dec_build_lf_thresholds(t, (iter / 64) % 8);
      } else {
        // Any byte, the extremes included.
        for (auto& e : t) {
          const uint8_t v[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                static_cast<uint8_t>(rng())};
          const uint8_t lim = rng() % 5 == 0 ? 255 : v[0];
          memset(e.mblim, rng() % 5 == 0 ? 255 : v[1], 16);
          memset(e.lim, lim, 16);
          memset(e.hev_thr, v[2], 16);
        }
      }
    }
    const bool vertical = iter % 2;
    const int n = 1 + rng() % 17;
    uint32_t m4, m8;
    randomRunMasks(n, rng, m4, m8);
    if (iter % 5 == 0) m4 = 0, m8 = (1u << n) - 1;  // every edge: all in pairs
    m4 |= 1u << (n - 1) & ~m8;                       // the last cell is filtered
    uint8_t lvl[17 * 3];
    const int lvl_step = 1 + iter % 3;
    for (auto& v : lvl) v = static_cast<uint8_t>(rng() % 64);
    if (iter % 4 == 3)  // one level along the run, as a picture mostly has
      for (auto& v : lvl) v = lvl[0];
    const int rows = vertical ? 8 * n : 8, cols = vertical ? 8 : 8 * n;
    GuardedPlane a(rows, cols), b(rows, cols);
    const int base = rng() % 256, spread = 1 + rng() % (iter % 3 ? 6 : 256);
    for (size_t i = 0; i < a.size(); ++i)
      a.data()[i] = b.data()[i] = static_cast<uint8_t>(
          std::min(255, std::max(0, base + static_cast<int>(rng() % spread) - spread / 2)));
    uint8_t* ea = vertical ? a.at(0, 4) : a.at(4, 0);
    uint8_t* eb = vertical ? b.at(0, 4) : b.at(4, 0);
#if defined(KERNEL_GUARD_ASAN)
    for (int i = 0; i < n; ++i)
      if (!(((m4 | m8) >> i) & 1)) {
        if (vertical)
          ASAN_POISON_MEMORY_REGION(b.at(8 * i, 0), 64);
        else
          for (int r = 0; r < 8; ++r) ASAN_POISON_MEMORY_REGION(b.at(r, 8 * i), 8);
      }
#endif
    const svac2dec_lpf_run_fn portable =
        vertical ? svac2dec_lpf_run_vertical_c : svac2dec_lpf_run_horizontal_c;
    const svac2dec_lpf_run_fn vector =
        vertical ? svac2dec_lpf_run_vertical_sse4 : svac2dec_lpf_run_horizontal_sse4;
    portable(ea, cols, m4, m8, lvl, lvl_step, t);
    vector(eb, cols, m4, m8, lvl, lvl_step, t);
#if defined(KERNEL_GUARD_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(b.data(), b.size());
#endif
    ASSERT_EQ(a.copy(), b.copy()) << (vertical ? "vertical" : "horizontal") << " iter " << iter
                                  << " m4 " << m4 << " m8 " << m8;
  }
}

// The same runs over the two chroma planes in one call: each plane as the run on its own, with
// the cells left out poisoned in both.
TEST(KernelVector, DeblockingRunsOnTwoPlanes) {
  REQUIRE_SSE42();
  std::mt19937 rng(126);
  svac2dec_lf_thresh t[64];
  for (int iter = 0; iter < 4000; ++iter) {
    if (iter % 32 == 0) {
      if (iter % 64 == 0) {
        svac2dec_build_lf_thresholds(t, (iter / 64) % 8);
      } else {
        randomLfThresholds(t, rng);
      }
    }
    const bool vertical = iter % 2;
    const int n = 1 + rng() % 17;
    uint32_t m4, m8;
    randomRunMasks(n, rng, m4, m8);
    m4 |= 1u << (n - 1) & ~m8;  // the last cell is filtered
    uint8_t lvl[17 * 3];
    const int lvl_step = 1 + iter % 3;
    for (auto& v : lvl) v = static_cast<uint8_t>(rng() % 64);
    if (iter % 4 == 3)
      for (auto& v : lvl) v = lvl[0];
    const int rows = vertical ? 8 * n : 8, cols = vertical ? 8 : 8 * n;
    GuardedPlane pa(rows, cols), pb(rows, cols), va(rows, cols), vb(rows, cols);
    for (GuardedPlane* pl : {&pa, &pb}) fillAroundBase(*pl, rng, iter % 3 == 0);
    va.assign(pa.copy());
    vb.assign(pb.copy());
#if defined(KERNEL_GUARD_ASAN)
    for (GuardedPlane* pl : {&va, &vb})
      for (int i = 0; i < n; ++i)
        if (!(((m4 | m8) >> i) & 1)) {
          if (vertical)
            ASAN_POISON_MEMORY_REGION(pl->at(8 * i, 0), 64);
          else
            for (int r = 0; r < 8; ++r) ASAN_POISON_MEMORY_REGION(pl->at(r, 8 * i), 8);
        }
#endif
    auto edge = [&](GuardedPlane& pl) { return vertical ? pl.at(0, 4) : pl.at(4, 0); };
    const svac2dec_lpf_run2_fn portable =
        vertical ? svac2dec_lpf_run2_vertical_c : svac2dec_lpf_run2_horizontal_c;
    const svac2dec_lpf_run2_fn vector =
        vertical ? svac2dec_lpf_run2_vertical_sse4 : svac2dec_lpf_run2_horizontal_sse4;
    portable(edge(pa), edge(pb), cols, m4, m8, lvl, lvl_step, t);
    vector(edge(va), edge(vb), cols, m4, m8, lvl, lvl_step, t);
#if defined(KERNEL_GUARD_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(va.data(), va.size());
    ASAN_UNPOISON_MEMORY_REGION(vb.data(), vb.size());
#endif
    ASSERT_EQ(pa.copy(), va.copy()) << (vertical ? "vertical" : "horizontal") << " iter " << iter;
    ASSERT_EQ(pb.copy(), vb.copy()) << (vertical ? "vertical" : "horizontal") << " iter " << iter;
  }
}

// The threshold on |p0 - q0| * 2 + |p1 - q1| / 2 near the byte's end, where a sum over 255
// must still fail a blimit of 255, with both filters.
TEST(KernelVector, DeblockingEdgeSumPastByte) {
  REQUIRE_SSE42();
  const svac2dec_lpf_fn portable[4] = {svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c,
                                       svac2dec_lpf_vertical_4_c, svac2dec_lpf_vertical_8_c};
  const svac2dec_lpf_fn vector[4] = {svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
                                     svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
  const uint8_t lim = 255, thr = 255;
  for (int k = 0; k < 4; ++k)
    for (int blim = 250; blim < 256; ++blim)
      for (int d0 = 120; d0 < 136; ++d0) {
        // Sixteen positions, |p1 - q1| = 2 * position: sums from 2 * d0 to 2 * d0 + 15.
        const int rows = k < 2 ? 8 : 16, cols = k < 2 ? 16 : 8;
        GuardedPlane a(rows, cols), b(rows, cols);
        for (int pos = 0; pos < 16; ++pos)
          for (int j = 0; j < 8; ++j) {
            const int side = j < 4 ? -1 : 1;
            const int v = j == 3 ? 128 - d0 / 2 : j == 4 ? 128 + (d0 + 1) / 2
                        : j == 2 ? 128 - pos : j == 5 ? 128 + pos : 128 + side * 40;
            uint8_t* pa = k < 2 ? a.at(j, pos) : a.at(pos, j);
            *pa = static_cast<uint8_t>(v);
            *(k < 2 ? b.at(j, pos) : b.at(pos, j)) = static_cast<uint8_t>(v);
          }
        const uint8_t bl = static_cast<uint8_t>(blim);
        portable[k](k < 2 ? a.at(4, 0) : a.at(0, 4), cols, &bl, &lim, &thr, 2);
        vector[k](k < 2 ? b.at(4, 0) : b.at(0, 4), cols, &bl, &lim, &thr, 2);
        ASSERT_EQ(a.copy(), b.copy()) << "kernel " << k << " blimit " << blim << " d0 " << d0;
      }
}

// The 8-sample filter on flat lanes over every p0 and every step q0 - p0 a mask can pass,
// with each lane's other samples one off p0 or q0 at random (within 0 .. 255): the vector
// form works these lanes out in bytes from the step and the small differences.
TEST(KernelVector, DeblockingFlatLanesEveryStep) {
  REQUIRE_SSE42();
  std::mt19937 rng(127);
  const uint8_t blim = 255, lim = 255, thr = 0;
  for (int k : {1, 3}) {
    const bool vertical = k == 3;
    for (int p0 = 0; p0 < 256; ++p0)
      for (int d = -127; d <= 127; ++d) {
        const int q0 = p0 + d;
        if (q0 < 0 || q0 > 255) continue;
        GuardedPlane a(vertical ? 16 : 8, vertical ? 8 : 16), b(vertical ? 16 : 8, vertical ? 8 : 16);
        for (int pos = 0; pos < 16; ++pos)
          for (int j = 0; j < 8; ++j) {
            const int base = j < 4 ? p0 : q0;
            int v = base;
            if (j != 3 && j != 4) v = std::min(255, std::max(0, base + static_cast<int>(rng() % 3) - 1));
            *(vertical ? a.at(pos, j) : a.at(j, pos)) = static_cast<uint8_t>(v);
            *(vertical ? b.at(pos, j) : b.at(j, pos)) = static_cast<uint8_t>(v);
          }
        uint8_t* ea = vertical ? a.at(0, 4) : a.at(4, 0);
        uint8_t* eb = vertical ? b.at(0, 4) : b.at(4, 0);
        const int pitch = vertical ? 8 : 16;
        (vertical ? svac2dec_lpf_vertical_8_c : svac2dec_lpf_horizontal_8_c)(ea, pitch, &blim, &lim, &thr, 2);
        (vertical ? svac2dec_lpf_vertical_8_sse4 : svac2dec_lpf_horizontal_8_sse4)(eb, pitch, &blim, &lim, &thr, 2);
        ASSERT_EQ(a.copy(), b.copy()) << (vertical ? "vertical" : "horizontal") << " p0 " << p0 << " step " << d;
      }
  }
}

TEST(KernelVector, SampleAdaptiveOffset) {
  REQUIRE_SSE42();
  const svac2dec_sao_fn portable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                       svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                       svac2dec_sao_band_c};
  const svac2dec_sao_fn vector[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v,
                                     svac2dec_sao_edge_135, svac2dec_sao_edge_45,
                                     svac2dec_sao_band};
  std::mt19937 rng(106);
  for (int k = 0; k < 5; ++k)
    for (int iter = 0; iter < 400; ++iter) {
      const int w = 4 * (1 + iter % 17), h = 1 + iter % 9;
      const int top = (iter / 3) % 2, bottom = (iter / 5) % 2;
      // Readable source: one extra column on each side and one extra row above and below.
      GuardedPlane src(h + 2, w + 2);
      for (size_t i = 0; i < src.size(); ++i)
        src.data()[i] = static_cast<uint8_t>(iter % 2 ? rng() & 255 : 120 + rng() % 5);
      int8_t off[32];
      for (auto& v : off) v = static_cast<int8_t>(rng());
      if (iter % 7 == 0) off[0] = off[4] = -128, off[1] = 127;
      GuardedPlane a(h, w), b(h, w);
      for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 77;
      const int f1 = k == 1 ? (top ? 0 : 1) : top, f2 = k == 1 ? (bottom ? h : h - 1) : bottom;
      portable[k](src.at(1, 1), a.data(), w + 2, w, w, h, off, f1, f2);
      vector[k](src.at(1, 1), b.data(), w + 2, w, w, h, off, f1, f2);
      ASSERT_EQ(a.copy(), b.copy()) << "class " << k << " " << w << "x" << h;
    }
}

TEST(KernelVector, AdaptiveLoopFilter) {
  REQUIRE_SSE42();
  std::mt19937 rng(109);
  const int W = 80, H = 48;
  for (int iter = 0; iter < 600; ++iter) {
    GuardedPlane src(H, W);
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = rng() & 255;
    int32_t c[10];
    const int amp = iter % 4 == 0 ? 32767 : iter % 4 == 1 ? 127 : 40;
    int32_t sum = 0;
    for (int i = 0; i < 9; ++i) {
      c[i] = static_cast<int32_t>(rng() % (2 * amp + 1)) - amp;
      sum += c[i];
    }
    c[9] = iter % 9 == 0 ? 40000 : 64 - 2 * sum;
    const int fr = 4 + rng() % 8, rows = 1 + rng() % 32, fc = 4 + rng() % 12,
              cols = 1 + rng() % 60;
    const int left = rng() % 2, right = rng() % 2;
    GuardedPlane a(H, W), b(H, W);
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 3;
    svac2dec_alf_filter_c(src.data(), a.data(), W, W, fr, rows, fc, cols, c, 8, left, right, 1, 1);
    svac2dec_alf_filter_sse4(src.data(), b.data(), W, W, fr, rows, fc, cols, c, 8, left, right, 1, 1);
    ASSERT_EQ(a.copy(), b.copy()) << iter;
  }
}

TEST(KernelVector, IntraPrediction) {
  REQUIRE_SSE42();
  const ScopedKernelTables restore(0);
  svac2dec_intra_pred_fn portable[SVAC2_INTRA_MODES * 4];
  memcpy(portable, svac2dec_intra_pred, sizeof(portable));
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  svac2dec_intra_pred_fn vector[SVAC2_INTRA_MODES * 4];
  memcpy(vector, svac2dec_intra_pred, sizeof(vector));
  std::mt19937 rng(132);
  int replaced = 0;
  for (int e = 0; e < SVAC2_INTRA_MODES * 4; ++e) {
    if (vector[e] == portable[e]) continue;
    ++replaced;
    const int mode = e / 4, t = e % 4, n = 4 << t;
    for (int iter = 0; iter < 60; ++iter) {
      // Readable: above[-1 .. 2N-1] and left[0 .. 2N-1] exactly.
      GuardedPlane above(1, 2 * n + 1), left(1, 2 * n);
      const int style = iter % 5;
      // Style 4: every sample of an edge different (a position read in place of its neighbour
      // shows), the last two of each far apart (the taps that stop at the line's end).
      auto ramp = [&](int i, int len, int start) {
        return i == len - 1 ? 255 - start : (start + 5 * i) & 255;
      };
      for (int i = 0; i < 2 * n + 1; ++i)
        above.data()[i] = style == 0 ? rng() & 255 : style == 1 ? (i < n / 2 ? 0 : 255)
                        : style == 2 ? 255 - (rng() & 3) : style == 3 ? rng() % 2 * 255 : ramp(i, 2 * n + 1, 7);
      for (int i = 0; i < 2 * n; ++i)
        left.data()[i] = style == 0 ? rng() & 255 : style == 1 ? (i < n / 2 ? 255 : 0)
                       : style == 2 ? rng() & 3 : style == 3 ? rng() % 2 * 255 : ramp(i, 2 * n, 131);
      GuardedPlane a(n, n), b(n, n);
      portable[e](a.data(), n, above.data() + 1, left.data(), 8, mode);
      vector[e](b.data(), n, above.data() + 1, left.data(), 8, mode);
      ASSERT_EQ(a.copy(), b.copy()) << "mode " << mode << " size " << n << " iter " << iter;
    }
  }
  EXPECT_EQ(replaced, SVAC2_INTRA_MODES * 4);
  // 32x32 plane prediction with the largest horizontal gradient (H = 34680) in both forms.
  GuardedPlane above(1, 65), left(1, 64), a(32, 32), b(32, 32);
  for (int i = 0; i < 65; ++i) above.data()[i] = i <= 15 ? 0 : 255;  // above[-1..14] = 0
  for (int i = 0; i < 64; ++i) left.data()[i] = 128;
  portable[SVAC2_PLANE_PRED * 4 + 3](a.data(), 32, above.data() + 1, left.data(), 8, 2);
  vector[SVAC2_PLANE_PRED * 4 + 3](b.data(), 32, above.data() + 1, left.data(), 8, 2);
  EXPECT_EQ(a.copy(), b.copy());
}

#endif  // SVAC2DEC_HAVE_SSE4
}  // namespace KernelVectorTest_cpp
