// H.26L macroblock reconstruction: intra prediction, motion compensation, the B direct
// mode and the residual add.
#include "h26l_internal.h"
#include "h26l_kernels.h"

#include <cmath>
#include <cstring>

namespace {

// Rebuilds one macroblock of the current picture from its parsed record, vectors and coefficients.
// Prediction goes into pred_y (pitch 16) and pred_c (pitch 8) of the decoder context, and the
// residual stage then writes prediction plus inverse transform into the picture.
// h26l_decode_one_macroblock picks the path by macroblock mode; small-block intra alternates the
// two stages, since later blocks predict from samples just rebuilt. Inter macroblocks must run
// luma before chroma, because the luma stage leaves the direct vectors in dir_fw and dir_bw for
// chroma.
inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

H26L_MbRecord* cur_mb(H26L_Decoder* d) { return &d->mb_data[d->mb_nr]; }

// Coefficients are grouped by 8x8 quadrant, not in raster order, with 16 per 4x4 block. Block x =
// 3, y = 1 gives k = 1 and b4 = 3, so its data starts at (1 * 4 + 3) * 16 = 112.
inline int16_t* luma_block(H26L_Decoder* d, int x, int y)
{
    const int k = (y >> 1) * 2 + (x >> 1), b4 = (y & 1) * 2 + (x & 1);
    return d->cof + (k * 4 + b4) * 16;
}

// Source block of w x h samples whose top-left is at (x0, y0) of a plane of pw x ph
// samples with a filled border of `border`. Samples outside the border read as the
// nearest picture sample.
const uint8_t* fetch(H26L_Decoder* d, const uint8_t* plane, int stride, int pw, int ph, int border, int x0, int y0,
                     int w, int h, int* out_stride)
{
    // The plane pointer addresses the first picture sample, so coordinates down to -border still
    // land in allocated, filled memory and can be read in place.
    if (x0 >= -border && y0 >= -border && x0 + w <= pw + border && y0 + h <= ph + border) {
        *out_stride = stride;
        return plane + y0 * stride + x0;
    }
    // The copy has a pitch of 32, enough for the widest request here, 16 + 3 columns. The next
    // fetch overwrites d->edge, so a block must be used up before another is fetched.
    for (int j = 0; j < h; ++j) {
        const uint8_t* row = plane + clampi(y0 + j, 0, ph - 1) * stride;
        for (int i = 0; i < w; ++i) d->edge[j * 32 + i] = row[clampi(x0 + i, 0, pw - 1)];
    }
    *out_stride = 32;
    return d->edge;
}

// Luma prediction of a w x h block at picture position (bx, by) into the prediction
// buffer at macroblock offset (ox, oy).
void mc_luma(H26L_Decoder* d, const uint8_t* ref, int bx, int by, int ox, int oy, int w, int h, H26L_Mv mv, bool avg)
{
    uint8_t* dst = d->pred_y + oy * 16 + ox;
    // The shift rounds down and the mask keeps the rest, so the fraction is never negative: mv.x =
    // -3 gives whole offset -1 and xf = 1, since -4 + 1 = -3.
    const int xf = mv.x & 3, yf = mv.y & 3;
    const int x = bx + (mv.x >> 2), y = by + (mv.y >> 2);
    int ss;
    if (!d->quarter_pel) {
        // Half-sample interpolation needs one more column and row than the block. A fraction of 1
        // or 3 on either axis ends in the plain copy below.
        const uint8_t* s = fetch(d, ref, d->y_stride, d->width, d->height, 16, x, y, w + 1, h + 1, &ss);
        if (xf == 2 && yf == 0)
            h26l_mc_half_h(dst, 16, s, ss, w, h, avg);
        else if (xf == 0 && yf == 2)
            h26l_mc_half_v(dst, 16, s, ss, w, h, avg);
        else if (xf == 2 && yf == 2)
            h26l_mc_half_hv(dst, 16, s, ss, w, h, avg);
        else
            h26l_mc_copy(dst, 16, s, ss, w, h, avg);
        return;
    }
    // Four taps reach one sample before and two after each position, so a 16x16 block fetches
    // 19x19 samples starting at (x - 1, y - 1).
    const uint8_t* base = fetch(d, ref, d->y_stride, d->width, d->height, 16, x - 1, y - 1, w + 3, h + 3, &ss);
    const uint8_t* s = base + ss + 1;  // the integer position
    if (xf == 0 && yf == 0)
        h26l_mc_copy(dst, 16, s, ss, w, h, avg);
    else if (yf == 0)
        h26l_mc_tap4_h(dst, 16, h26l_tap4_taps[xf], s - 1, ss, w, h, xf != 2, avg);
    else if (xf == 0)
        h26l_mc_tap4_v(dst, 16, h26l_tap4_taps[yf], s - ss, ss, w, h, yf != 2, avg);
    else {
        // The final shift drops by two for each axis at a half position, just as the
        // one-dimensional kernels shift by 4 instead of 6: 5, then 3, then 1. rounding is half the
        // divisor, 1 << (shift - 1).
        int rounding = 16, shift = 5;
        if (xf == 2 && yf == 2) {
            rounding = 1;
            shift = 1;
        } else if (xf == 2 || yf == 2) {
            rounding = 4;
            shift = 3;
        }
        h26l_mc_tap4_hv(dst, 16, h26l_tap4_taps[yf], base, ss, h26l_tap4_taps[xf], d->scratch, rounding, shift, w, h,
                        avg);
    }
}

// Chroma prediction of a w x h block at chroma position (cx, cy) of plane p into the
// chroma prediction buffer at (ox, oy).
void mc_chroma(H26L_Decoder* d, const H26L_RefEntry& ref, int cx, int cy, int ox, int oy, int w, int h, H26L_Mv mv,
               bool avg)
{
    // Chroma has half the luma resolution, so the same vector counts in eighths of a chroma
    // sample. The weights below sum to 64 for every fraction: dx = 2, dy = 4 gives 24, 8, 24 and
    // 8.
    const int dx = mv.x & 7, dy = mv.y & 7;
    const int x = cx + (mv.x >> 3), y = cy + (mv.y >> 3);
    for (int p = 0; p < 2; ++p) {
        int ss;
        const uint8_t* s = fetch(d, ref.c[p], d->c_stride, d->cwidth, d->cheight, 8, x, y, w + 1, h + 1, &ss);
        h26l_mc_chroma(d->pred_c[p] + oy * 8 + ox, 8, s, ss, (8 - dx) * (8 - dy), dx * (8 - dy), (8 - dx) * dy,
                       dx * dy, w, h, avg);
    }
}

void copy_block(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h)
{
    for (int j = 0; j < h; ++j) std::memcpy(dst + j * ds, src + j * ss, size_t(w));
}

uint8_t* luma_dst(H26L_Decoder* d) { return d->cur->y + 16 * d->mb_y * d->y_stride + 16 * d->mb_x; }

// cbp_blk numbers the blocks in raster order while luma_block uses quadrant order: block (3, 1)
// tests bit 7 but reads from offset 112. A block without its bit must still be copied, as the
// prediction lives outside the picture.
void residual_block4(H26L_Decoder* d, const H26L_MbRecord* mb, int x, int y)
{
    uint8_t* dst = luma_dst(d) + 4 * y * d->y_stride + 4 * x;
    const uint8_t* pred = d->pred_y + 4 * y * 16 + 4 * x;
    if ((mb->cbp_blk >> (x + 4 * y)) & 1)
        h26l_idct4x4_add(dst, d->y_stride, luma_block(d, x, y), pred);
    else
        copy_block(dst, d->y_stride, pred, 16, 4, 4);
}

void residual_block8(H26L_Decoder* d, const H26L_MbRecord* mb, int k)
{
    const int ox = (k & 1) * 8, oy = (k >> 1) * 8;
    uint8_t* dst = luma_dst(d) + oy * d->y_stride + ox;
    const uint8_t* pred = d->pred_y + oy * 16 + ox;
    // Bit k of cbp covers a whole quadrant, whose 64 coefficients are contiguous at 64 * k.
    if ((mb->cbp >> k) & 1)
        h26l_idct8x8_add(dst, pred, d->cof + 64 * k, d->y_stride);
    else
        copy_block(dst, d->y_stride, pred, 16, 8, 8);
}

// Used where the whole luma prediction exists beforehand (16x16 intra and inter), so no block here
// depends on another one's result.
void luma_residual(H26L_Decoder* d, const H26L_MbRecord* mb)
{
    if (!d->mode8x8) {
        for (int b = 0; b < 16; ++b) residual_block4(d, mb, b & 3, b >> 2);
    } else {
        for (int k = 0; k < 4; ++k) residual_block8(d, mb, k);
    }
}

void chroma_residual(H26L_Decoder* d, const H26L_MbRecord* mb)
{
    for (int p = 0; p < 2; ++p) {
        uint8_t* plane = p ? d->cur->v : d->cur->u;
        uint8_t* dst = plane + 8 * d->mb_y * d->c_stride + 8 * d->mb_x;
        // Values from 16 up have bits above the four luma quadrant bits. One test serves both
        // planes. Their coefficients follow the 256 luma values, u at 256 and v at 320.
        if (mb->cbp >= 16)
            h26l_idct_chroma_add(dst, d->pred_c[p], d->cof + 256 + 64 * p, d->c_stride);
        else
            copy_block(dst, d->c_stride, d->pred_c[p], 8, 8, 8);
    }
}

// ---- Intra prediction

int intra4x4_pred(H26L_Decoder* d, int bx, int by)
{
    // ipred has one extra row and column in front, so the entries above and to the left exist even
    // for bx = 0 or by = 0. An entry of -1 marks a neighbour that must not be used.
    const int m = d->ipred[by + 1][bx + 1];
    const bool up = d->ipred[by][bx + 1] != -1, left = d->ipred[by + 1][bx] != -1;
    const int ys = d->y_stride;
    const uint8_t* s = luma_dst(d) + 4 * by * ys + 4 * bx;
    uint8_t* P = d->pred_y + 4 * by * 16 + 4 * bx;
    int A[4], L[4];
    // Neighbours come from the current picture, so the blocks above and to the left must already
    // be rebuilt. At the picture edge the reads fall into the plane's border memory.
    for (int i = 0; i < 4; ++i) {
        A[i] = s[-ys + i];
        L[i] = s[i * ys - 1];
    }
    const int X = s[-ys - 1];
    auto set = [P](int y, int a, int b, int c, int e) {
        P[y * 16] = uint8_t(a);
        P[y * 16 + 1] = uint8_t(b);
        P[y * 16 + 2] = uint8_t(c);
        P[y * 16 + 3] = uint8_t(e);
    };
    switch (m) {
    // DC averages the usable sides, rounding to nearest. Above samples 10, 20, 30, 40 and four
    // left samples of 20 give (100 + 80 + 4) >> 3 = 23; with no usable side the value is 128.
    case 0: {
        const int SA = A[0] + A[1] + A[2] + A[3], SL = L[0] + L[1] + L[2] + L[3];
        const int v = (up && left) ? (SA + SL + 4) >> 3 : up ? (SA + 2) >> 2 : left ? (SL + 2) >> 2 : 128;
        for (int y = 0; y < 4; ++y) set(y, v, v, v, v);
        break;
    }
    // Each row starts half a sample further along the row above: the first column takes positions
    // 0.5, 1, 1.5 and 2. Positions past A[3] repeat it, so no samples above and to the right are
    // read.
    case 1:
        set(0, (A[0] + A[1]) >> 1, (A[1] + A[2]) >> 1, (A[2] + A[3]) >> 1, A[3]);
        set(1, A[1], A[2], A[3], A[3]);
        set(2, (A[1] + A[2]) >> 1, (A[2] + A[3]) >> 1, A[3], A[3]);
        set(3, A[2], A[3], A[3], A[3]);
        break;
    case 2:
        for (int y = 0; y < 4; ++y) set(y, A[0], A[1], A[2], A[3]);
        break;
    // Diagonal prediction through the corner X. D holds seven values smoothed 1-2-1, and x - y
    // selects one: x = 0, y = 3 reads D[0], x = 3, y = 0 reads D[6].
    case 3: {
        // Index -1 means the corner on both sides, so k = 1 needs no special case: D[4] = (X + 2 *
        // A[0] + A[1] + 2) >> 2.
        auto Ak = [&](int k) { return k < 0 ? X : A[k]; };
        auto Lk = [&](int k) { return k < 0 ? X : L[k]; };
        int D[7];  // D[k + 3], k = -3..3
        D[3] = (A[0] + 2 * X + L[0] + 2) >> 2;
        for (int k = 1; k <= 3; ++k) {
            D[3 + k] = (Ak(k - 2) + 2 * Ak(k - 1) + Ak(k) + 2) >> 2;
            D[3 - k] = (Lk(k - 2) + 2 * Lk(k - 1) + Lk(k) + 2) >> 2;
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) P[y * 16 + x] = uint8_t(D[3 + x - y]);
        break;
    }
    case 4:
        for (int y = 0; y < 4; ++y) set(y, L[y], L[y], L[y], L[y]);
        break;
    // Steps down the left samples by half a sample per column and a whole one per row: row 0
    // covers positions 0.5 to 2, row 1 starts at 1.5. Past the end L[3] repeats.
    case 5:
        set(0, (L[0] + L[1]) >> 1, L[1], (L[1] + L[2]) >> 1, L[2]);
        set(1, (L[1] + L[2]) >> 1, L[2], (L[2] + L[3]) >> 1, L[3]);
        set(2, (L[2] + L[3]) >> 1, L[3], L[3], L[3]);
        set(3, L[3], L[3], L[3], L[3]);
        break;
    // Nothing was predicted, so the caller has to stop before adding a residual.
    default: h26l_message("Error: illegal prediction mode input: %d\n", m); return -1;
    }
    return 0;
}

// The quadrant's top-left 4x4 entry supplies the mode. Mode 2 copies the row above, mode 4 the
// left column, and every other value means DC, so unlike intra4x4_pred there is no failure to
// report.
void intra8x8_pred(H26L_Decoder* d, int k)
{
    const int bx = (k & 1) * 2, by = (k >> 1) * 2;
    int m = d->ipred[by + 1][bx + 1];
    const bool up = d->ipred[by][bx + 1] != -1, left = d->ipred[by + 1][bx] != -1;
    const int ys = d->y_stride;
    const uint8_t* s = luma_dst(d) + 4 * by * ys + 4 * bx;
    uint8_t* P = d->pred_y + 4 * by * 16 + 4 * bx;
    int sa = 0, sl = 0;
    for (int i = 0; i < 8; ++i) {
        sa += s[-ys + i];
        sl += s[i * ys - 1];
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v;
            if (m == 2)
                v = s[-ys + x];
            else if (m == 4)
                v = s[y * ys - 1];
            else if (up && left)
                v = (sa + sl + 8) >> 4;
            else if (left)
                v = (sl + 4) >> 3;
            else if (up)
                v = (sa + 4) >> 3;
            else
                v = 128;
            P[y * 16 + x] = uint8_t(v);
        }
}

// A neighbour counts only within the same slice. The position tests come first because n - cols or
// n - 1 could otherwise fall before the array or on the end of the previous row.
void mb_neighbours(H26L_Decoder* d, bool constrained, bool* up, bool* left)
{
    const int n = d->mb_nr, cols = d->mb_cols;
    *up = d->mb_y > 0 && d->mb_data[n - cols].slice_nr == d->slice_nr;
    *left = d->mb_x > 0 && d->mb_data[n - 1].slice_nr == d->slice_nr;
    if (constrained && d->constrained_intra) {
        // Four flags per macroblock, one for each 8x8 quadrant. Only quadrants touching the
        // current macroblock matter: 2 and 3 of the one above, 1 and 3 of the left one. The array
        // is allocated only with constrained_intra, so that test must stay in front.
        if (*up) *up = d->intra_block[(n - cols) * 4 + 2] && d->intra_block[(n - cols) * 4 + 3];
        if (*left) *left = d->intra_block[(n - 1) * 4 + 1] && d->intra_block[(n - 1) * 4 + 3];
    }
}

int intra16_pred(H26L_Decoder* d, const H26L_MbRecord* mb)
{
    bool up, left;
    mb_neighbours(d, true, &up, &left);
    const int ys = d->y_stride;
    const uint8_t* s = luma_dst(d);
    uint8_t* P = d->pred_y;
    switch (mb->i16_mode) {
    case 0:
        for (int y = 0; y < 16; ++y) std::memcpy(P + 16 * y, s - ys, 16);
        break;
    case 1:
        for (int y = 0; y < 16; ++y) std::memset(P + 16 * y, s[y * ys - 1], 16);
        break;
    case 2: {
        int SA = 0, SL = 0;
        for (int i = 0; i < 16; ++i) {
            SA += s[-ys + i];
            SL += s[i * ys - 1];
        }
        const int v = (up && left) ? (SA + SL + 16) / 32 : up ? (SA + 8) / 16 : left ? (SL + 8) / 16 : 128;
        std::memset(P, v, 256);
        break;
    }
    // Plane mode measures a slope along each edge from differences mirrored around sample 7; k = 8
    // reaches the corner. For a ramp of 4 per sample the differences are 8k, so H = 8 * 204 = 1632
    // and b = (5 * 408) >> 4 = 127, about 4 in units of 1/32.
    case 3: {
        auto A = [&](int k) { return int(s[-ys + k]); };   // A(-1) is X
        auto L = [&](int k) { return int(s[k * ys - 1]); };  // L(-1) is X
        int H = 0, V = 0;
        for (int k = 1; k <= 8; ++k) {
            H += k * (A(7 + k) - A(7 - k));
            V += k * (L(7 + k) - L(7 - k));
        }
        const int b = (5 * (H >> 2)) >> 4, c = (5 * (V >> 2)) >> 4;
        // The mean of the two far edge samples, times 32, is anchored at x = y = 7, and 16 rounds
        // the final >> 5. The plane can run outside 0..255, hence the clamp.
        const int base = 16 * (A(15) + L(15)) - 7 * (b + c) + 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) P[16 * y + x] = uint8_t(clampi((base + b * x + c * y) >> 5, 0, 255));
        break;
    }
    default: h26l_message("Error: illegal prediction mode input: %d\n", mb->i16_mode); return -1;
    }
    return 0;
}

