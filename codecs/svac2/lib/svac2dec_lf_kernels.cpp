// Deblocking edge filters (4- and 8-sample) and their threshold rows.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

namespace {

// Smooths the steps that block edges leave in a picture, with scalar kernels reached through
// function-pointer tables. The run and board functions turn each set bit of an edge mask into a
// sample address and a filter level, the level picks a row of thresholds, and lpf4 or lpf8 then
// filters eight positions along that edge. At each position the samples themselves decide whether
// anything changes and how strongly. Two things must happen before filtering: svac2dec_lpf_init
// fills the tables, and svac2dec_build_lf_thresholds fills the rows for the sharpness in use.
inline int8_t signed_char_clamp(int t) {
  return static_cast<int8_t>(t < -128 ? -128 : t > 127 ? 127 : t);
}

// True when the position may be filtered: neighbours on each side differ by at most limit, and the
// step across the edge, weighted as 2 * |p0 - q0| + |p1 - q1| / 2, stays within blimit. A larger
// step is taken for picture content and left alone.
inline bool filter_mask(uint8_t limit, uint8_t blimit, int p3, int p2, int p1, int p0, int q0,
                        int q1, int q2, int q3) {
  return abs(p3 - p2) <= limit && abs(p2 - p1) <= limit && abs(p1 - p0) <= limit &&
         abs(q1 - q0) <= limit && abs(q2 - q1) <= limit && abs(q3 - q2) <= limit &&
         abs(p0 - q0) * 2 + abs(p1 - q1) / 2 <= blimit;
}

// Compares each side only with its own edge sample, so the step from p0 to q0 is not tested here;
// filter_mask bounds that.
inline bool flat_mask4(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3) {
  return abs(p1 - p0) <= 1 && abs(q1 - q0) <= 1 && abs(p2 - p0) <= 1 && abs(q2 - q0) <= 1 &&
         abs(p3 - p0) <= 1 && abs(q3 - q0) <= 1;
}

// Works on values shifted to -128..127 so that the clamps saturate as signed bytes. With p1 = p0 =
// 100, q0 = q1 = 108 and no high variance, filter is 24, both shifts give 3 and f is 2, so the
// samples become 102, 103, 105, 106.
inline void filter4(bool mask, uint8_t thresh, uint8_t* op1, uint8_t* op0, uint8_t* oq0,
                    uint8_t* oq1) {
  const int ps1 = *op1 - 128, ps0 = *op0 - 128, qs0 = *oq0 - 128, qs1 = *oq1 - 128;
  // Must be taken before the writes below, which overwrite the samples it compares. High variance
  // brings the outer difference into the filter and leaves p1 and q1 untouched.
  const bool hev = abs(*op1 - *op0) > thresh || abs(*oq1 - *oq0) > thresh;
  int filter = hev ? signed_char_clamp(ps1 - qs1) : 0;
  // With mask false the filter is 0, both shifts and f come out as 0, and the same samples are
  // written back.
  filter = mask ? signed_char_clamp(filter + 3 * (qs0 - ps0)) : 0;
  // The different roundings keep the two sides from both rounding up: a filter of 12 lowers q0 by
  // 2 but raises p0 by only 1.
  const int filter1 = signed_char_clamp(filter + 4) >> 3;
  const int filter2 = signed_char_clamp(filter + 3) >> 3;
  *oq0 = static_cast<uint8_t>(signed_char_clamp(qs0 - filter1) + 128);
  *op0 = static_cast<uint8_t>(signed_char_clamp(ps0 + filter2) + 128);
  if (!hev) {
    const int f = (filter1 + 1) >> 1;
    *oq1 = static_cast<uint8_t>(signed_char_clamp(qs1 - f) + 128);
    *op1 = static_cast<uint8_t>(signed_char_clamp(ps1 + f) + 128);
  }
}

inline void filter8(bool mask, uint8_t thresh, bool flat, uint8_t* op3, uint8_t* op2,
                    uint8_t* op1, uint8_t* op0, uint8_t* oq0, uint8_t* oq1, uint8_t* oq2,
                    uint8_t* oq3) {
  // Each output is an average whose weights sum to 8, so it needs no clamp. Four samples of 100
  // against four of 108 become 100, 101, 102, 103, 105, 106, 107, 108; p3 and q3 are only read.
  if (flat && mask) {
    // All eight samples are copied first because every average needs the unfiltered values.
    const int p3 = *op3, p2 = *op2, p1 = *op1, p0 = *op0;
    const int q0 = *oq0, q1 = *oq1, q2 = *oq2, q3 = *oq3;
    *op2 = static_cast<uint8_t>((3 * p3 + 2 * p2 + p1 + p0 + q0 + 4) >> 3);
    *op1 = static_cast<uint8_t>((2 * p3 + p2 + 2 * p1 + p0 + q0 + q1 + 4) >> 3);
    *op0 = static_cast<uint8_t>((p3 + p2 + p1 + 2 * p0 + q0 + q1 + q2 + 4) >> 3);
    *oq0 = static_cast<uint8_t>((p2 + p1 + p0 + 2 * q0 + q1 + q2 + q3 + 4) >> 3);
    *oq1 = static_cast<uint8_t>((p1 + p0 + q0 + 2 * q1 + q2 + 2 * q3 + 4) >> 3);
    *oq2 = static_cast<uint8_t>((p0 + q0 + q1 + 2 * q2 + 3 * q3 + 4) >> 3);
  } else {
    filter4(mask, thresh, op1, op0, oq0, oq1);
  }
}

// step: distance between samples across the edge; along: distance between edge positions.
void lpf4(uint8_t* s, int step, int along, const uint8_t* blimit, const uint8_t* limit,
          const uint8_t* thresh, int count) {
  // count is in units of eight positions, and zero filters nothing. Four samples on each side of s
  // must be readable, even though at most two per side change.
  for (int i = 0; i < 8 * count; ++i) {
    const int p3 = s[-4 * step], p2 = s[-3 * step], p1 = s[-2 * step], p0 = s[-step];
    const int q0 = s[0], q1 = s[step], q2 = s[2 * step], q3 = s[3 * step];
    const bool mask = filter_mask(*limit, *blimit, p3, p2, p1, p0, q0, q1, q2, q3);
    filter4(mask, *thresh, s - 2 * step, s - step, s, s + step);
    s += along;
  }
}

void lpf8(uint8_t* s, int step, int along, const uint8_t* blimit, const uint8_t* limit,
          const uint8_t* thresh, int count) {
  for (int i = 0; i < 8 * count; ++i) {
    const int p3 = s[-4 * step], p2 = s[-3 * step], p1 = s[-2 * step], p0 = s[-step];
    const int q0 = s[0], q1 = s[step], q2 = s[2 * step], q3 = s[3 * step];
    const bool mask = filter_mask(*limit, *blimit, p3, p2, p1, p0, q0, q1, q2, q3);
    // Decided anew at each position, so one edge can mix the wide average and the narrow filter.
    const bool flat = flat_mask4(p3, p2, p1, p0, q0, q1, q2, q3);
    filter8(mask, *thresh, flat, s - 4 * step, s - 3 * step, s - 2 * step, s - step, s,
            s + step, s + 2 * step, s + 3 * step);
    s += along;
  }
}

}  // namespace

