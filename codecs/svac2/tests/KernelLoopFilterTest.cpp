// In-loop filter kernels: deblocking thresholds and edge filters (against VP9's loop filter),
// sample adaptive offset and adaptive loop filter against per-sample references.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelReference.h"
#include "KernelVp9Reference.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelLoopFilterTest_cpp {
// The table holds one entry per level for a single sharpness, so it is rebuilt for each case
// before the entry of that case's level is read.
TEST(KernelDeblock, Thresholds) {
  svac2dec_lf_thresh t[64];
  struct Case {
    int sharpness, level, lim, mblim, hev;
  };
  // Every row satisfies mblim = 2 * (level + 2) + lim and hev = level >> 4. For sharpness 1, level
  // 20, the limit is capped at 9 - 1 = 8, which gives 2 * 22 + 8 = 52 and 20 >> 4 = 1. Level 0
  // still has a limit of 1.
  const Case cases[] = {{5, 63, 4, 134, 3}, {0, 0, 1, 5, 0},  {0, 63, 63, 193, 3},
                        {1, 20, 8, 52, 1},  {4, 9, 4, 26, 0}, {7, 40, 2, 86, 2}};
  for (const Case& k : cases) {
    svac2dec_build_lf_thresholds(t, k.sharpness);
    // Each threshold is repeated over 16 bytes, and every copy has to hold the same value.
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(t[k.level].lim[i], k.lim) << k.sharpness << "/" << k.level;
      EXPECT_EQ(t[k.level].mblim[i], k.mblim) << k.sharpness << "/" << k.level;
      EXPECT_EQ(t[k.level].hev_thr[i], k.hev) << k.sharpness << "/" << k.level;
    }
  }
}

namespace {
// A 16 x 16 area around an edge: smooth with small steps so that every filter branch runs.
void edge_area(std::mt19937& rng, std::vector<uint8_t>& px) {
  // The largest possible sample is 219 + 23 + 3 = 245, so the cast to a byte in the loop never
  // wraps and the step keeps its size.
  const int base = rng() % 200 + 20, step = rng() % 24, noise = rng() % 4;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      // The coin toss is made per sample. The top left quadrant is therefore all base and the
      // bottom right all base + step, while the other two mix both levels. The same area serves a
      // horizontal or a vertical edge.
      const int side = (rng() % 2) ? (c >= 8) : (r >= 8);
      px[r * 16 + c] = static_cast<uint8_t>(base + side * step + (noise ? rng() % (noise + 1) : 0));
    }
}
}  // namespace

TEST(KernelDeblock, EqualsVp9LoopFilter) {
  std::mt19937 rng(105);
  typedef void (*vp9fn)(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*);
  // Entries 0 and 1 are the horizontal kernels, 2 and 3 the vertical ones. The table below must
  // keep the same order, because k indexes both and k < 2 selects the edge position.
  const svac2dec_lpf_fn ours[4] = {svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c,
                                   svac2dec_lpf_vertical_4_c, svac2dec_lpf_vertical_8_c};
  const vp9fn theirs[4] = {vp9ref::vpx_lpf_horizontal_4_c, vp9ref::vpx_lpf_horizontal_8_c,
                           vp9ref::vpx_lpf_vertical_4_c, vp9ref::vpx_lpf_vertical_8_c};
  svac2dec_lf_thresh t[64];
  for (int iter = 0; iter < 4000; ++iter) {
    svac2dec_build_lf_thresholds(t, iter % 8);
    const int level = rng() % 64;
    const int k = iter % 4;
    std::vector<uint8_t> a(256), b;
    edge_area(rng, a);
    b = a;
    // Edge at row 8 (horizontal) or column 8 (vertical); two groups of 8 for ours.
    const int offset = k < 2 ? 8 * 16 : 8;
    ours[k](a.data() + offset, 16, t[level].mblim, t[level].lim, t[level].hev_thr, 2);
    theirs[k](b.data() + offset, 16, t[level].mblim, t[level].lim, t[level].hev_thr);
    // The reference has no count argument and filters eight samples per call. Its second call
    // starts 8 columns further along a horizontal edge, or 8 rows (128 bytes) further down a
    // vertical one.
    const int second = k < 2 ? 8 : 8 * 16;
    theirs[k](b.data() + offset + second, 16, t[level].mblim, t[level].lim, t[level].hev_thr);
    // Comparing the whole area also catches a write outside the samples that the filter may
    // change.
    ASSERT_EQ(a, b) << "kernel " << k << " iter " << iter;
  }
}

