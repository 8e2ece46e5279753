// The H.26L decoder's kernels against ITU-T H.264 (inverse transforms of 8.5.12 and
// 8.5.13, the deblocking filters of 8.7.2 with Tables 8-16 and 8-17), the bit reader
// against the code definitions, and the worked numbers of the kernels.
#include "H26lWriter.h"
#include "h26l_internal.h"
#include "h26l_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace H26lKernelTest_cpp {
namespace {

int clamp255(int v) { return std::min(255, std::max(0, v)); }

// ---- Bit reader

H26L_BitReader reader(std::vector<uint8_t>& buf)
{
    // The size is taken before the resize because end and size_in_bits must describe the payload
    // alone, while limit covers the zero padding too. The pointers are read only after the resize,
    // which may move the storage. The returned reader points into buf, so buf must outlive it and
    // must not grow again.
    const size_t n = buf.size();
    buf.resize(n + 160, 0);
    H26L_BitReader br{};
    br.start = buf.data();
    br.end = buf.data() + n;
    br.limit = buf.data() + buf.size();
    br.size_in_bits = int64_t(n) * 8;
    return br;
}

TEST(H26lBits, ExpGolombCodewords)
{
    // A codeword is n zeros, a one, then n info bits, and its unsigned value is 2^n - 1 + info.
    // For "00101", n is 2 and info is 1, so ue is 3 + 1 = 4. The signed value takes odd codes as
    // positive and even codes as negative: 3 gives 2, 4 gives -2. The last row is 31 bits long,
    // just inside a 32-bit window.
    struct {
        const char* bits;
        int ue, se;
    } cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2},
                 {"0001000", 7, 4}, {"000000010000000", 127, 64}, {"0000000000000001000000000000000", 32767, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        h26lw::BitWriter w;
        for (const char* p = c.bits; *p; ++p) w.bit(*p == '1');
        // Pass 0 reads the codeword as unsigned and pass 1 as signed. Each pass takes a fresh copy
        // of the bytes, since reader() grows the buffer it is given.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint8_t> buf = w.bytes();
            H26L_BitReader br = reader(buf);
            const int v = pass ? h26l_se(&br) : h26l_ue(&br);
            EXPECT_EQ(v, pass ? c.se : c.ue);
            // The position must advance by the codeword's own length, not to the end of the byte,
            // or the next symbol would be read from the wrong bit.
            EXPECT_EQ(br.pos, int64_t(strlen(c.bits)));
            EXPECT_EQ(br.error, 0);
        }
    }
}

TEST(H26lBits, OverlongCodewordSetsTheErrorAndStops)
{
    // With only zeros there is no leading one to find. The returned 0 is also the value of the
    // valid codeword "1", so the error flag is what tells the two apart, and the position stays
    // where it was.
    std::vector<uint8_t> buf(8, 0);
    H26L_BitReader br = reader(buf);
    EXPECT_EQ(h26l_ue(&br), 0);
    EXPECT_EQ(br.error, 1);
    EXPECT_EQ(br.pos, 0);
    // Past the padding every load reads zeros, never memory behind it.
    br.error = 0;
    // reader() has grown buf to 168 bytes, so this is three bits before the limit of the padding,
    // not of the data, and a 32-bit window from here crosses that limit.
    br.pos = int64_t(buf.size()) * 8 - 3;
    EXPECT_EQ(h26l_ue(&br), 0);
    EXPECT_EQ(br.error, 1);
}

TEST(H26lBits, LevelRunMappingsRoundTrip)
{
    // Every (level, run) the writer can express decodes back, both signs.
    const struct {
        // Runs go from 0 to one below this bound. The levels go up singly to 40 and then in
        // strides of 37, that is 77, 114 and so on to 595, which reaches long codewords without
        // trying each level.
        char m;
        int runs;
    } maps[] = {{'A', 16}, {'B', 8}, {'C', 4}};
    for (const auto& mp : maps)
        for (int run = 0; run < mp.runs; ++run)
            for (int level = 1; level <= 600; level += (level < 40 ? 1 : 37))
                for (int sign : {1, -1}) {
                    h26lw::BitWriter w;
                    h26lw::level_run(w, mp.m, sign * level, run);
                    std::vector<uint8_t> buf = w.bytes();
                    H26L_BitReader br = reader(buf);
                    int l = 0, r = 0;
                    h26l_level_run(&br, mp.m, &l, &r);
                    ASSERT_EQ(l, sign * level) << mp.m << " run " << run;
                    ASSERT_EQ(r, run) << mp.m << " level " << level;
                    // Equal values are not enough: the reader must use exactly the bits the writer
                    // produced, or the following pair in a block would be misread.
                    ASSERT_EQ(br.pos, int64_t(w.bits()));
                }
}

