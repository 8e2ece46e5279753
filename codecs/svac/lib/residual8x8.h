// Dequantisation and inverse transform of one 8x8 residual block in a single step.
#pragma once

#include <cstdint>

#include "dsp.h"

// Which parts of an 8x8 coefficient buffer (entry u 8 + v) may be nonzero, as extents:
// bits 0-1 for the horizontal frequencies u, bits 2-3 for the vertical frequencies v,
// each SVAC_COEF_EXTENT_2 (only 0..1 may be nonzero), _4 (0..3) or _8 (any).
enum : uint32_t {
    SVAC_COEF_EXTENT_2 = 0,
    SVAC_COEF_EXTENT_4 = 1,
    SVAC_COEF_EXTENT_8 = 2,
};

constexpr uint32_t svac_coef_parts(uint32_t rows, uint32_t lanes)
{
    return rows | (lanes << 2);
}

// The samples of d.dequant8x8(pairs, coeffs, qp, count, scan) followed by
// d.idct8x8_add[row](dst, coeffs, stride), for every input: blocks with only a DC
// coefficient add one value, blocks with coded positions only in the low frequencies
// skip the work on the zero ones. coeffs is a 64-entry scratch buffer (16-byte aligned)
// whose contents are unspecified afterwards. Tables whose dequantiser or transform is
// not one of the installers' run the two slots as they stand.
void svac_dequant_idct8x8_add(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp, int32_t count,
                              int32_t scan, uint8_t* dst, int32_t stride, int32_t* coeffs);

// svac_dequant_idct8x8_add of depth row `row` (SVAC_DSP_ROW_8 or SVAC_DSP_ROW_10) for tables
// where svac_residual8x8_takes_s16 (or svac_residual8x8_takes_s16_10) holds, after the
// 16-bit step of that depth declined the block: the 32-bit transform.
void svac_dequant_idct8x8_add_declined(const SVAC_Dsp& d, int row, const int16_t* pairs, int32_t qp,
                                       int32_t count, int32_t scan, uint8_t* dst, int32_t stride,
                                       int32_t* coeffs);

// The portable 8-bit 8x8 transform slot (idct.cpp), the SSSE3 one (idct_ssse3.cpp) and
// dequant8x8 of the portable table (dequant.cpp).
extern const svac_idct_add_fn svac_idct8x8_add8_portable;
extern const svac_idct_add_fn svac_idct8x8_add10_portable;
void svac_idct8x8_add8_ssse3(uint8_t* dst, int32_t* coeffs, int32_t stride);
extern const svac_dequant_fn svac_dequant8x8_portable;

// True when d's 8-bit dequantiser and 8x8 transform are the installers' (portable or
// SSSE3), whose samples svac_dequant_idct8x8_add8_s16 gives.
inline bool svac_residual8x8_takes_s16(const SVAC_Dsp& d)
{
    // The SSSE3 slot first: where the processor has it, that is the one installed.
    const svac_idct_add_fn slot = d.idct8x8_add[SVAC_DSP_ROW_8];
    return d.dequant8x8 == svac_dequant8x8_portable && (
#if defined(__x86_64__)
                                                           slot == svac_idct8x8_add8_ssse3 ||
#endif
                                                           slot == svac_idct8x8_add8_portable);
}

// True when d's dequantiser and 10-bit 8x8 transform are the installers', whose samples
// svac_dequant_idct8x8_add10_s16 gives where it takes the block (never without SSE2).
inline bool svac_residual8x8_takes_s16_10(const SVAC_Dsp& d)
{
#if defined(__SSE2__)
    return d.dequant8x8 == svac_dequant8x8_portable && d.idct8x8_add[SVAC_DSP_ROW_10] == svac_idct8x8_add10_portable;
#else
    (void)d;
    return false;
#endif
}

