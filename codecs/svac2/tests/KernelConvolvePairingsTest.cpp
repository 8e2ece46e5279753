// The vector convolution entries take a row of taps either as adjacent pairs (0 and 1, 2 and 3,
// ...) or as the pairs 3 and 7, 4 and 0, 2 and 5, 1 and 6, whichever keeps the byte
// multiply-adds from saturating. Tap tables adding up to 128 that allow only one of the two
// pairings (and one that allows both) must give the portable samples on every entry and the
// decoder's block widths, on random sources and on sources that drive the sums to their limits,
// without using a byte past the filter's reach.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "KernelConvolveWindow.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelConvolvePairingsTest_cpp {
namespace {

using convolve_window::Source;
using convolve_window::Window;

struct Table {
  const char* name;
  int16_t taps[8];
};

// Each adds up to 128 and every tap is a signed byte.
const Table kTables[] = {
    // Adjacent pairs hold (at most 128 of either sign per pair); 3 and 7 add up to 140.
    {"adjacent only", {0, 0, -12, 100, 0, 0, 0, 40}},
    // With a negative tap: adjacent pairs hold; 4 and 0 add up to 140 in magnitude.
    {"adjacent only, negative", {-40, 0, 0, 68, 100, 0, 0, 0}},
    // 2 and 3 add up to 140, past a byte multiply-add; the other pairing holds.
    {"shuffled only", {0, 0, 70, 70, -12, 0, 0, 0}},
    // Both hold.
    {"both", {-1, 6, -19, 78, 78, -19, 6, -1}},
};

}  // namespace

TEST(KernelConvolvePairings, EveryPairingEqualsPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const int sizes[][2] = {{16, 4}, {16, 16}, {32, 8}, {32, 32}, {64, 4}, {64, 64}, {8, 8}, {4, 4}, {16, 3}, {64, 5}};
  std::mt19937 rng(4242);
  for (const Table& table : kTables) {
    // Phase 1 holds the table; every other phase is the identity row the entries never use.
    svac2dec_interp_kernel taps[16] = {};
    for (auto& row : taps) row[3] = 128;
    std::memcpy(taps[1], table.taps, sizeof table.taps);
    for (const auto& sz : sizes)
      for (Source kind : {Source::kRandom, Source::kTapSigns, Source::kTapSignsOpposite}) {
        Window window(sz[0], sz[1]);
        window.fill(kind, table.taps, table.taps, rng);
        ASSERT_NO_FATAL_FAILURE(window.expectEntriesEqual(
            taps, 1, 1, rng, {0, 200}, std::string(table.name) + " source " + std::to_string(static_cast<int>(kind))));
      }
  }
}

#endif
}  // namespace KernelConvolvePairingsTest_cpp
