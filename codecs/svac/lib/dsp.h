// Signal-processing function table of the decoder.
//
// Every signal-processing operation (intra prediction, inverse transform with
// reconstruction, dequantisation, motion compensation, edge emulation, loop filtering,
// inter-layer upsampling) is reached through one process-wide table, `svac_dsp`. The
// macroblock layer picks a slot by kind, block size, predictor or position and by the
// bit-depth row of the active sequence (luma bit depth minus 8: row 0 = 8 bits,
// row 1 = 9 bits, row 2 = 10 bits), and calls through it.
//
// Sample pointers are byte pointers at every depth: 8-bit rows address one byte per
// sample, the 9- and 10-bit rows one unsigned 16-bit value per sample (2-byte aligned).
// Every stride counts bytes, for 8- and 16-bit samples alike.
//
// The installers fill a table given by pointer, so tests can fill tables of their own;
// `svac_dsp_install` runs them in the decoder's order. After installation a table is
// only read, without locking, from any thread.
#pragma once

#include <cstdint>

// Bit-depth rows of the groups that have them.
enum : int {
    SVAC_DSP_ROW_8 = 0,
    SVAC_DSP_ROW_9 = 1,
    SVAC_DSP_ROW_10 = 2,
    SVAC_DSP_ROWS = 3,
};

// Edge kinds of the loop filter.
enum : int {
    SVAC_LF_LUMA_VER = 0,   // luma vertical edge, 16 lines
    SVAC_LF_LUMA_HOR = 1,   // luma horizontal edge, 16 lines
    SVAC_LF_CHROMA_VER = 2, // chroma vertical edge, 8 lines
    SVAC_LF_CHROMA_HOR = 3, // chroma horizontal edge, 8 lines
    SVAC_LF_KINDS = 4,
};

// Luma 4x4 and 8x8 intra predictors (slot order of `intra_pred4x4` / `intra_pred8x8`).
enum : int {
    SVAC_PRED_VERT = 0,
    SVAC_PRED_HOR = 1,
    SVAC_PRED_DC = 2,
    SVAC_PRED_DOWN_LEFT = 3,
    SVAC_PRED_DOWN_RIGHT = 4,
    SVAC_PRED_DC_LEFT = 5,
    SVAC_PRED_DC_TOP = 6,
    SVAC_PRED_DC_128 = 7,
    SVAC_PRED_LUMA_MODES = 8,
};

// Chroma 8x8 intra predictors (slot order of `intra_pred_chroma`).
enum : int {
    SVAC_PRED_CHROMA_DC = 0,
    SVAC_PRED_CHROMA_HOR = 1,
    SVAC_PRED_CHROMA_VERT = 2,
    SVAC_PRED_CHROMA_PLANE = 3,
    SVAC_PRED_CHROMA_DC_LEFT = 4,
    SVAC_PRED_CHROMA_DC_TOP = 5,
    SVAC_PRED_CHROMA_DC_128 = 6,
    SVAC_PRED_CHROMA_MODES = 7,
};

// Motion-compensation block sizes and chroma widths.
enum : int {
    SVAC_MC_16X16 = 0,
    SVAC_MC_8X8 = 1,
    SVAC_MC_SIZES = 2,
    SVAC_MC_POSITIONS = 16, // p = dx + 4 dy, quarter-sample fractions 0..3 each
    SVAC_MC_CHROMA_W8 = 0,
    SVAC_MC_CHROMA_W4 = 1,
    SVAC_MC_CHROMA_W2 = 2,
    SVAC_MC_CHROMA_W1 = 3,
    SVAC_MC_CHROMA_WIDTHS = 4,
};

// Dequantiser scan selection.
enum : int {
    SVAC_SCAN_FRAME = 0,
    SVAC_SCAN_FIELD = 1,
};

// Bit of the processor feature word that selects the SSSE3 functions.
constexpr uint32_t SVAC_CPU_SSSE3_BIT = 0x80;

