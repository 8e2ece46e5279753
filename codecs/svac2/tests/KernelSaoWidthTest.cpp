// The vector SAO kernels at every width from 1 to 140 (the picture pass hands them rectangles cut
// by one sample at tile and picture edges, and runs of superblocks with the same offsets; rows of
// 16 or more end with a step overlapping the one before), against the portable ones, in buffers readable only
// one sample beyond each side; offsets at the ends of the signed byte range on samples at the
// ends of the sample range check the saturating add.
#include <gtest/gtest.h>

#include <random>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelSaoWidth, VectorEqualsPortableAtEveryWidth) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const svac2dec_sao_fn portable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                       svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                       svac2dec_sao_band_c};
  const svac2dec_sao_fn vector[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v,
                                     svac2dec_sao_edge_135, svac2dec_sao_edge_45,
                                     svac2dec_sao_band};
  std::mt19937 rng(517);
  for (int k = 0; k < 5; ++k)
    for (int w = 1; w <= 140; ++w)
      for (int style = 0; style < 3; ++style) {
        const int h = 1 + (w + style) % 5;
        GuardedPlane src(h + 2, w + 2);
        for (size_t i = 0; i < src.size(); ++i)
          src.data()[i] = static_cast<uint8_t>(style == 0 ? rng() : style == 1 ? (rng() % 2) * 255 : 126 + rng() % 4);
        int8_t off[32];
        for (auto& v : off) v = static_cast<int8_t>(style == 1 ? (rng() % 2 ? 127 : -128) : rng());
        GuardedPlane a(h, w), b(h, w);
        for (size_t i = 0; i < a.size(); ++i) a.data()[i] = b.data()[i] = 31;
        const int f1 = k == 1 ? 0 : 1, f2 = k == 1 ? h : 1;
        portable[k](src.at(1, 1), a.data(), w + 2, w, w, h, off, f1, f2);
        vector[k](src.at(1, 1), b.data(), w + 2, w, w, h, off, f1, f2);
        ASSERT_EQ(a.copy(), b.copy()) << "class " << k << " " << w << "x" << h << " style " << style;
      }
}

// The band offset as the stream codes it sets four bands in a row, counted round from band 31
// to band 0: offsets confined to 16 bands take one table lookup. Every first band, windows up to
// 16 bands and past them (the general lookup), none set, with offsets at the ends of the signed
// byte range, over every sample value.
TEST(KernelSaoWidth, BandOffsetsWithinSixteenBands) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(521);
  const int w = 256 + 7, h = 3;
  GuardedPlane src(h, w);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) *src.at(r, x) = static_cast<uint8_t>(r == 0 ? x : rng());
  for (int first = 0; first < 32; ++first)
    for (int span : {0, 1, 4, 15, 16, 17, 31}) {
      int8_t off[32] = {};
      for (int i = 0; i < span; ++i) {
        const int v = static_cast<int>(rng() % 5);
        off[(first + i) & 31] = static_cast<int8_t>(v == 0 ? 127 : v == 1 ? -128 : static_cast<int>(rng() % 31) - 15);
      }
      GuardedPlane a(h, w), b(h, w);
      svac2dec_sao_band_c(src.data(), a.data(), w, w, w, h, off, 0, 0);
      svac2dec_sao_band(src.data(), b.data(), w, w, w, h, off, 0, 0);
      ASSERT_EQ(a.copy(), b.copy()) << "bands from " << first << ", " << span << " of them";
    }
}

// The band offset filters the SAO-only planes in place (source and destination the same rows):
// the vector form must give the portable form's samples there too, the last step overlapping
// samples an earlier step already changed included. Widths around the step sizes, and rows
// further apart than they are wide.
TEST(KernelSaoWidth, BandOffsetInPlace) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(523);
  for (int w : {1, 3, 4, 7, 8, 12, 15, 16, 17, 20, 31, 33, 47, 48, 59, 63, 65, 67, 100, 127, 128, 129, 191, 200}) {
    const int h = 3, stride = w + 5;
    GuardedPlane src(h, stride);
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(rng());
    int8_t off[32];
    for (auto& v : off) v = static_cast<int8_t>(rng() % 3 == 0 ? (rng() % 2 ? 127 : -128) : static_cast<int>(rng() % 41) - 20);
    for (int spread : {0, 1}) {
      // Four set bands (the one-table lookup) or all 32 (the general one).
      int8_t o[32] = {};
      const int first = static_cast<int>(rng() % 32);
      for (int i = 0; i < 32; ++i)
        if (spread || ((i - first) & 31) < 4) o[i] = off[i];
      GuardedPlane want(h, stride), got(h, stride);
      for (size_t i = 0; i < src.size(); ++i) want.data()[i] = got.data()[i] = src.data()[i];
      svac2dec_sao_band_c(src.data(), want.data(), stride, stride, w, h, o, 0, 0);
      svac2dec_sao_band(got.data(), got.data(), stride, stride, w, h, o, 0, 0);
      ASSERT_EQ(want.copy(), got.copy()) << "width " << w << (spread ? ", all bands" : ", four bands");
    }
  }
}

#endif  // SVAC2DEC_HAVE_SSE4
