// Interpolation: tap tables, kernel selection, the kernels against a per-sample reference, and
// the scale factors of references.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelReference.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelInterpTest_cpp {
namespace {
}  // namespace

// Filter results are rounded with (sum + 64) >> 7, so the eight taps of a phase must add up to 128
// or flat areas would change brightness.
TEST(KernelInterp, TapTables) {
  for (int kind = 0; kind <= 4; ++kind) {
    const svac2dec_interp_kernel* k = svac2dec_get_filter_kernel(kind);
    ASSERT_NE(k, nullptr);
    for (int p = 0; p < 16; ++p) {
      int sum = 0;
      for (int t = 0; t < 8; ++t) sum += k[p][t];
      EXPECT_EQ(sum, 128) << kind << "/" << p;
    }
    // Tap t weighs the sample at offset t - 3, so at phase 0 the weight of 128 sits on tap 3, the
    // sample itself.
    EXPECT_EQ(k[0][3], 128);
  }
  EXPECT_EQ(svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR)[8][3], 78);
  EXPECT_EQ(svac2dec_get_filter_kernel(SVAC2_FILTER_SHARP)[7][7], -4);
  EXPECT_EQ(svac2dec_get_filter_kernel(SVAC2_FILTER_SMOOTHER)[15][6], 8);
  // Tap 4 weighs the next sample. At phase 5 of 16 its bilinear weight is 128 * 5 / 16 = 40.
  EXPECT_EQ(svac2dec_get_filter_kernel(SVAC2_FILTER_BILINEAR)[5][4], 40);
}

// Kind 5 (switchable) and anything past the five kinds has no tap table: the lookup returns
// null instead of reading past the table; filter codes 4-7 of the picture header are refused.
TEST(KernelInterp, InvalidFilterKindsAreRefused) {
  for (int kind : {5, 6, 7, -1, 255}) EXPECT_EQ(svac2dec_get_filter_kernel(kind), nullptr);
  const int want[4] = {SVAC2_FILTER_SMOOTH, SVAC2_FILTER_REGULAR, SVAC2_FILTER_SHARP,
                       SVAC2_FILTER_SMOOTHER};
  for (int code = 0; code < 8; ++code) {
    // A value no filter has, so the checks below can tell whether a refused code left the output
    // untouched.
    int filter = -9;
    const int rc = svac2dec_map_interp_filter_code(code, &filter);
    if (code < 4) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(filter, want[code]);
    } else {
      EXPECT_EQ(rc, -3);
      EXPECT_EQ(filter, -9);
    }
  }
}

TEST(KernelInterp, KernelSelection) {
  // CPU word 0 installs the portable tables, so the entries can be compared by address with the
  // functions named below. The destructor puts the earlier tables back.
  const ScopedKernelTables tables(0);
  struct Case {
    int xs, ys, sx, sy, avg;
    svac2dec_convolve_fn want;
  };
  // An axis needs filtering when its start phase is nonzero or its step is not 16. A step of 32
  // from phase 0 lands on whole samples, yet still selects the filtering kernel of that axis.
  const Case cases[] = {
      {16, 16, 0, 0, 0, svac2dec_convolve_copy},   {16, 16, 0, 0, 1, svac2dec_convolve_avg},
      {16, 16, 0, 5, 0, svac2dec_convolve_vert},   {16, 16, 5, 0, 1, svac2dec_convolve_avg_horiz},
      {16, 16, 5, 5, 0, svac2dec_convolve_2d},     {16, 32, 0, 0, 0, svac2dec_convolve_vert},
      {16, 32, 3, 0, 1, svac2dec_convolve_avg_2d}, {32, 16, 0, 0, 0, svac2dec_convolve_horiz},
      {32, 16, 0, 3, 0, svac2dec_convolve_2d},     {32, 32, 0, 0, 1, svac2dec_convolve_avg_2d},
  };
  for (const Case& k : cases)
    EXPECT_EQ(svac2dec_convolve[svac2dec_convolve_index(k.xs, k.ys, k.sx, k.sy, k.avg)], k.want)
        << k.xs << " " << k.ys << " " << k.sx << " " << k.sy << " " << k.avg;
}

