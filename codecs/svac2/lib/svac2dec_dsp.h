// Sample kernels of the SVAC 2.0 decoder and the library-wide tables they are called through.
//
// Every table is filled once by svac2dec_install_kernels() (called from SVAC2_Init): portable
// kernels first, then, on x86-64 with the SSE4.2 bit (0x80000) in the CPU feature word, the
// vector forms over them. The portable kernels define the results; the vector forms equal
// them on every input.
//
// Besides the tables this header carries the context-free helpers around the kernels that the
// block layer calls: dequantisation factors, transform-type selection and dispatch, intra edge
// building and availability, most-probable intra modes, interpolation filter selection and the
// scale factors of references.
#pragma once

#include <cstddef>
#include <cstdint>

// CPU feature bit that enables the vector kernels.
constexpr unsigned SVAC2DEC_CPU_SSE42 = 0x80000;
// CPU feature bit of the leading-zero count instruction (the coefficient token reader's copies
// compiled for it).
constexpr unsigned SVAC2DEC_CPU_LZCNT = 0x8000000;
// CPU feature bit of the bmi2 shifts (with the leading-zero count: the token reader's fastest
// copies).
constexpr unsigned SVAC2DEC_CPU_BMI2 = 0x2000000;
// Chooses the coefficient token reader's copies for a CPU feature word; whether it took the
// leading-zero count ones, and among them the ones with the bmi2 shifts.
void svac2dec_coef_reader_init(unsigned cpu_flags);
bool svac2dec_coef_reader_uses_lzcnt();
bool svac2dec_coef_reader_uses_bmi2();

// ---------------------------------------------------------------------------------------------
// Interpolation (convolution)
// ---------------------------------------------------------------------------------------------
enum : int {
  SVAC2_FILTER_REGULAR = 0,
  SVAC2_FILTER_SMOOTH = 1,
  SVAC2_FILTER_SHARP = 2,
  SVAC2_FILTER_SMOOTHER = 3,
  SVAC2_FILTER_BILINEAR = 4,
  SVAC2_FILTER_SWITCHABLE = 5,
};

// 16 phases of 8 signed taps.
typedef int16_t svac2dec_interp_kernel[8];

typedef void (*svac2dec_convolve_fn)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                     ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                     int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w,
                                     int h);

// Entry 8 g + 4 sx + 2 sy + a: g = 2 (x_step_q4 != 16) + (y_step_q4 != 16), sx / sy = phase
// not 0, a = average into the destination (second prediction of a compound block).
extern svac2dec_convolve_fn svac2dec_convolve[32];

// Index of the kernel in svac2dec_convolve.
inline int svac2dec_convolve_index(int x_step_q4, int y_step_q4, int subpel_x, int subpel_y,
                                   int avg) {
  return 8 * (2 * (x_step_q4 != 16) + (y_step_q4 != 16)) + 4 * (subpel_x != 0) +
         2 * (subpel_y != 0) + (avg ? 1 : 0);
}

// Tap table of a filter kind 0-4; null (with the decoder's check message) for any other value,
// SWITCHABLE included.
const svac2dec_interp_kernel* svac2dec_get_filter_kernel(int filter);
// The tap tables of the filter kinds 0-4 (what svac2dec_get_filter_kernel gives them).
extern const svac2dec_interp_kernel* const svac2dec_filter_kernels[5];

// Picture-header filter code after is_filter_switchable = 0 (a 3-bit literal): codes 0-3 give
// the filters 1, 0, 2, 3 in *filter and return 0; codes 4-7 have no filter and return -3.
int svac2dec_map_interp_filter_code(int code, int* filter);