// Passing false leaves out the constrained-intra flags, so availability here depends on picture
// edge and slice alone.
void intra_chroma_pred(H26L_Decoder* d)
{
    bool up, left;
    mb_neighbours(d, false, &up, &left);
    for (int p = 0; p < 2; ++p) {
        const uint8_t* plane = p ? d->cur->v : d->cur->u;
        const int cs = d->c_stride;
        const uint8_t* s = plane + 8 * d->mb_y * cs + 8 * d->mb_x;
        int SA0 = 0, SA1 = 0, SL0 = 0, SL1 = 0;
        for (int i = 0; i < 4; ++i) {
            SA0 += s[-cs + i];
            SA1 += s[-cs + 4 + i];
            SL0 += s[i * cs - 1];
            SL1 += s[(4 + i) * cs - 1];
        }
        int v[4];
        if (up && left) {
            v[0] = (SA0 + SL0 + 4) >> 3;
            // The top right and bottom left quadrants use only the side they touch; the bottom
            // right touches neither and averages the far halves of both.
            v[1] = (SA1 + 2) >> 2;
            v[2] = (SL1 + 2) >> 2;
            v[3] = (SA1 + SL1 + 4) >> 3;
        } else if (up) {
            v[0] = v[2] = (SA0 + 2) >> 2;
            v[1] = v[3] = (SA1 + 2) >> 2;
        } else if (left) {
            v[0] = v[1] = (SL0 + 2) >> 2;
            v[2] = v[3] = (SL1 + 2) >> 2;
        } else {
            v[0] = v[1] = v[2] = v[3] = 128;
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) d->pred_c[p][y * 8 + x] = uint8_t(v[(y >> 2) * 2 + (x >> 2)]);
    }
}