// Pieces of the combined step.
// For the scan (SVAC_SCAN_FRAME or SVAC_SCAN_FIELD) and a quantiser qp % 7 (0..6), the
// 64 scan positions of dequant8x8: buffer index (bits 0-7) and scale factor (bits 8 on).
// The buffer index is that of the 16-bit transform: u 8 + the lane of v, the lanes in
// the order v = 0 2 1 3 4 6 5 7.
struct SVAC_DequantSteps {
    uint32_t step[2][7][64];
};
extern const SVAC_DequantSteps svac_dequant8x8_steps;
// The same split for quantisers below SVAC_DEQUANT_KEPT_QPS, with the shifts of the
// values the 16-bit step keeps: each dequantised value shifted right by down = pre + up,
// exactly (the values are multiples of 2^(qp / 7)), is level x scale << kept, with pre =
// min(qp / 7, 3) (the shift the transform's first pass leaves out) and up = min(qp / 7 -
// pre, 4) (made up for by the second pass's weights), so kept = qp / 7 - pre - up is 0..4.
// index: the buffer index as above, by scan and scan position; scale: the factor shifted
// left by kept, by row (kept 7 + qp % 7), scan and scan position; qp: by quantiser, the
// row, the first pass's shift 3 - pre, the rounding term 128 >> down the transform adds
// to the kept coefficient 0, up, and down + 3. sparse, by scan: the byte offsets of each
// scan position's first-pass row (16 x the lane of v, as in index) and of its weight
// column (16 u), and the first pass's weight columns (column u: the weight of buffer row
// u in each output x, lanes x = 0..7) and high_v, the scan positions with v >= 4 as bits.
enum : int { SVAC_DEQUANT_KEPT_QPS = 80, SVAC_DEQUANT_KEPT_ROWS = 35 };
struct SVAC_DequantKept {
    struct Quantiser {
        uint8_t row, first_shift, round, up, dc_shift, unused[3];
    };
    struct Sparse {
        uint8_t row[64], col[64];
        alignas(16) int16_t weights[8][8];
        uint64_t high_v;
    };
    uint8_t index[2][64];
    Sparse sparse[2];
    Quantiser qp[SVAC_DEQUANT_KEPT_QPS];
    int32_t scale[SVAC_DEQUANT_KEPT_ROWS][2][64];
};
// The entry of quantiser qp / 7 = shift and row qp % 7 = rem (shift 0..31), by the rules above.
constexpr SVAC_DequantKept::Quantiser svac_dequant_kept_quantiser(int shift, int rem)
{
    const int pre = shift < 3 ? shift : 3;
    const int up = shift - pre < 4 ? shift - pre : 4;
    const int kept = shift - pre - up;
    return SVAC_DequantKept::Quantiser{uint8_t(kept * 7 + rem), uint8_t(3 - pre), uint8_t(128 >> (pre + up)),
                                       uint8_t(up), uint8_t(pre + up + 3), {0, 0, 0}};
}
extern const SVAC_DequantKept svac_dequant8x8_kept;
// dequant8x8 followed by d.idct8x8_add[SVAC_DSP_ROW_8] of the installers' tables, on
// 16-bit values: true when done, false (dst untouched) for blocks where a kept value (a
// coefficient shifted right by min(qp / 7, 7), negative quantisers taken as 0), with the
// rounding term beside the first, does not fit 16 bits (the 32-bit transform takes those).
// Values between the passes beyond 16 bits take a second pass split in two halves of 16
// bits.
// Without SSE2 always false.
bool svac_dequant_idct8x8_add8_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                   int32_t stride);
// The same for d.idct8x8_add[SVAC_DSP_ROW_10] (10-bit samples).
bool svac_dequant_idct8x8_add10_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                    int32_t stride);
// dequant8x8 writing only the coded positions into the cleared buffer (16-byte aligned);
// gives the union of the buffer indices written (0: at most the DC coefficient).
uint32_t svac_dequant8x8_coded(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan);
// dequant8x8 into a 16-bit buffer (16-byte aligned), writing only the coded positions
// into the cleared buffer; *touched as above. False when a written value does not fit 16
// bits (the buffer then holds them cut to 16 bits).
bool svac_dequant8x8_coded_s16(const int16_t* pairs, int16_t* coeffs, int32_t qp, int32_t count, int32_t scan,
                               uint32_t* touched);
// The transform of depth row `row` added at dst on a 16-bit buffer (16-byte aligned)
// whose zero parts `parts` names: the samples of d.idct8x8_add[row] on the same values.
// False, with dst untouched, where a value between the passes does not fit 16 bits (and
// always without SSE2).
bool svac_idct8x8_add_s16(int row, uint8_t* dst, const int16_t* coeffs, int32_t stride, uint32_t parts);
// The SSSE3 8-bit transform for buffers whose zero parts `parts` names (idct_ssse3.cpp),
// the same samples as the full kernel.
void svac_idct8x8_add8_parts_ssse3(uint8_t* dst, const int32_t* coeffs, int32_t stride, uint32_t parts);
