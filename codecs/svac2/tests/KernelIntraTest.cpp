// Intra prediction: predictors of every mode against worked numbers, edge building and
// availability, most probable modes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"
#include "svac2dec_intra_edges.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelIntraTest_cpp {
namespace {

struct Edges {
  uint8_t above_buf[80];
  uint8_t left[80];
  uint8_t* above() { return above_buf + 1; }
  explicit Edges(uint8_t fill = 128) {
    memset(above_buf, fill, sizeof(above_buf));
    memset(left, fill, sizeof(left));
  }
};

std::vector<uint8_t> predict(int mode, int t, Edges& e, int have_above = 1, int have_left = 1) {
  const int n = 4 << t;
  std::vector<uint8_t> out(n * n, 0);
  svac2dec_intra_predict(mode, t, have_above, have_left, out.data(), n, e.above(), e.left);
  return out;
}
}  // namespace

TEST(KernelIntra, DcVariants) {
  const ScopedKernelTables tables(0);
  Edges e;
  for (int i = 0; i < 4; ++i) {
    e.above()[i] = static_cast<uint8_t>(i + 1);
    e.left[i] = static_cast<uint8_t>(i + 5);
  }
  for (uint8_t v : predict(SVAC2_DC_PRED, 0, e)) EXPECT_EQ(v, 5);          // (36 + 4) >> 3
  for (uint8_t v : predict(SVAC2_DC_PRED, 0, e, 1, 0)) EXPECT_EQ(v, 3);    // (10 + 2) / 4
  for (uint8_t v : predict(SVAC2_DC_PRED, 0, e, 0, 1)) EXPECT_EQ(v, 7);    // (26 + 2) / 4
  for (uint8_t v : predict(SVAC2_DC_PRED, 0, e, 0, 0)) EXPECT_EQ(v, 128);
}

TEST(KernelIntra, EdgeFreeAndConstantEdges) {
  const ScopedKernelTables tables(0);
  for (int t = 0; t < 4; ++t) {
    Edges e(128);
    for (int mode = 0; mode < 37; ++mode)
      for (uint8_t v : predict(mode, t, e)) ASSERT_EQ(v, 128) << mode << "/" << t;
    Edges c(93);
    for (int mode : {int{SVAC2_PLANE_PRED}, int{SVAC2_TM_PRED}, 5, 20, 33})
      for (uint8_t v : predict(mode, t, c)) ASSERT_EQ(v, 93) << mode << "/" << t;
  }
  // TM with only the left edge: above and the top-left are 128, so p = left[y].
  Edges e(128);
  for (int i = 0; i < 8; ++i) e.left[i] = static_cast<uint8_t>(20 * i);
  const auto p = predict(SVAC2_TM_PRED, 1, e);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p[y * 8 + x], 20 * y);
}

TEST(KernelIntra, CopiesAndDiagonal) {
  const ScopedKernelTables tables(0);
  Edges e;
  for (int i = 0; i < 64; ++i) {
    e.above()[i] = static_cast<uint8_t>(10 * (i % 8));
    e.left[i] = static_cast<uint8_t>(200 - i);
  }
  const auto v = predict(SVAC2_VER_PRED, 0, e), h = predict(SVAC2_HOR_PRED, 0, e);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(v[y * 4 + x], e.above()[x]);
      EXPECT_EQ(h[y * 4 + x], e.left[y]);
    }
  // Mode 6 (one sample per row along the above row, no fraction): p(x, y) is the [1 2 1]
  // smoothing of above[x + y + 1], the index clamped at 2N - 1.
  Edges r;
  for (int i = 0; i < 8; ++i) r.above()[i] = static_cast<uint8_t>(10 * i);
  const auto d = predict(6, 0, r);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int k = x + y + 1;
      const int want = k < 7 ? 10 * k : (32 * 60 + 64 * 70 + 32 * 70 + 64) >> 7;
      EXPECT_EQ(d[y * 4 + x], want) << x << "," << y;
    }
}

