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
// A window built from the blocks of a 64x64 superblock keeps the edges of its columns 1 .. 8 as
// board words instead (`boards` set; see svac2dec_lpf_board_fn): bv4, bv8 the vertical edges
// (byte k: column k + 1, bit j: row j), bh4, bh8 the horizontal ones (byte k: row k, bit j:
// column j + 1). Its arrays then hold only the horizontal edges of column 0 (bit 0 of h4, h8).
struct svac2dec_lf_masks {
    uint32_t c4[kSvac2LfMaxMi + 1], c8[kSvac2LfMaxMi + 1], h4[kSvac2LfMaxMi], h8[kSvac2LfMaxMi];
    uint64_t bv4, bv8, bh4, bh8;
    uint8_t lvl[kSvac2LfMaxMi][kSvac2LfLvlStride];
    int32_t rows, boards;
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
struct svac2dec_lf_thresh;

// The edges of a board of up to 8 lines of 8 cells (a 64x64 superblock's luma, or its chroma),
// in one call: bit 8 * k + j of m4 | m8 is the edge at position j of line k, filtered with the
// 8-sample filter when the bit is in m8, else with the 4-sample one. Vertical edges: line k is
// 8 * k columns right of s, position j 8 * j rows below; level lvl[k + j * kSvac2LfLvlStride].
// Horizontal edges: line k is 8 * k rows below s, position j 8 * j columns right; level
// lvl[k * kSvac2LfLvlStride + j]. With b (the second chroma plane, of the same pitch) the same
// edges are filtered there too. Every edge of a board is apart from the others (the filters
// change at most three samples on each side and read four), so the order among them is free.
typedef void (*svac2dec_lpf_board_fn)(uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8,
                                      const uint8_t* lvl, const svac2dec_lf_thresh* lfthr);
// By direction: SVAC2_LPF_RUN_HORIZONTAL, SVAC2_LPF_RUN_VERTICAL.
extern svac2dec_lpf_board_fn svac2dec_lpf_board[2];
void svac2dec_lpf_board_horizontal_c(uint8_t*, uint8_t*, int, uint64_t, uint64_t, const uint8_t*,
                                     const svac2dec_lf_thresh*);
void svac2dec_lpf_board_vertical_c(uint8_t*, uint8_t*, int, uint64_t, uint64_t, const uint8_t*,
                                   const svac2dec_lf_thresh*);
void svac2dec_lpf_board_horizontal_sse4(uint8_t*, uint8_t*, int, uint64_t, uint64_t,
                                        const uint8_t*, const svac2dec_lf_thresh*);
void svac2dec_lpf_board_vertical_sse4(uint8_t*, uint8_t*, int, uint64_t, uint64_t, const uint8_t*,
                                      const svac2dec_lf_thresh*);

// The masks of the superblock window at (mi_row, mi_col) from the layer's mode-info grid, by the
// blocks' own positions (`by_blocks`, for 64x64 superblocks when every tile starts on the
// superblock grid) or by walking every cell; both give the same edges and the same levels at
// them wherever the first applies. The edges come out in the arrays (boards unset) either way.
void svac2dec_lf_build_masks(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col, svac2dec_lf_masks* y,
                             svac2dec_lf_masks* uv, int by_blocks);