TEST(H26lBits, LevelRunWorkedCodes)
{
    struct {
        char m;
        // A codeword with L leading zeros has 2L + 1 bits, so L 5 is the length 11 noted below.
        // The lowest bit of info is the sign, so info 0 and 1 at L 5 give 5 and -5. The same L and
        // info mean different pairs in different maps: L 2 with info 3 in A is level -1, run 2.
        int L, info, level, run;
    } cases[] = {
        {'A', 5, 0, 5, 0},      // len 11: 2^0 + LEV_A[0] + 0
        {'A', 5, 1, -5, 0},     // sign bit
        {'A', 1, 0, 1, 0},      {'A', 2, 3, -1, 2}, {'A', 4, 14, 4, 0},
        {'B', 4, 8, 6, 0},      {'B', 5, 0, 10, 0},  // 2^1 + 9 + 0 - 1
        {'C', 2, 0, 2, 0},      {'C', 2, 2, 1, 1},   {'C', 3, 0, 3, 0},
    };
    for (const auto& c : cases) {
        h26lw::BitWriter w;
        w.code(c.L, uint32_t(c.info));
        std::vector<uint8_t> buf = w.bytes();
        H26L_BitReader br = reader(buf);
        int l = 0, r = 0;
        h26l_level_run(&br, c.m, &l, &r);
        EXPECT_EQ(l, c.level) << c.m << " L " << c.L << " info " << c.info;
        EXPECT_EQ(r, c.run) << c.m << " L " << c.L << " info " << c.info;
    }
    // The codeword of length 1 ends the block.
    std::vector<uint8_t> one = {0x80};
    H26L_BitReader br = reader(one);
    // Both start at 7 so that a zero level proves the call wrote it. Only the level is tested,
    // since a level of 0 is what marks the end of the block.
    int l = 7, r = 7;
    h26l_level_run(&br, 'A', &l, &r);
    EXPECT_EQ(l, 0);
}

TEST(H26lBits, EndOfDataTest)
{
    // Two bytes of data: 0x40 0x00 holds "010" at bit 0.
    std::vector<uint8_t> buf = {0x40, 0x00};
    // size_in_bits is 16 here, although the buffer behind the two bytes is padded. The end test
    // depends on that payload size, which is why 2 is the bound printed in the message below.
    H26L_BitReader br = reader(buf);
    EXPECT_EQ(h26l_more_data(&br), 1);
    br.pos = 3;  // only zeros follow, through the first padding byte
    EXPECT_EQ(h26l_more_data(&br), 0);
    br.pos = 24;  // byte 3 lies past the data and the byte behind it
    // Capture has to start before the call, because the message goes to standard output. Both the
    // return value -5 and the exact text are fixed by this test, so rewording the message breaks
    // it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(h26l_more_data(&br), -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: byteoffset (3) > s->size_in_bits >> 3 (2)\n");
}

// ---- Inverse transforms against H.264 8.5.12 / 8.5.13

// H.264 residual of a 4x4 block d[i][j] (i row = vertical frequency, j column).
void h264_idct4(const int d[4][4], int r[4][4])
{
    // f holds the result of the row pass and h that of the column pass. Both stay in int, so this
    // reference neither wraps nor saturates for the coefficients the tests give it.
    int f[4][4], h[4][4];
    for (int i = 0; i < 4; ++i) {
        const int e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
        // The halving is an arithmetic shift that rounds down, so -1 >> 1 is -1, and it comes
        // before the sum. Halving after the sum would change results by one for odd coefficients.
        const int e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3;
        h[1][j] = g1 + g2;
        h[2][j] = g1 - g2;
        h[3][j] = g0 - g3;
    }
    // Rounding happens once, after both passes. A lone DC of 32 reaches each sample as 32 and
    // gives (32 + 32) >> 6 = 1, while 31 gives 0.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = (h[i][j] + 32) >> 6;
}

void h264_idct8_1d(const int* in, int* out)
{
    // The even inputs produce b0, b2, b4 and b6, and the odd inputs b1, b3, b5 and b7. Outputs k
    // and 7 - k are then the sum and the difference of one pair, for example b0 + b7 and b0 - b7.
    const int a0 = in[0] + in[4], a4 = in[0] - in[4];
    const int a2 = (in[2] >> 1) - in[6], a6 = in[2] + (in[6] >> 1);
    const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int a1 = -in[3] + in[5] - in[7] - (in[7] >> 1);
    const int a3 = in[1] + in[7] - in[3] - (in[3] >> 1);
    const int a5 = -in[1] + in[7] + in[5] + (in[5] >> 1);
    const int a7 = in[3] + in[5] + in[1] + (in[1] >> 1);
    const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

void h264_idct8(const int d[8][8], int r[8][8])
{
    int g[8][8], h[8][8];
    for (int i = 0; i < 8; ++i) h264_idct8_1d(d[i], g[i]);
    for (int j = 0; j < 8; ++j) {
        int col[8], out[8];
        // The one-dimensional transform wants eight consecutive inputs, so each column of g is
        // gathered into col first and scattered into h afterwards.
        for (int i = 0; i < 8; ++i) col[i] = g[i][j];
        h264_idct8_1d(col, out);
        for (int i = 0; i < 8; ++i) h[i][j] = out[i];
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) r[i][j] = (h[i][j] + 32) >> 6;
}

TEST(H26lTransform, FourByFourEqualsH264WithTransposedCoefficients)
{
    std::mt19937 g(1);
    for (int iter = 0; iter < 3000; ++iter) {
        int d[4][4], r[4][4];
        int16_t cof[16];
        // The first 1000 blocks stay small so that rounding shows in the samples, and the rest are
        // large enough to reach the clamp. One pass grows a value at most 3.5 times, so 1800
        // becomes about 12.25 * 1800 = 22050 after two, which still fits 16-bit lanes. A much
        // larger range would make saturating lanes differ from the reference.
        const int range = iter < 1000 ? 64 : 1800;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                d[i][j] = (g() % 3 == 0) ? int(g() % (2 * range + 1)) - range : 0;
                cof[4 * j + i] = int16_t(d[i][j]);  // entry 4u + v: u horizontal, v vertical
            }
        // Prediction rows lie 16 samples apart and destination rows 4 apart. The kernel takes a
        // stride for the destination only, so the prediction layout is fixed.
        uint8_t pred[16 * 4], dst[4 * 4];
        for (auto& p : pred) p = uint8_t(g());
        h26l_idct4x4_add(dst, 4, cof, pred);
        h264_idct4(d, r);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_EQ(dst[i * 4 + j], clamp255(pred[i * 16 + j] + r[i][j]));
    }
}