// These tables hold null pointers until svac2dec_lpf_init has run.
svac2dec_lpf_fn svac2dec_lpf[4];
svac2dec_lpf_run_fn svac2dec_lpf_run[2];
svac2dec_lpf_run2_fn svac2dec_lpf_run2[2];

void svac2dec_lpf_horizontal_4_c(uint8_t* s, int pitch, const uint8_t* blimit,
                                 const uint8_t* limit, const uint8_t* thresh, int count) {
  lpf4(s, pitch, 1, blimit, limit, thresh, count);
}
void svac2dec_lpf_horizontal_8_c(uint8_t* s, int pitch, const uint8_t* blimit,
                                 const uint8_t* limit, const uint8_t* thresh, int count) {
  lpf8(s, pitch, 1, blimit, limit, thresh, count);
}
void svac2dec_lpf_vertical_4_c(uint8_t* s, int pitch, const uint8_t* blimit,
                               const uint8_t* limit, const uint8_t* thresh, int count) {
  lpf4(s, 1, pitch, blimit, limit, thresh, count);
}
void svac2dec_lpf_vertical_8_c(uint8_t* s, int pitch, const uint8_t* blimit,
                               const uint8_t* limit, const uint8_t* thresh, int count) {
  lpf8(s, 1, pitch, blimit, limit, thresh, count);
}

