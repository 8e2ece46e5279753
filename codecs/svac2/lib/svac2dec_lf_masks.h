// Edge masks of the deblocking driver, one superblock window at a time, and the window kept
// from one call to the next so that a superblock's horizontal edges go in one run with its
// last column.
#pragma once

#include <cstdint>

constexpr int kSvac2LfMaxMi = 16;
// A row of levels has room for two 8-byte stores from any cell of a run.
constexpr int kSvac2LfLvlStride = 24;

// The edges of one plane kind (luma, or both chroma planes) in a superblock window: vertical
// edges as column masks (bit: row of cells), horizontal ones as row masks (bit: column), and
// each cell's filter level. Column 0 is the last column of the superblock on the left.
struct svac2dec_lf_masks {
    uint32_t c4[kSvac2LfMaxMi + 1], c8[kSvac2LfMaxMi + 1], h4[kSvac2LfMaxMi], h8[kSvac2LfMaxMi];
    uint8_t lvl[kSvac2LfMaxMi][kSvac2LfLvlStride];
    int32_t rows;
};

// Two windows (luma, chroma) each of two superblocks: the one being filtered and the one on
// its left whose horizontal edges wait for it. `pending` names the waiting one by its slot
// plus one (0: none), its picture and its position.
struct svac2dec_lf_state {
    svac2dec_lf_masks m[2][2];
    const void* frame;
    int32_t pending, mi_row, mi_col;
};

struct SVAC2_Context;
struct svac2dec_layer;

// The masks of the superblock window at (mi_row, mi_col) from the layer's mode-info grid, by the
// blocks' own positions (`by_blocks`, for 64x64 superblocks when every tile starts on the
// superblock grid) or by walking every cell; both give the same edges and the same levels at
// them wherever the first applies.
void svac2dec_lf_build_masks(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col, svac2dec_lf_masks* y,
                             svac2dec_lf_masks* uv, int by_blocks);
