// The vector edge-offset kernels take the sign of each sample's difference from its neighbours
// from the saturated difference of the samples as signed bytes: every sample value against
// every pair of neighbour values (all 2^24 triples, in vertical-class rows whose row above
// counts up and row below is the row above turned by a step), against the portable kernel,
// with offsets of every sign and at the ends of the signed byte range.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

TEST(KernelSaoSign, EveryTripleOfSampleAndNeighboursGivesThePortableSample) {
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE4.2";
  const int W = 256;
  const int8_t offsets[3][5] = {{7, 3, 0, -2, -9}, {127, 127, 0, -128, -128}, {-128, -5, 0, 5, 127}};
  std::vector<uint8_t> src(3 * W), a(W), b(W);
  for (int c = 0; c < W; ++c) src[c] = static_cast<uint8_t>(c);
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < W; ++c) src[W + c] = static_cast<uint8_t>(v);
    for (int step = 0; step < 256; ++step) {
      for (int c = 0; c < W; ++c) src[2 * W + c] = static_cast<uint8_t>(c + step);
      const int8_t* off = offsets[(v + step) % 3];
      svac2dec_sao_edge_v_c(src.data() + W, a.data(), W, W, W, 1, off, 0, 1);
      svac2dec_sao_edge_v(src.data() + W, b.data(), W, W, W, 1, off, 0, 1);
      ASSERT_EQ(a, b) << "sample " << v << ", row below turned by " << step;
    }
  }
}

#endif  // SVAC2DEC_HAVE_SSE4
