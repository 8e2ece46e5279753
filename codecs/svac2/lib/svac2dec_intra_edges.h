// Inline forms of the intra edge availability and the edge builder, for the reconstruction
// loop (which calls them once per transform block) and for the exported functions.
#pragma once

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "svac2dec_dsp.h"

// Availability of transform block i's edges within its block (see svac2dec_intra_availability).
inline void svac2dec_intra_availability_inline(int i, int bwl, int bhl, int t, int above_block_available,
                                               int left_block_available, int bl_decoded, int ar_decoded,
                                               int* have_above, int* have_left, int* have_right,
                                               int* have_below_left) {
  int n = bwl - t;
  if (n < 0) n = 0;
  int bh = bhl - t;
  if (bh < 0) bh = 0;
  const int W = 1 << n;
  const int row = i >> n;
  const int col = i & (W - 1);
  const int last = (1 << bh) - 1;
  *have_above = row > 0 || above_block_available;
  *have_left = col > 0 || left_block_available;
  int bl = 0;
  if (left_block_available && col == 0) bl = row < last ? 1 : (bl_decoded ? 1 : 0);
  int ar;
  if (col != W - 1)
    ar = 1;
  else
    ar = (row == 0 && ar_decoded) ? 1 : 0;
  if (bwl == 5) {
    const int K = 1 << (4 - t);
    if (col != 0 && (i & ((W - 1) >> 1)) == 0) {
      if (row < K - 1) bl = 1;
      if (bhl == 5 && K - 1 < row && row < last) bl = 1;
    }
    if (i > W - 1 && ((i + 1) & ((W - 1) >> 1)) == 0 && ((i + 1) & (W - 1)) != 0) {
      ar = (bhl == 5 && K * W < i && i < (K + 1) * W) ? 1 : 0;
    }
  }
  *have_right = ar;
  *have_below_left = bl;
}

// The same availability for the blocks of a block at most 64 wide (bwl < 5), walked by rows:
// a row's blocks share it but for the first (left, below-left) and the last (right).
struct svac2dec_intra_row_avail {
  int above, left_first, below_left_first, right_last;
};

inline svac2dec_intra_row_avail svac2dec_intra_row_availability(int row, int last_row, int above_block_available,
                                                                 int left_block_available, int bl_decoded,
                                                                 int ar_decoded) {
  svac2dec_intra_row_avail r;
  r.above = row > 0 || above_block_available;
  r.left_first = left_block_available;
  r.below_left_first = left_block_available && (row < last_row || bl_decoded);
  r.right_last = row == 0 && ar_decoded;
  return r;
}

// Block col (of last_col + 1) of a row.
inline void svac2dec_intra_col_availability(const svac2dec_intra_row_avail& r, int col, int last_col, int* have_above,
                                            int* have_left, int* have_right, int* have_below_left) {
  *have_above = r.above;
  *have_left = col > 0 ? 1 : r.left_first;
  *have_right = col != last_col ? 1 : r.right_last;
  *have_below_left = col == 0 ? r.below_left_first : 0;
}

// Edges of an N x N transform block: left_col[0 .. 2N - 1] and above_buf[0 .. 2N] (the entries
// past them are left as they are). Samples at or past the plane's right or bottom edge repeat
// the plane's last sample of that row or column; a missing edge reads 128.
template <int N>
inline void svac2dec_build_intra_edges_n(const svac2dec_intra_edge_params* p, svac2dec_intra_edges* e) {
  uint8_t* above = e->above_buf + 1;
  uint8_t* left = e->left_col;
  const uint8_t* src = p->src;
  const ptrdiff_t stride = p->stride;
  // Left column: rows at or below the plane's bottom repeat its last row.
  if (p->have_left) {
    const int rows_in = p->plane_h - p->y0;
    const int first = (p->bottom_inside || p->y0 + N <= p->plane_h) ? N : rows_in;
    int count = p->have_below_left ? (p->y0 + 2 * N <= p->plane_h ? 2 * N : rows_in) : first;
    if (count > 2 * N) count = 2 * N;
    // Rows [0, c) from the picture, the rest of the 2N entries repeat the last one read.
    const bool below_left = p->have_below_left && p->y0 + N <= p->plane_h;
    const int c = below_left ? count : (first < N ? first : N);
    // A transform block starting below the plane's last row (c <= 0) repeats row c - 1.
    const uint8_t* col = src - 1;
    int i = 0;
    for (; i + 4 <= c; i += 4, col += 4 * stride) {
      left[i] = col[0];
      left[i + 1] = col[stride];
      left[i + 2] = col[2 * stride];
      left[i + 3] = col[3 * stride];
    }
    for (; i < c; ++i, col += stride) left[i] = *col;
    if (c < 2 * N) {
      const int last = c > 0 ? left[c - 1] : src[(c - 1) * stride - 1];
      const int from = c > 0 ? c : 0;
      memset(left + from, last, 2 * N - from);
    }
  } else {
    memset(left, 128, 2 * N);
  }
  // Above row: columns at or past the plane's right edge repeat its last column.
  if (p->have_above) {
    const uint8_t* ref = p->above_ref ? p->above_ref : src - stride;
    const int cols_in = p->plane_w - p->x0;
    int count = p->have_right ? 2 * N : N;
    if (count > cols_in) count = cols_in;
    // Past the right edge (count <= 0 when the block starts there) column count - 1 repeats.
    if (count == 2 * N) {
      memcpy(above, ref, 2 * N);
    } else {
      const int taken = count > 0 ? count : 0;
      if (taken) memcpy(above, ref, taken);
      if (taken < 2 * N) memset(above + taken, ref[count - 1], 2 * N - taken);
    }
    above[-1] = p->have_left ? ref[-1] : 128;
  } else {
    memset(above - 1, 128, 2 * N + 1);
  }
}

