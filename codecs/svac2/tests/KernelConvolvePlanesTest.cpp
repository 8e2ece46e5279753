// The two-plane convolution entries (both chroma planes of a block in one call) against the
// one-plane portable entries run on each plane: every entry, filter kind and phase pair, the
// decoder's chroma block sizes and a few others, the two planes holding different samples. The
// bytes of each source outside the filter's reach are filled twice with different values: the
// result must not change with them (a kernel that mixes the planes' bytes or reads past its
// reach fails).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelConvolvePlanesTest_cpp {
namespace {

constexpr int kMargin = 16;

const svac2dec_convolve_fn kPortable[8] = {svac2dec_convolve_copy,  svac2dec_convolve_avg,
                                           svac2dec_convolve_vert,  svac2dec_convolve_avg_vert,
                                           svac2dec_convolve_horiz, svac2dec_convolve_avg_horiz,
                                           svac2dec_convolve_2d,    svac2dec_convolve_avg_2d};

// A source plane: (h + 7) x (w + 7) readable samples around the block, margins outside.
struct Source {
  GuardedPlane plane;
  Source(int w, int h) : plane(h + 7 + 2 * kMargin, w + 7 + 2 * kMargin) {}
  const uint8_t* block() { return plane.at(kMargin + 3, kMargin + 3); }
  void fill(int w, int h, std::mt19937& rng, bool black_white) {
    for (int r = 0; r < h + 7; ++r)
      for (int c = 0; c < w + 7; ++c)
        *plane.at(kMargin + r, kMargin + c) =
            black_white ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
  }
  void fillOutside(int w, int h, uint8_t base) {
    for (int r = 0; r < h + 7 + 2 * kMargin; ++r)
      for (int c = 0; c < w + 7 + 2 * kMargin; ++c) {
        const bool inside = r >= kMargin && r < kMargin + h + 7 && c >= kMargin && c < kMargin + w + 7;
        if (!inside) *plane.at(r, c) = static_cast<uint8_t>(base + 97 * r + 31 * c);
      }
  }
};

// Runs entry e of `table` on both planes and checks it against kPortable[e] on each.
void checkPlanes(const svac2dec_convolve_uv_fn* table, const char* name, const svac2dec_interp_kernel* taps, int x0,
                 int y0, int w, int h, std::mt19937& rng, bool black_white) {
  const int e = 4 * (x0 != 0) + 2 * (y0 != 0);
  Source u(w, h), v(w, h);
  u.fill(w, h, rng, black_white);
  v.fill(w, h, rng, !black_white);
  std::vector<uint8_t> du0(w * h), dv0(w * h);
  for (auto& s : du0) s = static_cast<uint8_t>(rng());
  for (auto& s : dv0) s = static_cast<uint8_t>(rng());
  const ptrdiff_t ss = u.plane.stride();
  for (int avg = 0; avg < 2; ++avg) {
    std::vector<uint8_t> want_u = du0, want_v = dv0;
    u.fillOutside(w, h, 0);
    v.fillOutside(w, h, 50);
    kPortable[e + avg](u.block(), ss, want_u.data(), w, taps, x0, 16, y0, 16, w, h);
    kPortable[e + avg](v.block(), ss, want_v.data(), w, taps, x0, 16, y0, 16, w, h);
    for (uint8_t outside : {uint8_t{0}, uint8_t{128}}) {
      u.fillOutside(w, h, outside);
      v.fillOutside(w, h, static_cast<uint8_t>(outside + 50));
      GuardedPlane gu(h, w), gv(h, w);
      gu.assign(du0);
      gv.assign(dv0);
      table[e + avg](u.block(), v.block(), ss, gu.data(), gv.data(), w, taps, x0, y0, w, h);
      ASSERT_EQ(want_u, gu.copy()) << name << " entry " << e + avg << " phase " << x0 << "," << y0 << " " << w
                                   << "x" << h << " outside " << int{outside} << " (first plane)";
      ASSERT_EQ(want_v, gv.copy()) << name << " entry " << e + avg << " phase " << x0 << "," << y0 << " " << w
                                   << "x" << h << " outside " << int{outside} << " (second plane)";
    }
  }
}

// Chroma block sizes of the decoder (4:2:0 and 4:2:2), and heights that are no multiple of 4.
const int kSizes[][2] = {{4, 4}, {4, 8}, {8, 4}, {8, 8}, {8, 16}, {16, 8}, {16, 16},
                         {16, 32}, {32, 16}, {32, 32}, {32, 64}, {4, 16}, {4, 2}, {4, 6}};
constexpr int kNumSizes = sizeof kSizes / sizeof kSizes[0];

void checkDecoderKernels(const svac2dec_convolve_uv_fn* table, const char* name) {
  std::mt19937 rng(5150);
  int n = 0;
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int x0 = 0; x0 < 16; ++x0)
      for (int y0 = 0; y0 < 16; ++y0, ++n) {
        // Every 4-wide size on every phase pair (the two planes then share vectors), the rest
        // cycled.
        for (int s = 0; s < 4; ++s) {
          const int* sz = s < 3 ? kSizes[s == 0 ? 0 : s == 1 ? 1 : 11] : kSizes[n % kNumSizes];
          checkPlanes(table, name, taps, x0, y0, sz[0], sz[1], rng, (n + s) % 3 == 0);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
  }
}

}  // namespace