void svac2dec_lpf_run_horizontal_c(uint8_t* s, int pitch, uint32_t m4, uint32_t m8,
                                   const uint8_t* lvl, int lvl_step,
                                   const svac2dec_lf_thresh* lfthr) {
  // Clearing the lowest set bit each time visits positions in rising order and ends at zero, so
  // the bit scan never sees an empty mask.
  for (uint32_t m = m4 | m8; m; m &= m - 1) {
    const int i = __builtin_ctz(m);
    const svac2dec_lf_thresh& t = lfthr[lvl[i * lvl_step]];
    // A bit set in both masks gets the 8-sample filter. With m4 = 5 and m8 = 4, position 0 uses
    // lpf4 and position 2 uses lpf8 at s + 16.
    if ((m8 >> i) & 1)
      lpf8(s + 8 * i, pitch, 1, t.mblim, t.lim, t.hev_thr, 1);
    else
      lpf4(s + 8 * i, pitch, 1, t.mblim, t.lim, t.hev_thr, 1);
  }
}

void svac2dec_lpf_run_vertical_c(uint8_t* s, int pitch, uint32_t m4, uint32_t m8,
                                 const uint8_t* lvl, int lvl_step,
                                 const svac2dec_lf_thresh* lfthr) {
  for (uint32_t m = m4 | m8; m; m &= m - 1) {
    const int i = __builtin_ctz(m);
    const svac2dec_lf_thresh& t = lfthr[lvl[i * lvl_step]];
    // The cast comes before the multiplication by pitch, so the offset is computed at pointer
    // width.
    uint8_t* e = s + static_cast<ptrdiff_t>(8 * i) * pitch;
    if ((m8 >> i) & 1)
      lpf8(e, 1, pitch, t.mblim, t.lim, t.hev_thr, 1);
    else
      lpf4(e, 1, pitch, t.mblim, t.lim, t.hev_thr, 1);
  }
}

// Applies one set of masks and levels to two planes of equal pitch. Unlike the board functions it
// has no null check, so both planes must exist.
void svac2dec_lpf_run2_horizontal_c(uint8_t* a, uint8_t* b, int pitch, uint32_t m4, uint32_t m8,
                                    const uint8_t* lvl, int lvl_step,
                                    const svac2dec_lf_thresh* lfthr) {
  svac2dec_lpf_run_horizontal_c(a, pitch, m4, m8, lvl, lvl_step, lfthr);
  svac2dec_lpf_run_horizontal_c(b, pitch, m4, m8, lvl, lvl_step, lfthr);
}

void svac2dec_lpf_run2_vertical_c(uint8_t* a, uint8_t* b, int pitch, uint32_t m4, uint32_t m8,
                                  const uint8_t* lvl, int lvl_step,
                                  const svac2dec_lf_thresh* lfthr) {
  svac2dec_lpf_run_vertical_c(a, pitch, m4, m8, lvl, lvl_step, lfthr);
  svac2dec_lpf_run_vertical_c(b, pitch, m4, m8, lvl, lvl_step, lfthr);
}

namespace {

template <bool kVertical>
void board_c(uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8, const uint8_t* lvl,
             const svac2dec_lf_thresh* lfthr) {
  for (uint64_t m = m4 | m8; m; m &= m - 1) {
    // Bit 19 gives k = 2 and j = 3. As a vertical edge it lies at 16 + 24 * pitch with level
    // lvl[74]; as a horizontal one at 16 * pitch + 24 with level lvl[51].
    const int bit = __builtin_ctzll(m);
    const int k = bit >> 3, j = bit & 7;
    const ptrdiff_t off = kVertical ? 8 * k + static_cast<ptrdiff_t>(8 * j) * pitch
                                    : static_cast<ptrdiff_t>(8 * k) * pitch + 8 * j;
    const svac2dec_lf_thresh& t =
        lfthr[lvl[kVertical ? k + j * kSvac2LfLvlStride : k * kSvac2LfLvlStride + j]];
    const int step = kVertical ? 1 : pitch, along = kVertical ? pitch : 1;
    for (uint8_t* plane : {s, b}) {
      // A null plane is skipped, which lets one function serve a single plane or a pair.
      if (!plane) continue;
      if ((m8 >> bit) & 1)
        lpf8(plane + off, step, along, t.mblim, t.lim, t.hev_thr, 1);
      else
        lpf4(plane + off, step, along, t.mblim, t.lim, t.hev_thr, 1);
    }
  }
}

}  // namespace

