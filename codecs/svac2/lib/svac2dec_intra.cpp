// Intra prediction: the portable predictors of every mode and size, the kernel table, edge
// building, edge availability and the most probable modes.
#include <cstring>

#include "svac2dec_dsp.h"
#include "svac2dec_log.h"
#include "svac2dec_intra_dir.h"
#include "svac2dec_intra_edges.h"

// Turns already decoded neighbouring samples into predicted intra blocks, and derives the short
// list of likely modes that a coded mode is resolved against. svac2dec_intra_pred_init has to run
// first: it fills two tables indexed by mode * 4 + size index (0 to 3 for 4x4 to 32x32), through
// which the predictors are called. One table takes edges that are already built; the other builds
// them from the picture and then calls through the first. Edge availability decides which
// neighbours are real, the edge builders replace the rest by 128 or by repeated samples, and the
// predictors then read the arrays without any bounds logic of their own on the picture.
#define SVAC2_INTRA_CHECK(expr, line)                                                       \
  do {                                                                                      \
    if (!(expr)) svac2dec_check_failed(#expr, "lib\\svac2dec_intra", line);                 \
  } while (0)

namespace {

// Plane constants (m, k) by transform size.
const int kPlaneM[4] = {13, 17, 5, 11};
const int kPlaneK[4] = {7, 10, 11, 15};

template <int N>
void pred_dc(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int,
             int mode) {
  // The check only reports a mismatch; the macro itself neither returns nor changes the mode.
  SVAC2_INTRA_CHECK(mode == SVAC2_DC_PRED && "dir ==DC_PRED", 184);
  int sum = 0;
  for (int i = 0; i < N; ++i) sum += above[i] + left[i];
  // Adding N, half the divisor, rounds to nearest. With N = 4, above all 10 and left all 13, the
  // sum is 92 and (92 + 4) / 8 gives 12.
  const int v = (sum + N) / (2 * N);
  for (int r = 0; r < N; ++r) memset(dst + r * stride, v, N);
}

template <int N>
void pred_dc_top(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t*, int,
                 int mode) {
  SVAC2_INTRA_CHECK(mode == SVAC2_DC_TOP && "dir ==DC_TOP", 165);
  int sum = 0;
  for (int i = 0; i < N; ++i) sum += above[i];
  // Only N samples are summed here, so both the divisor and the rounding term are half those of
  // the two-edge form.
  const int v = (sum + N / 2) / N;
  for (int r = 0; r < N; ++r) memset(dst + r * stride, v, N);
}

template <int N>
void pred_dc_left(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left, int,
                  int mode) {
  SVAC2_INTRA_CHECK(mode == SVAC2_DC_LEFT && "dir ==DC_LEFT", 146);
  int sum = 0;
  for (int i = 0; i < N; ++i) sum += left[i];
  const int v = (sum + N / 2) / N;
  for (int r = 0; r < N; ++r) memset(dst + r * stride, v, N);
}

template <int N>
void pred_dc_128(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t*, int, int mode) {
  SVAC2_INTRA_CHECK(mode == SVAC2_DC_128 && "dir ==DC_128", 133);
  for (int r = 0; r < N; ++r) memset(dst + r * stride, 128, N);
}

template <int N>
void pred_tm(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int,
             int mode) {
  SVAC2_INTRA_CHECK(mode == SVAC2_TM_PRED && "dir ==TM_PRED", 117);
  const int tl = above[-1];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      // The sum can run from -255 to 510, hence the clamp: 200 + 180 - 100 = 280 is stored as 255.
      const int v = above[c] + left[r] - tl;
      dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

template <int N>
void pred_v(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t*, int, int) {
  for (int r = 0; r < N; ++r) memcpy(dst + r * stride, above, N);
}

template <int N>
void pred_h(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left, int, int) {
  for (int r = 0; r < N; ++r) memset(dst + r * stride, left[r], N);
}

// Fits a gradient to each edge and extends it over the block, working in 1/32 sample units. T must
// be the size index that belongs to N, since it selects the scaling constants.
template <int N, int T>
void pred_plane(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int,
                int) {
  constexpr int h = N / 2;
  const int tl = above[-1];
  // At x = h the mirrored index h - 1 - x is -1, which means the top-left sample. L needs the
  // substitution because the corner is stored with the above row, not in front of the left column.
  auto A = [&](int j) { return j < 0 ? tl : above[j]; };
  auto L = [&](int j) { return j < 0 ? tl : left[j]; };
  int64_t H = 0, V = 0;
  for (int x = 1; x <= h; ++x) H += x * (A(h - 1 + x) - A(h - 1 - x));
  for (int y = 1; y <= h; ++y) V += y * (L(h - 1 + y) - L(h - 1 - y));
  const int64_t m = kPlaneM[T], k = kPlaneK[T];
  const int64_t base = 16 * (int64_t{left[N - 1]} + above[N - 1]);
  // Normalizes the weighted differences to a step of about 32 per sample. For N = 4 and an edge
  // rising by 1 per sample, H = 1 * 2 + 2 * 4 = 10, and (320 * 13 + 64) >> 7 = 33.
  const int64_t gx = ((32 * H) * m + (int64_t{1} << (k - 1))) >> k;
  const int64_t gy = ((32 * V) * m + (int64_t{1} << (k - 1))) >> k;
  // Moves the origin from the block's centre, position h - 1 on both axes, back to sample (0, 0).
  // The 16 is the rounding term for the final shift by 5.
  const int64_t t0 = base - (h - 1) * (gx + gy) + 16;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int64_t v = t0 + x * gx + y * gy;
      dst[y * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : (v >> 5) > 255 ? 255 : (v >> 5));
    }
}

template <int N>
void pred_directional(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left,
                      int, int mode) {
  SVAC2_INTRA_CHECK(mode <= 36 && "uiDirMode<=36", 334);
  // This must come before the table lookup: kSvac2IntraDir has 37 entries, and the ones without a
  // direction are all zero.
  if (mode < 3 || mode > 36 || mode == SVAC2_VER_PRED || mode == SVAC2_HOR_PRED) {
    // No directional parameters: keep the block deterministic (vertical copy).
    pred_v<N>(dst, stride, above, left, 8, mode);
    return;
  }
  const svac2dec_intra_dir& p = kSvac2IntraDir[mode];
  constexpr int kMax = 2 * N - 1;
  // One reference line for both edges: R[j] is the above row's sample j (index kMax for any
  // j past it), R[-1] the top-left and R[-j - 2] the left column's sample j (the same clamp).
  // The left reference of index j is then R[-j - 2] for every j, negative ones included.
  constexpr int kB = kMax + 5;
  // Sized exactly for the fills below: the lowest index written is R[-kMax - 5], which is line[0],
  // and the highest is R[kMax + 2], the last element.
  uint8_t line[kB + kMax + 3];
  uint8_t* const R = line + kB;
  R[-1] = above[-1];
  for (int j = 0; j <= kMax; ++j) {
    R[j] = above[j];
    R[-j - 2] = left[j];
  }
  // The four-tap filter reads up to two samples past a position clamped to kMax, so the last
  // sample is repeated beyond it on both sides.
  for (int j = kMax + 1; j <= kMax + 2; ++j) R[j] = above[kMax];
  for (int j = kMax + 1; j <= kMax + 3; ++j) R[-j - 2] = left[kMax];
  // The weights add up to 128 for any f, so the result stays within 0 to 255 without a clamp. f is
  // a fraction in 1/32 steps: f = 0 gives 32, 64, 32, 0 and f = 16 gives 16, 48, 48, 16.
  auto sum4 = [](int a, int b, int c, int d, int f) {
    return static_cast<uint8_t>((a * (32 - f) + b * (64 - f) + c * (32 + f) + d * f + 64) >> 7);
  };
  if (p.sign < 0 && p.xy == 0) {
    // Above row: one offset and fraction per row.
    for (int y = 0; y < N; ++y) {
      // Splits the displacement (y + 1) * a / 2^s into whole samples and 32nds. Mode 3 (a = 11, s
      // = 2) in row 0 gives 2.75, so off = 2 and f = 88 - 64 = 24.
      const int u = (y + 1) * p.a;
      const int off = u >> p.s;
      const int f = ((u << 5) >> p.s) - 32 * off;
      uint8_t* d = dst + y * stride;
      if (off + N - 1 <= kMax) {
        // No index reaches the clamp: consecutive samples, a loop the compiler widens.
        const uint8_t* q = R + off;
        for (int x = 0; x < N; ++x) d[x] = sum4(q[x - 1], q[x], q[x + 1], q[x + 2], f);
      } else {
        for (int x = 0; x < N; ++x) {
          // Only the position is clamped, not the fraction, so the sample before the last one
          // still contributes to clamped pixels.
          const int k = x + off > kMax ? kMax : x + off;
          d[x] = sum4(R[k - 1], R[k], R[k + 1], R[k + 2], f);
        }
      }
    }
    return;
  }
  if (p.sign < 0) {
    // Left column: one offset and fraction per column.
    for (int x = 0; x < N; ++x) {
      const int u = (x + 1) * p.b;
      const int off = u >> p.r;
      const int f = ((u << 5) >> p.r) - 32 * off;
      for (int y = 0; y < N; ++y) {
        const int k = y + off > kMax ? kMax : y + off;
        // The same filter as for the above row, walking down the left column: samples k - 1, k, k
        // + 1 and k + 2 lie at falling indices of R. At k = 0 the first tap is the top-left
        // sample.
        dst[y * stride + x] = sum4(R[-k - 1], R[-k - 2], R[-k - 3], R[-k - 4], f);
      }
    }
    return;
  }
  // Both edges: a sample projects onto the left column when that lands inside it, else onto
  // the above row (clamped at the top-left).
  int off_x[N], f_x[N], v_y[N], f_y[N];
  // Both projections are needed per block: the (b, r) step gives each column its distance down the
  // left edge, the (a, s) step gives each row its distance along the above row.
  for (int i = 0; i < N; ++i) {
    const int u = (i + 1) * p.b;
    off_x[i] = u >> p.r;
    f_x[i] = ((u << 5) >> p.r) - 32 * off_x[i];
    const int w = (i + 1) * p.a;
    v_y[i] = w >> p.s;
    f_y[i] = ((w << 5) >> p.s) - 32 * v_y[i];
  }
  // Kept across rows on purpose: a column that reaches the left edge in row y also does so in
  // every later row, so the count only grows.
  int prefix = 0;  // the columns projecting onto the left column: off_x rises with x
  for (int y = 0; y < N; ++y) {
    uint8_t* d = dst + y * stride;
    while (prefix < N && off_x[prefix] <= y) ++prefix;
    for (int x = 0; x < prefix; ++x) {
      // k is never negative here because off_x[x] <= y. Near the corner the taps run on into the
      // above row: k = 0 reads left[1], left[0], the top-left and above[0].
      const int k = y - off_x[x];
      d[x] = sum4(R[-k - 3], R[-k - 2], R[-k - 1], R[-k], f_x[x]);
    }
    // The rest projects onto the above row at x - v, clamped at -1 (one value) below v - 1.
    const int v = v_y[y], f = f_y[y];
    int x = prefix;
    // The columns filled here would have positions x - v below -1; they all take the value
    // filtered at -1, the top-left sample. Capping xe at N keeps the fill inside the row.
    if (x < v - 1) {
      const int xe = v - 1 < N ? v - 1 : N;
      const uint8_t low = sum4(R[0], R[-1], R[-2], R[-3], f);
      for (; x < xe; ++x) d[x] = low;
    }
    const uint8_t* q = R - v;
    for (; x < N; ++x) d[x] = sum4(q[x + 1], q[x], q[x - 1], q[x - 2], f);
  }
}

template <int N, int T>
void fill_size() {
  for (int mode = 0; mode < SVAC2_INTRA_MODES; ++mode) {
    // Modes without a case below keep the directional predictor, so no entry of this size stays
    // null.
    svac2dec_intra_pred_fn fn = pred_directional<N>;
    switch (mode) {
      case SVAC2_DC_PRED: fn = pred_dc<N>; break;
      case SVAC2_TM_PRED: fn = pred_tm<N>; break;
      case SVAC2_PLANE_PRED: fn = pred_plane<N, T>; break;
      case SVAC2_VER_PRED: fn = pred_v<N>; break;
      case SVAC2_HOR_PRED: fn = pred_h<N>; break;
      case SVAC2_DC_128: fn = pred_dc_128<N>; break;
      case SVAC2_DC_TOP: fn = pred_dc_top<N>; break;
      case SVAC2_DC_LEFT: fn = pred_dc_left<N>; break;
      default: break;
    }
    svac2dec_intra_pred[mode * 4 + T] = fn;
  }
}

// The edges of every mode in full, then the mode's predictor from the table.
template <int N, int T>
void edge_pred_all(uint8_t* dst, ptrdiff_t stride, const uint8_t* ref, int have_above, int have_left, int have_right,
                   int have_below_left, int mode) {
  // The left column is read from dst itself, so the edges must be copied out before the predictor
  // writes the block. The block's 2N rows and 2N columns must lie inside the plane, as this
  // builder does not clamp. DC_PRED is not replaced by an edge variant here, so the caller has to
  // pass the variant that fits its edges.
  svac2dec_intra_edges e;
  svac2dec_build_intra_edges_inside<N>(dst, stride, ref, have_above, have_left, have_right, have_below_left, &e);
  // Looked up at call time, so a predictor replaced in the table later is used here as well.
  svac2dec_intra_pred[mode * 4 + T](dst, stride, e.above(), e.left_col, 8, mode);
}

}  // namespace

// Both tables start out as null pointers, and calls through them are not checked.
svac2dec_intra_pred_fn svac2dec_intra_pred[SVAC2_INTRA_MODES * 4];
svac2dec_intra_edge_pred_fn svac2dec_intra_edge_pred[SVAC2_INTRA_MODES * 4];

void svac2dec_intra_pred_init(unsigned cpu_flags) {
  fill_size<4, 0>();
  fill_size<8, 1>();
  fill_size<16, 2>();
  fill_size<32, 3>();
  for (int mode = 0; mode < SVAC2_INTRA_MODES; ++mode) {
    svac2dec_intra_edge_pred[mode * 4] = edge_pred_all<4, 0>;
    svac2dec_intra_edge_pred[mode * 4 + 1] = edge_pred_all<8, 1>;
    svac2dec_intra_edge_pred[mode * 4 + 2] = edge_pred_all<16, 2>;
    svac2dec_intra_edge_pred[mode * 4 + 3] = edge_pred_all<32, 3>;
  }
#if defined(__x86_64__)
  // Has to follow the fills above, which would overwrite any entries set earlier.
  svac2dec_intra_pred_init_simd(cpu_flags);
#else
  (void)cpu_flags;
#endif
}

// Clamping edge builder for blocks that may reach past the plane, dispatched by block size in
// samples.
void svac2dec_build_intra_edges(const svac2dec_intra_edge_params* p, svac2dec_intra_edges* e) {
  const int n = p->n;
  SVAC2_INTRA_CHECK(n <= 32 && "bs<=32", 547);
  // The sized builders write only the first 2N entries, so for n = 4 entries 8 to 63 keep the
  // value 128. For an unsupported size this and the default case leave both edges at 128.
  memset(e->left_col, 128, 64);
  switch (n) {
    case 4: svac2dec_build_intra_edges_n<4>(p, e); break;
    case 8: svac2dec_build_intra_edges_n<8>(p, e); break;
    case 16: svac2dec_build_intra_edges_n<16>(p, e); break;
    case 32: svac2dec_build_intra_edges_n<32>(p, e); break;
    default: memset(e->above_buf, 128, sizeof(e->above_buf)); break;
  }
}

// i counts transform blocks in raster order within the block, 1 << (bwl - t) to a row. With bwl =
// 4 and t = 2 a row holds four, so i = 6 is row 1, column 2: above, left and right are available,
// below-left is not.
void svac2dec_intra_availability(const svac2dec_intra_avail_params* p, int* have_above,
                                 int* have_left, int* have_right, int* have_below_left) {
  SVAC2_INTRA_CHECK(p->bwl - p->t >= 0 && "bwl >= 0", 839);
  svac2dec_intra_availability_inline(p->i, p->bwl, p->bhl, p->t, p->above_block_available,
                                     p->left_block_available, p->bl_decoded, p->ar_decoded,
                                     have_above, have_left, have_right, have_below_left);
}

// With DC_PRED the two flags pick the variant, for example DC_TOP when only the above row exists;
// other modes ignore them. A mode or size index out of range returns with dst untouched.
void svac2dec_intra_predict(int mode, int t, int have_above, int have_left, uint8_t* dst,
                            ptrdiff_t stride, const uint8_t* above, const uint8_t* left) {
  svac2dec_intra_predict_inline(mode, t, have_above, have_left, dst, stride, above, left);
}

// Builds five different candidates from the left and above modes, both expected in 0 to 36, and
// sets *cls to the case that applied. The order within the list differs by case, so it must be
// used before any sorting.
void svac2dec_intra_mpm_list(int left_mode, int above_mode, int list[5], int* cls) {
  const int L = left_mode, A = above_mode;
  if (L == A) {
    const int m = L;
    if (m < 3) {
      list[0] = m;
      list[1] = m == 0 ? 1 : 0;
      list[2] = m < 2 ? 2 : 1;
      list[3] = 13;
      list[4] = 27;
      *cls = 1;
    } else {
      list[0] = m;
      list[1] = 0;
      list[2] = 1;
      // The neighbouring directions m - 1 and m + 1, wrapped into 2 to 35 so that they cannot
      // equal the 0 and 1 already listed. m = 20 gives 19 and 21; m = 36 gives 35 and 3.
      list[3] = (m + 31) % 34 + 2;
      list[4] = (m - 1) % 34 + 2;
      *cls = 0;
    }
    return;
  }
  const int lo = L < A ? L : A, hi = L < A ? A : L;
  if (lo < 3 && hi < 4) {
    list[0] = 0;
    list[1] = 1;
    list[2] = 2;
    // Mode 3 is the only value above 2 that gets here; otherwise 13 fills the slot.
    list[3] = hi > 2 ? hi : 13;
    list[4] = 27;
    *cls = 6;
  } else if (lo < 3) {
    list[0] = lo;
    list[1] = lo != 1 ? 1 : 0;
    list[2] = hi - 1;
    // Mode 36 has no successor, so 27 takes its place. Below that the expression is simply hi + 1,
    // as hi - 1 is at most 34.
    list[3] = hi;
    list[4] = hi == 36 ? 27 : (hi - 1) % 35 + 2;
    *cls = 5;
  } else {
    const int mid = (lo + hi) >> 1;
    // The split at 3 keeps the entries distinct: in the next case lo + 1, mid and hi - 1 first
    // differ at a distance of 4, as in 10, 11, 12, 13, 14.
    if (hi - lo <= 3) {
      list[0] = mid;
      list[1] = mid - 2;
      list[2] = mid - 1;
      list[3] = mid + 1;
      list[4] = hi == 36 ? 27 : mid + 2;
      *cls = 2;
    } else if (hi - lo <= 11) {
      list[0] = mid;
      list[1] = lo;
      list[2] = lo + 1;
      list[3] = hi;
      list[4] = hi - 1;
      *cls = 3;
    } else {
      list[0] = lo;
      // lo is at least 3 here, so 1 cannot collide with the other entries.
      list[1] = 1;
      list[2] = lo + 1;
      list[3] = hi;
      list[4] = hi - 1;
      *cls = 4;
    }
  }
}

namespace {

// Nine compare-exchanges of a sorting network, each a min and a max: no branch on the
// candidates' order, which is as good as random from block to block. Equal candidates are
// reported (the list is built to hold five different modes).
inline void sort_candidates(int list[5]) {
  auto cx = [list](int i, int j) {
    const int a = list[i], b = list[j];
    list[i] = a < b ? a : b;
    list[j] = a < b ? b : a;
  };
  cx(0, 1);
  cx(3, 4);
  cx(2, 4);
  cx(2, 3);
  cx(1, 4);
  cx(0, 3);
  cx(0, 2);
  cx(1, 3);
  cx(1, 2);
  // After sorting, equal values are adjacent, so four comparisons suffice; the non-short-circuit |
  // merges them into a single test.
  if ((list[0] == list[1]) | (list[1] == list[2]) | (list[2] == list[3]) | (list[3] == list[4]))
    svac2dec_check_failed("Intra_candlis[i]!=Intra_candlis[j]", "lib\\svac2dec_intra", 671);
}

}  // namespace

void svac2dec_sort_intra_candidates(int list[5]) { sort_candidates(list); }

// The remainder numbers the modes left over once the five candidates are removed. The list is
// sorted in place, so its candidate order is lost to the caller.
int svac2dec_intra_mode_from_remainder(int remainder, int list[5]) {
  sort_candidates(list);
  int r = remainder;
  // Steps past each candidate at or below the running value, which works only in ascending order.
  // With 0, 1, 2, 13, 27 a remainder of 10 grows to 11, 12, 13, then 14, and stays below 27,
  // giving mode 14.
  for (int i = 0; i < 5; ++i) r += r >= list[i];
  return r;
}