// ---- B direct mode

int16_t scale_component(float s, int c)
{
    // Truncation goes toward zero: 0.5 * -5 gives -2. The limits matter because converting an
    // out-of-range double to int16_t is undefined.
    double p = std::trunc(double(s) * double(c));
    if (p > 32767.0) p = 32767.0;
    if (p < -32768.0) p = -32768.0;
    return int16_t(p);
}

// Scales the co-located vector kept from a reference picture. With trb = 1 and trd = 2 the factors
// are 0.5 and -0.5, so c.x = 6 becomes 3 forward and -3 backward.
void derive_direct(H26L_Decoder* d, int bx, int by, H26L_Mv* fw, H26L_Mv* bw)
{
    const int idx = by * d->blk_cols + bx;
    const H26L_Mv c = (d->cur_second ? d->mv_b : d->mv_a)[idx];
    H26L_Mv f{scale_component(d->direct_s1, c.x), scale_component(d->direct_s1, c.y)};
    H26L_Mv b{scale_component(d->direct_s2, c.x), scale_component(d->direct_s2, c.y)};
    // With both low flag bits clear, components become even, toward zero: 3 to 2 and -3 to -2,
    // since % keeps the sign of its left operand. That leaves only whole and half positions.
    if (!(d->frame_flags & 0x03)) {
        f.x = int16_t(f.x - f.x % 2);
        f.y = int16_t(f.y - f.y % 2);
        b.x = int16_t(b.x - b.x % 2);
        b.y = int16_t(b.y - b.y % 2);
    }
    *fw = f;
    *bw = b;
}

