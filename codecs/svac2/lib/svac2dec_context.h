// Decoder context of the SVAC 2.0 decoder: sequence parameters, layer states with their
// picture pools, reference slots and the output list.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "svac2/Svac2Dec.h"
#include "svac2dec_bitstream.h"
#include "svac2dec_cabac.h"
#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"
#include "svac2dec_probs.h"
#include "svac2dec_block.h"

struct SVAC2_FramePool;

// A picture: header and, in the same allocation, its planes.
struct SVAC2_FrameBuffer {
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t planes;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t one;
    int32_t refcount;
    SVAC2_FramePool* pool;
    SVAC2_FrameBuffer* next_free;
    int32_t layer;
    int32_t chroma_format_idc;
    int32_t bit_depth;
    SVAC2_FrameBuffer* next_out;
    int32_t picture_id;
};

// Idle buffers of one layer. The free list and every reference count of its buffers are
// guarded by the pool's lock: pictures may be handed back from another thread.
struct SVAC2_FramePool {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    SVAC2_FrameBuffer* head = nullptr;
    SVAC2_FrameBuffer* tail = nullptr;
    int32_t idle = 0;
    std::mutex lock;
};

constexpr int SVAC2_MAX_IDLE_BUFFERS = 6;

SVAC2_FrameBuffer* svac2dec_pool_get(SVAC2_FramePool* pool, int width, int height, int format);
// Tests: new picture buffers filled with this byte (-1, the default: left as allocated), to show
// that no sample is read before it is written.
void svac2dec_pool_set_test_fill(int byte_or_minus_one);
void svac2dec_frame_addref(SVAC2_FrameBuffer* f);
// Drops the holder's reference and clears the holder.
void svac2dec_frame_release(SVAC2_FrameBuffer** holder);
void svac2dec_pool_clear(SVAC2_FramePool* pool);
// Bytes of a buffer of the format (header included), 0 for an unknown format.
size_t svac2dec_frame_size(int width, int height, int format);

struct svac2dec_sps {
    int32_t profile_idc, level_idc, support_B;
    int32_t width, height;
    int32_t chroma_format_idc, bit_depth_idc;
    int32_t num_ref_frames, sps_reserved_3;
    int32_t sb_128, tile_enabled, wpp_enabled, sao_enabled, alf_enabled, seg_enabled;
    int32_t t_svc, t_svc_param, s_svc, svc_ratio, s_svc_param;
};

struct svac2dec_security {
    int32_t encryption_flag, authentication_flag;
    int32_t encryption_type, enc_param_flag, enc_list_flag, enc_param_type;
    int32_t count_a, count_b, count_c;
    uint8_t list_a[256], list_b[256], list_c[256];
    int32_t auth_type, auth_flag, auth_mode, auth_count;
    uint8_t auth_bytes[19];
    uint8_t groups[4][5];
};

struct svac2dec_layer_record {
    int32_t v0, v1, count;
    uint8_t bytes[256];
};

struct svac2dec_ref_slot {
    SVAC2_FrameBuffer* picture;
    int32_t poc;
    int32_t used;
};

constexpr int MAX_SEGMENTS = 8;
// Side of the inter predictor's scratch area: a 128-sample block read at up to five times
// the reference's density, with the filter taps.
constexpr int SVAC2_MC_BORDER_SIDE = 5 * 128 + 16;
constexpr int SVAC2_REF_SLOTS = 8;
constexpr int SVAC2_LAYERS = 10;

// A reference-set template.
struct svac2dec_rps {
    int32_t n;              // references
    int32_t m;              // extra removals
    int32_t delta[8];
    int32_t poc[8];
    int32_t drop[8];
};

constexpr int MAX_TILE_NUM = 64;

struct svac2dec_tile {
    int32_t mi_row_start, mi_row_end, mi_col_start, mi_col_end;
};