void svac2dec_convolve_copy(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                            const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                           const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_horiz(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                             const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_horiz(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                 const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_vert(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                            const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_vert(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_2d(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                          const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_2d(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                              const svac2dec_interp_kernel*, int, int, int, int, int, int);

// The rounded average (a + b + 1) >> 1 of two whole-sample predictions of a compound block,
// in one pass: equal to a copy of `a` followed by the average of `b` into it.
typedef void (*svac2dec_copy2_fn)(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                                  ptrdiff_t b_stride, uint8_t* dst, ptrdiff_t dst_stride, int w,
                                  int h);
extern svac2dec_copy2_fn svac2dec_convolve_copy2;
void svac2dec_convolve_copy2_c(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, uint8_t*,
                               ptrdiff_t, int, int);

// Both chroma planes of a block in one call: the same unscaled phases, size and offsets in
// two planes of one stride (sources and destinations each). Entry 4 sx + 2 sy + a as in
// svac2dec_convolve; equal to the svac2dec_convolve entry run on each plane.
typedef void (*svac2dec_convolve_uv_fn)(const uint8_t* src_u, const uint8_t* src_v,
                                        ptrdiff_t src_stride, uint8_t* dst_u, uint8_t* dst_v,
                                        ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                        int x0_q4, int y0_q4, int w, int h);
extern svac2dec_convolve_uv_fn svac2dec_convolve_uv[8];
// The portable entries of svac2dec_convolve_uv.
extern const svac2dec_convolve_uv_fn svac2dec_convolve_uv_c[8];

void svac2dec_convolve_init(unsigned cpu_flags);
void svac2dec_convolve_init_simd(unsigned cpu_flags);

// Scale factors of one reference picture. Each record carries its own position-scaling
// functions, so references of different scaling in one picture each scale with their own.
struct svac2dec_scale_factors {
  int32_t x_scale_fp;  // 1.0 = 16384; -1 = invalid reference size
  int32_t y_scale_fp;
  int32_t x_step_q4;   // 16 = unscaled
  int32_t y_step_q4;
  int (*scale_value_x)(int v, const svac2dec_scale_factors* sf);
  int (*scale_value_y)(int v, const svac2dec_scale_factors* sf);
};
constexpr int32_t SVAC2DEC_REF_SCALE_SHIFT = 14;
constexpr int32_t SVAC2DEC_REF_NO_SCALE = 1 << SVAC2DEC_REF_SCALE_SHIFT;
constexpr int32_t SVAC2DEC_REF_INVALID_SCALE = -1;

void svac2dec_setup_scale_factors(svac2dec_scale_factors* sf, int ref_w, int ref_h, int cur_w,
                                  int cur_h);
inline bool svac2dec_scale_valid(const svac2dec_scale_factors* sf) {
  return sf->x_scale_fp != SVAC2DEC_REF_INVALID_SCALE &&
         sf->y_scale_fp != SVAC2DEC_REF_INVALID_SCALE;
}
inline bool svac2dec_scale_is_scaled(const svac2dec_scale_factors* sf) {
  return svac2dec_scale_valid(sf) &&
         (sf->x_scale_fp != SVAC2DEC_REF_NO_SCALE || sf->y_scale_fp != SVAC2DEC_REF_NO_SCALE);
}

// ---------------------------------------------------------------------------------------------
// Intra prediction
// ---------------------------------------------------------------------------------------------
enum : int {
  SVAC2_DC_PRED = 0,
  SVAC2_TM_PRED = 1,
  SVAC2_PLANE_PRED = 2,
  SVAC2_VER_PRED = 13,
  SVAC2_HOR_PRED = 27,
  SVAC2_DC_128 = 37,
  SVAC2_DC_TOP = 38,
  SVAC2_DC_LEFT = 39,
  SVAC2_INTRA_MODES = 40,
};

// (destination, destination stride, above (above[-1] is the top-left sample, above[0..2N-1]),
// left (left[0..2N-1]), bit depth, mode).
typedef void (*svac2dec_intra_pred_fn)(uint8_t* dst, ptrdiff_t stride, const uint8_t* above,
                                       const uint8_t* left, int bit_depth, int mode);

// Entry mode x 4 + tx_size.
extern svac2dec_intra_pred_fn svac2dec_intra_pred[SVAC2_INTRA_MODES * 4];

// A transform block whose edges lie inside its plane: its edges built (from the block's samples
// at dst and the row above at ref, with their availability) and predicted in one call, each
// mode's entry building only the edges its predictor reads. Entry mode x 4 + tx_size; DC_PRED is
// taken by its edge variant before (its entry expects both edges).
typedef void (*svac2dec_intra_edge_pred_fn)(uint8_t* dst, ptrdiff_t stride, const uint8_t* ref, int have_above,
                                            int have_left, int have_right, int have_below_left, int mode);
extern svac2dec_intra_edge_pred_fn svac2dec_intra_edge_pred[SVAC2_INTRA_MODES * 4];

void svac2dec_intra_pred_init(unsigned cpu_flags);
void svac2dec_intra_pred_init_simd(unsigned cpu_flags);

// Edge arrays of one transform block: above has one sample in front (the top-left sample).
struct svac2dec_intra_edges {
  uint8_t above_buf[1 + 64 + 15];  // above_buf[0] = top-left, above_buf[1 + j] = above[j]
  uint8_t left_col[64 + 16];
  const uint8_t* above() const { return above_buf + 1; }
};

// Inputs of the edge builder.
struct svac2dec_intra_edge_params {
  int have_above, have_left, have_right, have_below_left;
  int n;                    // transform size in samples (4, 8, 16, 32)
  int x0, y0;               // transform block position in the plane, samples
  int plane_w, plane_h;     // plane size in samples
  int bottom_inside;        // the block's bottom distance is 0 or more (block inside in 8x8 units)
  const uint8_t* src;       // transform block's top-left sample in the picture
  ptrdiff_t stride;
  const uint8_t* above_ref; // saved bottom row of the superblock row above (at the block's
                            // first column), or null to read src - stride
};

// Fills the edges. Samples at or past the plane's right or bottom edge repeat the plane's last
// sample of that row or column.
void svac2dec_build_intra_edges(const svac2dec_intra_edge_params* p, svac2dec_intra_edges* e);

// Availability of one transform block's edges within its block.
struct svac2dec_intra_avail_params {
  int i;          // transform block index in raster order within the block
  int bwl, bhl;   // log2 of block width/height in 4-sample units for this plane
  int t;          // transform size 0..3
  int above_block_available, left_block_available;
  int bl_decoded; // `decoded` byte of the below-left neighbour record (0 when absent)
  int ar_decoded; // `decoded` byte of the above-right neighbour record (0 when absent)
};
void svac2dec_intra_availability(const svac2dec_intra_avail_params* p, int* have_above,
                                 int* have_left, int* have_right, int* have_below_left);

// Substitutes DC_PRED by the edge variant and calls the table entry.
void svac2dec_intra_predict(int mode, int t, int have_above, int have_left, uint8_t* dst,
                            ptrdiff_t stride, const uint8_t* above, const uint8_t* left);

// Five most probable modes and the class 0..6 from the left and above modes.
void svac2dec_intra_mpm_list(int left_mode, int above_mode, int list[5], int* cls);
void svac2dec_sort_intra_candidates(int list[5]);
// Mode from a remainder 0..31 and the candidate list (sorts the list).
int svac2dec_intra_mode_from_remainder(int remainder, int list[5]);

// ---------------------------------------------------------------------------------------------
// Inverse transforms
// ---------------------------------------------------------------------------------------------
enum : int { SVAC2_DCT_DCT = 0, SVAC2_ADST_DCT = 1, SVAC2_DCT_ADST = 2, SVAC2_ADST_ADST = 3 };
enum : int { SVAC2_TX_4X4 = 0, SVAC2_TX_8X8 = 1, SVAC2_TX_16X16 = 2, SVAC2_TX_32X32 = 3 };

typedef void (*svac2dec_itxfm_fn)(const int16_t* coeffs, uint8_t* dst, int stride, int eob);

// Entry tx_size x 4 + tx_type.
extern svac2dec_itxfm_fn svac2dec_itxfm_table[16];

void svac2dec_idct4x4_add(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct8x8_add(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct16x16_add(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct32x32_add(const int16_t*, uint8_t*, int, int);
void svac2dec_iwht4x4_add(const int16_t*, uint8_t*, int, int);

void svac2dec_itxfm_init(unsigned cpu_flags);
void svac2dec_itxfm_init_simd(unsigned cpu_flags);

// Transform type of intra luma blocks by intra mode (40 entries).
extern const uint8_t svac2dec_intra_mode_to_tx_type[SVAC2_INTRA_MODES];

// Transform type from the block's facts: is_chroma, tx_size, lossless picture, inter block,
// block at least 8x8, and the luma mode (of the block, or of the 4x4 sub-block).
int svac2dec_select_tx_type(int is_chroma, int tx_size, int lossless, int is_inter,
                            int block_ge_8x8, int luma_mode);

// Runs the inverse transform of one transform block (lossless: Walsh-Hadamard, type ignored)
// and clears the coefficients it used, restoring the all-zero buffer. eob < 1 does nothing.
void svac2dec_inverse_transform_run(int16_t* coeffs, int tx_size, int tx_type, int lossless,
                                    uint8_t* dst, int stride, int eob);

// ---------------------------------------------------------------------------------------------
// Dequantisation
// ---------------------------------------------------------------------------------------------
enum : int { SVAC2_BITS_8 = 8, SVAC2_BITS_10 = 10, SVAC2_BITS_12 = 12 };

extern const int16_t svac2dec_dc_qlookup[3][256];
extern const int16_t svac2dec_ac_qlookup[3][256];

// Quantiser state of the layer that decodes a picture, in the decoder's field order.
struct svac2dec_quant_state {
  int32_t base_qindex;
  int32_t delta_q_pending;
  int32_t last_delta_q;
  int32_t prev_qindex;
  int32_t cur_qindex;
  int32_t y_dc_delta_q;
  int32_t uv_dc_delta_q;
  int32_t uv_ac_delta_q;
  int16_t y_dequant[2];
  int16_t uv_dequant[2];
  // What the factors above were formed from (index, depth, deltas): a block with the same
  // inputs keeps them. A zeroed state matches no call (the depth is 8, 10 or 12).
  int64_t factors_q;
  int32_t factors_depth, factors_y_dc, factors_uv_dc, factors_uv_ac;
};

// Segmentation inputs of the quantiser.
struct svac2dec_quant_segmentation {
  int enabled;
  int abs_delta;
  uint32_t feature_mask[8];
  int16_t feature_data[8][4];
};

// DC / AC factor for index q (clamped to 0..255) at bit depth 8/10/12; 0 for another depth.
int16_t svac2dec_dc_quant(int64_t q, int bit_depth);
int16_t svac2dec_ac_quant(int64_t q, int bit_depth);

// Fills y_dequant / uv_dequant from index q. Returns 0, or -3 (with the decoder's check
// message) when the bit depth is not 8, 10 or 12, leaving both pairs as they were.
int svac2dec_set_dequant(svac2dec_quant_state* qs, int64_t q, int bit_depth);

// Reads (through read_delta, when a delta is pending and the block is not skipped) and applies
// the block-level delta, applies the segment's quantiser feature and sets the factors. The
// caller clears the skip contexts of a skipped block. Returns what svac2dec_set_dequant returns.
typedef int (*svac2dec_delta_q_reader)(void* opaque, int context);
int svac2dec_block_dequant_state(svac2dec_quant_state* qs, int skip, int segment_id,
                                 const svac2dec_quant_segmentation* seg, int bit_depth,
                                 svac2dec_delta_q_reader read_delta, void* opaque);

// Resets the running index at the start of a tile.
void svac2dec_quant_tile_start(svac2dec_quant_state* qs);

// One dequantised coefficient: (token x factor) >> (tx_size == 32x32), negated when negative,
// stored as its low 16 bits. The product is formed in 64 bits and then truncated to 32 bits,
// so no token value overflows.
// Inline: it runs for every coefficient token.
inline int16_t svac2dec_dequant_coef(uint32_t token, int32_t factor, int tx_size, int negative) {
  // 64-bit product, then the decoder's 32-bit value.
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(token) * factor));
  v >>= (tx_size == SVAC2_TX_32X32 ? 1 : 0);
  const int32_t s = negative ? static_cast<int32_t>(static_cast<uint32_t>(-int64_t{v})) : v;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(s)));
}

// ---------------------------------------------------------------------------------------------
// Deblocking edge filters
// ---------------------------------------------------------------------------------------------
// (sample at the edge, pitch, mblim row, lim row, hev_thr row, count of 8-sample groups).
typedef void (*svac2dec_lpf_fn)(uint8_t* s, int pitch, const uint8_t* mblim, const uint8_t* lim,
                                const uint8_t* hev_thr, int count);
enum : int {
  SVAC2_LPF_HORIZONTAL_4 = 0,
  SVAC2_LPF_HORIZONTAL_8 = 1,
  SVAC2_LPF_VERTICAL_4 = 2,
  SVAC2_LPF_VERTICAL_8 = 3,
};
extern svac2dec_lpf_fn svac2dec_lpf[4];

void svac2dec_lpf_horizontal_4_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                 int);
void svac2dec_lpf_horizontal_8_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                 int);
void svac2dec_lpf_vertical_4_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                               int);
void svac2dec_lpf_vertical_8_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                               int);

// Threshold rows of one filter level: each 16 replicated bytes.
struct svac2dec_lf_thresh {
  alignas(16) uint8_t mblim[16];
  alignas(16) uint8_t lim[16];
  alignas(16) uint8_t hev_thr[16];
};
// Fills lfthr[64] for a sharpness.
void svac2dec_build_lf_thresholds(svac2dec_lf_thresh lfthr[64], int sharpness);

// A run of 8-sample edges along one line of 8x8 cells: edge i lies 8 * i columns right of s
// (horizontal edges) or 8 * i rows below s (vertical edges). Edge i is filtered when bit i of
// m4 | m8 is set, with the 8-sample filter when the bit is in m8, else with the 4-sample one,
// under the thresholds lfthr[lvl[i * lvl_step]]. Reads and writes what the single-edge
// kernels of the filtered edges do, nothing of the edges left out.
typedef void (*svac2dec_lpf_run_fn)(uint8_t* s, int pitch, uint32_t m4, uint32_t m8,
                                    const uint8_t* lvl, int lvl_step,
                                    const svac2dec_lf_thresh* lfthr);
enum : int {
  SVAC2_LPF_RUN_HORIZONTAL = 0,
  SVAC2_LPF_RUN_VERTICAL = 1,
};
extern svac2dec_lpf_run_fn svac2dec_lpf_run[2];
void svac2dec_lpf_run_horizontal_c(uint8_t*, int, uint32_t, uint32_t, const uint8_t*, int,
                                   const svac2dec_lf_thresh*);
void svac2dec_lpf_run_vertical_c(uint8_t*, int, uint32_t, uint32_t, const uint8_t*, int,
                                 const svac2dec_lf_thresh*);
// The same run on two planes of one pitch with the same edges and levels (the two chroma
// planes): the run from a, then from b.
typedef void (*svac2dec_lpf_run2_fn)(uint8_t* a, uint8_t* b, int pitch, uint32_t m4,
                                     uint32_t m8, const uint8_t* lvl, int lvl_step,
                                     const svac2dec_lf_thresh* lfthr);
extern svac2dec_lpf_run2_fn svac2dec_lpf_run2[2];
void svac2dec_lpf_run2_horizontal_c(uint8_t*, uint8_t*, int, uint32_t, uint32_t, const uint8_t*,
                                    int, const svac2dec_lf_thresh*);
void svac2dec_lpf_run2_vertical_c(uint8_t*, uint8_t*, int, uint32_t, uint32_t, const uint8_t*,
                                  int, const svac2dec_lf_thresh*);

void svac2dec_lpf_init(unsigned cpu_flags);

// ---------------------------------------------------------------------------------------------
// Sample adaptive offset
// ---------------------------------------------------------------------------------------------
// Edge classes 0-3 and band offset (4). Arguments: (src, dst, src stride, dst stride, width,
// height, offsets, top, bottom).
//  - class 0 (horizontal) filters all rows and ignores top/bottom;
//  - class 1 (vertical) ignores height and filters rows top .. bottom - 1;
//  - classes 2, 3 skip the first row when top is 0 and the last row when bottom is 0;
//  - band offset ignores top/bottom.
// Edge offsets: 8 signed bytes, entry e for category e (0-4). Band: 32 signed bytes by band.
// Every kernel reads one sample beyond each side it compares across (one column left/right,
// one row above/below), writes exactly width x rows samples, and handles any width that is 4
// or a multiple of 4 (the portable ones any width).
// The vector forms handle any width as well, reading and writing no more than the portable ones.
// Band offset may run in place (src == dst, equal strides); the edge classes never do, as
// they read the unfiltered neighbours of every sample they write.
typedef void (*svac2dec_sao_fn)(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                                int width, int height, const int8_t* offsets, int top,
                                int bottom);
enum : int {
  SVAC2_SAO_EO_H = 0,
  SVAC2_SAO_EO_V = 1,
  SVAC2_SAO_EO_135 = 2,
  SVAC2_SAO_EO_45 = 3,
  SVAC2_SAO_BO = 4,
};
extern svac2dec_sao_fn svac2dec_sao[5];

void svac2dec_sao_edge_h_c(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_edge_v_c(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_edge_135_c(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int,
                             int);
void svac2dec_sao_edge_45_c(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int,
                            int);
void svac2dec_sao_band_c(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);

void svac2dec_sao_init(unsigned cpu_flags);

// ---------------------------------------------------------------------------------------------
// Adaptive loop filter
// ---------------------------------------------------------------------------------------------
// (src, dst, src stride, dst stride, first row, row count, first column, column count,
// coefficients c0..c9, bit depth, left, right, above, below availability).
// src and dst address the plane's sample (0, 0). Rows used by the taps are clamped into
// first_row .. first_row + rows - 1; columns into first_col - 4 (first_col without a left
// neighbour) .. first_col + cols + 3 (first_col + cols - 1 without a right neighbour).
typedef void (*svac2dec_alf_fn)(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                                int first_row, int rows, int first_col, int cols,
                                const int32_t* coeffs, int bit_depth, int left, int right,
                                int above, int below);
extern svac2dec_alf_fn svac2dec_alf_filter;

void svac2dec_alf_filter_c(const uint8_t*, uint8_t*, int, int, int, int, int, int, const int32_t*,
                           int, int, int, int, int);

// The same filter over a padded block of 8-bit samples: src addresses the block's sample
// (0, 0) and every tap lies in the source, so nothing is clamped: rows -3 .. height + 2 and
// columns -4 .. width + 3 are read. dst (width x height samples written) must not overlap
// the source. The picture pass pads each band by repeating its edge rows and the plane's
// edge columns, which gives the clamped filter's samples.
typedef void (*svac2dec_alf_block_fn)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                      ptrdiff_t dst_stride, int width, int height,
                                      const int32_t* coeffs);
extern svac2dec_alf_block_fn svac2dec_alf_block;
void svac2dec_alf_block_c(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int, int,
                          const int32_t*);
void svac2dec_alf_init(unsigned cpu_flags);

// ---------------------------------------------------------------------------------------------
// Vector forms (x86-64 only)
// ---------------------------------------------------------------------------------------------
#if defined(__x86_64__)
#define SVAC2DEC_HAVE_SSE4 1
void svac2dec_convolve_copy_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                 const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_horiz_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                  const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_horiz_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                      const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_vert_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                 const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_vert_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                     const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_2d_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                               const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_avg_2d_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                   const svac2dec_interp_kernel*, int, int, int, int, int, int);
void svac2dec_convolve_copy2_sse4(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, uint8_t*,
                                  ptrdiff_t, int, int);
// The vector entries of svac2dec_convolve_uv.
extern const svac2dec_convolve_uv_fn svac2dec_convolve_uv_sse4[8];

void svac2dec_lpf_horizontal_4_sse4(uint8_t*, int, const uint8_t*, const uint8_t*,
                                    const uint8_t*, int);
void svac2dec_lpf_horizontal_8_sse4(uint8_t*, int, const uint8_t*, const uint8_t*,
                                    const uint8_t*, int);
void svac2dec_lpf_vertical_4_sse4(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                  int);
void svac2dec_lpf_vertical_8_sse4(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                  int);
void svac2dec_lpf_run_horizontal_sse4(uint8_t*, int, uint32_t, uint32_t, const uint8_t*, int,
                                      const svac2dec_lf_thresh*);
void svac2dec_lpf_run_vertical_sse4(uint8_t*, int, uint32_t, uint32_t, const uint8_t*, int,
                                    const svac2dec_lf_thresh*);
void svac2dec_lpf_run2_horizontal_sse4(uint8_t*, uint8_t*, int, uint32_t, uint32_t,
                                       const uint8_t*, int, const svac2dec_lf_thresh*);
void svac2dec_lpf_run2_vertical_sse4(uint8_t*, uint8_t*, int, uint32_t, uint32_t, const uint8_t*,
                                     int, const svac2dec_lf_thresh*);

void svac2dec_sao_edge_h(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_edge_v(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_edge_135(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_edge_45(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);
void svac2dec_sao_band(const uint8_t*, uint8_t*, int, int, int, int, const int8_t*, int, int);

void svac2dec_alf_filter_sse4(const uint8_t*, uint8_t*, int, int, int, int, int, int,
                              const int32_t*, int, int, int, int, int);
void svac2dec_alf_block_sse4(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int, int,
                             const int32_t*);

void svac2dec_idct4x4_add_sse2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_sse2_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_sse2_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht4x4_add_sse2_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct8x8_add_sse2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_sse2_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_sse2_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht8x8_add_sse2_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct16x16_add_sse2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_sse2_t1(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_sse2_t2(const int16_t*, uint8_t*, int, int);
void svac2dec_iht16x16_add_sse2_t3(const int16_t*, uint8_t*, int, int);
void svac2dec_idct32x32_add_sse2(const int16_t*, uint8_t*, int, int);
#endif

// ---------------------------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------------------------
// Fills every kernel table for a CPU feature word: portable kernels first, vector forms over
// them when the word has SVAC2DEC_CPU_SSE42 (x86-64 builds). Safe to call again.
void svac2dec_install_kernels(unsigned cpu_flags);

// Test-only: when set (not -1), svac2dec_install_kernels uses this word instead of the one it
// is given, so one process can run the decoder on portable and on vector kernels.
void svac2dec_set_kernel_cpu_override(long long cpu_flags_or_minus_one);
// The word the tables were last installed for.
unsigned svac2dec_installed_cpu_flags();
