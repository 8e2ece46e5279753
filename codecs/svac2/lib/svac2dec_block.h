// Block layer of the SVAC 2.0 decoder: the mode-info record, the per-tile block state, the
// partition tree and the block-level element readers.
#pragma once

#include <cstddef>
#include <cstdint>

struct SVAC2_Context;
struct svac2dec_layer;
struct svac2dec_tile;

// A motion vector in 1/8 luma samples.
struct svac2dec_mv {
    int16_t row;
    int16_t col;
};
inline bool operator==(svac2dec_mv a, svac2dec_mv b) { return a.row == b.row && a.col == b.col; }
inline bool operator!=(svac2dec_mv a, svac2dec_mv b) { return !(a == b); }

struct svac2dec_sub_block {
    int32_t mode;
    svac2dec_mv mv[2];
};

// What the vector search of later blocks reads of a record (mode, references, vectors, size)
// lies together in its first 36 bytes: the references and vectors are one 16-byte load, in one
// cache line for most records, where they lay 80 bytes apart; the sub-block details follow at
// the end.
struct mode_info {
    mode_info* owner;
    int32_t mode;
    int32_t uv_mode;
    int32_t ref_frame[2];
    svac2dec_mv mv[2];
    int32_t sb_type;
    int32_t tx_size;
    uint8_t skip;
    uint8_t segment_id;
    uint8_t seg_id_predicted;
    uint8_t decoded;
    int32_t mi_row, mi_col;
    uint8_t interp_filter;
    svac2dec_sub_block bmi[4];
};

// Asks for the cache line at p (a hint; never faults). Written out: the compiler deletes a
// loop of nothing but __builtin_prefetch as one without effects.
inline void svac2dec_prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

// Block sizes.
constexpr int BLOCK_4X4 = 0, BLOCK_4X8 = 1, BLOCK_8X4 = 2, BLOCK_8X8 = 3, BLOCK_64X64 = 12, BLOCK_128X128 = 15;
constexpr int BLOCK_INVALID = -1;
constexpr int NEARESTMV = 37, NEARMV = 38, ZEROMV = 39, NEWMV = 40;

extern const uint8_t svac2dec_num_4x4_w[16], svac2dec_num_4x4_h[16];
extern const uint8_t svac2dec_num_8x8_w[16], svac2dec_num_8x8_h[16];
extern const uint8_t svac2dec_max_tx_size[16];
// Block size with halved width (ss_x) and height (ss_y), or BLOCK_INVALID.
struct svac2dec_subsampled_table {
    int8_t v[16][2][2];
};
// Block size with halved width (ss_x) and height (ss_y), by size and the two halvings.
extern const svac2dec_subsampled_table svac2dec_subsampled_sizes;
int svac2dec_subsampled_size_any(int bsize, int ss_x, int ss_y);
inline int svac2dec_subsampled_size(int bsize, int ss_x, int ss_y) {
    if (static_cast<unsigned>(bsize) > 15 || static_cast<unsigned>(ss_x) > 1 || static_cast<unsigned>(ss_y) > 1)
        return svac2dec_subsampled_size_any(bsize, ss_x, ss_y);
    return svac2dec_subsampled_sizes.v[bsize][ss_x][ss_y];
}

// State of the block being decoded in the current tile.
struct svac2dec_block_state {
    mode_info* mi;
    mode_info* above;
    mode_info* left;
    int above_available, left_available;
    int mb_to_top_edge, mb_to_bottom_edge, mb_to_left_edge, mb_to_right_edge;  // 1/8 luma samples
    int mi_row, mi_col;
    const svac2dec_tile* tile;
    uint8_t* above_ctx[3];   // non-zero contexts at the block
    uint8_t* left_ctx[3];
    // Left non-zero contexts of the superblock row: 32 entries, with room for the blocks of
    // superblocks that explicit tile sizes leave off the superblock grid.
    uint8_t left_nz[3][64];
    uint8_t left_partition[16];
    uint8_t* dst[3];
    int sb_top;              // the block's top row is the first row of one of the tile's superblocks
    // Bit r set when reference r (1-5) is still in its slot, found at the start of each of the
    // tile's superblock rows of an inter picture (nothing in a tile's decoding changes the slots).
    unsigned usable_refs;
    // The previous picture's owner grid at cell (0, 0) when the vector search may read it and it
    // covers the current picture (null otherwise), with its stride: found with usable_refs.
    mode_info* const* prev_owners;
    ptrdiff_t prev_stride;
    int sb_mi_row;           // the first row of the superblock being decoded
    // Columns and rows of 4 samples of the luma plane and of a chroma plane (found with
    // usable_refs).
    int plane_w4[2], plane_h4[2];
};

// The usable_refs bits for the current picture's slots (in svac2dec_inter.cpp).
unsigned svac2dec_usable_refs(SVAC2_Context* ctx);

// Mode-info grid access: the record at (row, col) of the current layer's grid (inline, in
// svac2dec_context.h).

int svac2dec_decode_partition(SVAC2_Context* ctx, int bsize, int mi_col, int mi_row, int tile_idx);
