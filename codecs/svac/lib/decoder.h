// Macroblock layer of the decoder: slice data, intra macroblocks, residuals,
// reconstruction and the deblocking driver.
//
// The decoder context holds one SVAC_MbLayer as its member `mb`. The slice header
// leaves the slice's working values (sizes, quantiser, deblocking offsets, slice count)
// in the context and the picture slots, distances and progress counters in the layer
// record; this record holds what the macroblock layer alone uses.
#pragma once

#include <cstdint>

#include "cabac.h"
#include "dsp.h"

struct SVAC_Context;
struct SVAC_Picture;

// Macroblock types, one numbering for all macroblock decoders.
enum : int {
    SVAC_MB_I4x4 = 0,
    SVAC_MB_I8x8 = 1,
    SVAC_MB_P16x16 = 2,
    SVAC_MB_P16x8 = 3,
    SVAC_MB_P8x16 = 4,
    SVAC_MB_P8x8 = 5,
    SVAC_MB_P_SKIP = 6,
    SVAC_MB_B_FIRST = 7,
    SVAC_MB_B_SKIP = 30,
};

// Slice kinds.
enum : int { SVAC_SLICE_I = 1, SVAC_SLICE_P = 2, SVAC_SLICE_B = 3 };

// One motion-cache entry.
struct SVAC_MvEntry {
    int16_t mv_x, mv_y;  // quarter luma samples
    int16_t distance;    // picture distance of the reference (1 without motion)
    int16_t ref_idx;     // 0, 1; -1 unavailable, -2 intra, -3 list unused
    int16_t mvd_x, mvd_y;
};
static_assert(sizeof(SVAC_MvEntry) == 12, "SVAC_MvEntry is six 16-bit values");

// Edge thresholds of one quantiser: alpha and beta with the bit-depth shift applied, the
// clipping value of strength s in byte s of tc (shifted likewise), and whether alpha and
// beta are both nonzero.
struct SVAC_EdgeThresholds {
    int32_t alpha, beta;
    uint32_t tc;
    int32_t on;
};
constexpr int SVAC_DEBLOCK_QPS = 72; // table entries: quantisers 0..69 at every depth

// Deblocking record of the current macroblock.
struct SVAC_DeblockParams {
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    int32_t avail;
    int32_t qp, left_qp, upper_qp;
    int32_t cbp, left_cbp, upper_cbp;
    int32_t mb_type, left_type, upper_type;
    SVAC_MvEntry motion[24];
    // Where the filter reads the motion entries: the layer's motion cache, set by
    // svac_fill_deblock_params (which copies nothing into motion[]), or motion[] while null.
    const SVAC_MvEntry* motion_source;
    int32_t disable;
    int32_t luma_stride, chroma_stride;
    int32_t chroma_format;
    int32_t luma_shift;
    int32_t alpha_offset, beta_offset;
    int32_t chroma_shift;
    // Thresholds by quantiser of the offsets and shifts above, luma and chroma, and the
    // chroma quantiser of each luma one (svac_deblock_table_fill). While table_ready is
    // 0 they are not read: each edge's thresholds are looked up alone.
    int32_t table_ready;
    // With the tables: the smallest quantiser at which some edge may be filtered (every
    // quantiser below it filters nothing; SVAC_DEBLOCK_QPS when none does); 0 without them.
    int32_t first_on;
    SVAC_EdgeThresholds luma_table[SVAC_DEBLOCK_QPS], chroma_table[SVAC_DEBLOCK_QPS];
    uint8_t chroma_qp_table[SVAC_DEBLOCK_QPS];
    // The kernels of 8-bit 4:2:0 inter macroblocks, chosen at each slice start from the
    // installed table (svac_deblock_slice_start): by direction (0 vertical, 1 horizontal)
    // and whether a segment's first strength is 3, the luma kernel and the chroma pair
    // kernel (the normal-filter entries where they stand for the installed kernels).
    // common8 is set while the slice's layout takes them (8-bit 4:2:0 samples, every
    // kernel there); at 0 (a record not set up by a slice start) the macroblocks choose
    // their kernels themselves.
    int32_t common8;
    svac_loop_filter_fn luma8[2][2];
    svac_loop_filter_pair_fn chroma8[2][2];
};