namespace {
struct Plane {
  int w, h, border;
  long stride;
  std::vector<uint8_t> px;
  Plane(int w_, int h_, int b) : w(w_), h(h_), border(b), stride(w_ + 2 * b), px((h_ + 2 * b) * (w_ + 2 * b)) {}
  // Coordinates may be negative down to -border, which gives the eight taps room for the three
  // samples before a block and the four after it.
  uint8_t* at(int x, int y) { return px.data() + (y + border) * stride + x + border; }
};
}  // namespace

TEST(KernelInterp, KernelsMatchPerSampleDefinition) {
  std::mt19937 rng(110);
  Plane ref(200, 200, 80);
  for (auto& v : ref.px) v = rng() & 255;
  for (int kind = 0; kind <= 4; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int iter = 0; iter < 40; ++iter) {
      // The first 25 iterations pair the five widths, 4 to 64, with the five heights.
      const int w = 4 << (iter % 5), h = 4 << ((iter / 5) % 5);
      const int x0 = rng() % 16, y0 = rng() % 16;
      // Steps of 16 to 32 cover references up to twice the size. At worst the taps reach column 10
      // + ((15 + 63 * 32) >> 4) + 4 = 140, inside the 200-sample plane.
      const int xs = iter % 3 ? 16 : 16 + static_cast<int>(rng() % 17);
      const int ys = iter % 4 ? 16 : 16 + static_cast<int>(rng() % 17);
      std::vector<uint8_t> out(w * h), avg(w * h), start(w * h);
      for (auto& v : start) v = rng() & 255;
      // The averaging kernel reads its destination as the first prediction and overwrites it, so
      // the starting samples are kept apart for the check.
      avg = start;
      const uint8_t* src = ref.at(10, 10);
      svac2dec_convolve_2d(src, ref.stride, out.data(), w, taps, x0, xs, y0, ys, w, h);
      svac2dec_convolve_avg_2d(src, ref.stride, avg.data(), w, taps, x0, xs, y0, ys, w, h);
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
          const uint8_t want = kref::interp_2d(src, ref.stride, taps, x0, xs, y0, ys, i, j);
          ASSERT_EQ(out[i * w + j], want) << kind << " " << iter << " " << i << "," << j;
          // The average rounds halves up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
          ASSERT_EQ(avg[i * w + j], (start[i * w + j] + want + 1) >> 1);
        }
      // One-dimensional kernels round after their single pass.
      std::vector<uint8_t> hout(w * h), vout(w * h);
      svac2dec_convolve_horiz(src, ref.stride, hout.data(), w, taps, x0, xs, 0, 16, w, h);
      svac2dec_convolve_vert(src, ref.stride, vout.data(), w, taps, 0, 16, y0, ys, w, h);
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
          // Positions count sixteenths of a sample: the high part picks the sample, the low four
          // bits the phase. With x0 = 5 and xs = 20, column 3 is at 65, which is sample 4 at phase
          // 1.
          const int qx = x0 + j * xs, qy = y0 + i * ys;
          int sh = 0, sv = 0;
          for (int t = 0; t < 8; ++t) {
            sh += taps[qx & 15][t] * src[i * ref.stride + (qx >> 4) + t - 3];
            sv += taps[qy & 15][t] * src[((qy >> 4) + t - 3) * ref.stride + j];
          }
          // Negative taps can push the sum below 0 or above 255, so the result is clipped after
          // rounding.
          ASSERT_EQ(hout[i * w + j], kref::clip255((sh + 64) >> 7));
          ASSERT_EQ(vout[i * w + j], kref::clip255((sv + 64) >> 7));
        }
    }
  }
}

