// The scan of a block's motion-vector candidates: the records at its eight search positions and
// the co-located record of the previous picture give, in a fixed order, the vectors of the
// reference searched for and then the (sign-corrected) vectors of the other references; the
// first two different ones, each clamped, are the block's nearest and near candidates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svac2dec_block.h"

// The references and the vectors of a record lie side by side (one 16-byte load in the vector
// scan).
static_assert(offsetof(mode_info, mv) == offsetof(mode_info, ref_frame) + 8, "record layout");

struct svac2dec_mv_scan {
    // The records at the search positions and the previous picture's; never null: a position
    // outside the picture or the tile (or no previous picture) reads svac2dec_mv_scan_empty,
    // whose references (0) match no search.
    const mode_info* m[8];
    const mode_info* prev;
    const int32_t* sign_bias;  // [6], by reference
    // The clamp of every candidate (lo < 0 < hi, saturated to 16 bits).
    int16_t lo_row, hi_row, lo_col, hi_col;
};

extern const mode_info svac2dec_mv_scan_empty;

// The scan for reference R (1-5): the first two different candidates in out[0..n-1] (the
// entries past n are left as they are) and n (0-2).
typedef int (*svac2dec_mv_scan_fn)(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]);
int svac2dec_mv_scan_c(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]);
#if defined(__x86_64__)
// Without branches on the records (their references are as unpredictable as the picture).
int svac2dec_mv_scan_sse4(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]);
#endif
extern svac2dec_mv_scan_fn svac2dec_mv_scan_run;
// The first candidate alone (the block's nearest; what a NEAREST or NEW block takes): out[0]
// as the full scan gives it and n = 1, or n = 0 with out untouched; out[1] is never written.
int svac2dec_mv_scan_first_c(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]);
#if defined(__x86_64__)
int svac2dec_mv_scan_first_sse4(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]);
#endif
extern svac2dec_mv_scan_fn svac2dec_mv_scan_first_run;

// The first candidate when the first or the second position has a vector of reference R (where
// most searches end): out[0] as svac2dec_mv_scan_first gives it, and true; false (out untouched)
// otherwise. Reads s->m[0], s->m[1] and the clamp only.
inline bool svac2dec_mv_scan_first_near(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) {
    for (int i = 0; i < 2; ++i) {
        const mode_info* m = s->m[i];
        const bool first = m->ref_frame[0] == R;
        if (first | (m->ref_frame[1] == R)) {
            svac2dec_mv v = first ? m->mv[0] : m->mv[1];
            v.row = v.row < s->lo_row ? s->lo_row : v.row > s->hi_row ? s->hi_row : v.row;
            v.col = v.col < s->lo_col ? s->lo_col : v.col > s->hi_col ? s->hi_col : v.col;
            out[0] = v;
            return true;
        }
    }
    return false;
}
// Chooses svac2dec_mv_scan_run for a CPU feature word (the vector form with SVAC2DEC_CPU_SSE42).
void svac2dec_mv_scan_init(unsigned cpu_flags);