// ---- Stages

struct Rect {
    int i, j, w, h;  // 4x4 offset and size in samples
};

// r needs room for two entries. Any mode other than 1 and 2 yields two 8x16 halves, so mode 8 and
// B direct mode must be handled before calling.
int partitions(int mode, Rect* r)
{
    switch (mode) {
    case 1: r[0] = {0, 0, 16, 16}; return 1;
    case 2:
        r[0] = {0, 0, 16, 8};
        r[1] = {0, 2, 16, 8};
        return 2;
    default:
        r[0] = {0, 0, 8, 16};
        r[1] = {2, 0, 8, 16};
        return 2;
    }
}

void inter_luma(H26L_Decoder* d, const H26L_MbRecord* mb)
{
    const int stride = d->blk_cols, bx0 = 4 * d->mb_x, by0 = 4 * d->mb_y;
    const int px = 16 * d->mb_x, py = 16 * d->mb_y;
    if (d->type == H26L_P) {
        const H26L_Mv* field = d->cur_second ? d->mv_b : d->mv_a;
        const uint8_t* ref = d->refs[0].y;
        if (mb->mb_mode == 8) {
            for (int b = 0; b < 16; ++b) {
                const int i = b & 3, j = b >> 2;
                mc_luma(d, ref, px + 4 * i, py + 4 * j, 4 * i, 4 * j, 4, 4, field[(by0 + j) * stride + bx0 + i], false);
            }
        } else {
            Rect r[2];
            const int n = partitions(mb->mb_mode, r);
            for (int k = 0; k < n; ++k)
                mc_luma(d, ref, px + 4 * r[k].i, py + 4 * r[k].j, 4 * r[k].i, 4 * r[k].j, r[k].w, r[k].h,
                        field[(by0 + r[k].j) * stride + bx0 + r[k].i], false);
        }
        return;
    }
    // B picture: forward from entry 1, backward from entry 0.
    const uint8_t* fref = d->refs[1].y;
    const uint8_t* bref = d->refs[0].y;
    // Direction 0 is forward, 2 is both, anything else backward. For both, the forward call must
    // come first with avg false, because the backward call averages with what the buffer then
    // holds.
    auto predict = [&](int dir, int i, int j, int w, int h, H26L_Mv fw, H26L_Mv bw) {
        const int x = px + 4 * i, y = py + 4 * j;
        if (dir == 0) {
            mc_luma(d, fref, x, y, 4 * i, 4 * j, w, h, fw, false);
        } else if (dir == 2) {
            mc_luma(d, fref, x, y, 4 * i, 4 * j, w, h, fw, false);
            mc_luma(d, bref, x, y, 4 * i, 4 * j, w, h, bw, true);
        } else {
            mc_luma(d, bref, x, y, 4 * i, 4 * j, w, h, bw, false);
        }
    };
    // One vector pair, derived at the top-left block, serves the whole macroblock. It is stored at
    // all sixteen positions so that inter_chroma can pick it up.
    if (mb->mb_mode == 0) {
        H26L_Mv fw, bw;
        derive_direct(d, bx0, by0, &fw, &bw);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                d->dir_fw[(by0 + j) * stride + bx0 + i] = fw;
                d->dir_bw[(by0 + j) * stride + bx0 + i] = bw;
            }
        predict(2, 0, 0, 16, 16, fw, bw);
    } else if (mb->mb_mode == 8) {
        for (int b = 0; b < 16; ++b) {
            const int i = b & 3, j = b >> 2, k = (j >> 1) * 2 + (i >> 1);
            const int idx = (by0 + j) * stride + bx0 + i;
            const int dir = mb->b8pdir[k];
            H26L_Mv fw = d->b_fw_mv[idx], bw = d->b_bw_mv[idx];
            // Inside mode 8 each direct 4x4 block derives its own pair from its own position,
            // unlike the single pair of mode 0.
            if (dir == 2 && mb->b8mode[k] == 0) {
                derive_direct(d, bx0 + i, by0 + j, &fw, &bw);
                d->dir_fw[idx] = fw;
                d->dir_bw[idx] = bw;
            }
            predict(dir < 0 ? 1 : dir, i, j, 4, 4, fw, bw);
        }
    } else {
        Rect r[2];
        const int n = partitions(mb->mb_mode, r);
        for (int k = 0; k < n; ++k) {
            const int idx = (by0 + r[k].j) * stride + bx0 + r[k].i;
            // Quadrant of the partition's first block: the lower 16x8 half (j = 2) reads entry 2,
            // the right 8x16 half (i = 2) entry 1.
            const int b8 = (r[k].j >> 1) * 2 + (r[k].i >> 1);
            predict(mb->b8pdir[b8], r[k].i, r[k].j, r[k].w, r[k].h, d->b_fw_mv[idx], d->b_bw_mv[idx]);
        }
    }
}