// The same edges for a transform block whose 2N rows below and 2N columns right of its corner
// all lie inside the plane: nothing to clamp, every move of fixed size. ref is the row above
// (read only with have_above).
#if defined(__SSE2__)
// The left column of rows 0-7 from src - 1, by one 4-byte load a row of columns -4 .. -1 (a
// block with a left neighbour starts four or more samples into its plane): the eight bytes in
// the high half, gathered by interleaves.
inline __m128i svac2dec_left_gather8(const uint8_t* src, ptrdiff_t stride) {
  auto row = [&](int i) {
    int32_t v;
    memcpy(&v, src - 4 + i * stride, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i a01 = _mm_unpacklo_epi8(row(0), row(1)), a23 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i a45 = _mm_unpacklo_epi8(row(4), row(5)), a67 = _mm_unpacklo_epi8(row(6), row(7));
  return _mm_unpackhi_epi32(_mm_unpacklo_epi16(a01, a23), _mm_unpacklo_epi16(a45, a67));
}

// Rows 0-15 of the left column, stored by one 16-byte store.
inline void svac2dec_left_gather16(const uint8_t* src, ptrdiff_t stride, uint8_t* out) {
  const __m128i v = _mm_unpackhi_epi64(svac2dec_left_gather8(src, stride), svac2dec_left_gather8(src + 8 * stride, stride));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}
#endif

// The edge samples a mode's predictor reads (every form of it reads no others): the above
// row's first N and next N, the top-left, the left column's first N and next N. DC_PRED, taken by
// its edge variant only with both edges there, reads the first N of each.
enum : unsigned {
  SVAC2_EDGE_ABOVE = 1,
  SVAC2_EDGE_ABOVE_RIGHT = 2,
  SVAC2_EDGE_CORNER = 4,
  SVAC2_EDGE_LEFT = 8,
  SVAC2_EDGE_BELOW_LEFT = 16,
  SVAC2_EDGE_ALL = 31,
};

constexpr unsigned svac2dec_intra_edge_needs(int mode) {
  constexpr unsigned kAboveLine = SVAC2_EDGE_CORNER | SVAC2_EDGE_ABOVE | SVAC2_EDGE_ABOVE_RIGHT;
  constexpr unsigned kLeftLine = SVAC2_EDGE_CORNER | SVAC2_EDGE_LEFT | SVAC2_EDGE_BELOW_LEFT;
  switch (mode) {
    case SVAC2_DC_PRED: return SVAC2_EDGE_ABOVE | SVAC2_EDGE_LEFT;
    case SVAC2_TM_PRED:
    case SVAC2_PLANE_PRED: return SVAC2_EDGE_CORNER | SVAC2_EDGE_ABOVE | SVAC2_EDGE_LEFT;
    case SVAC2_VER_PRED:
    case SVAC2_DC_TOP: return SVAC2_EDGE_ABOVE;
    case SVAC2_HOR_PRED:
    case SVAC2_DC_LEFT: return SVAC2_EDGE_LEFT;
    case SVAC2_DC_128: return 0;
    default:
      // Directional: from the above row (3-12), from the left column (28-36), or both (14-26).
      return mode >= 3 && mode <= 12 ? kAboveLine : mode >= 28 && mode <= 36 ? kLeftLine : SVAC2_EDGE_ALL;
  }
}

// kNeed: the parts to build (SVAC2_EDGE_*); the others are left as they are.
template <int N, unsigned kNeed = SVAC2_EDGE_ALL>
inline void svac2dec_build_intra_edges_inside(const uint8_t* src, ptrdiff_t stride, const uint8_t* ref, int have_above,
                                              int have_left, int have_right, int have_below_left,
                                              svac2dec_intra_edges* e) {
  uint8_t* above = e->above_buf + 1;
  uint8_t* left = e->left_col;
  constexpr bool kLeft = (kNeed & SVAC2_EDGE_LEFT) != 0, kBelowLeft = (kNeed & SVAC2_EDGE_BELOW_LEFT) != 0;
  constexpr bool kAbove = (kNeed & SVAC2_EDGE_ABOVE) != 0, kAboveRight = (kNeed & SVAC2_EDGE_ABOVE_RIGHT) != 0;
  constexpr bool kCorner = (kNeed & SVAC2_EDGE_CORNER) != 0;
  if constexpr (kNeed != SVAC2_EDGE_ALL) {
    static_assert(!kBelowLeft || kLeft, "the below-left part follows the left one");
    static_assert(!kAboveRight || kAbove, "the above-right part follows the above one");
    if constexpr (kLeft) {
      if (have_left) {
#if defined(__SSE2__)
        if constexpr (N >= 16) {
          for (int i = 0; i < N; i += 16) svac2dec_left_gather16(src + i * stride, stride, left + i);
          if constexpr (kBelowLeft) {
            if (have_below_left) {
              for (int i = N; i < 2 * N; i += 16) svac2dec_left_gather16(src + i * stride, stride, left + i);
            } else {
              memset(left + N, left[N - 1], N);
            }
          }
        } else
#endif
        {
          const uint8_t* col = src - 1;
          for (int i = 0; i < N; ++i, col += stride) left[i] = *col;
          if constexpr (kBelowLeft) {
            if (have_below_left) {
              for (int i = N; i < 2 * N; ++i, col += stride) left[i] = *col;
            } else {
              memset(left + N, left[N - 1], N);
            }
          }
        }
      } else {
        memset(left, 128, kBelowLeft ? 2 * N : N);
      }
    }
    if constexpr (kAbove) {
      if (have_above) {
        memcpy(above, ref, N);
        if constexpr (kAboveRight) {
          if (have_right)
            memcpy(above + N, ref + N, N);
          else
            memset(above + N, ref[N - 1], N);
        }
      } else {
        memset(above, 128, kAboveRight ? 2 * N : N);
      }
    }
    if constexpr (kCorner) above[-1] = have_above && have_left ? ref[-1] : 128;
    return;
  }
#if defined(__SSE2__)
  if constexpr (N >= 16) {
    // 16x16 and 32x32: sixteen rows of the left column a step, without a loop over bytes.
    if (have_left) {
      for (int i = 0; i < N; i += 16) svac2dec_left_gather16(src + i * stride, stride, left + i);
      if (have_below_left) {
        for (int i = N; i < 2 * N; i += 16) svac2dec_left_gather16(src + i * stride, stride, left + i);
      } else {
        memset(left + N, left[N - 1], N);
      }
    } else {
      memset(left, 128, 2 * N);
    }
  } else
#endif
  if (have_left) {
    const uint8_t* col = src - 1;
    for (int i = 0; i < N; ++i, col += stride) left[i] = *col;
    if (have_below_left) {
      for (int i = N; i < 2 * N; ++i, col += stride) left[i] = *col;
    } else {
      memset(left + N, left[N - 1], N);
    }
  } else {
    memset(left, 128, 2 * N);
  }
  if (have_above) {
    memcpy(above, ref, N);
    if (have_right)
      memcpy(above + N, ref + N, N);
    else
      memset(above + N, ref[N - 1], N);
    above[-1] = have_left ? ref[-1] : 128;
  } else {
    memset(above - 1, 128, 2 * N + 1);
  }
}

// Substitutes DC_PRED by the edge variant and calls the table entry.
inline void svac2dec_intra_predict_inline(int mode, int t, int have_above, int have_left, uint8_t* dst,
                                          ptrdiff_t stride, const uint8_t* above, const uint8_t* left) {
  // The edge variant picked by a table and a select: DC_PRED is one mode in six or so, taken
  // in no pattern a branch could follow.
  static constexpr uint8_t kDcByEdges[4] = {SVAC2_DC_128, SVAC2_DC_LEFT, SVAC2_DC_TOP, SVAC2_DC_PRED};
  const int dc_mode = kDcByEdges[(have_above ? 2 : 0) | (have_left ? 1 : 0)];
  mode = mode == SVAC2_DC_PRED ? dc_mode : mode;
  if (mode < 0 || mode >= SVAC2_INTRA_MODES || t < 0 || t > 3) return;
  svac2dec_intra_pred[mode * 4 + t](dst, stride, above, left, 8, mode);
}