// A run of edges is the single-edge filters applied edge by edge: positions along the line,
// each edge's own level (every lvl_step bytes), the 8-sample filter where both masks have it.
TEST(KernelDeblock, RunsAreTheSingleEdgeFilters) {
  std::mt19937 rng(126);
  svac2dec_lf_thresh t[64];
  int changed = 0;
  for (int iter = 0; iter < 600; ++iter) {
    svac2dec_build_lf_thresholds(t, iter % 8);
    const bool vertical = iter % 2;
    // The highest level index read is 15 * 4 = 60, which stays inside the 64 entries of lvl.
    const int n = 1 + rng() % 16, lvl_step = 1 + iter % 4;
    // Both masks are cut to the low n bits, so no bit names a cell beyond the buffer. They are
    // drawn independently, so a cell may be in one, both or neither.
    const uint32_t m4 = rng() & ((1u << n) - 1), m8 = rng() & ((1u << n) - 1);
    uint8_t lvl[64];
    for (auto& v : lvl) v = static_cast<uint8_t>(rng() % 64);
    // Vertical edges down a column of cells 16 samples wide (edge at column 8), horizontal
    // edges along a row of cells 16 rows high (edge at row 8).
    const int stride = vertical ? 16 : 8 * n;
    std::vector<uint8_t> a(static_cast<size_t>(stride) * (vertical ? 8 * n : 16)), b;
    for (int cell = 0; cell < n; ++cell) {
      std::vector<uint8_t> area(256);
      edge_area(rng, area);
      for (int r = 0; r < (vertical ? 8 : 16); ++r)
        for (int c = 0; c < (vertical ? 16 : 8); ++c) {
          const int y = vertical ? 8 * cell + r : r, x = vertical ? c : 8 * cell + c;
          // Only the middle eight of the area's 16 positions along the edge are taken (4 to 11),
          // so the change at position 8 falls at position 4 of the cell. Across the edge all 16
          // are kept, with the edge still at 8.
          a[static_cast<size_t>(y) * stride + x] = area[(vertical ? r + 4 : r) * 16 + (vertical ? c : c + 4)];
        }
    }
    b = a;
    const std::vector<uint8_t> before = a;
    uint8_t* ea = a.data() + (vertical ? 8 : 8 * stride);
    uint8_t* eb = b.data() + (vertical ? 8 : 8 * stride);
    (vertical ? svac2dec_lpf_run_vertical_c : svac2dec_lpf_run_horizontal_c)(ea, stride, m4, m8, lvl, lvl_step, t);
    for (int i = 0; i < n; ++i) {
      if (!(((m4 | m8) >> i) & 1)) continue;
      // The level index advances by lvl_step per cell: with a step of 2, cell 3 uses lvl[6].
      const svac2dec_lf_thresh& th = t[lvl[i * lvl_step]];
      const bool eight = (m8 >> i) & 1;
      uint8_t* e = eb + (vertical ? static_cast<ptrdiff_t>(8 * i) * stride : 8 * i);
      if (vertical)
        (eight ? svac2dec_lpf_vertical_8_c : svac2dec_lpf_vertical_4_c)(e, stride, th.mblim, th.lim, th.hev_thr, 1);
      else
        (eight ? svac2dec_lpf_horizontal_8_c : svac2dec_lpf_horizontal_4_c)(e, stride, th.mblim, th.lim, th.hev_thr, 1);
    }
    ASSERT_EQ(a, b) << (vertical ? "vertical" : "horizontal") << " iter " << iter;
    changed += a != before;
  }
  // Equality alone would also hold if neither side filtered anything, so more than half of the 600
  // runs must have altered the picture.
  EXPECT_GT(changed, 300);  // the filters did act
}

TEST(KernelSao, WorkedNumbers) {
  // Class 1: 100 between 90 and 95 is above both: category 4.
  const uint8_t col[3 * 4] = {90, 0, 0, 0, 100, 0, 0, 0, 95, 0, 0, 0};
  const int8_t eo[8] = {1, 2, 0, -3, -7, 0, 0, 0};
  uint8_t out[4] = {};
  // The source pointer is the middle row, so the rows above and below it are readable. Category 4
  // picks eo[4] = -7, and 100 - 7 = 93.
  svac2dec_sao_edge_v_c(col + 4, out, 4, 4, 4, 1, eo, 0, 1);
  EXPECT_EQ(out[0], 93);
  // Band offset: 255 is band 31; -128 on 10 gives 0; +127 on 200 gives 255.
  int8_t bo[32] = {};
  bo[31] = 3;
  bo[1] = -128;
  bo[25] = 127;
  const uint8_t s[4] = {255, 10, 200, 8};
  uint8_t d[4];
  // A band is eight values wide, so 10 and 8 both fall in band 1 and 200 in band 25. The sums 258,
  // -118, 327 and -120 are clipped to 0..255.
  svac2dec_sao_band_c(s, d, 4, 4, 4, 1, bo, 0, 0);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 255);
  EXPECT_EQ(d[3], 0);
  // Equal neighbours: category 2 (offset 0 from the decoder's tables) leaves the sample.
  const uint8_t flat[3] = {50, 50, 50};
  // The neighbouring categories carry 5, so a wrong classification would show as 55.
  const int8_t eo2[8] = {5, 5, 0, 5, 5, 0, 0, 0};
  uint8_t o;
  svac2dec_sao_edge_h_c(flat + 1, &o, 3, 1, 1, 1, eo2, 0, 0);
  EXPECT_EQ(o, 50);
}

