// H.26L deblocking driver: boundary strengths, thresholds and the edge order.
#include "h26l_internal.h"
#include "h26l_kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

// By QP in the decoder scale (0..39): H.264's tables at indexA = QP + 12.
const uint8_t kAlpha[40] = {0,  0,  0,  0,  4,  4,  5,  6,  7,   8,   9,   10,  12,  13,  15,  17,  20,  22,  25,  28,
                            32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
// Alpha and beta are 0 for QP 0..3, and the line filters test with a strict less-than, so no
// sample changes at those QPs.
const uint8_t kBeta[40] = {0, 0, 0, 0, 2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,
                           9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// The column is the bS of a line, the value its clipping limit tc0. At QP 20 the row is {255, 1,
// 2, 3, 3}, so bS 2 allows a change of 2 before the luma filter widens it. Column 0 belongs to
// unfiltered lines; the vector kernels look it up too but mask those lanes out.
const uint8_t kClip[40][5] = {
    {255, 0, 0, 0, 0},    {255, 0, 0, 0, 0},    {255, 0, 0, 0, 0},    {255, 0, 0, 0, 0},
    {255, 0, 0, 0, 0},    {255, 0, 0, 1, 1},    {255, 0, 0, 1, 1},    {255, 0, 0, 1, 1},
    {255, 0, 0, 1, 1},    {255, 0, 1, 1, 1},    {255, 0, 1, 1, 1},    {255, 1, 1, 1, 1},
    {255, 1, 1, 1, 1},    {255, 1, 1, 1, 1},    {255, 1, 1, 1, 1},    {255, 1, 1, 2, 2},
    {255, 1, 1, 2, 2},    {255, 1, 1, 2, 2},    {255, 1, 1, 2, 2},    {255, 1, 2, 3, 3},
    {255, 1, 2, 3, 3},    {255, 2, 2, 3, 3},    {255, 2, 2, 4, 4},    {255, 2, 3, 4, 4},
    {255, 2, 3, 4, 4},    {255, 3, 3, 5, 5},    {255, 3, 4, 6, 6},    {255, 3, 4, 6, 6},
    {255, 4, 5, 7, 7},    {255, 4, 5, 8, 8},    {255, 4, 6, 9, 9},    {255, 5, 7, 10, 10},
    {255, 6, 8, 11, 11},  {255, 6, 8, 13, 13},  {255, 7, 10, 14, 14}, {255, 8, 11, 16, 16},
    {255, 9, 12, 18, 18}, {255, 10, 13, 20, 20}, {255, 11, 15, 23, 23}, {255, 13, 17, 25, 25}};
// Chroma follows luma up to QP 17 and then grows more slowly: 30 maps to 25, and 39 to 28.
const uint8_t kChromaQp[40] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 17, 18,
                               19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28};

inline bool is_intra(const H26L_MbRecord* mb) { return mb->mb_mode == 9 || mb->mb_mode == 10; }
// Bit x + 4 * y holds the 4x4 block in column x, row y: x = 3, y = 2 tests bit 11.
inline bool blk(const H26L_MbRecord* mb, int x, int y) { return (mb->cbp_blk >> (x + 4 * y)) & 1; }

// A difference of 3 units in both components still counts as equal motion; 4 in either one does
// not.
inline bool differs(H26L_Mv a, H26L_Mv b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Gives the bS for an edge without coefficients: 1 when the vectors at the two block indices
// differ, else 0.
int motion_value(const H26L_Decoder* d, const H26L_MbRecord* mb, int cur_idx, int nb_idx)
{
    if (d->type == H26L_I) return 0;
    if (d->type == H26L_P) {
        // The two fields of a frame keep their vectors in separate arrays, so the choice must
        // follow the field being decoded.
        const H26L_Mv* f = d->cur_second ? d->mv_b : d->mv_a;
        return differs(f[cur_idx], f[nb_idx]) ? 1 : 0;
    }
    // The mode of the current macroblock alone picks the arrays; the neighbour's vectors are then
    // read from the same ones.
    const bool direct = mb->mb_mode == 0;
    const H26L_Mv* fw = direct ? d->dir_fw : d->b_fw_mv;
    const H26L_Mv* bw = direct ? d->dir_bw : d->b_bw_mv;
    return (differs(fw[cur_idx], fw[nb_idx]) || differs(bw[cur_idx], bw[nb_idx])) ? 1 : 0;
}

// Fills bs[0..3] for the vertical edges from left to right and bs[4..7] for the horizontal ones
// from top to bottom, with one entry per 4 luma samples along the edge.
void strengths(const H26L_Decoder* d, int mbx, int mby, uint8_t bs[8][4])
{
    const H26L_MbRecord* mb = &d->mb_data[mby * d->mb_cols + mbx];
    const int stride = d->blk_cols, idx = 4 * mby * stride + 4 * mbx;
    if (is_intra(mb)) {
        // Intra macroblocks get 3 on inner edges and 4 on the two outer ones, whatever the
        // neighbour is.
        std::memset(bs, 3, 32);
        std::memset(bs[0], 4, 4);
        std::memset(bs[4], 4, 4);
    } else {
        std::memset(bs, 0, 32);
        if (mbx > 0) {
            const H26L_MbRecord* nb = mb - 1;
            if (is_intra(nb)) {
                std::memset(bs[0], 4, 4);
            } else {
                // One comparison serves the whole edge: the first block of this macroblock against
                // the first block of the left one, four columns back.
                const int m = motion_value(d, mb, idx, idx - 4);
                // Coefficients on either side of the edge outrank motion: bS 2 replaces m.
                for (int k = 0; k < 4; ++k) bs[0][k] = uint8_t((blk(mb, 0, k) || blk(nb, 3, k)) ? 2 : m);
            }
        }
        if (mby > 0) {
            const H26L_MbRecord* nb = mb - d->mb_cols;
            if (is_intra(nb)) {
                std::memset(bs[4], 4, 4);
            } else {
                const int m = motion_value(d, mb, idx, idx - 4 * stride);
                for (int k = 0; k < 4; ++k) bs[4][k] = uint8_t((blk(mb, k, 0) || blk(nb, k, 3)) ? 2 : m);
            }
        }
        // Inner edges depend on coefficients alone; motion inside the macroblock is not compared.
        for (int j = 1; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                bs[j][k] = uint8_t((blk(mb, j - 1, k) || blk(mb, j, k)) ? 2 : 0);
                bs[4 + j][k] = uint8_t((blk(mb, k, j - 1) || blk(mb, k, j)) ? 2 : 0);
            }
    }
    // With 8x8 transforms the edges at 4 and 12 samples lie inside a transform block, so just
    // those at 0 and 8 remain.
    if (d->mode8x8) {
        std::memset(bs[1], 0, 4);
        std::memset(bs[3], 0, 4);
        std::memset(bs[5], 0, 4);
        std::memset(bs[7], 0, 4);
    }
    // This has to follow the intra case, which sets 4 even at the picture border; without it the
    // kernels would filter across the border.
    if (mbx == 0) std::memset(bs[0], 0, 4);
    if (mby == 0) std::memset(bs[4], 0, 4);
}

inline bool all4(const uint8_t* w) { return w[0] == 4 && w[1] == 4 && w[2] == 4 && w[3] == 4; }
inline bool any(const uint8_t* w) { return w[0] | w[1] | w[2] | w[3]; }

}  // namespace

// `qp` indexes the tables unchecked, so it must be 0..39. `clip` receives a pointer to a static
// row of five entries, indexed by bS.
void h26l_deblock_thresholds(int qp, int* alpha, int* beta, const uint8_t** clip, int* chroma_qp)
{
    *alpha = kAlpha[qp];
    *beta = kBeta[qp];
    *clip = kClip[qp];
    *chroma_qp = kChromaQp[qp];
}

// Filters in place in raster order, the vertical edges of a macroblock before its horizontal ones.
// Later edges therefore work on samples already changed by earlier ones, and another order would
// give another picture. The records of the whole picture must be filled in beforehand.
void h26l_deblock_picture(H26L_Decoder* d)
{
    const int ys = d->y_stride, cs = d->c_stride;
    for (int mby = 0; mby < d->mb_rows; ++mby)
        for (int mbx = 0; mbx < d->mb_cols; ++mbx) {
            const H26L_MbRecord* mb = &d->mb_data[mby * d->mb_cols + mbx];
            const int qp = mb->qp;
            // Skips a QP outside the tables. The edge shared with the next macroblock is still
            // filtered when that one has its turn.
            if (qp < 0 || qp > 39) continue;
            uint8_t bs[8][4];
            strengths(d, mbx, mby, bs);
            const int a = kAlpha[qp], b = kBeta[qp];
            const uint8_t* clip = kClip[qp];
            // Chroma uses the same tables at its own QP: luma QP 30 gives alpha 101, chroma QP 25
            // gives alpha 56.
            const int cq = kChromaQp[qp];
            const int ca = kAlpha[cq], cb = kBeta[cq];
            const uint8_t* cclip = kClip[cq];
            uint8_t* y = d->cur->y + 16 * mby * ys + 16 * mbx;
            uint8_t* u = d->cur->u + 8 * mby * cs + 8 * mbx;
            uint8_t* v = d->cur->v + 8 * mby * cs + 8 * mbx;

            int start = 0;
            // The strong filter takes no bS array, so it needs 4 along the whole edge. Edge 0 is
            // then done, and the loop starts at 1.
            if (all4(bs[0])) {
                h26l_deblock_luma_strong_v(y, a, b, ys);
                h26l_deblock_chroma_strong_v(u, ca, cb, cs);
                h26l_deblock_chroma_strong_v(v, ca, cb, cs);
                start = 1;
            }
            for (int j = start; j < 4; ++j) {
                if (!any(bs[j])) continue;
                h26l_deblock_luma_v(y + 4 * j, bs[j], a, b, clip, ys);
                // Chroma has half the resolution, so its edges at 0 and 4 samples pair with luma
                // edges 0 and 2 and share their strengths.
                if (j == 0 || j == 2) {
                    h26l_deblock_chroma_v(u + 2 * j, bs[j], ca, cb, cclip, cs);
                    h26l_deblock_chroma_v(v + 2 * j, bs[j], ca, cb, cclip, cs);
                }
            }
            start = 0;
            if (all4(bs[4])) {
                h26l_deblock_luma_strong_h(y, a, b, ys);
                h26l_deblock_chroma_strong_h(u, ca, cb, cs);
                h26l_deblock_chroma_strong_h(v, ca, cb, cs);
                start = 1;
            }
            for (int j = start; j < 4; ++j) {
                if (!any(bs[4 + j])) continue;
                h26l_deblock_luma_h(y + 4 * j * ys, bs[4 + j], a, b, clip, ys);
                if (j == 0 || j == 2) {
                    h26l_deblock_chroma_h(u + 2 * j * cs, bs[4 + j], ca, cb, cclip, cs);
                    h26l_deblock_chroma_h(v + 2 * j * cs, bs[4 + j], ca, cb, cclip, cs);
                }
            }
        }
}
