// The two-dimensional convolution of 16, 32, 64 and 128 wide blocks (128 as two 64-wide
// halves), whose vector form keeps its intermediate rows as stored row pairs and adds the
// rounding after the shift: at every even height (not only the decoder's multiples of four),
// with each output row in turn driven to both limits of its sums, and with the destination
// averaged in, the vector samples equal the portable ones, and no byte outside the window the
// kernel may read is read.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelConvolveRowPairsTest_cpp {
namespace {

// Source samples that put the sums of the output rows at offset `shift` (mod 8) at one limit:
// a sample is 255 where its horizontal and vertical taps agree in sign (flipped: disagree),
// else 0. Every eighth output row, starting at `shift`, lines up with the taps.
void fillRowExtreme(GuardedPlane& src, int w, int h, const int16_t* hx, const int16_t* vy, int shift, bool flip) {
  for (int r = 0; r < h + 7; ++r) {
    const bool vpos = vy[(r - shift + 8) % 8] > 0;
    for (int c = 0; c < w + 7; ++c) {
      const bool hpos = hx[c % 8] > 0;
      *src.at(r, c) = static_cast<uint8_t>(((hpos == vpos) != flip) ? 255 : 0);
    }
  }
}

struct Form {
  svac2dec_convolve_fn portable, vector;
};

void expectEqual(const Form& f, GuardedPlane& src, const svac2dec_interp_kernel* taps, int x0, int y0, int w,
                 int h, const char* what) {
  GuardedPlane a(h, w), b(h, w);
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  f.portable(src.at(3, 3), src.stride(), a.data(), w, taps, x0, 16, y0, 16, w, h);
  f.vector(src.at(3, 3), src.stride(), b.data(), w, taps, x0, 16, y0, 16, w, h);
  ASSERT_EQ(a.copy(), b.copy()) << what << " phase " << x0 << "," << y0 << " " << w << "x" << h;
}

}  // namespace

TEST(KernelConvolveRowPairs, EveryEvenHeightAndRowAtItsLimitsEqualsPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const Form forms[2] = {{svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
                         {svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4}};
  // Heights: the smallest, ones that leave two rows over a multiple of four, the decoder's.
  const int heights[] = {2, 6, 10, 16, 30, 64};
  std::mt19937 rng(11);
  int n = 0;
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int w : {16, 32, 64, 128})
      for (int h : heights)
        for (const Form& f : forms) {
          // A few phase pairs per size, cycled so that every phase meets every size.
          for (int k = 0; k < 3; ++k, ++n) {
            const int x0 = 1 + (n * 7) % 15, y0 = 1 + (n * 11) % 15;
            GuardedPlane src(h + 7, w + 7);
            for (int shift = 0; shift < 8; ++shift)
              for (bool flip : {false, true}) {
                fillRowExtreme(src, w, h, taps[x0], taps[y0], shift, flip);
                expectEqual(f, src, taps, x0, y0, w, h, flip ? "low" : "high");
              }
            for (int r = 0; r < h + 7; ++r)
              for (int c = 0; c < w + 7; ++c) *src.at(r, c) = static_cast<uint8_t>(rng());
            expectEqual(f, src, taps, x0, y0, w, h, "random");
          }
        }
  }
}

// The horizontal pass of 16 to 128 wide blocks runs two rows a turn: odd heights (its last row
// alone) and even ones, with each output lane at both limits of its sums, equal the portable
// samples, with and without the destination averaged in.
TEST(KernelConvolveRowPairs, HorizontalOddAndEvenHeightsEqualPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const Form forms[2] = {{svac2dec_convolve_horiz, svac2dec_convolve_horiz_sse4},
                         {svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_horiz_sse4}};
  std::mt19937 rng(13);
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int x0 = 1; x0 < 16; ++x0)
      for (int w : {16, 32, 64, 128})
        for (int h : {1, 2, 3, 5, 17})
          for (const Form& f : forms) {
            GuardedPlane src(h + 7, w + 7);
            // Row r drives the outputs at offset r (mod 8) to one limit, flipped on odd rows.
            for (int r = 0; r < h + 7; ++r)
              for (int c = 0; c < w + 7; ++c)
                *src.at(r, c) = static_cast<uint8_t>(((taps[x0][(c - r + 64) % 8] > 0) != (r & 1)) ? 255 : 0);
            expectEqual(f, src, taps, x0, 0, w, h, "limits");
            for (int r = 0; r < h + 7; ++r)
              for (int c = 0; c < w + 7; ++c) *src.at(r, c) = static_cast<uint8_t>(rng());
            expectEqual(f, src, taps, x0, 0, w, h, "random");
          }
  }
}

#endif
}  // namespace KernelConvolveRowPairsTest_cpp
