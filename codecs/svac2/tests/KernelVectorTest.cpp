// Vector kernels against the portable ones: every table entry on seeded random inputs over the
// whole range, in buffers that are readable only within each kernel's documented limits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

namespace {

bool cpu_has_sse42() { return __builtin_cpu_supports("sse4.2"); }

#define REQUIRE_SSE42() \
  if (!cpu_has_sse42()) GTEST_SKIP() << "no SSE4.2"

}  // namespace

TEST(KernelVector, InstallerReplacesEntriesOnlyWithTheBit) {
  REQUIRE_SSE42();
  svac2dec_install_kernels(0);
  EXPECT_EQ(svac2dec_itxfm_table[0], svac2dec_idct4x4_add);
  EXPECT_EQ(svac2dec_convolve[6], svac2dec_convolve_2d);
  EXPECT_EQ(svac2dec_lpf[SVAC2_LPF_VERTICAL_8], svac2dec_lpf_vertical_8_c);
  EXPECT_EQ(svac2dec_alf_filter, svac2dec_alf_filter_c);
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  EXPECT_EQ(svac2dec_installed_cpu_flags(), SVAC2DEC_CPU_SSE42);
  for (int i = 0; i < 16; ++i) EXPECT_NE(svac2dec_itxfm_table[i], nullptr);
  EXPECT_EQ(svac2dec_itxfm_table[0], svac2dec_idct4x4_add_sse2);
  EXPECT_EQ(svac2dec_itxfm_table[15], svac2dec_idct32x32_add_sse2);
  EXPECT_EQ(svac2dec_lpf[SVAC2_LPF_VERTICAL_8], svac2dec_lpf_vertical_8_sse4);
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
  svac2dec_install_kernels(0);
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

#endif  // SVAC2DEC_HAVE_SSE4
