// The vector convolution entries against the portable ones for every filter kind, every pair
// of sub-sample phases and the block sizes of the decoder, on random, black-and-white and
// tap-sign sources. Each source lies in a wider plane whose bytes outside the filter's reach
// are filled twice with different values: the vector result must not change with them, so a
// kernel that reads (and uses) a byte past its reach on any row fails, not only on the last.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KernelConvolveWindow.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelConvolvePhasesTest_cpp {
namespace {

using convolve_window::Source;
using convolve_window::Window;

// Block sizes of the decoder (and 12 / 24 wide strips), cycled over the phase pairs.
const int kSizes[][2] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},   {8, 16},  {16, 8},
                         {16, 16}, {16, 32}, {32, 16}, {32, 32}, {32, 64}, {64, 32},
                         {64, 64}, {12, 8},  {24, 4},  {40, 8}};

}  // namespace

TEST(KernelConvolvePhases, VectorEqualsPortableForEveryKindPhaseAndSize) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(2024);
  int n = 0;
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int x0 = 0; x0 < 16; ++x0)
      for (int y0 = 0; y0 < 16; ++y0, ++n) {
        const int w = kSizes[n % 16][0], h = kSizes[n % 16][1];
        const Source source = static_cast<Source>(n % 3);
        Window window(w, h);
        window.fill(source, taps[x0], taps[y0], rng);
        ASSERT_NO_FATAL_FAILURE(window.expectEntriesEqual(
            taps, x0, y0, rng, {0, 128},
            "kind " + std::to_string(kind) + " phase " + std::to_string(x0) + "," + std::to_string(y0) +
                " source " + std::to_string(static_cast<int>(source))));
      }
  }
}

#endif

#if defined(SVAC2DEC_HAVE_SSE4)

// Tap tables other than the decoder's own (a copy of each at another address, one with taps
// past a signed byte, one whose taps do not add up to 128): the vector entries set them up
// per call and take their general paths where the 16-bit forms do not hold, and still give the
// portable samples.
TEST(KernelConvolvePhases, ForeignTapTablesEqualPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Table {
    svac2dec_interp_kernel k[16];
  };
  std::vector<Table> tables(7);
  for (int kind = 0; kind < 5; ++kind) std::memcpy(tables[kind].k, svac2dec_get_filter_kernel(kind), sizeof tables[kind].k);
  for (int p = 0; p < 16; ++p) {
    const int16_t w[8] = {-8, 24, -70, static_cast<int16_t>(170 - p), static_cast<int16_t>(20 + p), -12, 6, -2};
    const int16_t u[8] = {1, 2, 3, static_cast<int16_t>(4 + p), 5, 6, 7, 8};
    std::memcpy(tables[5].k[p], w, sizeof w);
    std::memcpy(tables[6].k[p], u, sizeof u);
  }
  std::mt19937 rng(77);
  const int sizes[][2] = {{4, 4}, {8, 8}, {12, 3}, {16, 8}, {32, 4}, {64, 8}};
  for (size_t t = 0; t < tables.size(); ++t) {
    const svac2dec_interp_kernel* taps = tables[t].k;
    for (int phase = 1; phase < 16; phase += 2)
      for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        Window window(w, h);
        window.fill(phase % 3 ? Source::kRandom : Source::kBlackWhite, taps[phase], taps[16 - phase], rng);
        ASSERT_NO_FATAL_FAILURE(window.expectEntriesEqual(
            taps, phase, 16 - phase, rng, {0}, "table " + std::to_string(t) + " phase " + std::to_string(phase)));
      }
  }
}

#endif
}  // namespace KernelConvolvePhasesTest_cpp