TEST(KernelIntra, EdgeBuilding) {
  // A 16 x 12 plane; the transform block at (8, 4) of size 8 reaches past both edges.
  const int W = 16, H = 12, stride = 24;
  std::vector<uint8_t> plane(stride * (H + 8));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < stride; ++x) plane[y * stride + x] = static_cast<uint8_t>(y * 16 + x);
  svac2dec_intra_edge_params p{};
  p.have_above = p.have_left = p.have_right = p.have_below_left = 1;
  p.n = 8;
  p.x0 = 8;
  p.y0 = 4;
  p.plane_w = W;
  p.plane_h = H;
  p.src = plane.data() + 4 * stride + 8;
  p.stride = stride;
  svac2dec_intra_edges e;
  svac2dec_build_intra_edges(&p, &e);
  const uint8_t* above = e.above();
  for (int j = 0; j < 16; ++j) EXPECT_EQ(above[j], 3 * 16 + 8 + (j < 8 ? j : 7)) << j;
  EXPECT_EQ(above[-1], 3 * 16 + 7);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e.left_col[i], (4 + (i < 8 ? i : 7)) * 16 + 7) << i;

  // Without above-right and below-left the last samples repeat.
  p.have_right = p.have_below_left = 0;
  p.x0 = 0;
  p.y0 = 0;
  p.plane_w = p.plane_h = 64;
  std::vector<uint8_t> big(80 * 80);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  p.src = big.data() + 8 * 80 + 8;
  p.stride = 80;
  svac2dec_build_intra_edges(&p, &e);
  for (int j = 8; j < 16; ++j) EXPECT_EQ(e.above()[j], e.above()[7]);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(e.left_col[i], e.left_col[7]);

  // No edges: 128 everywhere.
  p.have_above = p.have_left = 0;
  svac2dec_build_intra_edges(&p, &e);
  for (int j = -1; j < 16; ++j) EXPECT_EQ(e.above()[j], 128);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e.left_col[i], 128);

  // A transform block starting at or past the plane's right / bottom edge takes the plane's
  // last column / row instead of stale or out-of-plane samples.
  p.have_above = p.have_left = p.have_right = 1;
  p.x0 = 16;
  p.y0 = 12;
  p.plane_w = 16;
  p.plane_h = 12;
  p.n = 4;
  p.src = plane.data() + 12 * stride + 16;
  p.stride = stride;
  svac2dec_build_intra_edges(&p, &e);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(e.above()[j], 11 * 16 + 15);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e.left_col[i], 11 * 16 + 15);
}

