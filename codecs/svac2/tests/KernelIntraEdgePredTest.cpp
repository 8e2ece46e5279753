// Transform blocks inside their plane: the one-call entries (edges and prediction, each mode
// building only the edges its predictor reads) against the edges built in full and the predictor
// table, for every mode, size, availability and kernel form; and the edge parts each mode is said
// to read against what its predictors do read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"
#include "svac2dec_intra_edges.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelIntraEdgePredTest_cpp {
namespace {

// The kernel words to try: the portable tables, and the vector ones where the processor has them.
std::vector<unsigned> kernel_words() {
  std::vector<unsigned> words{0};
#if defined(SVAC2DEC_HAVE_SSE4)
  if (__builtin_cpu_supports("sse4.2")) words.push_back(SVAC2DEC_CPU_SSE42);
#endif
  return words;
}

// A plane region with an N x N block at (R, C) and room for every edge of it (2N rows and
// columns from its corner, one before); its samples random in one of three styles.
struct Region {
  static constexpr int R = 8, C = 8;
  const int rows, cols;
  GuardedPlane plane;
  Region(std::mt19937& rng, int style, int n) : rows(R + 2 * n + 8), cols(C + 2 * n + 8), plane(rows, cols) {
    fill(rng, style);
  }
  void fill(std::mt19937& rng, int style) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        *plane.at(y, x) = static_cast<uint8_t>(style == 0 ? rng() & 255 : style == 1 ? (rng() & 1) * 255
                                                                                     : 100 + (rng() & 7));
  }
  uint8_t* block() { return plane.at(R, C); }
};

// Availability combinations: above, left, above-right, below-left.
struct Avail {
  int ha, hl, hr, hbl;
};

std::vector<Avail> all_avail() {
  std::vector<Avail> v;
  for (int b = 0; b < 16; ++b) v.push_back({b & 1, (b >> 1) & 1, (b >> 2) & 1, (b >> 3) & 1});
  return v;
}

// Edges of the parts kNeed, in buffers filled with fill first.
template <int N, unsigned kNeed>
void build_parts(const uint8_t* src, ptrdiff_t stride, const Avail& a, uint8_t fill, svac2dec_intra_edges* e) {
  memset(e, fill, sizeof *e);
  svac2dec_build_intra_edges_inside<N, kNeed>(src, stride, src - stride, a.ha, a.hl, a.hr, a.hbl, e);
}

// For every mode: its parts built over two different fills predict what the full edges predict.
template <int N, int T, int... Modes>
void check_parts(std::integer_sequence<int, Modes...>) {
  std::mt19937 rng(700 + N);
  for (int style = 0; style < 3; ++style) {
    Region r(rng, style, N);
    const ptrdiff_t stride = r.plane.stride();
    for (const Avail& a : all_avail()) {
      svac2dec_intra_edges full;
      build_parts<N, SVAC2_EDGE_ALL>(r.block(), stride, a, 128, &full);
      auto one = [&](auto mode_c) {
        constexpr int kMode = decltype(mode_c)::value;
        if (kMode == SVAC2_DC_PRED && !(a.ha && a.hl)) return;  // taken by its edge variant
        uint8_t want[N * N], got[N * N];
        svac2dec_intra_pred[kMode * 4 + T](want, N, full.above(), full.left_col, 8, kMode);
        for (uint8_t fill : {uint8_t{0}, uint8_t{255}}) {
          svac2dec_intra_edges part;
          build_parts<N, svac2dec_intra_edge_needs(kMode)>(r.block(), stride, a, fill, &part);
          svac2dec_intra_pred[kMode * 4 + T](got, N, part.above(), part.left_col, 8, kMode);
          ASSERT_EQ(0, memcmp(want, got, sizeof want))
              << "mode " << kMode << " size " << N << " fill " << int(fill) << " avail " << a.ha << a.hl << a.hr << a.hbl;
        }
      };
      (one(std::integral_constant<int, Modes>{}), ...);
    }
  }
}

}  // namespace

TEST(KernelIntraEdgePred, EachModeReadsOnlyTheEdgesItIsSaidTo) {
  for (unsigned word : kernel_words()) {
    const ScopedKernelTables tables(word);
    SCOPED_TRACE(word);
    check_parts<4, 0>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
    check_parts<8, 1>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
    check_parts<16, 2>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
    check_parts<32, 3>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
  }
}

TEST(KernelIntraEdgePred, OneCallEntriesMatchFullEdgesAndPredictor) {
  for (unsigned word : kernel_words()) {
    const ScopedKernelTables tables(word);
    std::mt19937 rng(811);
    for (int t = 0; t < 4; ++t) {
      const int n = 4 << t;
      for (int style = 0; style < 3; ++style) {
        Region r(rng, style, n);
        const ptrdiff_t stride = r.plane.stride();
        const std::vector<uint8_t> before = r.plane.copy();
        for (const Avail& a : all_avail())
          for (int mode = 0; mode < SVAC2_INTRA_MODES; ++mode) {
            if (mode == SVAC2_DC_PRED && !(a.ha && a.hl)) continue;
            svac2dec_intra_edge_params p{};
            p.have_above = a.ha;
            p.have_left = a.hl;
            p.have_right = a.hr;
            p.have_below_left = a.hbl;
            p.n = n;
            p.x0 = Region::C;
            p.y0 = Region::R;
            p.plane_w = r.cols;
            p.plane_h = r.rows;
            p.bottom_inside = 1;
            p.src = r.block();
            p.stride = stride;
            svac2dec_intra_edges e;
            svac2dec_build_intra_edges(&p, &e);
            uint8_t want[32 * 32];
            svac2dec_intra_pred[mode * 4 + t](want, n, e.above(), e.left_col, 8, mode);
            svac2dec_intra_edge_pred[mode * 4 + t](r.block(), stride, r.block() - stride, a.ha, a.hl, a.hr, a.hbl,
                                                   mode);
            for (int y = 0; y < n; ++y)
              ASSERT_EQ(0, memcmp(want + y * n, r.block() + y * stride, n))
                  << "word " << word << " mode " << mode << " size " << n << " row " << y << " avail " << a.ha << a.hl
                  << a.hr << a.hbl;
            r.plane.assign(before);  // the next block reads the same edges
          }
      }
    }
  }
}
}  // namespace KernelIntraEdgePredTest_cpp
