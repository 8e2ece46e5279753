// Records of the decoder: pictures and their pool, parameter sets, slice header, layer
// state, security state and the decoder context.
#pragma once

#include <cstdint>
#include <mutex>

#include "bitstream.h"
#include "decoder.h"
#include "security.h"

struct SVAC_ExtInfo;
struct SVAC_FramePool;

// Picture format codes.
enum {
    SVAC_FMT_400 = 1,
    SVAC_FMT_420 = 2,
    SVAC_FMT_422 = 3,
    SVAC_FMT_HIGH = 100, // added for samples of more than 8 bits (two bytes each)
    SVAC_FMT_400_HIGH = 101,
    SVAC_FMT_420_HIGH = 102,
    SVAC_FMT_422_HIGH = 103,
};

// One decoded picture: this header, then its planes with borders in the same block.
struct SVAC_Picture {
    uint8_t* planes[3];      // first visible sample; null for planes the format lacks
    int32_t strides[3];      // bytes per row; 0 for planes the format lacks
    int32_t plane_count;     // 1 or 3
    int32_t width;           // samples
    int32_t height;          // samples
    int32_t format;          // SVAC_FMT_*
    int32_t ref_count;       // number of holders
    SVAC_FramePool* pool;    // where it returns
    SVAC_Picture* free_link; // next in the pool's free list
    int32_t layer;           // set when queued for output
    int32_t chroma_format;   // set when queued
    int32_t bit_depth;       // set when queued
    SVAC_Picture* queue_link;// next in the output queue
    int32_t sequence;        // output sequence number while queued; -1 in the pool
};

// Up to six unused pictures of one size and format.
struct SVAC_FramePool {
    int32_t width;
    int32_t height;
    int32_t format;
    SVAC_Picture* free_head;
    SVAC_Picture* free_tail;
};

enum { SVAC_POOL_KEEP = 6 };

// Gives a picture with one reference, or null.
SVAC_Picture* svac_picture_get(SVAC_FramePool* pool, int width, int height, int format);
// Clears the slot and drops the reference it held.
void svac_picture_unref(SVAC_Picture** slot);
// Stores pic in the slot with one more reference (null is stored without counting).
void svac_picture_ref(SVAC_Picture** slot, SVAC_Picture* pic);
// Moves the reference from src to dst (dst must be empty).
void svac_picture_move(SVAC_Picture** dst, SVAC_Picture** src);
// Frees every picture of the free list and resets the pool.
void svac_frame_pool_free(SVAC_FramePool* pool);

// Sequence parameter set (one slot per id 0..31).
struct SVAC_Sps {
    int32_t valid;
    int32_t profile_idc;
    int32_t level_idc;
    int32_t chroma_format_idc;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    int32_t progressive_flag;
    int32_t roi_flag;
    int32_t svc_flag;
    int32_t mb_width;
    int32_t mb_height;
    int32_t vui_flag;
    int32_t timing_info_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    int32_t fixed_frame_rate_flag;
    int32_t hrd_flag;
    int32_t vui_extra_value;
};

// Picture parameter set (one slot per id 0..255).
struct SVAC_Pps {
    int32_t valid;
    int32_t sps_id;
    int32_t entropy_coding_flag;
    int32_t pic_qp;
    int32_t fixed_qp_flag;
    int32_t pps_extra_flag;
    int32_t loop_filter_disable_flag;
    int32_t roi_count;
    int32_t background_skip_flag;
    int32_t enh_background_skip_flag;
    int32_t roi_qp;
    int32_t* roi_start_cur;  // tables of the layer being decoded (set by the slice header)
    int32_t* roi_end_cur;
    int32_t* roi_start_enh;  // regions mapped to the enhancement layer
    int32_t* roi_end_enh;
    int32_t* roi_start;      // top-left macroblock addresses, base layer
    int32_t* roi_end;        // bottom-right macroblock addresses
    int32_t roi_capacity;    // entries each region table holds
};

// Slice-header values kept between slices.
struct SVAC_SliceHeader {
    int32_t pps_id;
    int32_t picture_distance;
    int32_t last_picture_distance;
    int32_t idr_id;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    int32_t first_mb;
    int32_t slice_type;        // 0 P, 1 B, 2 I
    int32_t single_ref_flag;
    int32_t fixed_slice_qp_flag;
    int32_t slice_qp_delta;
    int32_t lf_param_flag;
    int32_t alpha_offset;
    int32_t beta_offset;
    int32_t base_mb_width, base_mb_height, base_width, base_height;
    int32_t enh_mb_width, enh_mb_height, enh_width, enh_height;
    int32_t base_mb_count, enh_mb_count;
};