TEST(KernelIntra, Availability) {
  struct Case {
    int i, bwl, bhl, t, above, left, bl, ar;
    int want_above, want_left, want_right, want_bl;
  };
  const Case cases[] = {
      // 16x16 block of 4x4 transforms (4 per row): block 0 at a tile corner.
      {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {0, 2, 2, 0, 1, 1, 0, 0, 1, 1, 1, 1},
      {3, 2, 2, 0, 1, 1, 0, 1, 1, 1, 1, 0},   // last column, first row: AR decides
      {3, 2, 2, 0, 1, 1, 0, 0, 1, 1, 0, 0},
      {7, 2, 2, 0, 1, 1, 0, 1, 1, 1, 0, 0},   // last column, second row
      {12, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 1},  // last row, first column: BL decides
      {12, 2, 2, 0, 1, 1, 0, 0, 1, 1, 1, 0},
      // 128x128 block of 32x32 transforms (4 x 4): first column of the right half.
      {2, 5, 5, 3, 1, 1, 0, 0, 1, 1, 1, 1},
      // Last column of the left half in the first row of the lower half.
      {9, 5, 5, 3, 1, 1, 0, 0, 1, 1, 1, 0},
  };
  for (const Case& k : cases) {
    svac2dec_intra_avail_params p{k.i, k.bwl, k.bhl, k.t, k.above, k.left, k.bl, k.ar};
    int a, l, r, bl;
    svac2dec_intra_availability(&p, &a, &l, &r, &bl);
    EXPECT_EQ(a, k.want_above) << k.i;
    EXPECT_EQ(l, k.want_left) << k.i;
    EXPECT_EQ(r, k.want_right) << k.i;
    EXPECT_EQ(bl, k.want_bl) << k.i;
  }
}

// The reconstruction walks blocks up to 64 wide by rows, with the availability shared by a
// row's blocks computed once: for every layout, transform size, neighbour state and block it
// equals the per-block rules.
TEST(KernelIntra, RowAvailabilityEqualsPerBlockRules) {
  for (int bwl = 0; bwl <= 4; ++bwl)
    for (int bhl = 0; bhl <= 5; ++bhl)
      for (int t = 0; t <= 3; ++t)
        for (int flags = 0; flags < 16; ++flags) {
          const int above = flags & 1, left = (flags >> 1) & 1, bl = (flags >> 2) & 1, ar = (flags >> 3) & 1;
          const int cols = bwl > t ? 1 << (bwl - t) : 1, rows = bhl > t ? 1 << (bhl - t) : 1;
          for (int row = 0; row < rows; ++row) {
            const svac2dec_intra_row_avail ra =
                svac2dec_intra_row_availability(row, rows - 1, above, left, bl, ar);
            for (int col = 0; col < cols; ++col) {
              int a, l, r, b, wa, wl, wr, wb;
              svac2dec_intra_col_availability(ra, col, cols - 1, &a, &l, &r, &b);
              svac2dec_intra_availability_inline(row * cols + col, bwl, bhl, t, above, left, bl, ar, &wa, &wl, &wr,
                                                 &wb);
              ASSERT_EQ((std::array<int, 4>{a, l, r, b}), (std::array<int, 4>{wa, wl, wr, wb}))
                  << "bwl " << bwl << " bhl " << bhl << " t " << t << " flags " << flags << " row " << row
                  << " col " << col;
            }
          }
        }
}

TEST(KernelIntra, MostProbableModes) {
  struct Case {
    int l, a, list[5], cls;
  };
  const Case cases[] = {
      {0, 0, {0, 1, 2, 13, 27}, 1},   {35, 35, {35, 0, 1, 34, 2}, 0},
      {36, 36, {36, 0, 1, 35, 3}, 0}, {0, 36, {0, 1, 35, 36, 27}, 5},
      {3, 4, {3, 1, 2, 4, 5}, 2},     {10, 20, {15, 10, 11, 20, 19}, 3},
      {3, 30, {3, 1, 4, 30, 29}, 4},  {1, 3, {0, 1, 2, 3, 27}, 6},
  };
  for (const Case& k : cases) {
    int list[5], cls = -1;
    svac2dec_intra_mpm_list(k.l, k.a, list, &cls);
    EXPECT_EQ(cls, k.cls) << k.l << "," << k.a;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], k.list[i]) << k.l << "," << k.a << " #" << i;
  }
  // Every pair of stored modes gives five distinct candidates in 0..36, and the remainder
  // decoding reaches each of the other 32 modes exactly once.
  for (int l = 0; l < 37; ++l)
    for (int a = 0; a < 37; ++a) {
      int list[5], cls;
      svac2dec_intra_mpm_list(l, a, list, &cls);
      std::set<int> s(list, list + 5);
      ASSERT_EQ(s.size(), 5u) << l << "," << a;
      ASSERT_GE(*s.begin(), 0);
      ASSERT_LE(*s.rbegin(), 36);
      std::set<int> decoded;
      for (int r = 0; r < 32; ++r) {
        int copy[5];
        memcpy(copy, list, sizeof(copy));
        const int m = svac2dec_intra_mode_from_remainder(r, copy);
        ASSERT_EQ(s.count(m), 0u);
        decoded.insert(m);
      }
      ASSERT_EQ(decoded.size(), 32u);
      ASSERT_LE(*decoded.rbegin(), 36);
    }
  int list[5] = {0, 1, 2, 13, 27};
  EXPECT_EQ(svac2dec_intra_mode_from_remainder(0, list), 3);
  EXPECT_EQ(svac2dec_intra_mode_from_remainder(31, list), 36);
}

