// The coefficient token loop of SVAC 2.0 transform blocks, compiled on its own: its code (a
// long chain of dependent decisions whose state must stay in registers) then no longer
// depends on what the reconstruction around its callers makes of the compiler's choices.
#pragma once

#include <cstdint>

#include "svac2dec_cabac.h"

// One position of a scan: the offset of its band's probabilities, its raster position and the
// scan indices of its two context neighbours (both earlier in the scan, so the token reader
// keeps its energies by scan index; the later one in nb[1], where the reader looks alone for
// the previous position).
struct svac2dec_scan_step {
    uint16_t band;
    uint16_t pos;
    uint16_t nb[2];
};

// What the token loop takes besides the decoder's state (one pointer: the state and the
// coefficients then travel in registers).
struct svac2dec_coef_args {
    const uint8_t* probs;  // the transform size's, plane type's and prediction's [6][6][11]
    const svac2dec_scan_step* steps;
    const uint8_t* first;  // position 0's probabilities (band 0, its context from the neighbours)
    const int16_t* dq;     // the DC and AC dequantisation factors
    int32_t first_read;    // position 0's "more tokens" decision read (as 1) by the caller
};

// Reads the tokens of one transform block of 4x4 << tx_size samples into coeffs (raster order)
// once position 0's first decision is read or due, on the decoder's state passed in registers;
// returns the eob and leaves the state in the decoder. One copy per transform size and form of
// the normalising shift: the table's (any x86-64 processor), the leading-zero count's, and the
// leading-zero count's with the bmi2 shifts (and bmi's andn: processors with bmi2 have bmi, and
// the decoder's processor flags only report bmi2 beside bmi).
template <int tx_size>
int svac2dec_coefs_rest(bool_decoder* d, uint64_t value, uint32_t range, int32_t count, int16_t* coeffs,
                        const svac2dec_coef_args* a);
#if defined(__x86_64__)
template <int tx_size>
__attribute__((target("lzcnt"))) int svac2dec_coefs_rest_lzcnt(bool_decoder* d, uint64_t value, uint32_t range,
                                                               int32_t count, int16_t* coeffs,
                                                               const svac2dec_coef_args* a);
template <int tx_size>
__attribute__((target("lzcnt,bmi2"))) int svac2dec_coefs_rest_bmi2(bool_decoder* d, uint64_t value, uint32_t range,
                                                                   int32_t count, int16_t* coeffs,
                                                                   const svac2dec_coef_args* a);
#endif