struct svac2dec_layer {
    SVAC2_FramePool pool;
    SVAC2_FrameBuffer* current;
    SVAC2_FrameBuffer* completed;
    int32_t width, height, chroma_width, chroma_height;
    int32_t poc, last_poc;
    int32_t picture_complete;
    int32_t started;
    int32_t remaining_sb;
    // Tiles of the current picture decoded so far (bit: tile index), and whether a tile came
    // out of order, which holds the deblocking of the tiles not yet filtered to the last one.
    uint64_t tiles_decoded;
    int32_t lf_tiles_done;
    int32_t lf_held;
    int32_t need_new_buffer;
    int32_t last_sharpness;
    int32_t buffers_allocated;
    svac2dec_rps* rps;
    int32_t ref_slot[5];
    SVAC2_FrameBuffer* ref_pic[5];
    int32_t ref_poc[5];
    int32_t ref_sign_bias[6];
    svac2dec_scale_factors sf[5];  // one per reference: each predicts with its own scaling

    // Geometry.
    int32_t sb_size, sb_log2, sb_mi, sb_mi_log2;
    int32_t mi_cols, mi_rows, sb_cols, sb_rows, sb_count, mi_stride;
    int32_t alloc_width, alloc_height;

    // Tiles of the current picture.
    int32_t tile_cols, tile_rows, tile_nums, log2_tile_cols, log2_tile_rows;
    svac2dec_tile tiles[MAX_TILE_NUM];

    // Loop filter.
    svac2dec_lf_thresh lfthr[64];
    svac2dec_lf_state lf_state;  // the deblocking driver's windows between superblocks
    uint8_t lf_levels[MAX_SEGMENTS][12];

    // Per-picture buffers.
    uint8_t* above_ctx[3];       // two bytes per 8x8 column
    uint8_t* above_partition;    // one byte per 8x8 column
    size_t above_cols;           // columns the above arrays hold
    uint8_t* seg_map;            // mi_cols x mi_rows
    mode_info* mi_alloc;         // the mode-info grid with a border row and column
    size_t mi_alloc_count;
    mode_info* mi_origin;        // record (0, 0)
    // Owner grid: per cell, the record of the block covering it (null where none is decoded
    // yet), with the records' stride; it follows the records in mi_alloc's allocation.
    mode_info** owner_origin;    // owner of cell (0, 0)
    // A picture of one tile covering it takes mi_alloc's records in decoding order (records_used
    // of them so far); any other picture's block takes the record at its top-left cell, which a
    // later block at the same cell (of another tile, whose superblocks may reach past it) reuses.
    size_t records_used;
    int32_t records_in_order;
    size_t owners_clear_rows;    // rows of mi_alloc whose owners this picture cleared (or wrote)
    uint8_t* line[2][3];         // unfiltered last rows of superblock rows, by row parity
    int32_t line_stride[3];
    // Sample adaptive offset records and adaptive-loop-filter flags, per superblock.
    struct sao_record {
        int32_t mode_idc, type, band_position, band_position_2;
        int8_t offsets[32];
    } *sao[3];
    uint8_t* alf_flags[3];
    size_t sao_alf_count;        // superblocks the SAO records and ALF flags hold
    uint8_t* alf_region;         // region 0-15 per 4x4 luma block
    uint8_t* alf_copy[3];        // input copy of each plane
    int32_t alf_copy_stride[3];
    uint8_t* post_copy;          // plane copy of the picture passes, kept between pictures
    size_t post_copy_size;
};

struct svac2dec_alf_params {
    int32_t alf_enable[3];
    int32_t alf_filter_num;
    uint8_t region_start[16];
    uint8_t region_map[16];
    int32_t coeffs[18][10];
};

struct svac2dec_segmentation {
    uint8_t enabled, update_map, temporal_update, update_data, abs_delta;
    uint8_t tree_probs[7];
    uint8_t pred_probs[3];
    uint8_t feature_mask[MAX_SEGMENTS];
    int16_t feature_data[MAX_SEGMENTS][4];
};

