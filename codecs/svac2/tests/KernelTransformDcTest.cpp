// Blocks whose only coefficient is the DC one (eob 1): the vector DCTs against the portable ones
// for every 16-bit DC value, on samples that reach both ends of the 8-bit range, in guarded
// blocks (a form reading or writing past its block's columns fails under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelTransformDcTest_cpp {
namespace {

struct DcCase {
  int n;
  svac2dec_itxfm_fn portable, vector;
};

const DcCase kDcCases[] = {
    {4, svac2dec_idct4x4_add, svac2dec_idct4x4_add_sse2},
    {8, svac2dec_idct8x8_add, svac2dec_idct8x8_add_sse2},
    {16, svac2dec_idct16x16_add, svac2dec_idct16x16_add_sse2},
    {32, svac2dec_idct32x32_add, svac2dec_idct32x32_add_sse2},
};

}  // namespace

// Every DC value, with the block's samples a ramp that moves with the value, so each size sees
// every sample value against residuals of both signs and of magnitudes past 255 (the
// saturating forms must clip exactly where the portable sum does).
TEST(KernelTransformDc, EveryDcValueEqualsPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  for (const DcCase& k : kDcCases) {
    const int n = k.n;
    GuardedPlane a(n, n), b(n, n);
    alignas(16) int16_t coeffs[1024] = {};
    for (int dc = -32768; dc <= 32767; ++dc) {
      coeffs[0] = static_cast<int16_t>(dc);
      for (int i = 0; i < n * n; ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37 + dc * 11);
      k.portable(coeffs, a.data(), a.stride(), 1);
      k.vector(coeffs, b.data(), b.stride(), 1);
      ASSERT_EQ(0, memcmp(a.data(), b.data(), a.size())) << "n " << n << " dc " << dc;
    }
  }
}

// The ends of the sample range with the largest residuals of each sign, and a residual of
// zero (the block must come back unchanged), in a block narrower than the plane: the samples
// right of the block stay as they were.
TEST(KernelTransformDc, ExtremesAndNeighbours) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const int dcs[] = {-32768, -1024, -8, 0, 7, 1024, 32767};
  const uint8_t fills[] = {0, 1, 128, 254, 255};
  for (const DcCase& k : kDcCases) {
    const int n = k.n, cols = 2 * n;
    for (int dc : dcs)
      for (uint8_t fill : fills) {
        GuardedPlane a(n, cols), b(n, cols);
        memset(a.data(), fill, a.size());
        memset(b.data(), fill, b.size());
        alignas(16) int16_t coeffs[1024] = {};
        coeffs[0] = static_cast<int16_t>(dc);
        k.portable(coeffs, a.data(), a.stride(), 1);
        k.vector(coeffs, b.data(), b.stride(), 1);
        ASSERT_EQ(a.copy(), b.copy()) << "n " << n << " dc " << dc << " fill " << int{fill};
        for (int r = 0; r < n; ++r)
          for (int c = n; c < cols; ++c) ASSERT_EQ(b.at(r, c)[0], fill) << "n " << n << " r " << r << " c " << c;
        if (dc == 0) {
          for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) ASSERT_EQ(b.at(r, c)[0], fill);
        }
      }
  }
}

#endif
}  // namespace KernelTransformDcTest_cpp