// Motion-compensation set-up of a slice, made once at its start (decoder_mc.cpp): the
// references of the current picture's layout, the kernel tables of its depth, sizes
// and strides.
struct SVAC_McSlice {
    const SVAC_Picture* ref[2];              // null where absent or of another layout
    svac_mc_luma_fn const* put_luma[2];      // by SVAC_MC_16X16 / SVAC_MC_8X8
    svac_mc_luma_fn const* avg_luma[2];
    svac_mc_chroma_fn put_chroma[2];         // widths 8 and 4
    svac_mc_chroma_fn avg_chroma[2];
    svac_mc_chroma2_fn put_chroma2, avg_chroma2; // width 8, both planes
    svac_emulated_edge_fn edge;
    int32_t s;                               // 1 for two-byte samples
    int32_t t;                               // 1 for 4:2:2
    int32_t chroma;                          // the pictures carry chroma planes
    int32_t W, H;                            // layer size in luma samples
    int32_t ls, cs;                          // strides
    // Whole-macroblock prediction without per-call checks: bit r of fast_refs is set when
    // reference r can take it (4:2:0 pictures with chroma, every 16x16 slot and both-plane
    // function present, the edge scratch and function there for the blocks it hands to the
    // general path, the reference usable with all its planes); luma_at, cb_at and
    // cr_at are its planes. A block whose integer position (ix, iy) has ix - 3 and iy - 3
    // at most inner_w and inner_h (unsigned) keeps its filter window inside the picture.
    int32_t fast_refs;
    uint32_t inner_w, inner_h;
    const uint8_t* luma_at[2];
    const uint8_t* cb_at[2];
    const uint8_t* cr_at[2];
};

// Per-layer macroblock state (two layers: base and enhancement). The picture slots of
// a layer (pool, output, current and reference pictures) live in the layer record of
// the context; this is the macroblock part.
struct SVAC_MbLayerState {
    uint8_t* mb_luma;
    uint8_t* mb_cb;
    uint8_t* mb_cr;
    uint8_t* qp_row;
    uint8_t* cbp_row;
    int32_t* type_row;
    uint8_t* type_map;
    int32_t* slice_id_left;
    int32_t* slice_id_above;
    int32_t luma_stride, chroma_stride;
    int32_t mb_x, mb_y, mb_addr;
    int32_t avail;      // bit 0 left, 1 above, 2 above-right, 3 above-left
    int32_t block8_offset[4];
    int32_t block4_offset[16];
    // Motion state.
    SVAC_MvEntry mv_cache[24];
    SVAC_MvEntry* mv_line[2];   // per list, two entries per column
    SVAC_MvEntry* col_motion;   // four entries per partitioned macroblock address; whole
                                // P macroblocks' one entry below it (svac_col_whole)
    // Temporal-direct scales (16384 / distance) of the layer's last P picture, whose
    // motion col_motion keeps: set by its slices, read by the layer's B slices.
    int32_t direct_scale0, direct_scale1;
    int32_t cur_block;
    // Intra modes.
    int32_t mode8_cache[9];
    int32_t mode4_cache[25];
    int32_t (*mode_row)[6];
    // Unfiltered neighbour samples (16-bit slots hold 8-bit samples as bytes).
    uint8_t* top_luma;        // 16 samples per column
    uint8_t* top_cb;          // 10 samples per column
    uint8_t* top_cr;
    alignas(32) uint8_t left_luma[26 * 2];
    alignas(32) uint8_t left_cb[20 * 2];
    alignas(32) uint8_t left_cr[20 * 2];
    uint16_t corner_luma, corner_cb, corner_cr;
    int32_t chroma_mode[2];
    int32_t left_chroma_mode[2];
    int32_t* chroma_mode_row0;
    int32_t* chroma_mode_row1;
    int32_t last_coded_type;
    int32_t* coded_type_row;
    int32_t* base_intra_row;    // base_intra of the last macroblock of each column
    int32_t b_direction[6];
    int32_t b_direction_pos;
    SVAC_McSlice mc;
    // Allocation bookkeeping of the per-column arrays.
    int32_t alloc_mb_width, alloc_mb_height;
    void* row_block;
};

// Macroblock-level members of the decoder context.
struct SVAC_MbLayer {
    SVAC_Aec aec;
    int32_t distance0, distance1;
    int32_t scale0, scale1;
    int32_t symmetric_scale;
    int32_t prev_qp;
    int32_t prev_cbp;
    int32_t prev_mb_type;
    int32_t cbp;
    uint8_t cbp4x4[4];
    int32_t last_qp_delta;
    int32_t base_intra;
    int32_t prev_base_intra;
    int32_t* base_intra_row;   // of the enhancement layer
    int32_t upper_left_slice;
    SVAC_DeblockParams deblock;
    SVAC_MbLayerState layers[2];
    // Working storage.
    alignas(32) int32_t coef[64];
    alignas(32) int16_t pairs[2 * 65];
    alignas(32) uint8_t above[32 * 2];
    alignas(32) uint8_t left[32 * 2];
    alignas(32) uint8_t above_c[2][32 * 2];
    alignas(32) uint8_t left_c[2][32 * 2];
};

// Sets the defaults of a freshly zeroed record.
void svac_mb_init(SVAC_MbLayer* mb);
// Frees the per-column arrays of both layers.
void svac_mb_release(SVAC_MbLayer* mb);

// Decodes the slice data that follows the slice header just read into ctx.
// Returns 0 when the picture is complete, a positive value while macroblocks of the
// picture remain, a negative code on failure.
int svac_decode_slice_data(SVAC_Context* ctx);