// State of one layer (base or enhancement). Each picture slot holds one reference.
// The macroblock layer keeps its own per-layer arrays in SVAC_MbLayer.
struct SVAC_Layer {
    SVAC_FramePool pool;
    SVAC_Picture* out;        // picture chosen for output by the last decode call
    SVAC_Picture* cur;        // picture being decoded
    SVAC_Picture* ref[2];     // reference 0 (newest) and 1 (older)
    int32_t cur_distance;     // 2 x the slice header's picture distance
    int32_t ref_distance[2];  // distances of ref[0] and ref[1]
    int32_t last_output_distance; // -1 at start
    int32_t idr_seen;
    int32_t finished;         // 1 once the picture's last macroblock was decoded (starts 1)
    int32_t remaining;        // macroblocks left in the picture
    int32_t regions_left;     // regions of interest not yet finished in this picture
    int32_t first_mb;         // first macroblock of the current slice
    int32_t pic_flags;        // picture flags word (bits 1 and 2 cleared per slice)
};

// Security state (from the last security parameter set).
struct SVAC_Security {
    int32_t encryption_flag;
    int32_t authentication_flag;
    int32_t encryption_type;
    int32_t hash_type;
    int32_t auth_flags[4];
    int32_t sign_type;
    int32_t sign_param_1;
    int32_t sign_param_2;
    SVAC_Cipher* cipher;
    SVAC_Hash* hash_a;
    SVAC_Hash* hash_b;
    void* signer;             // always null
    uint8_t key[64];
    int32_t key_length;
    int32_t cipher_made_for;  // -1 until made
    int32_t hash_made_for;
    int32_t signer_made_for;
};

enum { SVAC_MAX_SPS = 32, SVAC_MAX_PPS = 256, SVAC_QUEUE_LIMIT = 31 };
// Largest accepted layer: 8192 x 8192 luma samples.
enum { SVAC_MAX_LAYER_MB = 512 };

// One decoder instance.
struct SVAC_Context {
    // 1. Bit reader of the NAL unit being parsed.
    SVAC_Bitstream bs;
    // 2. Arithmetic-decoding state and the macroblock layer's working values.
    SVAC_MbLayer mb;
    // 3. Picture type of the picture being decoded (1 I, 2 P, 3 B; set by the slice
    //    decoder) and the working values the slice header derives.
    int32_t slice_kind;
    int32_t mb_width, mb_height;  // layer size in macroblocks
    int32_t width, height;        // layer size in samples
    int32_t mb_count;
    int32_t field_parity;         // -1 frame, else bottom_field_flag
    int32_t single_ref;
    int32_t deblock_disable;      // loop_filter_disable_flag of the picture set
    int32_t alpha_offset, beta_offset; // deblocking offsets in use
    int32_t qp;                   // current quantiser (carried by the macroblock layer)
    int32_t slice_qp;             // quantiser at the start of the slice
    int32_t fixed_qp;
    int32_t slice_count;          // slice headers parsed in the current picture
    int32_t entropy_coding;       // entropy_coding_flag of the picture set in use
    int32_t bit_depth;            // luma bit depth of the sequence in use (8 + offset)
    // 4. Current NAL unit and its payload buffer.
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    int32_t encryption_idc;
    int32_t authentication_idc;
    int32_t auth_byte;            // second header byte plus 2, kept only
    uint8_t* nal_buf;
    int32_t nal_cap;
    // 5. Sequence parameter sets.
    SVAC_Sps sps[SVAC_MAX_SPS];
    SVAC_Sps* sps_cur;
    int32_t sps_active;           // -1 until a set is accepted
    // 6. Picture parameter sets.
    SVAC_Pps pps[SVAC_MAX_PPS];
    SVAC_Pps* pps_cur;
    // 7. Security.
    SVAC_Security sec;
    // 8. Current slice header.
    SVAC_SliceHeader sh;
    // 9. Current call.
    int32_t layer_flags;
    SVAC_ExtInfo* ext;
    int32_t layer_idx;            // 0 base, 1 enhancement
    // 10. Layers.
    SVAC_Layer layer[2];
    // 11. Working storage.
    uint8_t* edge_buf;            // edge scratch buffer
    int32_t edge_buf_size;
    // 12. Output queue.
    int32_t queue_count;
    SVAC_Picture* queue_head;
    SVAC_Picture* queue_tail;
    SVAC_Picture* queue_next;     // next to hand out
    int32_t queue_sequence;       // sequence counter
    // 13. Lock.
    std::mutex lock;
};

// The layer being decoded.
inline SVAC_Layer* svac_cur_layer(SVAC_Context* ctx)
{
    return &ctx->layer[ctx->layer_idx];
}

// Drops the queue's reference of every queued picture and empties the queue.
void svac_picture_queue_release_all(SVAC_Context* ctx);

// Queues a finished picture for output with one more reference, numbering it from the
// sequence counter (what a decode call does when it completes a picture).
void svac_queue_picture(SVAC_Context* ctx, SVAC_Picture* pic, int layer);
