// The two-dimensional convolution at the extremes of its unrounded intermediate sums: the
// vector form narrows those sums to 16 bits around the middle of their range, so sources that
// drive every horizontal sum to its largest or smallest value, and every vertical sum too,
// must still give the portable kernel's samples for every filter kind and phase.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

// This file's own names, apart from the other test sources built with it.
namespace KernelConvolveExtremesTest_cpp {
namespace {

// Rows whose vertical tap is positive get the pattern that makes the horizontal sums largest
// (255 under positive taps), the other rows the one that makes them smallest; `flip` swaps
// the two so that the total is at its other extreme.
void fillExtreme(GuardedPlane& src, int w, int h, const int16_t* hx, const int16_t* vy, bool flip) {
  for (int r = 0; r < h + 7; ++r) {
    const bool high = (vy[r % 8] > 0) != flip;
    for (int c = 0; c < w + 7; ++c) {
      const bool positive = hx[c % 8] > 0;
      *src.at(r, c) = static_cast<uint8_t>((positive == high) ? 255 : 0);
    }
  }
}

}  // namespace

TEST(KernelConvolveExtremes, TwoDimensionalEqualsPortableAtTheSumLimits) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Form {
    svac2dec_convolve_fn portable, vector;
  };
  const Form forms[2] = {{svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
                         {svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4}};
  const int sizes[][2] = {{8, 8}, {4, 4}, {16, 4}, {4, 8}};
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int x0 = 1; x0 < 16; ++x0)
      for (int y0 = 1; y0 < 16; ++y0)
        for (const auto& sz : sizes)
          for (bool flip : {false, true})
            for (const Form& f : forms) {
              const int w = sz[0], h = sz[1];
              GuardedPlane src(h + 7, w + 7);
              fillExtreme(src, w, h, taps[x0], taps[y0], flip);
              GuardedPlane a(h, w), b(h, w);
              for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37);
              f.portable(src.at(3, 3), src.stride(), a.data(), w, taps, x0, 16, y0, 16, w, h);
              f.vector(src.at(3, 3), src.stride(), b.data(), w, taps, x0, 16, y0, 16, w, h);
              ASSERT_EQ(a.copy(), b.copy()) << "kind " << kind << " phase " << x0 << "," << y0 << " " << w << "x"
                                            << h << (flip ? " low" : " high");
            }
  }
}

// The decoder's block widths up to 128 with heights that are multiples of four (a whole number
// of eight-row turns of the vertical chains, with and without a four-row rest), at both sum
// limits: the wide rows and the long chains must give the portable samples too.
TEST(KernelConvolveExtremes, TwoDimensionalWideAndTallBlocksAtTheSumLimits) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Form {
    svac2dec_convolve_fn portable, vector;
  };
  const Form forms[2] = {{svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
                         {svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4}};
  const int sizes[][2] = {{32, 4}, {64, 8}, {8, 12}, {4, 20}, {16, 28}, {32, 64}, {64, 128}, {128, 12}};
  int n = 0;
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int x0 = 1; x0 < 16; ++x0)
      for (int y0 = 1; y0 < 16; ++y0, ++n)
        for (bool flip : {false, true})
          for (const Form& f : forms) {
            // One size per phase pair, cycled, so every size meets every kind.
            const int w = sizes[n % 8][0], h = sizes[n % 8][1];
            GuardedPlane src(h + 7, w + 7);
            fillExtreme(src, w, h, taps[x0], taps[y0], flip);
            GuardedPlane a(h, w), b(h, w);
            for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37);
            f.portable(src.at(3, 3), src.stride(), a.data(), w, taps, x0, 16, y0, 16, w, h);
            f.vector(src.at(3, 3), src.stride(), b.data(), w, taps, x0, 16, y0, 16, w, h);
            ASSERT_EQ(a.copy(), b.copy()) << "kind " << kind << " phase " << x0 << "," << y0 << " " << w << "x"
                                          << h << (flip ? " low" : " high");
          }
  }
}

// Tap rows whose horizontal sums lie mostly below zero (the middle of their range, and with it
// the bias the 2D form takes from them and gives back after the vertical pass, is negative) as
// the horizontal rows, with the decoder's regular rows, which add up to 128, as the vertical
// ones: at both sum limits and on random samples, over the 2D form's block widths and heights
// with and without a four-row rest, the vector samples equal the portable ones.
TEST(KernelConvolveExtremes, TwoDimensionalNegativeSumsEqualPortable) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Form {
    svac2dec_convolve_fn portable, vector;
  };
  const Form forms[2] = {{svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
                         {svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4}};
  svac2dec_interp_kernel taps[16];
  const svac2dec_interp_kernel* regular = svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR);
  for (int p = 0; p < 16; ++p) {
    // Odd rows: taps of -6 to -129 in all, 11 positive; even rows: the regular filter.
    const int16_t down[8] = {0, 2, -6, static_cast<int16_t>(-90 - p), static_cast<int16_t>(p - 30), 8, -3, 1};
    std::memcpy(taps[p], (p & 1) ? down : regular[p], sizeof down);
  }
  std::mt19937 rng(5);
  const int sizes[][2] = {{8, 4}, {16, 12}, {32, 8}, {64, 4}, {8, 20}, {64, 16}};
  for (int x0 = 1; x0 < 16; x0 += 2)
    for (int y0 = 2; y0 < 16; y0 += 2)
      for (const auto& sz : sizes)
        for (int fill = 0; fill < 3; ++fill)
          for (const Form& f : forms) {
            const int w = sz[0], h = sz[1];
            GuardedPlane src(h + 7, w + 7);
            if (fill < 2) {
              fillExtreme(src, w, h, taps[x0], taps[y0], fill == 1);
            } else {
              for (int r = 0; r < h + 7; ++r)
                for (int c = 0; c < w + 7; ++c) *src.at(r, c) = static_cast<uint8_t>(rng());
            }
            GuardedPlane a(h, w), b(h, w);
            for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37);
            f.portable(src.at(3, 3), src.stride(), a.data(), w, taps, x0, 16, y0, 16, w, h);
            f.vector(src.at(3, 3), src.stride(), b.data(), w, taps, x0, 16, y0, 16, w, h);
            ASSERT_EQ(a.copy(), b.copy()) << "phase " << x0 << "," << y0 << " " << w << "x" << h << " fill " << fill;
          }
}

