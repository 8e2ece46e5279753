// H.26L macroblock layer: macroblock types, intra modes, motion vectors with their
// prediction, the coded block pattern, the QP update and the residual coefficients.
#include "h26l_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kSrc = "src\\macroblock";

// Coded block pattern implied by an intra 16x16 type. Bits 0-3 stand for the four luma 8x8 blocks;
// a value of 16 or more adds chroma DC, and 32 or more adds chroma AC as well.
const int kI16Cbp[6] = {0, 16, 32, 15, 31, 47};

// Splits one intra codeword (0..35) into two ranks of 0..5, one for each of two neighbouring
// blocks. A rank is not a mode: it picks an entry from the kPredIpred row chosen by the modes
// above and to the left.
const uint8_t kIpredOrder[36][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 3},
    {2, 2}, {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {1, 5}, {2, 4}, {3, 3},
    {4, 2}, {5, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {3, 5}, {4, 4}, {5, 3}, {5, 4}, {4, 5}, {5, 5}};

// [above + 1][left + 1][rank]
const uint8_t kPredIpred[7][7][6] = {
    {{0, 0, 0, 0, 0, 0}, {0, 4, 5, 0, 0, 0}, {0, 4, 5, 0, 0, 0}, {0, 4, 5, 0, 0, 0}, {0, 4, 5, 0, 0, 0},
     {4, 0, 5, 0, 0, 0}, {5, 0, 4, 0, 0, 0}},
    {{0, 2, 1, 0, 0, 0}, {0, 4, 1, 3, 5, 2}, {0, 1, 4, 3, 2, 5}, {0, 1, 2, 3, 4, 5}, {3, 0, 4, 1, 5, 2},
     {4, 0, 3, 5, 1, 2}, {5, 4, 0, 3, 1, 2}},
    {{1, 0, 2, 0, 0, 0}, {1, 0, 4, 3, 2, 5}, {1, 0, 2, 4, 3, 5}, {1, 0, 2, 3, 4, 5}, {3, 1, 0, 4, 2, 5},
     {4, 0, 1, 5, 3, 2}, {0, 1, 5, 4, 3, 2}},
    {{2, 0, 1, 0, 0, 0}, {2, 3, 0, 4, 1, 5}, {2, 0, 3, 1, 4, 5}, {2, 1, 0, 3, 4, 5}, {2, 3, 1, 0, 5, 4},
     {2, 4, 0, 3, 5, 1}, {2, 0, 1, 4, 5, 3}},
    {{0, 1, 2, 0, 0, 0}, {3, 0, 4, 2, 1, 5}, {0, 3, 2, 1, 4, 5}, {3, 0, 2, 1, 4, 5}, {3, 0, 4, 2, 1, 5},
     {4, 3, 0, 5, 1, 2}, {5, 3, 0, 4, 1, 2}},
    {{0, 1, 2, 0, 0, 0}, {0, 4, 3, 1, 5, 2}, {0, 4, 1, 3, 2, 5}, {0, 4, 2, 1, 3, 5}, {4, 0, 3, 5, 1, 2},
     {4, 0, 3, 5, 1, 2}, {4, 5, 0, 3, 1, 2}},
    {{0, 1, 2, 0, 0, 0}, {0, 4, 3, 5, 1, 2}, {0, 1, 4, 3, 5, 2}, {0, 1, 3, 2, 4, 5}, {3, 0, 5, 4, 1, 2},
     {4, 0, 5, 3, 1, 2}, {5, 0, 4, 1, 3, 2}}};

// Codeword to coded block pattern for macroblocks of mode 9. Both pattern tables have 48 entries,
// so the codeword must be checked against 47 before the lookup.
const uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Positions 4x + y (4x4) and 8x + y (8x8).
const uint8_t kScan4[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
// Column and row of the 4x4 block that receives each successive intra 16x16 DC level.
const uint8_t kDcScan[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                                {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
// Two runs of eight positions, one per pass of the double scan. The index is 8 * pass + counter,
// so a counter above 7 would leave its own run.
const uint8_t kDbl4[16] = {0, 4, 8, 9, 10, 12, 13, 14, 1, 2, 5, 6, 3, 7, 11, 15};
// Four runs of 16 positions, one per coefficient group of an 8x8 block. Both passes of the double
// scan index the same run.
const uint8_t kDbl8[64] = {0,  17, 40, 41, 42, 50, 44, 53, 1,  3,  12, 20, 14, 29, 31, 39,
                           8,  18, 33, 48, 35, 57, 52, 54, 2,  4,  5,  27, 7,  37, 38, 47,
                           16, 25, 26, 56, 36, 58, 59, 61, 9,  11, 6,  28, 15, 30, 45, 55,
                           24, 32, 34, 49, 43, 51, 60, 62, 10, 19, 13, 21, 22, 23, 46, 63};
// H.264 8x8 frame zig-zag, as raster positions (8 * row + column).
const uint8_t kZigzag8Raster[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// H.264 normAdjust4x4 and normAdjust8x8 (flat weighting).
constexpr int kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                          {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
// Chroma QP for a luma QP of 0..51. The two agree up to 29, then chroma lags behind: 30 gives 29
// and 51 gives 39.
const uint8_t kQpc[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                          34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// Scale factors of the intra 16x16 luma DC, chosen by (QP + 8) % 6; read_i16_dc applies the
// remaining (QP + 8) / 6 as a power of two.
const int kDcFac[6] = {16, 18, 20, 22, 25, 28};

// The norm depends only on the parity of the two coordinates: both even takes column 0, both odd
// column 1, mixed column 2.
constexpr int norm4(int m, int x, int y)
{
    if (!(x & 1) && !(y & 1)) return kNorm4[m][0];
    if ((x & 1) && (y & 1)) return kNorm4[m][1];
    return kNorm4[m][2];
}

// Sorts an 8x8 position into one of six norm classes by its coordinates modulo 4 and 2. The tests
// run in order, and what is left for the last class is one odd coordinate paired with one that is
// 2 modulo 4.
constexpr int norm8(int m, int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0) return kNorm8[m][0];
    if (i % 2 == 1 && j % 2 == 1) return kNorm8[m][1];
    if (i % 4 == 2 && j % 4 == 2) return kNorm8[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kNorm8[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kNorm8[m][4];
    return kNorm8[m][5];
}

// Scale of each position by QP (0..51): the norm of the position shifted by QP / 6.
// Levels stay below 2^13 and scales below 2^13, so the product needs no wider type.
struct Deq4Table {
    // Example: QP 28, position 5 (x 1, y 1) has norm 25 for 28 % 6 = 4 and shift 28 / 6 = 4, so
    // the scale is 400.
    int32_t v[52][16];
    constexpr Deq4Table() : v()
    {
        for (int qp = 0; qp < 52; ++qp)
            for (int pos = 0; pos < 16; ++pos) v[qp][pos] = norm4(qp % 6, pos >> 2, pos & 3) * (1 << (qp / 6));
    }
};
// Holds the norms without the QP shift, unlike Deq4Table; dequant8 applies the shift itself.
struct Norm8Table {
    int32_t v[6][64];
    constexpr Norm8Table() : v()
    {
        for (int m = 0; m < 6; ++m)
            for (int pos = 0; pos < 64; ++pos) v[m][pos] = norm8(m, pos >> 3, pos & 7);
    }
};
constexpr Deq4Table kDeq4;
constexpr Norm8Table kNorm8Pos;

// The cast through uint16_t keeps the low 16 bits of the product, so an oversized result wraps
// instead of saturating.
inline int16_t dequant4(int level, int pos, int qp) { return int16_t(uint16_t(level * kDeq4.v[qp][pos])); }

// Here q is the QP less 12, and it must not be negative: it is used as a table index and as a
// shift count. Example: level 3 at position 9 with q 12 gives 3 * 18 * 4 = 216.
inline int16_t dequant8(int level, int pos, int q)
{
    return int16_t(uint16_t((level * kNorm8Pos.v[q % 6][pos]) * (1 << (q / 6))));
}

// Wraps an intermediate sum to 16 bits, so the DC transform behaves as 16-bit arithmetic although
// it computes in int.
inline int16_t w16(int v) { return int16_t(uint16_t(v)); }

// Coefficient block of the 4x4 block at column x, row y of the macroblock.
inline int16_t* luma_block(H26L_Decoder* d, int x, int y)
{
    // Blocks are stored by 8x8 group first, then by 4x4 block inside the group. Example: x 3, y 1
    // is group 1, block 3, so its coefficients start at (4 + 3) * 16 = 112. This order lets
    // clear_coefficients wipe one 8x8 group as a single run.
    const int k = (y >> 1) * 2 + (x >> 1), b4 = (y & 1) * 2 + (x & 1);
    return d->cof + (k * 4 + b4) * 16;
}

H26L_MbRecord* cur_mb(H26L_Decoder* d) { return &d->mb_data[d->mb_nr]; }

int error_ret() { return -1; }

// Zeroes the coefficient groups the last macroblock wrote: bits 0-3 the luma 8x8
// groups (64 coefficients each), bit 4 both chroma planes (128).
inline void clear_coefficients(H26L_Decoder* d)
{
    // The readers set these bits before they store a coefficient, so a macroblock that failed
    // halfway is also wiped on the next read.
    const uint32_t dirty = d->cof_dirty;
    d->cof_dirty = 0;
    for (int k = 0; k < 5; ++k) {
        if (!((dirty >> k) & 1)) continue;
        int16_t* c = d->cof + 64 * k;
        const int n = k < 4 ? 64 : 128;
#if defined(__SSE2__)
        const __m128i z = _mm_setzero_si128();
        for (int i = 0; i < n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), z);
#else
        std::memset(c, 0, size_t(n) * sizeof(int16_t));
#endif
    }
}

// Turns a macroblock type number into mb_mode plus a mode and direction for each 8x8 block.
// mb_mode 0 is skip or direct, 1 to 3 are 16x16, 16x8 and 8x16, 8 is split into 8x8 blocks, 9 is
// intra with modes per block and 10 is intra 16x16. Direction 0 is forward, 1 backward, 2 both and
// -1 none; block mode 11 marks an intra block.
int interpret_type(H26L_Decoder* d, H26L_MbRecord* mb, int t)
{
    auto all = [mb](int mode, int b8, int dir) {
        mb->mb_mode = mode;
        for (int k = 0; k < 4; ++k) {
            mb->b8mode[k] = b8;
            mb->b8pdir[k] = dir;
        }
    };
    // An intra 16x16 type carries its pattern and prediction mode in the type number, so v must be
    // 0..23. Example: v 13 gives entry 13 / 4 = 3, pattern 15 (luma only), and mode 13 % 4 = 1.
    auto i16 = [mb, &all](int v) {
        all(10, 0, -1);
        mb->cbp = kI16Cbp[v / 4];
        mb->i16_mode = v % 4;
    };
    if (d->type == H26L_I) {
        if (t > 24) {
            h26l_message("ERROR: I mb_type (%d) > 24\n", t);
            return -1;
        }
        if (t == 0)
            all(9, 11, -1);
        else
            i16(t - 1);
    } else if (d->type == H26L_P) {
        // The caller has already added 1 to a coded P type, which leaves 0 free for a skipped
        // macroblock. The bound of 30 keeps t - 7 within the 24 intra 16x16 variants.
        if (t > 30) {
            h26l_message("ERROR: P mb_type (%d) > 30\n", t);
            return -1;
        }
        if (t == 0)
            all(0, 0, 0);
        else if (t <= 3)
            all(t, t, 0);
        else if (t <= 5)
            all(8, 0, 0);
        else if (t == 6)
            all(9, 11, -1);
        else
            i16(t - 7);
    } else {
        if (t > 47) {
            h26l_message("ERROR: B mb_type (%d) > 47\n", t);
            return -1;
        }
        // Directions of the first and second half for B types 4 to 21. Two consecutive types share
        // a pair: the even one splits into upper and lower halves, the odd one into left and
        // right. Example: type 9 takes entry (9 - 4) / 2 = 2, so the left half is forward and the
        // right half backward.
        static const int8_t kPairs[9][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 2}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
        if (t == 0)
            all(0, 0, 2);
        else if (t <= 3)
            all(1, 1, t - 1);
        else if (t <= 21) {
            const int p = kPairs[(t - 4) / 2][0], q = kPairs[(t - 4) / 2][1];
            if (t % 2 == 0) {
                all(2, 2, 0);
                mb->b8pdir[0] = mb->b8pdir[1] = p;
                mb->b8pdir[2] = mb->b8pdir[3] = q;
            } else {
                all(3, 3, 0);
                mb->b8pdir[0] = mb->b8pdir[2] = p;
                mb->b8pdir[1] = mb->b8pdir[3] = q;
            }
        } else if (t == 22)
            all(8, 0, 0);
        else if (t == 23)
            all(9, 11, -1);
        else
            i16(t - 24);
    }
    return 0;
}

// Reads the types of the four 8x8 blocks in one go, ahead of any intra mode or motion vector.
// Modes 4 to 7 mean 8x8, 8x4, 4x8 and 4x4 partitions, 0 is direct (B only) and 11 is intra, so a
// split macroblock can mix inter and intra blocks.
int read_sub_types(H26L_Decoder* d, H26L_MbRecord* mb)
{
    static const int8_t kP[5][2] = {{4, 0}, {5, 0}, {6, 0}, {7, 0}, {11, -1}};
    static const int8_t kB[14][2] = {{0, 2}, {4, 0}, {4, 1}, {4, 2}, {5, 0}, {6, 0},  {5, 1},
                                     {6, 1}, {5, 2}, {6, 2}, {7, 0}, {7, 1}, {7, 2}, {11, -1}};
    for (int k = 0; k < 4; ++k) {
        const int v = h26l_ue(&d->br);
        if (d->type == H26L_B) {
            if (v > 13) {
                h26l_message("ERROR: B_P8x8 value (%d) > 13\n", v);
                return -1;
            }
            mb->b8mode[k] = kB[v][0];
            mb->b8pdir[k] = kB[v][1];
        } else {
            if (v > 4) {
                h26l_message("ERROR: P_P8x8 value (%d) > 4\n", v);
                return -1;
            }
            mb->b8mode[k] = kP[v][0];
            mb->b8pdir[k] = kP[v][1];
        }
    }
    return 0;
}

// Works on a 5x5 grid of modes: row 0 holds the modes above the macroblock, column 0 those to its
// left, and the rest is filled here. -1 means no neighbour, which is why lookups add 1. Column 0
// is what h26l_finish_macroblock left from the previous macroblock, so that call must come between
// two macroblocks.
int read_intra_modes(H26L_Decoder* d, H26L_MbRecord* mb)
{
    int8_t(*c)[5] = d->ipred;
    for (int i = 0; i < 4; ++i) c[0][i + 1] = d->mb_y > 0 ? d->ipred_row[4 * d->mb_x + i] : int8_t(-1);
    if (d->mb_x == 0)
        for (int i = 1; i <= 4; ++i) c[i][0] = -1;
    if (!mb->intra8) {
        // Column and row of the left block of each pair. One codeword covers two horizontal
        // neighbours, and the pairs run through one 8x8 block before going on to the next.
        static const uint8_t kPairs[8][2] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {0, 2}, {0, 3}, {2, 2}, {2, 3}};
        for (const auto& pr : kPairs) {
            const int x = pr[0], y = pr[1];
            // A block that is not intra has no codeword; it gets mode 0, so that later blocks find
            // a defined neighbour.
            if (mb->b8mode[(y >> 1) * 2 + (x >> 1)] != 11) {
                c[y + 1][x + 1] = c[y + 1][x + 2] = 0;
                continue;
            }
            const int w = h26l_ue(&d->br);
            if (w > 35) {
                h26l_message("ERROR: BLOCK_4x4 ipred_word (%d) > 35\n", w);
                return -1;
            }
            // The first mode serves as left neighbour of the second, so the two lookups cannot be
            // swapped. Example: with every neighbour 0, codeword 1 has ranks 1 and 0; row [1][1]
            // gives mode 4, then row [1][5] gives mode 4 again.
            const int m0 = kPredIpred[c[y][x + 1] + 1][c[y + 1][x] + 1][kIpredOrder[w][0]];
            c[y + 1][x + 1] = int8_t(m0);
            c[y + 1][x + 2] = int8_t(kPredIpred[c[y][x + 2] + 1][m0 + 1][kIpredOrder[w][1]]);
        }
    } else {
        for (int y = 0; y < 4; y += 2) {
            const int w = h26l_ue(&d->br);
            if (w > 35) {
                h26l_message("ERROR: BLOCK_8x8 ipred_word (%d) > 35\n", w);
                return -1;
            }
            // One codeword covers the two 8x8 blocks of a row. The modes above are taken from
            // columns 1 and 3, the left cell of each block.
            const int m0 = kPredIpred[c[y][1] + 1][c[y + 1][0] + 1][kIpredOrder[w][0]];
            const int m1 = kPredIpred[c[y][3] + 1][m0 + 1][kIpredOrder[w][1]];
            // Copies each mode to the four cells of its 8x8 block, so the next row and the
            // neighbouring macroblocks can read the grid at 4x4 steps.
            for (int r = y + 1; r <= y + 2; ++r) {
                c[r][1] = c[r][2] = int8_t(m0);
                c[r][3] = c[r][4] = int8_t(m1);
            }
        }
    }
    return 0;
}

// A neighbour counts only inside the picture and in the current slice. This relies on
// h26l_start_macroblock having stamped slice_nr. Decoding order is not tested, so ask only about
// macroblocks that come before the current one.
bool mb_available(const H26L_Decoder* d, int mbx, int mby)
{
    if (mbx < 0 || mby < 0 || mbx >= d->mb_cols || mby >= d->mb_rows) return false;
    return d->mb_data[mby * d->mb_cols + mbx].slice_nr == d->slice_nr;
}

inline int median3(int a, int b, int c)
{
    const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
    return a + b + c - mn - mx;
}

// Motion-vector prediction of a block at 4x4 offset (i, j) of bw x bh samples.
H26L_Mv predict_mv(const H26L_Decoder* d, const int8_t* map, const H26L_Mv* field, int i, int j, int bw, int bh,
                   int ref)
{
    // Takes the vectors of the left (L), upper (U) and upper-right (C) neighbours, with the
    // upper-left one standing in when C cannot be used. A neighbour without a reference has index
    // -1 and so does not match ref.
    const int mx = d->mb_x, my = d->mb_y;
    const bool left = mb_available(d, mx - 1, my), up = mb_available(d, mx, my - 1);
    const bool upleft = mb_available(d, mx - 1, my - 1), upright = mb_available(d, mx + 1, my - 1);
    const int bx = 4 * mx + i, by = 4 * my + j, wb = bw / 4;
    const bool availL = !(i == 0 && !left);
    const bool availU = j != 0 || up;
    // Whether the upper-right block has been decoded yet. The reference map is filled for the
    // whole macroblock before its vectors arrive, so it cannot tell. Example: a 4x4 block at i 1,
    // j 1 would need column 2, row 0, which belongs to the next 8x8 block, and 4 * 1 + 4 == 8
    // rules it out; the one at i 0, j 1 needs column 1, row 0, which is done.
    bool availUR;
    if (j == 0)
        availUR = (i + wb == 4) ? upright : up;
    else if (i >= 2)
        availUR = i + wb < 4;
    else
        availUR = (j == 2) ? bw != 16 : 4 * i + bw != 8;
    bool availC = availUR;
    int cx = bx + wb, cy = by - 1;
    // Falls back to the upper-left block. Its availability depends on where it lies: in the
    // diagonal macroblock for the top left corner, in the left macroblock along the left edge,
    // otherwise in the row above.
    if (!availUR) {
        cx = bx - 1;
        if (i == 0 && j == 0)
            availC = upleft;
        else if (i == 0)
            availC = left;
        else
            availC = availU;
    }
    const int stride = d->blk_cols;
    // The availability test must come before the array access, since at the picture edge the index
    // would point outside the row or the picture.
    const int refL = availL ? map[by * stride + bx - 1] : -1;
    const int refU = availU ? map[(by - 1) * stride + bx] : -1;
    const int refC = availC ? map[cy * stride + cx] : -1;
    const H26L_Mv zero{0, 0};
    const H26L_Mv mvL = availL ? field[by * stride + bx - 1] : zero;
    const H26L_Mv mvU = availU ? field[(by - 1) * stride + bx] : zero;
    const H26L_Mv mvC = availC ? field[cy * stride + cx] : zero;
    const bool mL = refL == ref, mU = refU == ref, mC = refC == ref;
    // When exactly one neighbour uses the same reference, its vector is taken as it is, ahead of
    // the shape rules and the median.
    if (int(mL) + int(mU) + int(mC) == 1) return mL ? mvL : (mU ? mvU : mvC);
    // Halves of a macroblock prefer the neighbour on their own side: for 8x16 the left half takes
    // L and the right half C, for 16x8 the upper half takes U and the lower half L. If that
    // neighbour has another reference, the median decides.
    if (bw == 8 && bh == 16) {
        if (i == 0 && mL) return mvL;
        if (i != 0 && mC) return mvC;
    }
    if (bw == 16 && bh == 8) {
        if (j == 0 && mU) return mvU;
        if (j != 0 && mL) return mvL;
    }
    // With nothing above, the median would be taken against two zero vectors, so a left vector of
    // 8 next to another of opposite sign or zero would shrink to 0; L is used directly instead.
    if (!availU && !availC) return mvL;
    return H26L_Mv{int16_t(median3(mvL.x, mvU.x, mvC.x)), int16_t(median3(mvL.y, mvU.y, mvC.y))};
}

// One motion partition: i and j are its offset in the macroblock in 4x4 units, w and h its size in
// samples, and b8 the 8x8 block whose direction applies to it.
struct Part {
    int i, j, w, h, b8;
};

int read_motion_vectors(H26L_Decoder* d, H26L_MbRecord* mb)
{
    const int px = 16 * d->mb_x, py = 16 * d->mb_y;
    // Vectors count four units per sample. The limits let the macroblock corner move up to 32
    // samples beyond the picture edges. Example: px 16 and width 352 allow x from -192 to 1472.
    // They come from the macroblock corner, also for partitions further in.
    const int xmin = -4 * (px + 32), xmax = 4 * (d->width - px + 32);
    const int ymin = -4 * (py + 32), ymax = 4 * (d->height - py + 32);
    const bool isB = d->type == H26L_B;
    const int stride = d->blk_cols;

    // Sixteen is the worst case: four 8x8 blocks with four 4x4 partitions each.
    Part parts[16];
    int np = 0;
    switch (mb->mb_mode) {
    case 1: parts[np++] = {0, 0, 16, 16, 0}; break;
    case 2:
        parts[np++] = {0, 0, 16, 8, 0};
        parts[np++] = {0, 2, 16, 8, 2};
        break;
    case 3:
        parts[np++] = {0, 0, 8, 16, 0};
        parts[np++] = {2, 0, 8, 16, 1};
        break;
    default:  // 8
        for (int k = 0; k < 4; ++k) {
            const int i0 = (k & 1) * 2, j0 = (k >> 1) * 2;
            switch (mb->b8mode[k]) {
            case 4: parts[np++] = {i0, j0, 8, 8, k}; break;
            case 5:
                parts[np++] = {i0, j0, 8, 4, k};
                parts[np++] = {i0, j0 + 1, 8, 4, k};
                break;
            case 6:
                parts[np++] = {i0, j0, 4, 8, k};
                parts[np++] = {i0 + 1, j0, 4, 8, k};
                break;
            case 7:
                for (int s = 0; s < 4; ++s) parts[np++] = {i0 + (s & 1), j0 + (s >> 1), 4, 4, k};
                break;
            default: break;  // direct or intra: no vectors
            }
        }
        break;
    }

    // The stream holds the forward vectors of the whole macroblock first, then the backward ones,
    // so direction must stay the outer loop. A P picture makes only the first pass.
    for (int dir = 0; dir < 2; ++dir) {
        const int8_t* map;
        H26L_Mv* field;
        if (isB) {
            map = dir ? d->b_bw_ref : d->b_fw_ref;
            field = dir ? d->b_bw_mv : d->b_fw_mv;
        } else {
            if (dir) break;
            map = d->ref_idx;
            field = d->cur_second ? d->mv_b : d->mv_a;
        }
        const char* name = dir ? "bw" : "fw";
        for (int n = 0; n < np; ++n) {
            const Part& p = parts[n];
            const int pd = mb->b8pdir[p.b8];
            if (!(pd == 2 || pd == dir) || mb->b8mode[p.b8] == 0) continue;
            const int bx = 4 * d->mb_x + p.i, by = 4 * d->mb_y + p.j;
            const int ref = map[by * stride + bx];
            // In a B picture a partition is predicted from its own neighbours. In a P picture the
            // whole macroblock's 16x16 neighbours are used, whatever the partition, so vectors
            // just read in this macroblock play no part.
            const H26L_Mv pred = isB ? predict_mv(d, map, field, p.i, p.j, p.w, p.h, ref)
                                     : predict_mv(d, map, field, 0, 0, 16, 16, ref);
            const int mvx = pred.x + h26l_se(&d->br);
            const int mvy = pred.y + h26l_se(&d->br);
            if (mb->mb_mode == 1) {
                if (mvx < xmin || mvx > xmax || mvy < ymin || mvy > ymax) {
                    h26l_message("ERROR: %s_vec (%d,%d) overstep the boundary\n", name, mvx, mvy);
                    return -1;
                }
            } else {
                if (mvx < xmin || mvx > xmax) {
                    h26l_message("ERROR: %s_vec (%d) overstep the boundary\n", name, mvx);
                    return -1;
                }
                if (mvy < ymin || mvy > ymax) {
                    h26l_message("ERROR: %s_vec (%d) overstep the boundary\n", name, mvy);
                    return -1;
                }
            }
            // The range check above has to come before this narrowing, which could otherwise wrap
            // a damaged vector into a plausible one.
            const H26L_Mv mv{int16_t(mvx), int16_t(mvy)};
            // Every 4x4 cell of the partition gets the vector, because later predictions look up
            // single cells.
            for (int y = 0; y < p.h / 4; ++y)
                for (int x = 0; x < p.w / 4; ++x) field[(by + y) * stride + bx + x] = mv;
        }
    }
    return 0;
}

// One scan of up to `max_codes` codewords; positions come from `pos_of(counter)`.
template <typename PosFn, typename StoreFn>
int read_scan(H26L_Decoder* d, char mapping, int counter, int max_codes, int max_counter, int line, PosFn pos_of,
              StoreFn store)
{
    // The counter starts one before the first position, so from -1 a run of 2 lands on position 2.
    // max_codes includes the closing zero level: 17 for 16 coefficients. The bound is tested
    // before pos_of, which uses the counter as a table index. The line argument only appears in
    // the message.
    for (int n = 0; n < max_codes; ++n) {
        int level, run;
        h26l_level_run(&d->br, mapping, &level, &run);
        if (level == 0) break;
        counter += run + 1;
        if (counter > max_counter) {
            h26l_message("ERROR: %s:%d:coef_ctr (%d) > %d\n", kSrc, line, counter, max_counter);
            return -1;
        }
        store(pos_of(counter), level);
    }
    return 0;
}

// Reads the 16 DC levels into coefficient 0 of their blocks, then transforms and scales them in
// place. It must run before read_residual, which starts intra 16x16 luma at position 1 and so
// leaves these values alone.
int read_i16_dc(H26L_Decoder* d, H26L_MbRecord* mb)
{
    // The DC values touch all four luma groups, even those whose pattern bit is clear.
    d->cof_dirty |= 15;
    int counter = -1;
    for (int n = 0; n < 17; ++n) {
        int level, run;
        h26l_level_run(&d->br, 'A', &level, &run);
        if (level == 0) break;
        counter += run + 1;
        if (counter > 15) {
            h26l_message("ERROR: %s:%d:coef_ctr (%d) > 15\n", kSrc, 1984, counter);
            return -1;
        }
        luma_block(d, kDcScan[counter][0], kDcScan[counter][1])[0] = int16_t(level);
    }
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) d->ipred[r][c] = 0;

    const int q = d->qp + 8;
    if (q < 0) {  // QP below -8: no DC factor exists
        h26l_message("ERROR: cur_qp (%d) below the intra 16x16 DC range\n", d->qp + 12);
        return -1;
    }
    // First stage of a 4x4 Hadamard transform, along the rows; the second stage below runs along
    // the columns. t holds the whole first stage before any coefficient is overwritten.
    int t[4][4];  // t[y][u]
    for (int y = 0; y < 4; ++y) {
        const int c0 = luma_block(d, 0, y)[0], c1 = luma_block(d, 1, y)[0];
        const int c2 = luma_block(d, 2, y)[0], c3 = luma_block(d, 3, y)[0];
        const int s01 = w16(c0 + c1), s23 = w16(c2 + c3), d01 = w16(c0 - c1), d23 = w16(c2 - c3);
        t[y][0] = w16(s01 + s23);
        t[y][1] = w16(s01 - s23);
        t[y][2] = w16(d01 - d23);
        t[y][3] = w16(d01 + d23);
    }
    const int f = kDcFac[q % 6], s = q / 6;
    for (int u = 0; u < 4; ++u) {
        const int s01 = w16(t[0][u] + t[1][u]), s23 = w16(t[2][u] + t[3][u]);
        const int d01 = w16(t[0][u] - t[1][u]), d23 = w16(t[2][u] - t[3][u]);
        const int F[4] = {w16(s01 + s23), w16(s01 - s23), w16(d01 - d23), w16(d01 + d23)};
        // Scaling follows the transform, and the shift right by 2 drops the fraction. Example: QP
        // 20 gives q 28, factor 25 and shift 4, so a value of 8 becomes 8 * 25 * 16 / 4 = 800.
        for (int v = 0; v < 4; ++v) luma_block(d, u, v)[0] = w16(((F[v] * f) * (1 << s)) >> 2);
    }
    // Marks all 16 blocks as coded, since the transform can spread a DC value into blocks that
    // have no coefficients of their own.
    mb->cbp_blk = 0xFFFF;
    return 0;
}

// Reads luma, then the chroma DC of both planes, then the chroma AC of both planes, scaling levels
// as they arrive. The caller must have checked that the QP plus 12 is 0..51, because it indexes
// the scale tables directly.
int read_residual(H26L_Decoder* d, H26L_MbRecord* mb)
{
    d->cof_dirty |= uint32_t(mb->cbp & 15) | (mb->cbp >= 16 ? 16u : 0u);
    const int cur_qp = d->qp + 12;
    const int qpc = kQpc[cur_qp];
    // Position 0 of an intra 16x16 block already holds its scaled DC, so its scan starts at 1.
    const int start = mb->mb_mode == 10 ? 1 : 0;

    if (!d->mode8x8) {
        for (int k = 0; k < 4; ++k) {
            if (!((mb->cbp >> k) & 1)) continue;
            // Intra blocks are coded as two short scans with the 'B' mapping, except at QP 24 and
            // above when syntax_option is 0. Intra 16x16 uses the single scan, because its block
            // mode is 0 and not 11.
            const bool dbl = mb->b8mode[k] == 11 && !(d->syntax_option == 0 && d->qp >= 24);
            for (int b4 = 0; b4 < 4; ++b4) {
                const int bx = (k & 1) * 2 + (b4 & 1), by = (k >> 1) * 2 + (b4 >> 1);
                int16_t* c = d->cof + (k * 4 + b4) * 16;
                // cbp_blk numbers the 4x4 blocks in raster order, unlike the coefficient buffer,
                // which goes by 8x8 group.
                const int bit = 1 << (bx + 4 * by);
                auto put = [c, mb, bit, cur_qp](int pos, int level) {
                    c[pos] = dequant4(level, pos, cur_qp);
                    mb->cbp_blk |= bit;
                };
                if (!dbl) {
                    // The block's bit is set once after the scan, not per coefficient.
                    bool coded = false;
                    auto put_local = [c, &coded, cur_qp](int pos, int level) {
                        c[pos] = dequant4(level, pos, cur_qp);
                        coded = true;
                    };
                    const int r = read_scan(d, 'A', start - 1, 17, 15, 2154, [](int n) { return kScan4[n]; }, put_local);
                    if (coded) mb->cbp_blk |= bit;
                    if (r < 0) return -1;
                    continue;
                }
                for (int pass = 0; pass < 2; ++pass) {
                    int counter = start - 1;
                    for (int n = 0; n < 9; ++n) {
                        int level, run;
                        h26l_level_run(&d->br, 'B', &level, &run);
                        if (level == 0) break;
                        counter += run + 1;
                        // Either bound ends the read; they differ in the message. In pass 1 a
                        // counter of 20 fails here (36 > 31), while a counter of 9 passes on to
                        // the next test.
                        if (counter + 16 * pass > 31) {
                            h26l_message("ERROR: %s:%d:coef_ctr + (scan_loop_ctr << 4) (%d) > 31\n", kSrc, 2199,
                                         counter + 16 * pass);
                            return -1;
                        }
                        if (counter > 7) {  // each pass has eight positions
                            h26l_message("ERROR: %s:%d:coef_ctr (%d) > 7\n", kSrc, 2199, counter);
                            return -1;
                        }
                        put(kDbl4[8 * pass + counter], level);
                    }
                }
            }
        }
    } else if (mb->cbp & 15) {
        // The 8x8 scale needs the QP less 12 to be non-negative, as index and as shift.
        if (cur_qp < 12) {
            h26l_message("ERROR: cur_qp (%d) < 12 in 8x8 block mode\n", cur_qp);
            return -1;
        }
        const int q = cur_qp - 12;
        for (int k = 0; k < 4; ++k) {
            if (!((mb->cbp >> k) & 1)) continue;
            const int bx = (k & 1) * 2, by = (k >> 1) * 2;
            // Sets the bits of the four 4x4 blocks covered by this 8x8 block, whatever its scans
            // contain. Example: block 3 has bx 2 and by 2, so bits 10, 11, 14 and 15 are set.
            mb->cbp_blk |= (3 << (bx + 4 * by)) | (3 << (bx + 4 * (by + 1)));
            int16_t* c = d->cof + k * 64;
            auto put = [c, q](int pos, int level) { c[pos] = dequant8(level, pos, q); };
            const bool dbl = mb->b8mode[k] == 11 && !(d->syntax_option == 0 && d->qp >= 24);
            // The 64 coefficients come as four groups of up to 16, each with its own scan and end
            // code.
            for (int g = 0; g < 4; ++g) {
                if (!dbl) {
                    auto pos = [g](int n) {
                        // Group g takes every fourth zig-zag entry starting at g, and the raster
                        // position is transposed to the 8x + y layout. Example: g 1, n 2 reads
                        // entry 9, raster 24 (row 3, column 0), which becomes position 3.
                        const int r = kZigzag8Raster[g + 4 * n];
                        return (r & 7) * 8 + (r >> 3);
                    };
                    if (read_scan(d, 'A', -1, 17, 15, 2055, pos, put) < 0) return -1;
                    continue;
                }
                for (int pass = 0; pass < 2; ++pass) {
                    // In an intra 8x8 macroblock the second scan takes up the later half of the
                    // group: starting from 7, a run of 0 gives counter 8.
                    const int from = (pass == 1 && mb->intra8) ? 7 : -1;
                    if (read_scan(d, 'B', from, 9, 15, 2098, [g](int n) { return kDbl8[16 * g + n]; }, put) < 0)
                        return -1;
                }
            }
        }
    }

    if (mb->cbp >= 16) {
        for (int p = 0; p < 2; ++p) {
            int c[4] = {0, 0, 0, 0};
            int counter = -1;
            for (int n = 0; n < 5; ++n) {
                int level, run;
                h26l_level_run(&d->br, 'C', &level, &run);
                if (level == 0) break;
                counter += run + 1;
                if (counter > 3) {
                    h26l_message("ERROR: %s:%d:coef_ctr (%d) > 3\n", kSrc, 2250, counter);
                    return -1;
                }
                // Chroma DC is scaled before its 2x2 transform, whereas the intra 16x16 luma DC is
                // scaled after. Example: chroma QP 24 gives 10 * 16 = 160 for level 1; alone at
                // c[0], it puts 160 / 2 = 80 into each of the four blocks.
                c[counter] = level * kNorm4[qpc % 6][0] * (1 << (qpc / 6));
            }
            // Chroma follows the 256 luma coefficients, 64 per plane; steps of 16 reach the DC of
            // each 4x4 block.
            int16_t* cc = d->cof + 256 + 64 * p;
            cc[0] = w16((c[0] + c[1] + c[2] + c[3]) >> 1);
            cc[16] = w16((c[0] - c[1] + c[2] - c[3]) >> 1);
            cc[32] = w16((c[0] + c[1] - c[2] - c[3]) >> 1);
            cc[48] = w16((c[0] - c[1] - c[2] + c[3]) >> 1);
        }
    }
    if (mb->cbp >= 32) {
        for (int p = 0; p < 2; ++p)
            for (int b = 0; b < 4; ++b) {
                int16_t* c = d->cof + 256 + 64 * p + 16 * b;
                auto put = [c, qpc](int pos, int level) { c[pos] = dequant4(level, pos, qpc); };
                // Starting from counter 0 makes position 1 the first one reachable, which keeps
                // the DC written above. Sixteen codewords are 15 levels and the end code.
                if (read_scan(d, 'A', 0, 16, 15, 2296, [](int n) { return kScan4[n]; }, put) < 0) return -1;
            }
    }
    return 0;
}

int read_cbp_and_residual(H26L_Decoder* d, H26L_MbRecord* mb)
{
    auto update_qp = [d, mb]() {
        mb->delta_qp = h26l_se(&d->br);
        // The QP carries over from macroblock to macroblock and wraps within -8..39. Example: 38
        // with a delta of 5 gives 99 % 48 - 8 = -5.
        d->qp = ((d->qp + mb->delta_qp + 56) % 48) - 8;
        const int cur_qp = d->qp + 12;
        // The remainder takes the sign of a negative sum, so a large negative delta can leave the
        // range: QP 0 with delta -100 gives -44 - 8 = -52, and the test on -40 stops it.
        if (cur_qp < 0 || cur_qp > 51) {
            h26l_message("ERROR: cur_qp (%d) < 0 or > 51\n", cur_qp);
            return -1;
        }
        return 0;
    };
    // Outside intra 16x16 the pattern has its own codeword, and a QP delta follows only if the
    // pattern is not 0. Intra 16x16 has the pattern in its type, and its delta is read whatever
    // the pattern, since DC levels follow in any case.
    if (mb->mb_mode != 10) {
        const int idx = h26l_ue(&d->br);
        if (idx > 47) {
            if (mb->mb_mode == 9)
                h26l_message("ERROR: H26L_get_me_golomb_intra cbp_idx (%d) > 47\n", idx);
            else
                h26l_message("ERROR: H26L_get_me_golomb_inter cbp_idx (%d) > 47\n", idx);
            return -1;
        }
        // A split macroblock uses the inter table even when some of its 8x8 blocks are intra.
        mb->cbp = mb->mb_mode == 9 ? kCbpIntra[idx] : kCbpInter[idx];
        if (mb->cbp != 0 && update_qp() < 0) return -1;
    } else {
        if (update_qp() < 0) return -1;
        if (read_i16_dc(d, mb) < 0) return -1;
    }
    mb->qp = int8_t(d->qp);
    // Tested again because a pattern of 0 skips update_qp, and read_residual looks up tables by
    // this value even then.
    const int cur_qp = d->qp + 12;
    if (cur_qp < 0 || cur_qp > 51) {
        h26l_message("ERROR: cur_qp (%d) < 0 or > 51\n", cur_qp);
        return -1;
    }
    return read_residual(d, mb);
}

}  // namespace

// Must run before h26l_read_macroblock: cbp_blk is only ever added to with OR, and fields such as
// cbp and intra8 are left at 0 on the skip paths. Stamping slice_nr makes the macroblock visible
// to mb_available.
void h26l_start_macroblock(H26L_Decoder* d)
{
    H26L_MbRecord* mb = cur_mb(d);
    std::memset(mb, 0, sizeof(*mb));
    mb->qp = int8_t(d->qp);
    mb->slice_nr = d->slice_nr;
}

// Passes the intra modes on: the right column becomes the left neighbour of the next macroblock,
// the bottom row is kept for the macroblock below. Call it after the read and before mb_x moves
// on.
void h26l_finish_macroblock(H26L_Decoder* d)
{
    const H26L_MbRecord* mb = cur_mb(d);
    int8_t* row = d->ipred_row + 4 * d->mb_x;
    // Only these two modes fill the grid through read_intra_modes. For the others it may still
    // hold an earlier macroblock's modes, so mode 0 is passed on.
    if (mb->mb_mode == 8 || mb->mb_mode == 9) {
        for (int i = 1; i <= 4; ++i) d->ipred[i][0] = d->ipred[i][4];
        for (int i = 0; i < 4; ++i) row[i] = d->ipred[4][i + 1];
    } else {
        for (int i = 1; i <= 4; ++i) d->ipred[i][0] = 0;
        for (int i = 0; i < 4; ++i) row[i] = 0;
    }
}

// Writes 0 for a direction an 8x8 block uses and -1 for one it does not. Example: direction 1
// gives forward -1 and backward 0. Intra and direct blocks get -1 in both maps. predict_mv reads
// these maps, so they must be set before the vectors.
void h26l_set_b_reference_maps(H26L_Decoder* d)
{
    const H26L_MbRecord* mb = cur_mb(d);
    const int stride = d->blk_cols, bx = 4 * d->mb_x, by = 4 * d->mb_y;
    const bool none = mb->mb_mode == 9 || mb->mb_mode == 10 || mb->mb_mode == 0;
    for (int k = 0; k < 4; ++k) {
        const int m = mb->b8mode[k], dir = mb->b8pdir[k];
        const int8_t fw = (!none && (dir == 0 || dir == 2) && m != 0) ? 0 : -1;
        const int8_t bw = (!none && (dir == 1 || dir == 2) && m != 0) ? 0 : -1;
        const int x0 = bx + (k & 1) * 2, y0 = by + (k >> 1) * 2;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                d->b_fw_ref[(y0 + y) * stride + x0 + x] = fw;
                d->b_bw_ref[(y0 + y) * stride + x0 + x] = bw;
            }
    }
}

// Returns 1 for a macroblock read, 0 for a skipped P macroblock and -1 for damaged data. The parse
// order is fixed by the stream: skip run or type, sub-types, intra modes, vectors, pattern, QP
// delta, coefficients.
int h26l_read_macroblock(H26L_Decoder* d)
{
    H26L_MbRecord* mb = cur_mb(d);
    clear_coefficients(d);
    int t;
    if (d->type == H26L_I) {
        t = h26l_ue(&d->br);
    } else {
        // -1 means that a new run must be read. Example: a run of 2 skips on two calls, counting
        // down to 0; the third call finds 0, reads a type without reading another run, and sets -1
        // again.
        if (d->skip_run == -1) d->skip_run = h26l_ue(&d->br);
        if (d->skip_run > 0) {
            --d->skip_run;
            t = 0;
        } else {
            t = h26l_ue(&d->br);
            if (d->type == H26L_P) t += 1;
            d->skip_run = -1;
        }
    }
    // skip_run is back at -1 after a coded type, so this tells a skipped B macroblock from one
    // coded with type 0.
    const bool from_skip = d->type != H26L_I && d->skip_run >= 0;
    if (interpret_type(d, mb, t) < 0) return error_ret();
    if (mb->mb_mode == 10 && d->mode8x8) {
        h26l_message("ERROR: intra 16x16 macroblock in 8x8 block mode\n");
        return -1;
    }
    if (mb->mb_mode == 8 && read_sub_types(d, mb) < 0) return -1;

    // Clears the intra mark of each 8x8 block that is not intra. Mode 10 has to be excluded by
    // name, since its block modes are 0 and would pass for inter.
    if (d->constrained_intra && d->type == H26L_P && mb->mb_mode != 10)
        for (int k = 0; k < 4; ++k)
            if (mb->b8mode[k] != 11) d->intra_block[d->mb_nr * 4 + k] = 0;

    const int stride = d->blk_cols, bx = 4 * d->mb_x, by = 4 * d->mb_y;
    if (d->type == H26L_B) {
        h26l_set_b_reference_maps(d);
    } else if (mb->mb_mode == 9 || mb->mb_mode == 10) {
        // Intra blocks get reference -1, so that predict_mv does not count them as a match. This
        // has to be done before read_motion_vectors runs.
        for (int y = 0; y < 4; ++y) std::memset(d->ref_idx + (by + y) * stride + bx, -1, 4);
    } else if (mb->mb_mode == 8) {
        for (int k = 0; k < 4; ++k) {
            const int8_t v = mb->b8mode[k] == 11 ? -1 : 0;
            const int x0 = bx + (k & 1) * 2, y0 = by + (k >> 1) * 2;
            for (int y = 0; y < 2; ++y) std::memset(d->ref_idx + (y0 + y) * stride + x0, v, 2);
        }
    }

    // With syntax_option 0 a skipped B macroblock ends here. With other values it goes on to read
    // a pattern, like a direct macroblock that was coded with a type.
    if (d->type == H26L_B && mb->mb_mode == 0 && from_skip && d->syntax_option == 0) return 1;
    if (d->type == H26L_P && mb->mb_mode == 0) return 0;
    // read_intra_modes and the 8x8 double scan both depend on this flag, so it is set before
    // either runs.
    mb->intra8 = (mb->mb_mode == 9 && d->mode8x8) ? 1 : 0;
    if ((mb->mb_mode == 8 || mb->mb_mode == 9) && read_intra_modes(d, mb) < 0) return -1;
    if (mb->mb_mode != 0 && mb->mb_mode != 9 && mb->mb_mode != 10 && read_motion_vectors(d, mb) < 0) return -1;
    if (read_cbp_and_residual(d, mb) < 0) return -1;
    return 1;
}