void inter_chroma(H26L_Decoder* d, const H26L_MbRecord* mb)
{
    const int stride = d->blk_cols, bx0 = 4 * d->mb_x, by0 = 4 * d->mb_y;
    const int cx0 = 8 * d->mb_x, cy0 = 8 * d->mb_y;
    // Chroma block size per luma 4x4 vector: 4x4 samples (modes 1-3, direct) or 2x2 (mode 8).
    const bool by_sample = mb->mb_mode == 8;
    int n = by_sample ? 4 : 2, size = 8 / n;
    if (!by_sample) {
        // One 8x8 block when the four 4x4 chroma blocks share their prediction (same
        // samples as four 4x4 calls, fewer calls).
        const int i00 = by0 * stride + bx0, i20 = i00 + 2, i02 = i00 + 2 * stride, i22 = i02 + 2;
        const auto same = [](const H26L_Mv* f, int a, int b) { return f[a].x == f[b].x && f[a].y == f[b].y; };
        const auto all = [&](const H26L_Mv* f) { return same(f, i00, i20) && same(f, i00, i02) && same(f, i00, i22); };
        // Comparing the first vector of each quadrant is enough, as those are the ones the 4x4
        // calls would use. B pictures compare both vector fields even if one is unused; a needless
        // mismatch costs speed, not accuracy.
        bool uniform;
        if (d->type == H26L_P)
            uniform = all(d->cur_second ? d->mv_b : d->mv_a);
        else if (mb->mb_mode == 0)
            uniform = true;
        else
            uniform = mb->b8pdir[0] == mb->b8pdir[1] && mb->b8pdir[0] == mb->b8pdir[2] &&
                      mb->b8pdir[0] == mb->b8pdir[3] && all(d->b_fw_mv) && all(d->b_bw_mv);
        if (uniform) {
            n = 1;
            size = 8;
        }
    }
    // In mode 8 chroma block i follows luma block i. With 4x4 chroma blocks the step is two, so i
    // = 1 follows luma column 2.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Luma 4x4 block whose vector this chroma block follows.
            const int li = by_sample ? i : (n == 1 ? 0 : 2 * i), lj = by_sample ? j : (n == 1 ? 0 : 2 * j);
            const int idx = (by0 + lj) * stride + bx0 + li;
            const int k = (lj >> 1) * 2 + (li >> 1);
            const int cx = cx0 + size * i, cy = cy0 + size * j;
            if (d->type == H26L_P) {
                const H26L_Mv* field = d->cur_second ? d->mv_b : d->mv_a;
                mc_chroma(d, d->refs[0], cx, cy, size * i, size * j, size, size, field[idx], false);
                continue;
            }
            int dir;
            H26L_Mv fw, bw;
            if (mb->mb_mode == 0) {
                dir = 2;
                fw = d->dir_fw[by0 * stride + bx0];
                bw = d->dir_bw[by0 * stride + bx0];
            } else {
                dir = mb->b8pdir[k];
                if (dir < 0) dir = 1;
                // Direct blocks must reuse the pair inter_luma derived, since b_fw_mv and b_bw_mv
                // are not updated with it.
                const bool direct = by_sample && mb->b8mode[k] == 0;
                fw = direct ? d->dir_fw[idx] : d->b_fw_mv[idx];
                bw = direct ? d->dir_bw[idx] : d->b_bw_mv[idx];
            }
            // For direction 2 this call fills the buffer that the averaging call below merges
            // into.
            if (dir == 0 || dir == 2) mc_chroma(d, d->refs[1], cx, cy, size * i, size * j, size, size, fw, false);
            if (dir == 1) mc_chroma(d, d->refs[0], cx, cy, size * i, size * j, size, size, bw, false);
            if (dir == 2) mc_chroma(d, d->refs[0], cx, cy, size * i, size * j, size, size, bw, true);
        }
}

}  // namespace