TEST(H26lTransform, EightByEightEqualsH264WithTransposedCoefficients)
{
    std::mt19937 g(2);
    for (int iter = 0; iter < 2000; ++iter) {
        int d[8][8], r[8][8];
        int16_t cof[64];
        const int range = iter < 700 ? 64 : 900;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                d[i][j] = (g() % 4 == 0) ? int(g() % (2 * range + 1)) - range : 0;
                cof[8 * j + i] = int16_t(d[i][j]);
            }
        uint8_t pred[16 * 8], dst[8 * 8];
        for (auto& p : pred) p = uint8_t(g());
        // The argument order differs from the 4x4 kernel: here the prediction comes before the
        // coefficients and the stride comes last.
        h26l_idct8x8_add(dst, pred, cof, 8);
        h264_idct8(d, r);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) ASSERT_EQ(dst[i * 8 + j], clamp255(pred[i * 16 + j] + r[i][j]));
    }
}

TEST(H26lTransform, ChromaKernelIsFourBlocksInRasterOrder)
{
    std::mt19937 g(3);
    for (int iter = 0; iter < 500; ++iter) {
        int16_t cof[64];
        for (auto& c : cof) c = (g() % 3 == 0) ? int16_t(int(g() % 801) - 400) : 0;
        // The chroma prediction is packed 8 samples per row, unlike the 16 of the luma kernels. A
        // destination stride of 10 shows that the two strides are kept apart; the two spare
        // columns of each row are not compared.
        uint8_t pred[64], dst[10 * 8];
        for (auto& p : pred) p = uint8_t(g());
        h26l_idct_chroma_add(dst, pred, cof, 10);
        for (int b = 0; b < 4; ++b) {
            int d[4][4], r[4][4];
            // Each block owns 16 consecutive coefficients in the transposed order 4u + v, and this
            // loop turns them back into the row and column order of the reference.
            for (int u = 0; u < 4; ++u)
                for (int v = 0; v < 4; ++v) d[v][u] = cof[16 * b + 4 * u + v];
            h264_idct4(d, r);
            // Bit 0 of the block number picks the column and bit 1 the row, so block 2 sits at x
            // 0, y 4.
            const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    ASSERT_EQ(dst[(oy + i) * 10 + ox + j], clamp255(pred[(oy + i) * 8 + ox + j] + r[i][j]));
        }
    }
}

TEST(H26lTransform, WorkedNumbers)
{
    // Each sample gets pred + ((dc + 32) >> 6), with the shift rounding down. For -33 that is -1
    // >> 6 = -1, hence 99. For 640 it is 10, and 260 clamps to 255; for -640 it is -10, and -7
    // clamps to 0. The DC gain is the same for both block sizes, so one expected value serves
    // both.
    struct {
        int dc, pred, want;
    } cases[] = {{32, 100, 101}, {31, 100, 100}, {-33, 100, 99}, {640, 250, 255}, {-640, 3, 0}, {0, 77, 77}};
    for (const auto& c : cases) {
        int16_t c4[16] = {}, c8[64] = {};
        c4[0] = int16_t(c.dc);
        c8[0] = int16_t(c.dc);
        uint8_t pred[16 * 8];
        std::memset(pred, c.pred, sizeof(pred));
        uint8_t d4[16], d8[64];
        h26l_idct4x4_add(d4, 4, c4, pred);
        h26l_idct8x8_add(d8, pred, c8, 8);
        for (uint8_t s : d4) EXPECT_EQ(s, c.want) << c.dc;
        for (uint8_t s : d8) EXPECT_EQ(s, c.want) << c.dc;
    }
    // Entry 1: horizontal frequency 0, vertical frequency 1: constant along rows.
    int16_t c4[16] = {};
    // The row pass copies 256 along row 1, and the column pass turns it into 256, 128, -128, -256.
    // After rounding that is 4, 2, -2, -4, so the rows are 132, 130, 126 and 124. A kernel with
    // its axes swapped would vary along each row instead.
    c4[1] = 256;
    uint8_t pred[64];
    std::memset(pred, 128, sizeof(pred));
    uint8_t d[16];
    h26l_idct4x4_add(d, 4, c4, pred);
    for (int y = 0; y < 4; ++y)
        for (int x = 1; x < 4; ++x) EXPECT_EQ(d[y * 4 + x], d[y * 4]);
    EXPECT_NE(d[0], d[12]);
}

