// Internal state of the H.26L decoder shared by its source files. Everything here lives
// in the caller's memory block.
#ifndef KLPLAY_H26L_INTERNAL_H
#define KLPLAY_H26L_INTERNAL_H

#include "h26ldec.h"

#include <cstdint>
#include <cstring>

// Internal picture types (indices of the decoder's per-type tables).
enum { H26L_P = 0, H26L_I = 2, H26L_B = 3 };

struct H26L_Mv {
    int16_t x;
    int16_t y;
};

struct H26L_Picture {
    uint8_t* y;  // first sample inside the border
    uint8_t* u;  // Cb
    uint8_t* v;  // Cr
    int32_t first_field;
};

struct H26L_FrameStore {
    H26L_Picture** list;
    int32_t size;
    int32_t used;
};

struct H26L_MbRecord {
    int8_t qp;
    int32_t slice_nr;
    int32_t delta_qp;
    int32_t mb_mode;
    int32_t cbp;
    int32_t cbp_blk;
    int32_t i16_mode;
    int32_t b8mode[4];
    int32_t b8pdir[4];
    int32_t intra8;
};

struct H26L_BitReader {
    const uint8_t* start;
    const uint8_t* end;     // behind the last byte of the data
    const uint8_t* limit;   // behind the zero padding: nothing is loaded past it
    int64_t pos;            // bit position from `start`
    int64_t size_in_bits;
    int32_t error;          // a codeword could not be read
};

struct H26L_RefEntry {
    uint8_t* y;
    uint8_t* c[2];  // Cb, Cr
};

struct H26L_Decoder {
    // Geometry of one picture (a field when field-coded).
    int32_t width, height, cwidth, cheight;
    int32_t y_stride, c_stride;
    int32_t mb_cols, mb_rows, mb_count, blk_cols, blk_count;
    int32_t field_coding, mode8x8, quarter_pel, stream_flags;

    int32_t constrained_intra, file_mode, syntax_option;

    // Picture state.
    int32_t type;       // H26L_P, H26L_I or H26L_B
    int32_t qp;         // decoder scale
    int32_t second_field;  // 1 while the second field of a frame is due
    int32_t cur_second;    // the picture being decoded is a second field
    int32_t frame_flags;   // flags word of the current frame header
    int32_t used_before;   // pictures in use before the current frame
    int32_t slice_nr;
    int32_t mb_x, mb_y, mb_nr, mb_done;
    int32_t skip_run;
    int32_t anchor_count, b_count_total;
    int32_t held;  // 1 while the last reference picture waits to be handed back
    int32_t b_counter, trb, trd;
    float direct_s1, direct_s2;
    uint32_t first_size, second_size;

    H26L_BitReader br;
    uint8_t* buffer;  // 2 MiB bitstream buffer

    H26L_FrameStore* store;
    H26L_Picture* cur;  // picture being decoded
    H26L_RefEntry refs[6];
    int32_t ref_count;

    // Per-picture arrays.
    int8_t* ref_idx;       // P reference index map
    H26L_MbRecord* mb_data;
    uint8_t* intra_block;  // 4 flags per macroblock, or null
    H26L_Mv* mv_a;
    H26L_Mv* mv_b;
    int8_t* ipred_row;
    H26L_Mv* dir_fw;
    H26L_Mv* dir_bw;
    int8_t* b_fw_ref;
    int8_t* b_bw_ref;
    H26L_Mv* b_fw_mv;
    H26L_Mv* b_bw_mv;

    // Per-macroblock working buffers.
    int8_t ipred[5][5];     // intra mode cache [row][column]
    int16_t cof[384];       // zero where `cof_dirty` has no bit
    uint32_t cof_dirty;     // coefficient groups written since the last clearing
    uint8_t pred_y[256];    // pitch 16
    uint8_t pred_c[2][64];  // pitch 8
    int16_t scratch[20 * 24];
    uint8_t edge[32 * 32];  // source block with clamped coordinates
};

// Messages of the decoder, to the standard output.
int h26l_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bit reader. The readers are inline: the macroblock layer calls them for every
// codeword.

// The 32 bits from the current position; bytes past the padding read as zero.
__attribute__((always_inline)) inline uint32_t h26l_peek32(const H26L_BitReader* br)
{
    const uint8_t* p = br->start + (br->pos >> 3);
    const int off = int(br->pos & 7);
    if (p + 8 <= br->limit) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return uint32_t((__builtin_bswap64(w) << off) >> 32);
    }
    uint64_t w = 0;
    for (int i = 0; i < 5; ++i) w = (w << 8) | (p + i < br->limit ? p[i] : 0);
    return uint32_t(w >> (8 - off));
}