// Loop filter: filters one edge segment. pix points at Q0 of line 0 (the first sample
// right of a vertical edge in the top line, or below a horizontal edge in the left
// column); tc0 and bs point at two bytes each (first half, second half).
using svac_loop_filter_fn = void (*)(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const uint8_t* tc0, const uint8_t* bs);

// Both chroma planes of one edge segment with the same thresholds and strengths: the
// chroma loop filter of the same kind on cb, then on cr, in one call.
using svac_loop_filter_pair_fn = void (*)(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                          const uint8_t* tc0, const uint8_t* bs);

// Luma motion compensation: writes (put) or averages into (avg) an S x S block at dst,
// predicted from the block whose top-left integer sample src addresses.
using svac_mc_luma_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride);

// Chroma motion compensation, eighth-sample fractions fx, fy in 0..7.
using svac_mc_chroma_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height,
                                   int32_t fx, int32_t fy);

// Chroma motion compensation of both planes of a block of width 8 with one fraction:
// the same bytes as the width-8 chroma function on (dst_cb, src_cb), then on (dst_cr,
// src_cr), with one set-up of the weights.
using svac_mc_chroma2_fn = void (*)(uint8_t* dst_cb, uint8_t* dst_cr, const uint8_t* src_cb,
                                    const uint8_t* src_cr, int32_t stride, int32_t height, int32_t fx,
                                    int32_t fy);

// Edge emulation: builds a block_w x block_h window of picture position (x, y) with
// every outside sample replaced by the nearest inside one; src addresses picture
// sample (x, y).
using svac_emulated_edge_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                       int32_t src_stride, int32_t block_w, int32_t block_h,
                                       int32_t x, int32_t y, int32_t w, int32_t h);

// Dequantiser: pairs holds count (advance, level) pairs of signed 16-bit values, highest
// frequency first; fills the N x N coefficient buffer (entry u N + v = horizontal
// frequency u, vertical frequency v). scan is SVAC_SCAN_FRAME or SVAC_SCAN_FIELD.
using svac_dequant_fn = void (*)(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count,
                                 int32_t scan);

// Inverse transform added to the prediction at dst with clipping; the coefficient
// buffer's contents are unspecified afterwards.
using svac_idct_add_fn = void (*)(uint8_t* dst, int32_t* coeffs, int32_t stride);

// Intra predictor: top and left point at entry 0 (the corner) of the neighbour arrays,
// of the block's sample type. Arrays of 25 samples satisfy every predictor.
using svac_intra_pred_fn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left,
                                    int32_t stride);

// Luma 4x4 intra predictor of any mode (SVAC_PRED_*, 0 to 7) in one function, arrays as
// above.
using svac_intra_pred_any_fn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride,
                                        int32_t mode);

// Inter-layer 2:1 upsampler: n source rows (1..8) become 2n destination rows of 16
// (luma) or 8 (chroma) samples. The source is read in rows -1..n+1 and columns -1..W+1
// around src (W = 8 luma, 4 chroma).
using svac_upsample_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t dst_stride,
                                  int32_t src_stride, int32_t n);