// Writes reference samples at the same position straight into the picture, past the prediction
// buffers. refs[0] must be filled; one offset serves both pictures because the store's buffers
// share their strides.
void h26l_copy_skipped_macroblock(H26L_Decoder* d)
{
    const int ys = d->y_stride, cs = d->c_stride;
    const int lo = 16 * d->mb_y * ys + 16 * d->mb_x, co = 8 * d->mb_y * cs + 8 * d->mb_x;
    copy_block(d->cur->y + lo, ys, d->refs[0].y + lo, ys, 16, 16);
    copy_block(d->cur->u + co, cs, d->refs[0].c[0] + co, cs, 8, 8);
    copy_block(d->cur->v + co, cs, d->refs[0].c[1] + co, cs, 8, 8);
}

// Returns -1 for an illegal intra mode, possibly after some blocks have been written to the
// picture, and 0 otherwise.
int h26l_decode_one_macroblock(H26L_Decoder* d)
{
    H26L_MbRecord* mb = cur_mb(d);
    if (mb->mb_mode == 9) {
        if (mb->intra8) {
            // Each quadrant must be complete in the picture before the next is predicted from it,
            // so the two calls cannot be split into separate loops.
            for (int k = 0; k < 4; ++k) {
                intra8x8_pred(d, k);
                residual_block8(d, mb, k);
            }
        } else {
            for (int b = 0; b < 16; ++b) {
                const int x = b & 3, y = b >> 2;
                if (intra4x4_pred(d, x, y) < 0) return -1;
                residual_block4(d, mb, x, y);
            }
        }
        intra_chroma_pred(d);
    } else if (mb->mb_mode == 10) {
        // The prediction reads only samples outside the macroblock, so the luma residual can
        // follow in one pass.
        if (intra16_pred(d, mb) < 0) return -1;
        luma_residual(d, mb);
        intra_chroma_pred(d);
    } else {
        inter_luma(d, mb);
        luma_residual(d, mb);
        inter_chroma(d, mb);
    }
    chroma_residual(d, mb);
    return 0;
}