struct svac2dec_header {
    int32_t frame_num;
    int32_t layer;
    int32_t frame_type;  // 0 intra, 1 inter, 2 none yet
    int32_t delta_q_present, delta_q_unit;
    int32_t drop_mask, explicit_deltas, rps_idx, num_extra_drops;
    int32_t allow_high_precision_mv, interp_filter;
    int32_t filter_level, sharpness, mode_ref_delta_enabled, mode_ref_delta_update;
    int32_t ref_deltas[6], mode_deltas[2];
    int32_t sao_enable[3];
    int32_t base_q_idx, delta_q_y_dc, delta_q_uv_dc, delta_q_uv_ac, lossless;
    int32_t frame_context_idx;
    int32_t refresh_frame_context, no_backward_adaptation, reset_frame_context;
    int32_t tx_mode, reference_mode;
    int32_t new_buffer;
};

struct SVAC2_Context {
    svac2dec_bitreader br;
    bool_decoder bd;

    svac2dec_sps sps;
    int32_t sps_accepted;
    int32_t width, height, chroma_width, chroma_height, bit_depth, chroma_shift_y;
    int32_t base_width, base_height;
    int32_t last_width, last_height;
    svac2dec_security sec;
    svac2dec_layer_record layer_record;

    svac2dec_layer layers[SVAC2_LAYERS];
    int32_t cur_layer;
    svac2dec_ref_slot slots[SVAC2_REF_SLOTS];
    svac2dec_rps rps[64];
    svac2dec_header hdr;
    svac2dec_segmentation seg;
    svac2dec_alf_params alf;
    svac2dec_frame_context fc;
    svac2dec_frame_context saved_fc[2];
    uint8_t* prev_seg_map;
    mode_info* prev_mi_alloc;    // the previous picture's grid (motion-vector prediction)
    size_t prev_mi_count;
    mode_info* prev_mi_origin;
    mode_info** prev_owner_origin;  // the previous picture's owner grid
    int32_t prev_mi_stride;
    int32_t prev_mi_rows, prev_mi_cols;

    // Block decoding.
    svac2dec_block_state xd;
    int16_t* coeffs;             // the transform block being decoded, from the start (at most 32 x 32 values), zero between blocks
    svac2dec_quant_state qs;
    uint8_t* mc_border;          // scratch of the inter predictor

    int32_t frame_num_prev, frame_num_high, poc, poc_prev_header;
    int32_t frame_type, prev_frame_type;
    int32_t use_prev_mvs;

    uint8_t* unescape_buf;
    size_t unescape_size;

    // Output list, under out_lock.
    std::mutex out_lock;
    int32_t out_count;
    SVAC2_FrameBuffer* out_head;
    SVAC2_FrameBuffer* out_tail;
    SVAC2_FrameBuffer* out_next;
    int64_t out_counter;

    SVAC2_ExtInfo* ext;
    int32_t ext_bound;
    int32_t flags;
    int32_t worker_thread;
    class Svac2PostFilterWorker* worker;

    uint16_t unit_map[1024];

    // By block size, the owner-grid offsets of the vector search's eight positions for a grid
    // of stride search_stride (0 until the first search; kept at the end: the hot fields'
    // places stay as they are).
    int32_t search_stride;
    int32_t search_offsets[16][8];
};

// Mode-info grid access: the record at (row, col) of the current layer's grid.
inline mode_info* svac2dec_grid(SVAC2_Context* ctx, int row, int col) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    return l.mi_origin + static_cast<ptrdiff_t>(row) * l.mi_stride + col;
}

// Owner grid access: the owner of cell (row, col) of the current layer's grid.
inline mode_info* svac2dec_owner(SVAC2_Context* ctx, int row, int col) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    return l.owner_origin[static_cast<ptrdiff_t>(row) * l.mi_stride + col];
}