// ---- Deblocking against H.264 8.7.2

const int kAlpha264[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   4,   4,
                           5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20, 22,  25,  28,  32,  36,  40,  45,
                           50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
// This is indexed like the alpha table, with the filter's quantiser index from 0 to 51.
// Comparisons against it are strict, so the zero entries at the start switch filtering off.
const int kBeta264[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                          6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// The columns are bS 1, 2 and 3, so a lookup uses bS - 1. There is no column for bS 0, which
// filters nothing, nor for bS 4, whose filter does not clip.
const int kTc0264[52][3] = {
    {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},  {0, 0, 1},  {0, 0, 1},  {0, 0, 1},    {0, 0, 1},    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},  {1, 1, 1},  {1, 1, 1},  {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 2, 3},
    {1, 2, 3},  {2, 2, 3},  {2, 2, 4},  {2, 3, 4},    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},    {3, 4, 6},
    {4, 5, 7},  {4, 5, 8},  {4, 6, 9},  {5, 7, 10},   {6, 8, 11},   {6, 8, 13},   {7, 10, 14},  {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

TEST(H26lDeblock, ThresholdsAreH264TablesAtIndexAQpPlus12)
{
    // The offset of 12 maps qp 0..39 to rows 12..51, the last row of the tables. For example, qp
    // 20 reads row 32: alpha 32, beta 9 and clip values 1, 2, 3.
    for (int qp = 0; qp < 40; ++qp) {
        int alpha, beta, cqp;
        const uint8_t* clip;
        h26l_deblock_thresholds(qp, &alpha, &beta, &clip, &cqp);
        EXPECT_EQ(alpha, kAlpha264[qp + 12]) << qp;
        EXPECT_EQ(beta, kBeta264[qp + 12]) << qp;
        for (int bs = 1; bs <= 3; ++bs) EXPECT_EQ(clip[bs], kTc0264[qp + 12][bs - 1]) << qp << " bS " << bs;
        // clip is indexed directly by bS, and its fifth entry repeats the one for bS 3. The tests
        // below that build their own clip arrays keep the same layout.
        EXPECT_EQ(clip[4], clip[3]);
        EXPECT_LE(cqp, qp);
    }
}

// One line filtered as in H.264 8.7.2.3/8.7.2.4 (8-bit samples). p[0..3] = p0..p3.
void h264_filter_line(int* p, int* q, int bS, bool chroma, int alpha, int beta, int tc0)
{
    // All three differences must be strictly below their thresholds. An alpha or beta of 0
    // therefore leaves the line untouched whatever its samples are.
    const bool filter = std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(q[1] - q[0]) < beta;
    if (!filter || bS == 0) return;
    const int ap = std::abs(p[2] - p[0]), aq = std::abs(q[2] - q[0]);
    // Results go to copies so that each formula reads unfiltered samples. Writing p0 in place
    // would feed the filtered value into the q side and into the p1 formula.
    int P[3] = {p[0], p[1], p[2]}, Q[3] = {q[0], q[1], q[2]};
    if (bS < 4) {
        // For luma the clip limit grows by one for each side that is flat near the edge; for
        // chroma it grows by one regardless. With tc0 2 and both sides flat, luma may move p0 and
        // q0 by up to 4.
        const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
        const int delta = std::clamp((((q[0] - p[0]) << 2) + (p[1] - q[1]) + 4) >> 3, -tc, tc);
        P[0] = clamp255(p[0] + delta);
        Q[0] = clamp255(q[0] - delta);
        // This needs no clamp to 0..255: the correction moves p1 towards the mean of p2 and the
        // edge average and never past it. It is limited by tc0, not by the widened tc used for p0.
        if (!chroma && ap < beta) P[1] = p[1] + std::clamp((p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1, -tc0, tc0);
        if (!chroma && aq < beta) Q[1] = q[1] + std::clamp((q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1, -tc0, tc0);
    } else {
        // The long filter is for small steps only, where the edge looks like a coding artefact
        // more than a picture contour. Each side also needs its own flatness, so one side can
        // change three samples while the other changes one.
        const bool small = std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
        if (!chroma && ap < beta && small) {
            P[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
            P[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
            // p3 is read here but never written. The strong filter therefore needs four valid
            // samples on each side and changes at most three.
            P[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
        } else {
            P[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
        }
        if (!chroma && aq < beta && small) {
            Q[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
            Q[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
            Q[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
        } else {
            Q[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
        }
    }
    for (int i = 0; i < 3; ++i) {
        p[i] = P[i];
        q[i] = Q[i];
    }
}

TEST(H26lDeblock, EdgeFiltersEqualH264)
{
    std::mt19937 g(4);
    const int S = 24;  // plane stride
    for (int iter = 0; iter < 4000; ++iter) {
        // The two low bits of the iteration choose plane type and edge direction, so the four
        // combinations get equal shares.
        const bool chroma = iter & 1, vertical = (iter >> 1) & 1;
        const int qp = int(g() % 40);
        const int indexA = qp + 12;
        const int alpha = kAlpha264[indexA], beta = kBeta264[indexA];
        // Entry 0 belongs to bS 0, where the reference returns without filtering, so the 255 must
        // have no effect on the result.
        uint8_t clip[5] = {255, uint8_t(kTc0264[indexA][0]), uint8_t(kTc0264[indexA][1]),
                           uint8_t(kTc0264[indexA][2]), uint8_t(kTc0264[indexA][2])};
        // Strength 4 is given to the whole edge or not at all, because the strong kernels take no
        // array of strengths.
        const bool strong = g() % 4 == 0;
        uint8_t bs[4];
        for (auto& b : bs) b = strong ? 4 : uint8_t(g() % 4);
        const int lines = chroma ? 8 : 16;
        // A step across the edge with small noise, so that many lines pass the tests.
        std::vector<uint8_t> plane(S * S);
        const int base = int(g() % 200), step = int(g() % 40) - 20;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const int across = vertical ? x : y;
                plane[y * S + x] = uint8_t(clamp255(base + (across >= 8 ? step : 0) + int(g() % 7) - 3));
            }
        std::vector<uint8_t> want = plane;
        // The kernels expect the first sample on the q side: column 8 of row 0 for a vertical
        // edge, row 8 of column 0 for a horizontal one. xs steps across the edge and ls along it.
        uint8_t* q0 = plane.data() + 8 * (vertical ? 1 : S);
        const int xs = vertical ? 1 : S, ls = vertical ? S : 1;
        for (int l = 0; l < lines; ++l) {
            const int b = strong ? 4 : bs[chroma ? l >> 1 : l >> 2];
            int p[4], q[4];
            uint8_t* at = want.data() + 8 * (vertical ? 1 : S) + l * ls;
            for (int i = 0; i < 4; ++i) {
                p[i] = at[-(i + 1) * xs];
                q[i] = at[i * xs];
            }
            h264_filter_line(p, q, b, chroma, alpha, beta, b < 4 ? clip[b] : 0);
            for (int i = 0; i < 3; ++i) {
                at[-(i + 1) * xs] = uint8_t(p[i]);
                at[i * xs] = uint8_t(q[i]);
            }
        }
        if (strong) {
            if (chroma)
                (vertical ? h26l_deblock_chroma_strong_v : h26l_deblock_chroma_strong_h)(q0, alpha, beta, S);
            else
                (vertical ? h26l_deblock_luma_strong_v : h26l_deblock_luma_strong_h)(q0, alpha, beta, S);
        } else {
            if (chroma)
                (vertical ? h26l_deblock_chroma_v : h26l_deblock_chroma_h)(q0, bs, alpha, beta, clip, S);
            else
                (vertical ? h26l_deblock_luma_v : h26l_deblock_luma_h)(q0, bs, alpha, beta, clip, S);
        }
        // The whole plane is compared, not only the edge, so a kernel that filters too many lines
        // or writes too far from the edge fails as well.
        ASSERT_EQ(plane, want) << "iteration " << iter << " qp " << qp;
    }
}

TEST(H26lDeblock, WorkedNumbers)
{
    // A step of 10, flat on both sides, alpha 20, beta 5, strong luma filter: only p0
    // and q0 change, since 10 is not below (20 >> 2) + 2.
    const int S = 16;
    uint8_t plane[S * S];
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) plane[y * S + x] = x < 8 ? 100 : 110;
    h26l_deblock_luma_strong_v(plane + 8, 20, 5, S);
    for (int y = 0; y < S; ++y) {
        // The step of 10 passes the alpha test but not the limit of 7, so the short filter runs:
        // 412 >> 2 = 103 for p0, and 432 >> 2 = 108 for q0.
        EXPECT_EQ(plane[y * S + 7], (2 * 100 + 100 + 110 + 2) >> 2);
        EXPECT_EQ(plane[y * S + 8], (2 * 110 + 110 + 100 + 2) >> 2);
        EXPECT_EQ(plane[y * S + 6], 100);
        EXPECT_EQ(plane[y * S + 9], 110);
    }
    // bS 0, 0, 2, 2: lines 0..7 untouched.
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) plane[y * S + x] = x < 8 ? 100 : 104;
    const uint8_t bs[4] = {0, 0, 2, 2}, clip[5] = {255, 1, 2, 3, 3};
    h26l_deblock_luma_v(plane + 8, bs, 20, 5, clip, S);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(plane[y * S + 7], 100);
    // By the formulas above, the delta is (16 - 4 + 4) >> 3 = 2, within the limit 2 + 1 + 1 = 4,
    // so 100 and 104 would meet at 102.
    for (int y = 8; y < 16; ++y) EXPECT_NE(plane[y * S + 7], 100);
    // alpha 0 filters nothing.
    std::vector<uint8_t> before(plane, plane + S * S);
    h26l_deblock_luma_strong_h(plane + 8 * S, 0, 5, S);
    h26l_deblock_chroma_strong_v(plane + 8, 0, 5, S);
    EXPECT_EQ(std::vector<uint8_t>(plane, plane + S * S), before);
}

// ---- Motion compensation worked numbers

TEST(H26lMc, WorkedNumbers)
{
    // Quarter taps of fraction 1 on 0, 255, 255, 255 give 271 -> 255; on 255, 0, 0, 0
    // give -16 -> 0.
    uint8_t src[4 * 8] = {0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    uint8_t dst[16];
    // The source pointer names the sample under the first tap, one to the left of the output
    // position. The first tap is -4 and the other three add up to 68, so the sums are (68 * 255 +
    // 31) >> 6 = 271 and (-4 * 255 + 31) >> 6 = -16.
    h26l_mc_tap4_h(dst, 16, h26l_tap4_taps[1], src, 8, 1, 1, true, false);
    EXPECT_EQ(dst[0], 255);
    h26l_mc_tap4_h(dst, 16, h26l_tap4_taps[1], src + 8, 8, 1, 1, true, false);
    EXPECT_EQ(dst[0], 0);
    // Two-step bilinear rounding: 1, 0 over 0, 0 gives 1 (a one-step average gives 0).
    uint8_t b[2 * 4] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Each step computes (1 + 0 + 1) >> 1 = 1, in whichever order the directions are taken. A
    // single step would be (1 + 0 + 0 + 0 + 2) >> 2 = 0, so the two steps must not be merged.
    h26l_mc_half_hv(dst, 16, b, 4, 1, 1, false);
    EXPECT_EQ(dst[0], 1);
    // Averaging: with itself unchanged, 0 with 1 gives 1.
    uint8_t one[4] = {1, 1, 1, 1};
    uint8_t d2[4] = {0, 0, 0, 0};
    h26l_mc_copy(d2, 4, one, 4, 4, 1, true);
    EXPECT_EQ(d2[0], 1);
    // Source and destination are the same row here, so the kernel has to cope with full overlap.
    h26l_mc_copy(d2, 4, d2, 4, 4, 1, true);
    EXPECT_EQ(d2[3], 1);
}

TEST(H26lMc, FlatAreasStayFlatAndWidthsAgree)
{
    std::mt19937 g(5);
    std::vector<uint8_t> flat(40 * 40, 77), tex(40 * 40);
    for (auto& s : tex) s = uint8_t(g());
    int16_t scratch[20 * 24];
    for (int xf = 0; xf < 4; ++xf)
        for (int yf = 1; yf < 4; ++yf) {
            // Half taps add up to 16 and quarter taps to 64, and the second pass shifts by 7. The
            // first shift takes the rest: 256 needs 8 = 1 + 7, 1024 needs 10 = 3 + 7, and 4096
            // needs 12 = 5 + 7. r is half of 1 << sh.
            const int r = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 4 : 16);
            const int sh = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 3 : 5);
            if (xf == 0) continue;
            uint8_t d16[16 * 16], d8[16 * 16], d4[16 * 16];
            h26l_mc_tap4_hv(d16, 16, h26l_tap4_taps[yf], flat.data(), 40, h26l_tap4_taps[xf], scratch, r, sh, 16, 16,
                            false);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(d16[i], 77);
            // A 4- or 8-wide block equals the columns of the 16-wide one.
            h26l_mc_tap4_hv(d16, 16, h26l_tap4_taps[yf], tex.data(), 40, h26l_tap4_taps[xf], scratch, r, sh, 16, 16,
                            false);
            // Starting the source 8 samples further right makes the narrow block cover columns 8
            // to 15 of the wide one, so equal output shows that the widths share their arithmetic
            // and rounding.
            h26l_mc_tap4_hv(d8, 16, h26l_tap4_taps[yf], tex.data() + 8, 40, h26l_tap4_taps[xf], scratch, r, sh, 8, 16,
                            false);
            h26l_mc_tap4_hv(d4, 16, h26l_tap4_taps[yf], tex.data() + 4, 40, h26l_tap4_taps[xf], scratch, r, sh, 4, 16,
                            false);
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) ASSERT_EQ(d8[y * 16 + x], d16[y * 16 + 8 + x]);
                for (int x = 0; x < 4; ++x) ASSERT_EQ(d4[y * 16 + x], d16[y * 16 + 4 + x]);
            }
        }
    for (int f = 1; f < 4; ++f) {
        uint8_t d[16 * 16];
        // The flag f != 2 tells the kernel that the taps are quarter taps, with a sum of 64 and a
        // shift of 6, rather than half taps, with 16 and 4. A wrong flag would scale the picture
        // by four.
        h26l_mc_tap4_h(d, 16, h26l_tap4_taps[f], flat.data(), 40, 16, 16, f != 2, false);
        for (uint8_t s : d) ASSERT_EQ(s, 77);
        h26l_mc_tap4_v(d, 16, h26l_tap4_taps[f], flat.data(), 40, 16, 16, f != 2, false);
        for (uint8_t s : d) ASSERT_EQ(s, 77);
    }
}

}  // namespace

namespace {

// Every member (widths 4, 8, 16, put and average) against the sample formulas on
// random samples, including rows near 0 and 255 where clamping matters.
TEST(H26lMc, MembersEqualTheFormulas)
{
    std::mt19937 g(6);
    const int S = 40;
    std::vector<uint8_t> src(S * S);
    int16_t scratch[20 * 24];
    for (int iter = 0; iter < 600; ++iter) {
        // About a quarter of the samples are forced to 0 or 255, because uniformly random values
        // seldom drive the filter sums out of range.
        for (auto& s : src) s = (g() % 4 == 0) ? uint8_t((g() & 1) ? 255 : 0) : uint8_t(g());
        const int w = 4 << (iter % 3), rows = 1 + int(g() % 16);
        // Averaging flips every three iterations, while the width changes in each one, so all
        // three widths meet both modes.
        const bool avg = (iter / 3) & 1;
        const int xf = int(g() % 4), yf = int(g() % 4);
        const uint8_t* s = src.data() + S + 1;  // one row and one sample of margin
        uint8_t got[16 * 16], want[16 * 16];
        // Both blocks start with the same random content. It is the second input when averaging,
        // and it exposes writes outside the w by rows area, since all 256 bytes are compared.
        for (int i = 0; i < 256; ++i) got[i] = want[i] = uint8_t(g());
        auto at = [&](int i, int j) { return int(s[j * S + i]); };
        const int16_t* tx = h26l_tap4_taps[xf];
        const int16_t* ty = h26l_tap4_taps[yf];
        const int r = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 4 : 16);
        const int sh = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 3 : 5);
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < w; ++i) {
                int p;
                if (xf && !yf) {
                    int v = 0;
                    for (int k = 0; k < 4; ++k) v += tx[k] * at(i + k - 1, j);
                    // Horizontal filtering rounds with one less than half, 7 or 31, while vertical
                    // filtering below uses the full half, 8 or 32. A sum of 8 with half taps thus
                    // gives 0 horizontally but 1 vertically, so the two must not share a rounding
                    // constant.
                    p = clamp255(xf == 2 ? (v + 7) >> 4 : (v + 31) >> 6);
                } else if (!xf && yf) {
                    int v = 0;
                    for (int k = 0; k < 4; ++k) v += ty[k] * at(i, j + k - 1);
                    p = clamp255(yf == 2 ? (v + 8) >> 4 : (v + 32) >> 6);
                } else if (xf && yf) {
                    int v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int m = 0;
                        // The vertical filter runs first and its result is not clamped, only
                        // rounded by r and sh. The horizontal taps then combine four such columns.
                        // Clamping or swapping the passes would change the result.
                        for (int l = 0; l < 4; ++l) m += ty[l] * at(i + k - 1, j + l - 1);
                        v += tx[k] * ((m + r) >> sh);
                    }
                    // The final rounding is again one below half of 128, as in the horizontal
                    // case.
                    p = clamp255((v + 63) >> 7);
                } else {
                    p = at(i, j);
                }
                uint8_t& d = want[j * 16 + i];
                d = avg ? uint8_t((d + p + 1) >> 1) : uint8_t(p);
            }
        if (xf && !yf)
            h26l_mc_tap4_h(got, 16, tx, s - 1, S, w, rows, xf != 2, avg);
        else if (!xf && yf)
            h26l_mc_tap4_v(got, 16, ty, s - S, S, w, rows, yf != 2, avg);
        else if (xf && yf)
            h26l_mc_tap4_hv(got, 16, ty, s - S - 1, S, tx, scratch, r, sh, w, rows, avg);
        else
            h26l_mc_copy(got, 16, s, S, w, rows, avg);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof(got))) << "w " << w << " fractions " << xf << "," << yf;

        // Chroma bilinear at a random eighth-sample position, widths 2, 4 and 8.
        const int dx = int(g() % 8), dy = int(g() % 8), cw = 2 << (iter % 3);
        for (int i = 0; i < 256; ++i) got[i] = want[i] = uint8_t(g());
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cw; ++i) {
                // The four weights add up to 64. At dx 0 and dy 0 this is (64 * a + 32) >> 6 = a,
                // a plain copy. The extra column and row it reads lie inside the source margin.
                const int p = ((8 - dx) * (8 - dy) * at(i, j) + dx * (8 - dy) * at(i + 1, j) +
                               (8 - dx) * dy * at(i, j + 1) + dx * dy * at(i + 1, j + 1) + 32) >>
                              6;
                uint8_t& d = want[j * 8 + i];
                d = avg ? uint8_t((d + p + 1) >> 1) : uint8_t(p);
            }
        // Both strides in this comparison are 8, the widest chroma block. The weights go in the
        // order top left, top right, bottom left, bottom right; swapping the middle two would
        // exchange dx and dy.
        h26l_mc_chroma(got, 8, s, S, (8 - dx) * (8 - dy), dx * (8 - dy), (8 - dx) * dy, dx * dy, cw, rows, avg);
        ASSERT_EQ(0, std::memcmp(got, want, sizeof(got))) << "chroma w " << cw;
    }
}

}  // namespace