TEST(KernelConvolvePlanes, PortableEqualsEachPlaneForEveryKindPhaseAndSize) {
  checkDecoderKernels(svac2dec_convolve_uv_c, "portable");
}

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelConvolvePlanes, VectorEqualsEachPlaneForEveryKindPhaseAndSize) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  checkDecoderKernels(svac2dec_convolve_uv_sse4, "vector");
}

// Tap tables other than the decoder's: a copy at another address (set up per call), one whose
// outer taps overflow the byte pairs of the 4-wide two-plane sums (3 + 7 and 4 + 0 past 128)
// and one whose taps do not add up to 128; the entries take their general paths where the
// 16-bit forms do not hold.
TEST(KernelConvolvePlanes, VectorEqualsEachPlaneForForeignTapTables) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Table {
    svac2dec_interp_kernel k[16];
  };
  std::vector<Table> tables(3);
  std::memcpy(tables[0].k, svac2dec_get_filter_kernel(SVAC2_FILTER_SHARP), sizeof tables[0].k);
  for (int p = 0; p < 16; ++p) {
    const int16_t wide[8] = {-20, 4, -6, static_cast<int16_t>(110 + p), static_cast<int16_t>(10 - p), 6, -4, 30};
    const int16_t flat[8] = {1, 2, 3, static_cast<int16_t>(4 + p), 5, 6, 7, 8};
    std::memcpy(tables[1].k[p], wide, sizeof wide);
    std::memcpy(tables[2].k[p], flat, sizeof flat);
  }
  std::mt19937 rng(99);
  for (const Table& t : tables)
    for (int phase = 1; phase < 16; phase += 3)
      for (const auto& sz : kSizes) {
        checkPlanes(svac2dec_convolve_uv_sse4, "vector", t.k, phase, 16 - phase, sz[0], sz[1], rng, phase % 2);
        checkPlanes(svac2dec_convolve_uv_sse4, "vector", t.k, phase, 0, sz[0], sz[1], rng, false);
        checkPlanes(svac2dec_convolve_uv_sse4, "vector", t.k, 0, phase, sz[0], sz[1], rng, false);
        if (HasFatalFailure()) return;
      }
}

#endif

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelConvolvePlanes, InstallerChoosesTheForm) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  {
    const ScopedKernelTables portable(0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(svac2dec_convolve_uv[i], svac2dec_convolve_uv_c[i]) << i;
  }
  const ScopedKernelTables vector(SVAC2DEC_CPU_SSE42);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(svac2dec_convolve_uv[i], svac2dec_convolve_uv_sse4[i]) << i;
}

#endif
}  // namespace KernelConvolvePlanesTest_cpp
