// The vector DCTs of 8x8 blocks with eob <= 12 and of 32x32 blocks with eob <= 34 test whether
// the coefficients lie in the block's top-left 4x4 and then run the short transforms of four
// inputs. Blocks inside the corner, and blocks with one coefficient just outside it (which
// must not take the short form), against the portable forms at full coefficient range.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelTransformCornerTest_cpp {
namespace {

struct CornerCase {
  int n, eob;
  svac2dec_itxfm_fn portable, vector;
};

const CornerCase kCorners[] = {
    {8, 2, svac2dec_idct8x8_add, svac2dec_idct8x8_add_sse2},
    {8, 12, svac2dec_idct8x8_add, svac2dec_idct8x8_add_sse2},
    {32, 2, svac2dec_idct32x32_add, svac2dec_idct32x32_add_sse2},
    {32, 9, svac2dec_idct32x32_add, svac2dec_idct32x32_add_sse2},
    {32, 34, svac2dec_idct32x32_add, svac2dec_idct32x32_add_sse2},
};

// Positions (row, column) just outside the corner that the eob's form still reads: row 4 and
// column 4 of the first rows, and the last row and column the form covers.
const int kOutside[][2] = {{4, 0}, {4, 3}, {0, 4}, {3, 4}, {3, 7}, {7, 0}, {7, 7}, {4, 4}, {0, 31}, {7, 31}, {1, 8}, {2, 16}};

void compare(const CornerCase& k, const int16_t* coeffs, std::mt19937& rng, const char* what) {
  const int n = k.n;
  GuardedPlane a(n, n), b(n, n);
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(rng());
  k.portable(coeffs, a.data(), a.stride(), k.eob);
  k.vector(coeffs, b.data(), b.stride(), k.eob);
  ASSERT_EQ(a.copy(), b.copy()) << "n " << n << " eob " << k.eob << ": " << what;
}

}  // namespace

TEST(KernelTransformCorner, InsideAndJustOutsideEqualPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(1234);
  for (const CornerCase& k : kCorners) {
    const int n = k.n;
    const int rows = n == 8 ? 4 : 8;  // the rows the eob's form reads
    for (int iter = 0; iter < 300; ++iter) {
      const int amp = iter % 3 == 0 ? 32767 : iter % 3 == 1 ? 3000 : 200;
      auto value = [&] { return static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp); };
      alignas(16) int16_t coeffs[1024] = {};
      // Dense or sparse inside the corner (iteration 0 of each amplitude: the DC alone).
      if (iter >= 3) {
        const int count = iter % 2 ? 16 : 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < count; ++i) coeffs[(rng() % 4) * n + rng() % 4] = value();
      }
      coeffs[0] = value();
      compare(k, coeffs, rng, "inside the corner");
      if (HasFatalFailure()) return;
      for (const auto& o : kOutside) {
        if (o[0] >= rows || o[1] >= n) continue;
        alignas(16) int16_t out[1024];
        memcpy(out, coeffs, sizeof(out));
        int16_t v = value();
        out[o[0] * n + o[1]] = v ? v : 1;
        compare(k, out, rng, (std::string("one at ") + std::to_string(o[0]) + "," + std::to_string(o[1])).c_str());
        if (HasFatalFailure()) return;
      }
    }
  }
}

#endif
}  // namespace KernelTransformCornerTest_cpp