svac2dec_lpf_board_fn svac2dec_lpf_board[2];

void svac2dec_lpf_board_horizontal_c(uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8,
                                     const uint8_t* lvl, const svac2dec_lf_thresh* lfthr) {
  board_c<false>(s, b, pitch, m4, m8, lvl, lfthr);
}
void svac2dec_lpf_board_vertical_c(uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8,
                                   const uint8_t* lvl, const svac2dec_lf_thresh* lfthr) {
  board_c<true>(s, b, pitch, m4, m8, lvl, lfthr);
}

// Fills one row per level, with each value repeated over 16 bytes; the C kernels read only the
// first. The rows depend on sharpness, so a new sharpness needs a new call.
void svac2dec_build_lf_thresholds(svac2dec_lf_thresh lfthr[64], int sharpness) {
  for (int lvl = 0; lvl < 64; ++lvl) {
    // Sharpness shrinks the limit by a shift and then a cap. Level 32 keeps 32 at sharpness 0; at
    // sharpness 5 it is shifted to 8 and capped at 4.
    int limit = lvl >> ((sharpness > 0) + (sharpness > 4));
    if (sharpness > 0 && limit > 9 - sharpness) limit = 9 - sharpness;
    // Keeps the limit at 1 or more, also for level 0 and for a cap that falls to zero or below.
    if (limit < 1) limit = 1;
    memset(lfthr[lvl].lim, limit, 16);
    // The largest value, at level 63 and sharpness 0, is 2 * 65 + 63 = 193, so it fits in a byte.
    memset(lfthr[lvl].mblim, 2 * (lvl + 2) + limit, 16);
    memset(lfthr[lvl].hev_thr, lvl >> 4, 16);
  }
}

// The C kernels go in first, so every entry is valid whatever the flags say. The entries are plain
// pointers written without locking, so finish this call before other threads start filtering.
void svac2dec_lpf_init(unsigned cpu_flags) {
  svac2dec_lpf[SVAC2_LPF_HORIZONTAL_4] = svac2dec_lpf_horizontal_4_c;
  svac2dec_lpf[SVAC2_LPF_HORIZONTAL_8] = svac2dec_lpf_horizontal_8_c;
  svac2dec_lpf[SVAC2_LPF_VERTICAL_4] = svac2dec_lpf_vertical_4_c;
  svac2dec_lpf[SVAC2_LPF_VERTICAL_8] = svac2dec_lpf_vertical_8_c;
  svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_run_horizontal_c;
  svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_run_vertical_c;
  svac2dec_lpf_run2[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_run2_horizontal_c;
  svac2dec_lpf_run2[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_run2_vertical_c;
  svac2dec_lpf_board[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_board_horizontal_c;
  svac2dec_lpf_board[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_board_vertical_c;
#if defined(__x86_64__)
  // Replaces the whole set at once; builds for other processors keep the C kernels and ignore the
  // flags.
  if (cpu_flags & SVAC2DEC_CPU_SSE42) {
    svac2dec_lpf[SVAC2_LPF_HORIZONTAL_4] = svac2dec_lpf_horizontal_4_sse4;
    svac2dec_lpf[SVAC2_LPF_HORIZONTAL_8] = svac2dec_lpf_horizontal_8_sse4;
    svac2dec_lpf[SVAC2_LPF_VERTICAL_4] = svac2dec_lpf_vertical_4_sse4;
    svac2dec_lpf[SVAC2_LPF_VERTICAL_8] = svac2dec_lpf_vertical_8_sse4;
    svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_run_horizontal_sse4;
    svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_run_vertical_sse4;
    svac2dec_lpf_run2[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_run2_horizontal_sse4;
    svac2dec_lpf_run2[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_run2_vertical_sse4;
    svac2dec_lpf_board[SVAC2_LPF_RUN_HORIZONTAL] = svac2dec_lpf_board_horizontal_sse4;
    svac2dec_lpf_board[SVAC2_LPF_RUN_VERTICAL] = svac2dec_lpf_board_vertical_sse4;
  }
#else
  (void)cpu_flags;
#endif
}