namespace {

// Directional prediction sample by sample, straight from the projection rules: the reference
// the portable predictors (which build one line of both edges and hoist the offsets) must equal.
struct DirRule {
  int xy, sign, a, s, b, r;
};
const DirRule kRules[37] = {
    {0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0},       {0, 0, 0, 0, 0, 0},
    {0, -1, 11, 2, 93, 8},   {0, -1, 2, 0, 1, 1},      {0, -1, 11, 3, 93, 7},
    {0, -1, 1, 0, 1, 0},     {0, -1, 13, 4, 79, 6},    {0, -1, 5, 3, 13, 3},
    {0, -1, 7, 4, 9, 2},     {0, -1, 5, 4, 205, 6},    {0, -1, 3, 4, 171, 5},
    {0, -1, 3, 5, 171, 4},   {0, 0, 0, 0, 0, 0},       {0, 1, 3, 5, 171, 4},
    {0, 1, 3, 4, 171, 5},    {0, 1, 5, 4, 205, 6},     {0, 1, 7, 4, 9, 2},
    {0, 1, 5, 3, 13, 3},     {0, 1, 13, 4, 315, 8},    {0, 1, 1, 0, 1, 0},
    {0, 1, 315, 8, 13, 4},   {0, 1, 13, 3, 5, 3},      {0, 1, 9, 2, 7, 4},
    {0, 1, 205, 6, 5, 4},    {0, 1, 171, 5, 3, 4},     {0, 1, 171, 4, 3, 5},
    {0, 0, 0, 0, 0, 0},      {1, -1, 171, 4, 3, 5},    {1, -1, 171, 5, 3, 4},
    {1, -1, 205, 6, 5, 4},   {1, -1, 9, 2, 7, 4},      {1, -1, 13, 3, 5, 3},
    {1, -1, 315, 8, 13, 4},  {1, -1, 1, 0, 1, 0},      {1, -1, 93, 7, 11, 3},
    {1, -1, 1, 1, 2, 0}};

std::vector<uint8_t> directional_reference(int mode, int n, const uint8_t* above, const uint8_t* left) {
  const DirRule& p = kRules[mode];
  const int kmax = 2 * n - 1, tl = above[-1];
  auto RA = [&](int j) {
    if (j > kmax) j = kmax;
    return j >= 0 ? above[j] : j == -1 ? tl : left[-j - 2];
  };
  auto RL = [&](int j) {
    if (j > kmax) j = kmax;
    return j >= 0 ? left[j] : j == -1 ? tl : above[-j - 2];
  };
  const int d = p.sign < 0 ? 1 : -1;
  std::vector<uint8_t> out(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int k, f;
      bool side_a;
      if (p.sign < 0 && p.xy == 0) {
        const int u = (y + 1) * p.a;
        k = x + (u >> p.s);
        f = ((u << 5) >> p.s) - 32 * (u >> p.s);
        side_a = true;
      } else if (p.sign < 0) {
        const int u = (x + 1) * p.b;
        k = y + (u >> p.r);
        f = ((u << 5) >> p.r) - 32 * (u >> p.r);
        side_a = false;
      } else {
        const int u = (x + 1) * p.b;
        k = y - (u >> p.r);
        side_a = k < 0;
        if (!side_a) {
          f = ((u << 5) >> p.r) - 32 * (u >> p.r);
        } else {
          const int w = (y + 1) * p.a;
          f = ((w << 5) >> p.s) - 32 * (w >> p.s);
          k = x - (w >> p.s);
        }
      }
      if (side_a && k < -1) k = -1;
      if (k > kmax) k = kmax;
      auto R = [&](int j) { return side_a ? RA(j) : RL(j); };
      const int v = R(k - d) * (32 - f) + R(k) * (64 - f) + R(k + d) * (32 + f) + R(k + 2 * d) * f;
      out[y * n + x] = static_cast<uint8_t>((v + 64) >> 7);
    }
  return out;
}

}  // namespace

TEST(KernelIntra, DirectionalModesEqualTheProjectionRules) {
  const ScopedKernelTables tables(0);
  std::mt19937 rng(77);
  for (int t = 0; t < 4; ++t) {
    const int n = 4 << t;
    for (int mode = 3; mode <= 36; ++mode) {
      if (mode == SVAC2_VER_PRED || mode == SVAC2_HOR_PRED) continue;
      for (int iter = 0; iter < 6; ++iter) {
        // Readable: above[-1 .. 2N-1] and left[0 .. 2N-1] exactly.
        GuardedPlane above(1, 2 * n + 1), left(1, 2 * n);
        for (int i = 0; i < 2 * n + 1; ++i) above.data()[i] = iter % 2 ? rng() % 2 * 255 : rng() & 255;
        for (int i = 0; i < 2 * n; ++i) left.data()[i] = iter % 3 ? rng() & 255 : 255 - (rng() & 1);
        GuardedPlane out(n, n);
        svac2dec_intra_pred[mode * 4 + t](out.data(), n, above.data() + 1, left.data(), 8, mode);
        ASSERT_EQ(out.copy(), directional_reference(mode, n, above.data() + 1, left.data()))
            << "mode " << mode << " size " << n << " iter " << iter;
      }
    }
  }
}