// The table. Groups in table order; rows index the bit depth as above. A slot without a
// function is null: the 9-bit row is filled only for the transforms and upsamplers.
struct SVAC_Dsp {
    svac_loop_filter_fn loop_filter[SVAC_LF_KINDS][SVAC_DSP_ROWS];
    svac_mc_luma_fn put_luma[SVAC_DSP_ROWS][SVAC_MC_SIZES][SVAC_MC_POSITIONS];
    svac_mc_luma_fn avg_luma[SVAC_DSP_ROWS][SVAC_MC_SIZES][SVAC_MC_POSITIONS];
    svac_mc_chroma_fn put_chroma[SVAC_DSP_ROWS][SVAC_MC_CHROMA_WIDTHS];
    svac_mc_chroma_fn avg_chroma[SVAC_DSP_ROWS][SVAC_MC_CHROMA_WIDTHS];
    svac_emulated_edge_fn emulated_edge[2]; // 0: 8-bit samples, 1: 16-bit samples
    svac_dequant_fn dequant8x8;
    svac_dequant_fn dequant4x4;
    svac_idct_add_fn idct8x8_add[SVAC_DSP_ROWS];
    svac_idct_add_fn idct4x4_add[SVAC_DSP_ROWS];
    svac_intra_pred_fn intra_pred4x4[SVAC_DSP_ROWS][SVAC_PRED_LUMA_MODES];
    svac_intra_pred_fn intra_pred8x8[SVAC_DSP_ROWS][SVAC_PRED_LUMA_MODES];
    svac_intra_pred_fn intra_pred_chroma[SVAC_DSP_ROWS][SVAC_PRED_CHROMA_MODES];
    svac_upsample_fn upsample_luma[SVAC_DSP_ROWS];
    svac_upsample_fn upsample_chroma[SVAC_DSP_ROWS];
    // Chroma pair kernels (0 vertical, 1 horizontal edges; null where there is none) and
    // the per-plane kernel each one equals: the deblocking driver takes a pair kernel
    // while the loop_filter slot of its kind holds that kernel.
    svac_loop_filter_pair_fn loop_filter_pair[2][SVAC_DSP_ROWS];
    svac_loop_filter_fn loop_filter_pair_of[2][SVAC_DSP_ROWS];
    // Luma kernels of the three inner edges at 4, 8 and 12 of a macroblock (0 vertical, 1
    // horizontal; null where there is none), the same samples as three calls of the
    // loop_filter slot each stands for: the driver takes one while that slot holds it.
    svac_loop_filter_fn loop_filter_inner4[2][SVAC_DSP_ROWS];
    svac_loop_filter_fn loop_filter_inner4_of[2][SVAC_DSP_ROWS];
    // 8-bit entries of the normal filter (0 vertical, 1 horizontal edges; null where there
    // is none): the luma kernel and the chroma pair kernel of the 8-bit row each stands
    // for, with no test of their own, for segments whose first strength is below 3, whose
    // clipping values are at most 64 and whose alpha and beta lie within 1..256 (the inter
    // edges of the decoder's 8-bit tables but those beside intra macroblocks). The driver
    // takes one while the slot it stands for holds that kernel.
    svac_loop_filter_fn loop_filter_normal8[2];
    svac_loop_filter_fn loop_filter_normal8_of[2];
    svac_loop_filter_pair_fn loop_filter_pair_normal8[2];
    svac_loop_filter_pair_fn loop_filter_pair_normal8_of[2];
    // 4x4 predictors taking the mode (null where there is none) and the slots each one
    // equals: the intra macroblocks take it while intra_pred4x4 of its row holds them.
    svac_intra_pred_any_fn intra_pred4x4_any[SVAC_DSP_ROWS];
    svac_intra_pred_fn intra_pred4x4_any_of[SVAC_DSP_ROWS][SVAC_PRED_LUMA_MODES];
    svac_mc_chroma2_fn put_chroma2[SVAC_DSP_ROWS]; // width 8, both planes
    svac_mc_chroma2_fn avg_chroma2[SVAC_DSP_ROWS];
};

// The process-wide table; empty (all null) until svac_dsp_install(&svac_dsp, word).
extern SVAC_Dsp svac_dsp;

// Runs the signal-layer installers on dsp in the decoder's order: motion compensation,
// inverse transforms, loop filter, intra prediction and upsampling, dequantisation.
// Each stores its portable functions, then its SSSE3 stage replaces them when
// cpu_flags has SVAC_CPU_SSSE3_BIT. Cannot fail.
void svac_dsp_install(SVAC_Dsp* dsp, uint32_t cpu_flags);

// The individual installers (each followed by its SSSE3 stage).
void svac_mc_init(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_mc_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_idct_init(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_idct_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_loop_filter_init(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_loop_filter_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_intra_pred_init(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_intra_pred_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_dequant_init(SVAC_Dsp* dsp, uint32_t cpu_flags);
void svac_dequant_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags);