TEST(KernelSao, MatchesPerSampleDefinition) {
  std::mt19937 rng(106);
  const int W = 40, H = 20, S = W + 2;
  std::vector<uint8_t> src(S * (H + 2));
  // Half of the samples lie in 100..107, which makes equal and nearly equal neighbours common; the
  // rest cover the full range.
  for (auto& v : src) v = static_cast<uint8_t>(rng() % 2 ? 100 + rng() % 8 : rng() & 255);
  // The one-sample border around the W x H area keeps the neighbour reads at r - 1, r + 1, c - 1
  // and c + 1 inside src.
  const uint8_t* s0 = src.data() + S + 1;
  int8_t off[32];
  for (auto& v : off) v = static_cast<int8_t>(rng());
  // Indexed by class, this is the step to the second neighbour; the first lies the opposite way.
  // Class 3 (1, -1) compares down-left with up-right. The band class has no entry and must not
  // index these.
  const int dr[4] = {0, 1, 1, 1}, dc[4] = {1, 0, 1, -1};
  for (int cls = 0; cls < 5; ++cls)
    for (int top = 0; top < 2; ++top)
      for (int bottom = 0; bottom < 2; ++bottom) {
        // The fill value 7 marks rows that the filter must leave unwritten.
        std::vector<uint8_t> dst(W * H, 7);
        const svac2dec_sao_fn fns[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                        svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                        svac2dec_sao_band_c};
        // Class 1 takes first and end rows; the diagonals skip edge rows by flag.
        const int a1 = cls == 1 ? (top ? 0 : 1) : top;
        const int a2 = cls == 1 ? (bottom ? H : H - 1) : bottom;
        fns[cls](s0, dst.data(), S, W, W, H, off, a1, a2);
        // The horizontal and band classes need no row above or below, so they cover all H rows
        // whatever the flags.
        int r0 = 0, r1 = H;
        if (cls >= 1 && cls <= 3) {
          r0 = top ? 0 : 1;
          r1 = bottom ? H : H - 1;
        }
        for (int r = 0; r < H; ++r)
          for (int c = 0; c < W; ++c) {
            const int v = s0[r * S + c];
            uint8_t want = 7;
            if (r >= r0 && r < r1) {
              if (cls == 4)
                want = kref::sao_band(v, off);
              else
                want = kref::sao_edge(v, s0[(r - dr[cls]) * S + c - dc[cls]],
                                      s0[(r + dr[cls]) * S + c + dc[cls]], off);
            }
            ASSERT_EQ(dst[r * W + c], want) << cls << " " << r << "," << c;
          }
      }
}

TEST(KernelAlf, IdentityAndReference) {
  std::mt19937 rng(109);
  const int W = 48, H = 40;
  std::vector<uint8_t> src(W * H), dst(W * H);
  for (auto& v : src) v = rng() & 255;
  // A centre weight of 64 is unity gain, and with the other weights zero the output must equal the
  // source.
  const int32_t identity[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 64};
  svac2dec_alf_filter_c(src.data(), dst.data(), W, W, 0, H, 0, W, identity, 8, 0, 0, 0, 0);
  EXPECT_EQ(src, dst);
  for (int iter = 0; iter < 200; ++iter) {
    int32_t c[10];
    int32_t sum = 0;
    const int amp = iter % 5 == 0 ? 1 << 20 : 40;  // also huge coefficients
    for (int i = 0; i < 9; ++i) {
      c[i] = static_cast<int32_t>(rng() % (2 * amp + 1)) - amp;
      sum += c[i];
    }
    // Each of the first nine coefficients weighs two samples, so this centre brings the total to
    // 64: a sum of 10 gives 44. INT32_MAX instead pushes the products past 32 bits, where kernel
    // and reference must still agree.
    c[9] = iter % 7 == 0 ? INT32_MAX : 64 - 2 * sum;
    // The region starts at least 4 samples in and ends by row 30 and column 40, so the widened
    // column limits below (0 to 44 at most) stay inside the 48 x 40 picture.
    const int fr = 4 + rng() % 8, rows = 1 + rng() % 20, fc = 4 + rng() % 8,
              cols = 1 + rng() % 30;
    const int left = rng() % 2, right = rng() % 2;
    std::fill(dst.begin(), dst.end(), 3);
    svac2dec_alf_filter_c(src.data(), dst.data(), W, W, fr, rows, fc, cols, c, 8, left, right, 1,
                          1);
    // Both limits are inclusive. A set side flag lets the filter read 4 columns beyond that side
    // of the region; otherwise reads stop at its own edge column. The row limits given to the
    // reference are always the region's own.
    const int col_lo = left ? fc - 4 : fc, col_hi = right ? fc + cols + 3 : fc + cols - 1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = y >= fr && y < fr + rows && x >= fc && x < fc + cols;
        const uint8_t want = inside ? kref::alf(src.data(), W, x, y, fr, fr + rows - 1, col_lo,
                                                col_hi, c)
                                    : 3;
        ASSERT_EQ(dst[y * W + x], want) << iter << " " << y << "," << x;
      }
  }
}
}  // namespace KernelLoopFilterTest_cpp