TEST(KernelInterp, WorkedNumbers) {
  std::mt19937 rng(1);
  Plane ref(64, 64, 16);
  for (auto& v : ref.px) v = rng() & 255;
  // Bilinear half-sample: (a + b + 1) >> 1.
  uint8_t out[16 * 16];
  // Phase 8 weighs both neighbours by 64, and (64a + 64b + 64) >> 7 equals (a + b + 1) >> 1.
  svac2dec_convolve_horiz(ref.at(0, 0), ref.stride, out, 16,
                          svac2dec_get_filter_kernel(SVAC2_FILTER_BILINEAR), 8, 16, 0, 16, 16, 16);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      ASSERT_EQ(out[i * 16 + j], (ref.at(j, i)[0] + ref.at(j + 1, i)[0] + 1) >> 1);
  // Copy equals the reference block.
  svac2dec_convolve_copy(ref.at(3, 5), ref.stride, out, 16, nullptr, 0, 16, 0, 16, 16, 16);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) ASSERT_EQ(out[i * 16 + j], ref.at(3 + j, 5 + i)[0]);
  // Two-dimensional filtering of a constant block keeps the constant, for every kind.
  Plane flat(64, 64, 16);
  std::fill(flat.px.begin(), flat.px.end(), 77);
  for (int kind = 0; kind <= 4; ++kind) {
    // Both passes round on their own, so both must keep the value: (77 * 128 + 64) >> 7 = 77.
    // Different phases, 7 and 11, exercise two rows of the tap table.
    svac2dec_convolve_2d(flat.at(8, 8), flat.stride, out, 16, svac2dec_get_filter_kernel(kind), 7,
                         16, 11, 16, 16, 16);
    for (uint8_t v : out) ASSERT_EQ(v, 77);
  }
}

// Sizes or steps past the intermediate block are refused without writing (the checks would
// otherwise only print and run past the buffer).
TEST(KernelInterp, TwoDimensionalRefusesOversizedBlocks) {
  Plane ref(600, 600, 16);
  // The 9s are a marker: a refused call must leave them all in place.
  std::vector<uint8_t> out(256 * 256, 9);
  const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(0);
  // The three calls each break one limit: width 129, vertical step 65, and height 200 through the
  // averaging entry.
  svac2dec_convolve_2d(ref.at(8, 8), ref.stride, out.data(), 256, taps, 3, 16, 3, 16, 129, 16);
  svac2dec_convolve_2d(ref.at(8, 8), ref.stride, out.data(), 256, taps, 3, 16, 3, 65, 16, 16);
  svac2dec_convolve_avg_2d(ref.at(8, 8), ref.stride, out.data(), 256, taps, 3, 16, 3, 16, 16, 200);
  for (uint8_t v : out) ASSERT_EQ(v, 9);
  // The largest accepted case (128 rows at step 64) stays inside the intermediate block.
  svac2dec_convolve_2d(ref.at(8, 8), ref.stride, out.data(), 256, taps, 15, 64, 15, 64, 128, 128);
}

TEST(KernelInterp, ScaleFactors) {
  // The setup takes the reference size first, then the current size, and the ratio has 16384 as
  // one. Steps are the same ratio in sixteenths, so equal sizes give 16 and a doubled width gives
  // 32.
  svac2dec_scale_factors same{}, twice{}, bad{}, three_halves{};
  svac2dec_setup_scale_factors(&same, 640, 480, 640, 480);
  EXPECT_EQ(same.x_scale_fp, 16384);
  EXPECT_EQ(same.x_step_q4, 16);
  EXPECT_EQ(same.scale_value_x(1234, &same), 1234);
  EXPECT_FALSE(svac2dec_scale_is_scaled(&same));

  svac2dec_setup_scale_factors(&twice, 1280, 480, 640, 480);
  EXPECT_EQ(twice.x_step_q4, 32);
  EXPECT_EQ(twice.y_step_q4, 16);
  EXPECT_TRUE(svac2dec_scale_is_scaled(&twice));

  // 1281 is one past twice 640. The height alone would be fine, but a bad ratio on one axis marks
  // both scales as -1.
  svac2dec_setup_scale_factors(&bad, 1281, 480, 640, 480);
  EXPECT_EQ(bad.x_scale_fp, -1);
  EXPECT_EQ(bad.y_scale_fp, -1);
  EXPECT_FALSE(svac2dec_scale_valid(&bad));

  // Two references with different scaling each keep their own position scaling.
  svac2dec_setup_scale_factors(&three_halves, 960, 720, 640, 480);
  // These run after the last setup on purpose: if the factors shared state, twice would now return
  // 150 instead of 200.
  EXPECT_EQ(twice.scale_value_x(100, &twice), 200);
  EXPECT_EQ(three_halves.scale_value_x(100, &three_halves), 150);
  EXPECT_EQ(three_halves.scale_value_y(100, &three_halves), 150);
  EXPECT_EQ(twice.scale_value_y(100, &twice), 100);
  EXPECT_EQ(same.scale_value_x(100, &same), 100);
}
}  // namespace KernelInterpTest_cpp