// The edge builder against the entry-by-entry rules over positions at and past the plane's
// edges, every availability combination and every size.
TEST(KernelIntra, EdgeBuildingEqualsTheEntryRules) {
  const int W = 44, H = 37, stride = 128;
  std::vector<uint8_t> plane(stride * 140);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
  for (int n = 4; n <= 32; n *= 2)
    for (int flags = 0; flags < 32; ++flags)
      for (int y0 = 0; y0 <= H; y0 += 3)
        for (int x0 = 0; x0 <= W; x0 += 5) {
          svac2dec_intra_edge_params p{};
          p.have_above = flags & 1;
          p.have_left = (flags >> 1) & 1;
          p.have_right = (flags >> 2) & 1;
          p.have_below_left = (flags >> 3) & 1;
          p.bottom_inside = (flags >> 4) & 1;
          p.n = n;
          p.x0 = x0;
          p.y0 = y0;
          p.plane_w = W;
          p.plane_h = H;
          p.src = plane.data() + (y0 + 40) * stride + x0 + 40;
          p.stride = stride;
          svac2dec_intra_edges e;
          svac2dec_build_intra_edges(&p, &e);
          // Left column.
          uint8_t left[64];
          memset(left, 128, 64);
          if (p.have_left) {
            const int rows_in = H - y0;
            const int first = (p.bottom_inside || y0 + n <= H) ? n : rows_in;
            int count = p.have_below_left ? (y0 + 2 * n <= H ? 2 * n : rows_in) : first;
            if (count > 2 * n) count = 2 * n;
            if (!p.have_below_left || y0 + n > H) {
              for (int i = 0; i < n; ++i) left[i] = p.src[(i < first ? i : first - 1) * stride - 1];
              memset(left + n, left[n - 1], n);
            } else {
              for (int i = 0; i < 2 * n; ++i) left[i] = p.src[(i < count ? i : count - 1) * stride - 1];
            }
          }
          ASSERT_EQ(0, memcmp(left, e.left_col, 2 * n)) << n << " " << flags << " " << x0 << "," << y0;
          // Above row and the top-left.
          uint8_t above[65];
          if (p.have_above) {
            const uint8_t* ref = p.src - stride;
            int count = p.have_right ? 2 * n : n;
            if (count > W - x0) count = W - x0;
            for (int j = 0; j < 2 * n; ++j) above[1 + j] = ref[j < count ? j : count - 1];
            above[0] = p.have_left ? ref[-1] : 128;
          } else {
            memset(above, 128, 2 * n + 1);
          }
          ASSERT_EQ(0, memcmp(above, e.above_buf, 2 * n + 1)) << n << " " << flags << " " << x0 << "," << y0;
        }
}

// The builder for transform blocks whose edges lie inside the plane against the clamping one,
// for every availability combination and size, reading the row above from the picture or from a
// separate saved row, at the plane's top-left corner and at the last position still inside.
template <int N>
void check_inside_builder() {
  const int W = 100, H = 90, stride = 160;
  std::vector<uint8_t> plane(stride * 200), saved(256);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 29 + (i >> 6));
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint8_t>(i * 7 + 3);
  const int corners[3][2] = {{0, 0}, {W - 2 * N, H - 2 * N}, {12, 20}};
  for (const auto& c : corners)
    for (int flags = 0; flags < 32; ++flags) {
      const int x0 = c[0], y0 = c[1];
      const bool from_saved = flags & 16;
      svac2dec_intra_edge_params p{};
      p.have_above = flags & 1;
      p.have_left = (flags >> 1) & 1;
      p.have_right = (flags >> 2) & 1;
      p.have_below_left = (flags >> 3) & 1;
      p.bottom_inside = 1;
      p.n = N;
      p.x0 = x0;
      p.y0 = y0;
      p.plane_w = W;
      p.plane_h = H;
      p.src = plane.data() + (y0 + 40) * stride + x0 + 40;
      p.stride = stride;
      p.above_ref = from_saved ? saved.data() + 100 : nullptr;
      svac2dec_intra_edges a, b;
      svac2dec_build_intra_edges(&p, &a);
      svac2dec_build_intra_edges_inside<N>(p.src, stride, from_saved ? p.above_ref : p.src - stride, p.have_above,
                                           p.have_left, p.have_right, p.have_below_left, &b);
      ASSERT_EQ(0, memcmp(a.left_col, b.left_col, 2 * N)) << N << " " << flags << " " << x0;
      ASSERT_EQ(0, memcmp(a.above_buf, b.above_buf, 2 * N + 1)) << N << " " << flags << " " << x0;
    }
}

TEST(KernelIntra, InsideEdgeBuilderEqualsTheClampingOne) {
  check_inside_builder<4>();
  check_inside_builder<8>();
  check_inside_builder<16>();
  check_inside_builder<32>();
}
}  // namespace KernelIntraTest_cpp