namespace {

TEST(H26lTransform, FourByFourSaturatesItsLanes)
{
    // Horizontal frequencies 0 and 2 at 32767: the first pass sticks at 32767 in
    // columns 0 and 3 (a wrapping lane would turn negative), which then clamp to 255.
    int16_t c[16] = {};
    c[0] = 32767;
    // Entry 8 is horizontal frequency 2, so columns 0 and 3 get the sum 65534 and columns 1 and 2
    // the difference 0. Wrapped to 16 bits the sum is -2, which rounds to 0 and would leave 100;
    // saturated it is 32767, and 32767 >> 6 = 511 clamps the sample to 255.
    c[8] = 32767;
    uint8_t pred[64];
    std::memset(pred, 100, sizeof(pred));
    uint8_t d[16];
    h26l_idct4x4_add(d, 4, c, pred);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(d[y * 4 + 0], 255);
        EXPECT_EQ(d[y * 4 + 1], 100);
        EXPECT_EQ(d[y * 4 + 2], 100);
        EXPECT_EQ(d[y * 4 + 3], 255);
    }
}

}  // namespace

namespace {

// The 32-bit window of the reader read one bit at a time, zeros past the limit.
uint32_t window_bit_by_bit(const H26L_BitReader& br)
{
    uint32_t w = 0;
    for (int i = 0; i < 32; ++i) {
        const int64_t pos = br.pos + i;
        // The pointer may lie past the limit, so it is compared before it is read. Bits are
        // numbered from the top of each byte: position 0 is the 0x80 bit.
        const uint8_t* p = br.start + (pos >> 3);
        const int bit = p < br.limit ? (*p >> (7 - (pos & 7))) & 1 : 0;
        w = (w << 1) | uint32_t(bit);
    }
    return w;
}

TEST(H26lBits, WindowIsExactAtEveryPositionUpToAndPastTheLimit)
{
    // No padding behind the data: the wide load must give way to the careful one near
    // the limit and read zeros past it.
    std::mt19937 g(5);
    // The sizes run from less than one 32-bit window, through 7, 8 and 9 bytes around an
    // eight-byte load, to 40, where most positions lie far from the limit.
    for (int n : {1, 7, 8, 9, 40}) {
        std::vector<uint8_t> buf(static_cast<size_t>(n));
        for (uint8_t& b : buf) b = uint8_t(g());
        H26L_BitReader br{};
        br.start = buf.data();
        br.end = br.limit = buf.data() + n;
        br.size_in_bits = int64_t(n) * 8;
        // Positions run 40 bits past the end, so the last windows lie wholly behind the data and
        // must be zero. The loop counts in br.pos itself and relies on the peek leaving it
        // unchanged.
        for (br.pos = 0; br.pos <= int64_t(n) * 8 + 40; ++br.pos)
            ASSERT_EQ(h26l_peek32(&br), window_bit_by_bit(br)) << "size " << n << " bit " << br.pos;
    }
}

TEST(H26lTransform, VectorFormsEqualPortableForms)
{
    // Small, large and full-range coefficients: the last make the 16-bit lanes wrap.
    std::mt19937 g(11);
    const int ranges[] = {64, 2048, 32768};
    for (int range : ranges)
        for (int trial = 0; trial < 500; ++trial) {
            int16_t coef[256];
            for (int16_t& c : coef)
                c = int16_t(g() % 3 == 0 ? 0 : int(g() % uint32_t(2 * range)) - range);
            uint8_t pred[16 * 16];
            for (uint8_t& p : pred) p = uint8_t(g());
            uint8_t a[24 * 16], b[24 * 16];
            // Both buffers get the same random background and are compared in full, so a wide
            // store that spills outside the block is caught too.
            for (size_t i = 0; i < sizeof(a); ++i) a[i] = b[i] = uint8_t(g());

            // Offsets 3 and 5 put the block at an odd place within a row, so the kernels cannot
            // count on an aligned destination.
            h26l_idct_chroma_add(a + 3, pred, coef, 24);
            h26l_idct_chroma_add_portable(b + 3, pred, coef, 24);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "chroma, range " << range << " trial " << trial;

            h26l_idct8x8_add(a + 5, pred, coef, 24);
            h26l_idct8x8_add_portable(b + 5, pred, coef, 24);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "8x8, range " << range << " trial " << trial;
        }
}

}  // namespace

