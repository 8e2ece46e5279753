// The vector convolution entries against the portable ones for every filter kind, every pair
// of sub-sample phases and the block sizes of the decoder, on random, black-and-white and
// tap-sign sources. Each source lies in a wider plane whose bytes outside the filter's reach
// are filled twice with different values: the vector result must not change with them, so a
// kernel that reads (and uses) a byte past its reach on any row fails, not only on the last.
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

// Block sizes of the decoder (and 12 / 24 wide strips), cycled over the phase pairs.
const int kSizes[][2] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},   {8, 16},  {16, 8},
                         {16, 16}, {16, 32}, {32, 16}, {32, 32}, {32, 64}, {64, 32},
                         {64, 64}, {12, 8},  {24, 4},  {40, 8}};

constexpr int kMargin = 16;  // bytes around the readable window on every side

enum class Source { kRandom, kBlackWhite, kTapSigns };

// The readable window: (h + 7) rows of (w + 7) bytes whose sample (3, 3) is the block's origin.
void fillWindow(GuardedPlane& plane, int w, int h, Source kind, const int16_t* hx, const int16_t* vy,
                std::mt19937& rng) {
  for (int r = 0; r < h + 7; ++r)
    for (int c = 0; c < w + 7; ++c) {
      uint8_t v = 0;
      switch (kind) {
        case Source::kRandom: v = static_cast<uint8_t>(rng()); break;
        case Source::kBlackWhite: v = (rng() & 1) ? 255 : 0; break;
        case Source::kTapSigns: v = ((hx[c % 8] > 0) == (vy[r % 8] > 0)) ? 255 : 0; break;
      }
      *plane.at(kMargin + r, kMargin + c) = v;
    }
}

void fillOutside(GuardedPlane& plane, int w, int h, uint8_t base) {
  for (int r = 0; r < h + 7 + 2 * kMargin; ++r)
    for (int c = 0; c < w + 7 + 2 * kMargin; ++c) {
      const bool inside = r >= kMargin && r < kMargin + h + 7 && c >= kMargin && c < kMargin + w + 7;
      if (!inside) *plane.at(r, c) = static_cast<uint8_t>(base + 97 * r + 31 * c);
    }
}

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
        GuardedPlane plane(h + 7 + 2 * kMargin, w + 7 + 2 * kMargin);
        fillWindow(plane, w, h, source, taps[x0], taps[y0], rng);
        const uint8_t* src = plane.at(kMargin + 3, kMargin + 3);
        std::vector<uint8_t> dst0(w * h);
        for (auto& v : dst0) v = static_cast<uint8_t>(rng());
        for (const Entry& e : kEntries) {
          std::vector<uint8_t> want = dst0;
          fillOutside(plane, w, h, 0);
          e.portable(src, plane.stride(), want.data(), w, taps, x0, 16, y0, 16, w, h);
          for (uint8_t outside : {uint8_t{0}, uint8_t{128}}) {
            fillOutside(plane, w, h, outside);
            GuardedPlane got(h, w);
            got.assign(dst0);
            e.vector(src, plane.stride(), got.data(), w, taps, x0, 16, y0, 16, w, h);
            ASSERT_EQ(want, got.copy()) << e.name << " kind " << kind << " phase " << x0 << "," << y0 << " "
                                        << w << "x" << h << " source " << static_cast<int>(source)
                                        << " outside " << int{outside};
          }
        }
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
        GuardedPlane plane(h + 7 + 2 * kMargin, w + 7 + 2 * kMargin);
        fillWindow(plane, w, h, phase % 3 ? Source::kRandom : Source::kBlackWhite, taps[phase], taps[16 - phase], rng);
        fillOutside(plane, w, h, 0);
        const uint8_t* src = plane.at(kMargin + 3, kMargin + 3);
        std::vector<uint8_t> dst0(w * h);
        for (auto& v : dst0) v = static_cast<uint8_t>(rng());
        for (const Entry& e : kEntries) {
          std::vector<uint8_t> want = dst0;
          e.portable(src, plane.stride(), want.data(), w, taps, phase, 16, 16 - phase, 16, w, h);
          GuardedPlane got(h, w);
          got.assign(dst0);
          e.vector(src, plane.stride(), got.data(), w, taps, phase, 16, 16 - phase, 16, w, h);
          ASSERT_EQ(want, got.copy()) << e.name << " table " << t << " phase " << phase << " " << w << "x" << h;
        }
      }
  }
}

#endif
