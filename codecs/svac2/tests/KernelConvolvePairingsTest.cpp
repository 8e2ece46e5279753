// The vector convolution entries take a row of taps either as adjacent pairs (0 and 1, 2 and 3,
// ...) or as the pairs 3 and 7, 4 and 0, 2 and 5, 1 and 6, whichever keeps the byte
// multiply-adds from saturating. Tap tables adding up to 128 that allow only one of the two
// pairings (and one that allows both) must give the portable samples on every entry and the
// decoder's block widths, on random sources and on sources that drive the sums to their limits,
// without using a byte past the filter's reach.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

namespace {

struct Entry {
  const char* name;
  svac2dec_convolve_fn portable, vector;
};

const Entry kEntries[] = {
    {"vert", svac2dec_convolve_vert, svac2dec_convolve_vert_sse4},
    {"avg_vert", svac2dec_convolve_avg_vert, svac2dec_convolve_avg_vert_sse4},
    {"horiz", svac2dec_convolve_horiz, svac2dec_convolve_horiz_sse4},
    {"avg_horiz", svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_horiz_sse4},
    {"2d", svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
    {"avg_2d", svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4},
};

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

constexpr int kMargin = 16;

// (h + 7) rows of (w + 7) bytes; sample (3, 3) is the block's origin. kind 0: random; 1: each
// byte 255 where both its taps are positive or both negative, else 0 (the largest sums); 2: the
// opposite (the smallest).
void fillWindow(GuardedPlane& plane, int w, int h, int kind, const int16_t* t, std::mt19937& rng) {
  for (int r = 0; r < h + 7; ++r)
    for (int c = 0; c < w + 7; ++c) {
      uint8_t v = static_cast<uint8_t>(rng());
      if (kind) {
        const bool same = (t[c % 8] > 0) == (t[r % 8] > 0);
        v = (same == (kind == 1)) ? 255 : 0;
      }
      *plane.at(kMargin + r, kMargin + c) = v;
    }
}

void fillOutside(GuardedPlane& plane, int w, int h, uint8_t base) {
  for (int r = 0; r < h + 7 + 2 * kMargin; ++r)
    for (int c = 0; c < w + 7 + 2 * kMargin; ++c) {
      const bool inside = r >= kMargin && r < kMargin + h + 7 && c >= kMargin && c < kMargin + w + 7;
      if (!inside) *plane.at(r, c) = static_cast<uint8_t>(base + 89 * r + 37 * c);
    }
}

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
      for (int kind = 0; kind < 3; ++kind) {
        const int w = sz[0], h = sz[1];
        GuardedPlane plane(h + 7 + 2 * kMargin, w + 7 + 2 * kMargin);
        fillWindow(plane, w, h, kind, table.taps, rng);
        const uint8_t* src = plane.at(kMargin + 3, kMargin + 3);
        std::vector<uint8_t> dst0(w * h);
        for (auto& v : dst0) v = static_cast<uint8_t>(rng());
        for (const Entry& e : kEntries) {
          std::vector<uint8_t> want = dst0;
          fillOutside(plane, w, h, 0);
          e.portable(src, plane.stride(), want.data(), w, taps, 1, 16, 1, 16, w, h);
          for (uint8_t outside : {uint8_t{0}, uint8_t{200}}) {
            fillOutside(plane, w, h, outside);
            GuardedPlane got(h, w);
            got.assign(dst0);
            e.vector(src, plane.stride(), got.data(), w, taps, 1, 16, 1, 16, w, h);
            ASSERT_EQ(want, got.copy()) << e.name << " " << table.name << " " << w << "x" << h << " source " << kind
                                        << " outside " << int{outside};
          }
        }
      }
  }
}

#endif