// The one-dimensional passes narrow each sum to 16 bits around the middle of its range: a
// source whose samples follow the signs of the taps drives the sums of the outputs in step
// with the pattern to their largest (or, flipped, smallest) value; shifting the pattern puts
// every output, in every lane, at both limits.
TEST(KernelConvolveExtremes, OneDimensionalEqualsPortableAtTheSumLimits) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Form {
    svac2dec_convolve_fn portable, vector;
    bool vertical;
  };
  const Form forms[4] = {{svac2dec_convolve_horiz, svac2dec_convolve_horiz_sse4, false},
                         {svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_horiz_sse4, false},
                         {svac2dec_convolve_vert, svac2dec_convolve_vert_sse4, true},
                         {svac2dec_convolve_avg_vert, svac2dec_convolve_avg_vert_sse4, true}};
  const int sizes[][2] = {{8, 8}, {4, 4}, {16, 4}, {24, 3}, {32, 2}, {12, 9}};
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int phase = 1; phase < 16; ++phase)
      for (const auto& sz : sizes)
        for (int shift = 0; shift < 8; ++shift)
          for (bool flip : {false, true})
            for (const Form& f : forms) {
              const int w = sz[0], h = sz[1];
              const int16_t* k = taps[phase];
              const int rows = f.vertical ? h + 7 : h, cols = f.vertical ? w : w + 7;
              GuardedPlane src(rows, cols);
              for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                  const int i = ((f.vertical ? r : c) - shift + 8) % 8;
                  *src.at(r, c) = static_cast<uint8_t>(((k[i] > 0) != flip) ? 255 : 0);
                }
              GuardedPlane a(h, w), b(h, w);
              for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37);
              const uint8_t* s0 = f.vertical ? src.at(3, 0) : src.at(0, 3);
              f.portable(s0, src.stride(), a.data(), w, taps, phase, 16, phase, 16, w, h);
              f.vector(s0, src.stride(), b.data(), w, taps, phase, 16, phase, 16, w, h);
              ASSERT_EQ(a.copy(), b.copy()) << "kind " << kind << " phase " << phase << " " << w << "x" << h
                                            << (f.vertical ? " vertical" : " horizontal") << " shift " << shift
                                            << (flip ? " low" : " high");
            }
  }
}

// The one-dimensional passes of the decoder's block widths: the vertical one walks down in
// chains that multiply byte pairs of neighbouring rows by neighbouring taps, the horizontal one
// takes whole rows of up to 64 outputs unrolled. At the sum limits of every phase, and over
// heights with and without a four-row rest, both must give the portable samples.
TEST(KernelConvolveExtremes, BlockWidthPassesEqualPortableAtTheSumLimits) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  struct Form {
    svac2dec_convolve_fn portable, vector;
    bool vertical;
  };
  const Form forms[4] = {{svac2dec_convolve_vert, svac2dec_convolve_vert_sse4, true},
                         {svac2dec_convolve_avg_vert, svac2dec_convolve_avg_vert_sse4, true},
                         {svac2dec_convolve_horiz, svac2dec_convolve_horiz_sse4, false},
                         {svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_horiz_sse4, false}};
  const int sizes[][2] = {{4, 8}, {8, 12}, {16, 4}, {32, 16}, {64, 20}, {64, 3}, {128, 4}};
  for (int kind = 0; kind < 5; ++kind) {
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
    for (int phase = 1; phase < 16; ++phase)
      for (const auto& sz : sizes)
        for (int shift = 0; shift < 8; ++shift)
          for (bool flip : {false, true})
            for (const Form& f : forms) {
              const int w = sz[0], h = sz[1];
              const int16_t* k = taps[phase];
              const int rows = f.vertical ? h + 7 : h, cols = f.vertical ? w : w + 7;
              GuardedPlane src(rows, cols);
              for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                  const int i = ((f.vertical ? r : c) - shift + 8) % 8;
                  *src.at(r, c) = static_cast<uint8_t>(((k[i] > 0) != flip) ? 255 : 0);
                }
              GuardedPlane a(h, w), b(h, w);
              for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = static_cast<uint8_t>(i * 37);
              const uint8_t* s0 = f.vertical ? src.at(3, 0) : src.at(0, 3);
              f.portable(s0, src.stride(), a.data(), w, taps, phase, 16, phase, 16, w, h);
              f.vector(s0, src.stride(), b.data(), w, taps, phase, 16, phase, 16, w, h);
              ASSERT_EQ(a.copy(), b.copy()) << "kind " << kind << " phase " << phase << " " << w << "x" << h
                                            << (f.vertical ? " vertical" : " horizontal") << " shift " << shift
                                            << (flip ? " low" : " high");
            }
  }
}

#endif  // SVAC2DEC_HAVE_SSE4
}  // namespace KernelConvolveExtremesTest_cpp
