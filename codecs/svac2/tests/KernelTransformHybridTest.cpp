// The hybrid transforms (ADST in one or both directions) of 4x4, 8x8 and 16x16 blocks and the
// 4x4 DCT run in 16-bit lanes or pairs, where the sums of 16-bit values that the portable forms
// multiply (17 or 18 bits) are expanded into products of the values themselves, and the 4x4
// forms keep 32-bit sums until a value is taken as 16 bits. Coefficient patterns at the ends of
// the 16-bit range drive those sums, and the wrapped 32-bit sums after them, past 16 bits;
// every pattern must give the portable form's samples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelTransformHybridTest_cpp {
namespace {

struct HybridCase {
  const char* name;
  int n;
  svac2dec_itxfm_fn portable, vector;
};

const HybridCase kHybrids[] = {
    {"4x4 DCT", 4, svac2dec_idct4x4_add, svac2dec_idct4x4_add_sse2},
    {"4x4 ADST columns", 4, svac2dec_iht4x4_add_t1, svac2dec_iht4x4_add_sse2_t1},
    {"4x4 ADST rows", 4, svac2dec_iht4x4_add_t2, svac2dec_iht4x4_add_sse2_t2},
    {"4x4 ADST both", 4, svac2dec_iht4x4_add_t3, svac2dec_iht4x4_add_sse2_t3},
    {"8x8 ADST columns", 8, svac2dec_iht8x8_add_t1, svac2dec_iht8x8_add_sse2_t1},
    {"8x8 ADST rows", 8, svac2dec_iht8x8_add_t2, svac2dec_iht8x8_add_sse2_t2},
    {"8x8 ADST both", 8, svac2dec_iht8x8_add_t3, svac2dec_iht8x8_add_sse2_t3},
    {"16x16 ADST columns", 16, svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_sse2_t1},
    {"16x16 ADST rows", 16, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_sse2_t2},
    {"16x16 ADST both", 16, svac2dec_iht16x16_add_t3, svac2dec_iht16x16_add_sse2_t3},
};

// Coefficient patterns over an n x n block, by index.
using Pattern = int16_t (*)(int r, int c);
const Pattern kPatterns[] = {
    [](int, int) -> int16_t { return 32767; },
    [](int, int) -> int16_t { return -32768; },
    [](int r, int c) -> int16_t { return (r + c) & 1 ? -32768 : 32767; },
    [](int r, int) -> int16_t { return r & 1 ? -32768 : 32767; },
    [](int, int c) -> int16_t { return c & 1 ? 32767 : -32768; },
    [](int r, int c) -> int16_t { return (r * 5 + c * 3) % 4 < 2 ? 32767 : -32767; },
    [](int r, int c) -> int16_t { return r < 2 && c < 2 ? -32768 : 0; },
};

void expect_equal(const HybridCase& k, const int16_t* coeffs, uint8_t fill_seed, const char* what) {
  const int n = k.n;
  GuardedPlane a(n, n), b(n, n);
  for (int i = 0; i < n * n; ++i)
    a.data()[i] = b.data()[i] = fill_seed == 0 ? 0 : fill_seed == 255 ? 255 : static_cast<uint8_t>(i * fill_seed);
  k.portable(coeffs, a.data(), a.stride(), n * n);
  k.vector(coeffs, b.data(), b.stride(), n * n);
  ASSERT_EQ(a.copy(), b.copy()) << k.name << ": " << what << " fill " << int{fill_seed};
}

}  // namespace

TEST(KernelTransformHybrid, ExtremePatternsEqualPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  for (const HybridCase& k : kHybrids)
    for (size_t p = 0; p < sizeof(kPatterns) / sizeof(kPatterns[0]); ++p) {
      alignas(16) int16_t coeffs[256];
      for (int r = 0; r < k.n; ++r)
        for (int c = 0; c < k.n; ++c) coeffs[r * k.n + c] = kPatterns[p](r, c);
      for (uint8_t fill : {uint8_t{0}, uint8_t{255}, uint8_t{37}}) {
        expect_equal(k, coeffs, fill, ("pattern " + std::to_string(p)).c_str());
        if (HasFatalFailure()) return;
      }
    }
}

// One coefficient at the ends of the range at every position, alone and over a random block
// of full-range coefficients (so that each position's basis meets wrapped sums).
TEST(KernelTransformHybrid, EachPositionAtTheEndsEqualsPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(4242);
  for (const HybridCase& k : kHybrids) {
    const int n = k.n;
    for (int pos = 0; pos < n * n; ++pos)
      for (int16_t v : {int16_t{32767}, int16_t{-32768}}) {
        alignas(16) int16_t coeffs[256] = {};
        coeffs[pos] = v;
        expect_equal(k, coeffs, 101, ("alone at " + std::to_string(pos)).c_str());
        for (int i = 0; i < n * n; ++i) coeffs[i] = static_cast<int16_t>(rng());
        coeffs[pos] = v;
        expect_equal(k, coeffs, 0, ("over random at " + std::to_string(pos)).c_str());
        if (HasFatalFailure()) return;
      }
  }
}

#endif
}  // namespace KernelTransformHybridTest_cpp