namespace {

TEST(H26lDeblock, StrongVectorFormsEqualPortableForms)
{
    // Edges across smooth ramps with noise and steps of every size, so that each line
    // condition (filtered or not, strong or weak side) turns both ways.
    std::mt19937 g(13);
    const int S = 40;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> a(S * S);
        // Noise 1 adds nothing, since g() % 1 is 0, and gives perfectly flat sides. Larger values
        // spread the samples around the base, so the beta tests go both ways.
        const int base = int(g() % 256), step = int(g() % 80) - 40, noise = 1 + int(g() % 12);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const bool far = (trial & 1) ? x >= 12 : y >= 12;
                a[size_t(y * S + x)] = uint8_t(clamp255(base + (far ? step : 0) + int(g() % uint32_t(noise)) - noise / 2));
            }
        std::vector<uint8_t> b = a;
        // beta runs from 0 to 18, the largest entry of the beta table, and at 0 no line is
        // filtered. alpha starts at 1.
        const int alpha = std::max(1, int(g() % 256)), beta = int(g() % 19);
        // The edge begins at row 12, column 12 and is 16 lines long, so it ends well inside the 40
        // by 40 plane and a stray write on either side still lands in compared samples.
        uint8_t* qa = a.data() + 12 * S + 12;
        uint8_t* qb = b.data() + 12 * S + 12;
        if (trial & 1) {
            h26l_deblock_luma_strong_v(qa, alpha, beta, S);
            h26l_deblock_luma_strong_v_portable(qb, alpha, beta, S);
        } else {
            h26l_deblock_luma_strong_h(qa, alpha, beta, S);
            h26l_deblock_luma_strong_h_portable(qb, alpha, beta, S);
        }
        ASSERT_EQ(a, b) << "trial " << trial << " alpha " << alpha << " beta " << beta;
    }
}

}  // namespace
}  // namespace H26lKernelTest_cpp