// Unit loop: decodes the units in data[0..length); returns the offset it stopped at or a
// negative status; *got_picture is set when a picture completed.
int svac2dec_decode_units(SVAC2_Context* ctx, const uint8_t* data, int length, int* got_picture);
int svac2dec_read_sps(SVAC2_Context* ctx);
int svac2dec_read_security(SVAC2_Context* ctx);
int svac2dec_read_picture_header(SVAC2_Context* ctx);
int svac2dec_read_tile_info(SVAC2_Context* ctx, svac2dec_layer* l);
// Sets a layer's geometry for its width and height and the sequence's superblock size.
void svac2dec_layer_geometry(SVAC2_Context* ctx, svac2dec_layer* l);
// Filter levels per segment, reference and mode class (run with a non-zero filter level).
void svac2dec_build_lf_levels(SVAC2_Context* ctx, svac2dec_layer* l);
// Decodes one picture-data unit (tile): 0 when the picture is complete, 1 when superblocks
// remain, negative on failure.
int svac2dec_decode_picture_unit(SVAC2_Context* ctx);
// Hands the completed picture over (grids, current picture, numbers).
void svac2dec_end_of_picture(SVAC2_Context* ctx);
int svac2dec_read_inter_block_mode_info(SVAC2_Context* ctx);
void svac2dec_build_inter_predictors_sb(SVAC2_Context* ctx, int bsize);
void svac2dec_reconstruct_intra_block(SVAC2_Context* ctx, int bsize);
void svac2dec_reconstruct_inter_block(SVAC2_Context* ctx, int bsize, int sub8x8);
void svac2dec_reset_skip_context(SVAC2_Context* ctx, int bsize);
// The same for a W4 x H4 block (in 4-sample units, 8x8 and up) of a stream whose chroma rows
// are subsampled by ssy (0 or 1), with every size fixed: no choice by block size.
template <int W4, int H4>
inline void svac2dec_reset_skip_fixed(svac2dec_block_state& xd, int ssy) {
    std::memset(xd.above_ctx[0], 0, W4);
    std::memset(xd.left_ctx[0], 0, H4);
    std::memset(xd.above_ctx[1], 0, W4 / 2);
    std::memset(xd.above_ctx[2], 0, W4 / 2);
    if (ssy) {
        std::memset(xd.left_ctx[1], 0, H4 / 2);
        std::memset(xd.left_ctx[2], 0, H4 / 2);
    } else {
        std::memset(xd.left_ctx[1], 0, H4);
        std::memset(xd.left_ctx[2], 0, H4);
    }
}
// Reads the SAO parameters of one superblock.
int svac2dec_read_sao_params(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int up_available, int left_available);
void svac2dec_read_alf_flags(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int left_available, int above_available);
// Deblocks the window of one superblock.
void svac2dec_loop_filter_sb(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col);
// Whole-picture passes of the sample adaptive offset and the adaptive loop filter.
void svac2dec_sao_picture(SVAC2_Context* ctx, svac2dec_layer* l);
void svac2dec_alf_picture(SVAC2_Context* ctx, svac2dec_layer* l);
// The plane copy of the picture passes (SAO, then ALF): rows of `width` bytes for `height`
// rows and 64 zero bytes after them, kept between pictures; null when it cannot be had.
uint8_t* svac2dec_post_copy(svac2dec_layer* l, int width, int height);
// Frees a layer's per-picture buffers.
void svac2dec_free_layer_buffers(svac2dec_layer* l);
// Puts the completed picture of a layer on the output list.
void svac2dec_output_picture(SVAC2_Context* ctx, SVAC2_FrameBuffer* f, int layer);
void svac2dec_read_extensions(SVAC2_Context* ctx);

// Payload of the unit whose header byte precedes p (n bytes follow it): in place, or
// unescaped into the context's buffer. *consumed counts the bytes up to the unit's end.
// Null when the unescaping buffer cannot be had.
const uint8_t* svac2dec_extract_payload(SVAC2_Context* ctx, const uint8_t* p, int n, int* out_len, int* consumed);
// Bits of a payload up to its stop bit, after dropping trailing zero bytes (*len shrinks);
// -1 when it holds no bits.
int64_t svac2dec_payload_bits(const uint8_t* d, int* len);