// One Exp-Golomb codeword: its value; `len` receives its length in bits and `info` its
// information bits. A codeword longer than 31 bits sets `error` and reads as 0.
__attribute__((always_inline)) inline int h26l_ue(H26L_BitReader* br, int* len = nullptr, int* info = nullptr)
{
    const uint32_t w = h26l_peek32(br);
    const int L = w ? __builtin_clz(w) : 32;
    if (L > 15) [[unlikely]] {  // longer than any codeword of this syntax
        br->error = 1;
        if (len) *len = 1;
        if (info) *info = 0;
        return 0;
    }
    const uint32_t code = w >> (31 - 2 * L);  // 1 followed by L information bits
    br->pos += 2 * L + 1;
    if (len) *len = 2 * L + 1;
    if (info) *info = int(code - (1u << L));
    return int(code) - 1;
}

inline int h26l_se(H26L_BitReader* br)
{
    const int k = h26l_ue(br);
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

namespace h26l_tables {
struct LevRun {
    int8_t level, run;
};
inline constexpr LevRun kTabA[4][8] = {{{1, 0}},
                                       {{1, 1}, {1, 2}},
                                       {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
                                       {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}}};
inline constexpr LevRun kTabB[4][8] = {{{1, 0}},
                                       {{1, 1}, {2, 0}},
                                       {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
                                       {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}};
inline constexpr LevRun kTabC[2][2] = {{{1, 0}}, {{2, 0}, {1, 1}}};
inline constexpr int8_t kLevA[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
inline constexpr int8_t kLevB[8] = {9, 3, 1, 1, 1, 0, 0, 0};
inline constexpr int8_t kLevC[4] = {2, 1, 0, 0};
}  // namespace h26l_tables

// Reads one level/run codeword with mapping 'A', 'B' or 'C'; level 0 ends the block.
// Callers pass the mapping as a constant, so the other mappings fold away.
__attribute__((always_inline)) inline void h26l_level_run(H26L_BitReader* br, char mapping, int* level, int* run)
{
    using namespace h26l_tables;
    int len = 0, info = 0;
    h26l_ue(br, &len, &info);
    if (len == 1) {
        *level = 0;
        *run = 0;
        return;
    }
    const int L = (len - 1) / 2;
    const unsigned ui = unsigned(info);
    int lev = 0, rn = 0;
    if (mapping == 'A') {
        if (len <= 9) {
            lev = kTabA[L - 1][ui / 2].level;
            rn = kTabA[L - 1][ui / 2].run;
        } else {
            rn = int((ui / 2) % 16);
            lev = (1 << (L - 5)) + kLevA[rn] + int(ui / 32);
        }
    } else if (mapping == 'B') {
        if (len <= 9) {
            lev = kTabB[L - 1][ui / 2].level;
            rn = kTabB[L - 1][ui / 2].run;
        } else {
            rn = int((ui / 2) % 8);
            lev = (1 << (L - 4)) + kLevB[rn] + int(ui / 16) - 1;
        }
    } else {
        if (len <= 5) {
            lev = kTabC[L - 1][ui / 2].level;
            rn = kTabC[L - 1][ui / 2].run;
        } else {
            rn = int((ui / 2) % 4);
            lev = (1 << (L - 3)) + kLevC[rn] + int(ui / 8);
        }
    }
    *level = (info & 1) ? -lev : lev;
    *run = rn;
}

// 1: a complete codeword follows; 0: none; -5: the position is past the data.
int h26l_more_data(const H26L_BitReader* br);

// Macroblock layer.
int h26l_read_macroblock(H26L_Decoder* d);
void h26l_start_macroblock(H26L_Decoder* d);
void h26l_finish_macroblock(H26L_Decoder* d);
void h26l_set_b_reference_maps(H26L_Decoder* d);

// Reconstruction and deblocking.
int h26l_decode_one_macroblock(H26L_Decoder* d);
void h26l_copy_skipped_macroblock(H26L_Decoder* d);
void h26l_deblock_picture(H26L_Decoder* d);
// Thresholds of a QP (0..39, decoder scale) and its chroma QP for deblocking.
void h26l_deblock_thresholds(int qp, int* alpha, int* beta, const uint8_t** clip, int* chroma_qp);

#endif
