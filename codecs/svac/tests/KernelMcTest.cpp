// Portable motion compensation against the naive references: every luma position and
// block size, put and avg, chroma at every fraction and width, edge emulation, the
// installer's slots, and the worked numbers of the filters.
#include "KernelMcReference.h"
#include "KernelSupport.h"
#include "StreamTestUtil.h"
#include "mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelMcTest_cpp {
namespace {

using svactest::Plane;

// Runs luma, chroma and edge kernels, mostly through the function pointers of a table, and
// compares what they write with the naive formulas, with literal results or with the bytes that
// were there before. Random tests share one path: fill a source plane, snapshot the destination,
// call a slot, then compare inside and outside the block. The sampler and the kernel must be given
// the same source origin, or every comparison shifts. Generators have fixed seeds, so a failure
// repeats, but adding or removing a draw changes all later data of that test. The last test looks
// at the table's slots themselves.
struct Depth {
    int bitdepth;
    int row;
    int max;
};
// The 9-bit row is left out because its motion slots are null, which the installer test below
// checks.
const Depth kDepths[] = {{8, SVAC_DSP_ROW_8, 255}, {10, SVAC_DSP_ROW_10, 1023}};

// Source plane of random samples (margin included); kind 0 uniform, 1 only 0 and max
// (drives every filter to its overshoot), 2 a narrow band around max / 2.
void fill_random(Plane& p, std::mt19937& rng, int max, int kind)
{
    // The eight samples around the plane are filled too, so filter taps that reach past the edge
    // read defined data. A plane passed here needs a margin at least that wide.
    for (int y = -8; y < p.height() + 8; ++y)
        for (int x = -8; x < p.width() + 8; ++x) {
            // This draw happens for every kind, even where the value is replaced, so kinds 1 and 2
            // take two draws per sample and kind 0 takes one.
            int v = static_cast<int>(rng() % (max + 1));
            if (kind == 1)
                v = (rng() & 1) ? max : 0;
            else if (kind == 2)
                v = max / 2 - 8 + static_cast<int>(rng() % 17);
            // For kind 2 the band is 17 values wide: 119..135 at 8 bits and 503..519 at 10 bits.
            p.set(x, y, v);
        }
}

// Leaves the margin alone, unlike fill_random, so that margin_intact can still find a write
// outside the plane.
void fill_inside(Plane& p, std::mt19937& rng, int max)
{
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            p.set(x, y, static_cast<int>(rng() % (max + 1)));
}

// Makes (x0, y0) the reference's S(0, 0); negative coordinates reach left and up from there. The
// plane is captured by reference, so it must outlive the sampler, and later changes to the plane
// show through it.
svacmcref::Sampler sampler(Plane& p, int x0, int y0)
{
    return [&p, x0, y0](int x, int y) { return p.get(x0 + x, y0 + y); };
}

TEST(KernelMc, LumaEveryPositionSizeAndModeMatchesTheReference)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    std::mt19937 rng(2301);
    for (const Depth& d : kDepths)
        for (int size = 0; size < SVAC_MC_SIZES; ++size)
            for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                for (int avg = 0; avg < 2; ++avg)
                    for (int kind = 0; kind < 3; ++kind) {
                        // The size index is not the block width, so it is translated here for the
                        // bounds check below.
                        const int n = size == SVAC_MC_16X16 ? 16 : 8;
                        Plane src(32, 32, d.bitdepth);
                        // The block is read from (6, 6) and the taps span offsets -2 to +3, so a
                        // 16x16 block touches samples 4 to 24 and stays within the 32x32 plane.
                        fill_random(src, rng, d.max, kind);
                        // Destination with the source's stride (the slots take one stride).
                        Plane dst(32, 32, d.bitdepth);
                        // The call overwrites the destination, while avg needs the old value as an
                        // operand and samples outside the block must keep theirs, hence the copy
                        // taken first.
                        Plane before(32, 32, d.bitdepth);
                        fill_inside(dst, rng, d.max);
                        for (int y = 0; y < 32; ++y)
                            for (int x = 0; x < 32; ++x)
                                before.set(x, y, dst.get(x, y));
                        const svac_mc_luma_fn fn = avg ? dsp.avg_luma[d.row][size][p] : dsp.put_luma[d.row][size][p];
                        ASSERT_NE(fn, nullptr);
                        fn(dst.at(4, 4), src.at(6, 6), src.stride());
                        const auto s = sampler(src, 6, 6);
                        for (int y = 0; y < 32; ++y)
                            for (int x = 0; x < 32; ++x) {
                                // The block sits at (4, 4), not in a corner, so a write just
                                // before or after it lands on a known random sample and is caught
                                // by the same loop.
                                const bool in = x >= 4 && x < 4 + n && y >= 4 && y < 4 + n;
                                int want = before.get(x, y);
                                if (in) {
                                    // A position packs both quarter fractions as 4 * dy + dx.
                                    // Position 6, for example, gives dx = 6 & 3 = 2 and dy = 6 >>
                                    // 2 = 1, half a sample across and a quarter down.
                                    const int pred = svacmcref::luma(s, x - 4, y - 4, p & 3, p >> 2, d.max);
                                    // The prediction is already clipped to the depth's range
                                    // before it is averaged with the old sample.
                                    want = avg ? svacmcref::avg(want, pred) : pred;
                                }
                                ASSERT_EQ(dst.get(x, y), want) << "depth " << d.bitdepth << " n " << n << " p " << p
                                                               << " avg " << avg << " kind " << kind << " at " << x
                                                               << "," << y;
                            }
                        ASSERT_TRUE(dst.margin_intact());
                    }
}

// Flat areas stay flat at every position; 8x8 kernels with separate strides agree with
// the slot path.
TEST(KernelMc, FlatAreasStayFlat)
{
    // This holds because every filter's taps add up to its gain: -1 - 2 + 96 + 42 - 7 = 128 and -1
    // + 5 + 5 - 1 = 8. Rounding then adds less than one step, so v comes back exactly, and avg
    // gives (v + v + 1) >> 1 = v.
    const SVAC_Dsp dsp = svactest::portable_table();
    for (const Depth& d : kDepths)
        for (int v : {0, 1, d.max / 2, d.max - 1, d.max})
            for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                for (int avg = 0; avg < 2; ++avg) {
                    Plane src(32, 32, d.bitdepth), dst(32, 32, d.bitdepth);
                    src.fill_all(v);
                    // Avg reads the destination, so the block must already hold v; for put this
                    // only means that the check cannot tell a missing write from a correct one.
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x)
                            dst.set(x, y, v);
                    (avg ? dsp.avg_luma : dsp.put_luma)[d.row][SVAC_MC_16X16][p](dst.at(0, 0), src.at(8, 8),
                                                                                 src.stride());
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x)
                            ASSERT_EQ(dst.get(x, y), v) << p;
                }
}

TEST(KernelMc, KernelsTakeSeparateStrides)
{
    std::mt19937 rng(7);
    // The planes differ in size, so a kernel that mixed up its two strides would read or write the
    // wrong rows. The slots cannot show this because they take a single stride.
    Plane src(24, 24, 8, 8, 24), dst(8, 8, 8, 8, 0);
    fill_random(src, rng, 255, 0);
    struct K {
        // Argument order is destination, source, destination stride, source stride.
        void (*fn)(uint8_t*, const uint8_t*, int32_t, int32_t);
        int dx, dy;
    } const kernels[] = {{svac_luma8_put_h1, 1, 0},   {svac_luma8_put_v3, 0, 3},   {svac_luma8_put_h2v1, 2, 1},
                         {svac_luma8_put_h1v2, 1, 2}, {svac_luma8_put_h3v2, 3, 2}, {svac_luma8_put_h2v3, 2, 3}};
    for (const K& k : kernels) {
        k.fn(dst.at(0, 0), src.at(4, 4), dst.stride(), src.stride());
        const auto s = sampler(src, 4, 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(dst.get(x, y), svacmcref::luma(s, x, y, k.dx, k.dy, 255)) << k.dx << k.dy;
        ASSERT_TRUE(dst.margin_intact());
    }
    // The diagonal kernel takes a second source pointer for the integer sample that is blended
    // with the centre value. For dx = dy = 3 the reference takes that sample from (i + 1, j + 1),
    // which is why the pointer is one right and one down of the first.
    svac_luma8_put_diag(dst.at(0, 0), src.at(4, 4), src.at(5, 5), dst.stride(), src.stride());
    const auto s = sampler(src, 4, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(dst.get(x, y), svacmcref::luma(s, x, y, 3, 3, 255));
}

// One 1023 at S(1, 1) in a plane of 512: outputs in columns 0..2 of rows 0..2.
TEST(KernelMc, TenBitImpulseTable)
{
    // Entries are indexed v[row][column], so they are read as [j][i] below. In position 1 the
    // impulse adds 511 times a tap: column 0 gets (511 * 42 + 64) >> 7 = 168, giving 680, and
    // column 2 gets (-2 * 511 + 64) >> 7 = -8, giving 504. In position 5 the peak is (511 * (25 +
    // 64) + 64) >> 7 = 355 above 512, giving 867.
    struct Row {
        int p;
        int v[3][3];
    } const table[] = {
        {1, {{512, 512, 512}, {680, 895, 504}, {512, 512, 512}}},
        {2, {{512, 512, 512}, {831, 831, 448}, {512, 512, 512}}},
        {3, {{512, 512, 512}, {895, 680, 484}, {512, 512, 512}}},
        {4, {{512, 680, 512}, {512, 895, 512}, {512, 504, 512}}},
        {8, {{512, 831, 512}, {512, 831, 512}, {512, 448, 512}}},
        {12, {{512, 895, 512}, {512, 680, 512}, {512, 484, 512}}},
        {10, {{712, 712, 472}, {712, 712, 472}, {472, 472, 520}}},
        {6, {{617, 617, 491}, {752, 752, 464}, {507, 507, 513}}},
        {14, {{752, 752, 464}, {617, 617, 491}, {495, 495, 515}}},
        {9, {{617, 752, 507}, {617, 752, 507}, {491, 464, 513}}},
        {11, {{752, 617, 495}, {752, 617, 495}, {464, 491, 515}}},
        {5, {{612, 612, 492}, {612, 867, 492}, {492, 492, 516}}},
        {7, {{612, 612, 492}, {867, 612, 492}, {492, 492, 516}}},
        {13, {{612, 867, 492}, {612, 612, 492}, {492, 492, 516}}},
        {15, {{867, 612, 492}, {612, 612, 492}, {492, 492, 516}}},
    };
    const SVAC_Dsp dsp = svactest::portable_table();
    // Both block sizes must give the same top-left 3x3 outputs, so one table serves for each.
    for (const Row& row : table)
        for (int size = 0; size < SVAC_MC_SIZES; ++size) {
            Plane src(32, 32, 10), dst(32, 32, 10);
            src.fill_all(512);
            // The kernel starts at (8, 8), so plane sample (9, 9) is S(1, 1).
            src.set(9, 9, 1023);
            dsp.put_luma[SVAC_DSP_ROW_10][size][row.p](dst.at(0, 0), src.at(8, 8), src.stride());
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(dst.get(i, j), row.v[j][i]) << "p " << row.p << " at " << i << "," << j;
        }
}

// Worked numbers: 8-bit impulse at the integer sample, 10-bit steps and pairs, avg rounding.
TEST(KernelMc, WorkedNumbers)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    // Runs one 8x8 prediction on fresh planes and returns its top-left output. The shape callback
    // works in plane coordinates, where S(0, 0) is (8, 8), so column c of the formulas is plane
    // column 8 + c. The destination value affects the result only when avg is set.
    auto one = [&](int bitdepth, int p, bool avg, int dst_value, const std::function<void(Plane&)>& shape) {
        Plane src(32, 32, bitdepth), dst(32, 32, bitdepth);
        src.fill_all(0);
        shape(src);
        dst.fill_all(dst_value);
        const int row = bitdepth == 8 ? SVAC_DSP_ROW_8 : SVAC_DSP_ROW_10;
        (avg ? dsp.avg_luma : dsp.put_luma)[row][SVAC_MC_8X8][p](dst.at(0, 0), src.at(8, 8), src.stride());
        return dst.get(0, 0);
    };
    auto impulse = [](Plane& s) { s.set(8, 8, 255); };
    // The impulse is both the integer sample, weight 64, and a centre tap, 5 * 5 = 25: (255 * 89 +
    // 64) >> 7 = 177.
    EXPECT_EQ(one(8, 5, false, 0, impulse), 177);
    // These diagonals take their integer sample from a neighbour, which is 0 here, so only the
    // centre part remains: (255 * 25 + 64) >> 7 = 50.
    for (int p : {7, 13, 15})
        EXPECT_EQ(one(8, p, false, 0, impulse), 50) << p;
    // The pure half position has gain 64 instead of 128: (255 * 25 + 32) >> 6 = 100.
    EXPECT_EQ(one(8, 10, false, 0, impulse), 100);

    // 0 up to column 0, 1023 from column 1 (or from column 0).
    auto step_at = [](int first) {
        // The step covers rows -8 to 39, margin included, so that it is uniform down the whole
        // plane and only the horizontal filter matters.
        return [first](Plane& s) {
            for (int y = -8; y < 40; ++y)
                for (int x = first + 8; x < 40; ++x)
                    s.set(x, y, 1023);
        };
    };
    // Only taps on columns 1 and up see 1023. Position 1 has 42 - 7 = 35 there, (1023 * 35 + 64)
    // >> 7 = 280; position 2 has 5 - 1 = 4 of 8, giving 512; position 3 has 96 - 2 - 1 = 93,
    // giving 743.
    EXPECT_EQ(one(10, 1, false, 0, step_at(1)), 280);
    EXPECT_EQ(one(10, 2, false, 0, step_at(1)), 512);
    EXPECT_EQ(one(10, 3, false, 0, step_at(1)), 743);
    for (int p : {1, 2, 3})
        EXPECT_EQ(one(10, p, false, 0, step_at(0)), 1023) << p; // 1047, 1151, 1079 unclipped
    auto pair = [](Plane& s) {
        for (int y = -8; y < 40; ++y) {
            s.set(8, y, 1023);
            s.set(9, y, 1023);
        }
    };
    // Both middle taps of the half filter hit 1023, so the sum is 10/8 of full scale and must be
    // clipped.
    EXPECT_EQ(one(10, 2, false, 0, pair), 1023); // 1279
    auto hole = [](Plane& s) {
        s.fill_all(1023);
        for (int y = -8; y < 40; ++y) {
            s.set(8, y, 0);
            s.set(9, y, 0);
        }
    };
    // Now only the two outer taps see samples, -2 * 1023, so the rounded value is negative and
    // must clip to 0 instead of wrapping.
    EXPECT_EQ(one(10, 2, false, 0, hole), 0); // -256

    // Avg rounding: copy 11 over 10 gives 11; a prediction clipped to 255 over 10 gives 133.
    EXPECT_EQ(one(8, 0, true, 10, [](Plane& s) { s.fill_all(11); }), 11);
    // Before clipping the prediction is (255 * 131 + 64) >> 7 = 261. Averaging that value directly
    // would give 136, so 133 proves that the clip comes first.
    EXPECT_EQ(one(8, 1, true, 10, [](Plane& s) {
                  for (int y = -8; y < 40; ++y)
                      for (int x = 0; x < 40; ++x)
                          s.set(x, y, x - 8 >= 0 ? 255 : 0);
              }),
              133); // the step overshoots past 255: (10 + 255 + 1) >> 1
    // Both sums are odd before the rounding term, so these results show that avg rounds halves up:
    // (0 + 1023 + 1) >> 1 = 512 and (1023 + 1022 + 1) >> 1 = 1023.
    EXPECT_EQ(one(10, 0, true, 0, [](Plane& s) { s.fill_all(1023); }), 512);
    EXPECT_EQ(one(10, 0, true, 1023, [](Plane& s) { s.fill_all(1022); }), 1023);
}

TEST(KernelMc, ChromaEveryFractionWidthAndHeight)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    // Must stay in the order of the table's chroma width index, since widths[w] decides which
    // samples are expected to change.
    const int widths[4] = {8, 4, 2, 1};
    std::mt19937 rng(2302);
    for (const Depth& d : kDepths)
        for (int w = 0; w < SVAC_MC_CHROMA_WIDTHS; ++w)
            for (int fx = 0; fx < 8; ++fx)
                for (int fy = 0; fy < 8; ++fy)
                    for (int avg = 0; avg < 2; ++avg) {
                        // Height is drawn at random to keep the run short; 16 rows from source row
                        // 2 read down to row 18, because the formula also uses the row below.
                        const int height = 1 + static_cast<int>(rng() % 16);
                        Plane src(24, 24, d.bitdepth), dst(24, 24, d.bitdepth), before(24, 24, d.bitdepth);
                        fill_random(src, rng, d.max, static_cast<int>(rng() % 2));
                        fill_inside(dst, rng, d.max);
                        for (int y = 0; y < 24; ++y)
                            for (int x = 0; x < 24; ++x)
                                before.set(x, y, dst.get(x, y));
                        (avg ? dsp.avg_chroma : dsp.put_chroma)[d.row][w](dst.at(0, 0), src.at(2, 2), src.stride(),
                                                                          height, fx, fy);
                        const auto s = sampler(src, 2, 2);
                        for (int y = 0; y < 24; ++y)
                            for (int x = 0; x < 24; ++x) {
                                int want = before.get(x, y);
                                // Everything right of the width or below the height must equal the
                                // snapshot, so a narrow slot that writes a full 8 samples fails
                                // here.
                                if (x < widths[w] && y < height) {
                                    const int p = svacmcref::chroma(s, x, y, fx, fy);
                                    want = avg ? svacmcref::avg(want, p) : p;
                                }
                                ASSERT_EQ(dst.get(x, y), want) << d.bitdepth << " w" << widths[w] << " " << fx << ","
                                                               << fy << " h" << height << " avg " << avg;
                            }
                        ASSERT_TRUE(dst.margin_intact());
                    }
}

TEST(KernelMc, ChromaWorkedNumbersAndH264Weights)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    // The bilinear weights of ITU-T H.264 8.4.2.2.2: ((8-x)(8-y) A + x(8-y) B + (8-x)y C + xy D + 32) >> 6.
    {
        Plane src(8, 8, 8), dst(8, 8, 8); // one stride
        src.fill_all(0);
        src.set(1, 1, 64);
        dsp.put_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W8](dst.at(0, 0), src.at(0, 0), src.stride(), 1, 7, 7);
        // With both fractions 7 the sample at (1, 1) has weight 7 * 7 = 49: (49 * 64 + 32) >> 6 =
        // 49.
        EXPECT_EQ(dst.get(0, 0), 49);
        src.set(0, 0, 10);
        src.set(1, 0, 20);
        src.set(2, 0, 30);
        dsp.put_chroma[SVAC_DSP_ROW_8][SVAC_MC_CHROMA_W2](dst.at(0, 0), src.at(0, 0), src.stride(), 1, 4, 0);
        // Half way between 10 and 20: (32 * 10 + 32 * 20 + 32) >> 6 = 15. The 64 left at (1, 1)
        // has no effect because fy = 0 gives the lower row weight 0.
        EXPECT_EQ(dst.get(0, 0), 15);
        EXPECT_EQ(dst.get(1, 0), 25);
    }
    {
        Plane src(8, 8, 10), dst(8, 8, 10);
        src.fill_all(1023);
        src.set(1, 1, 0);
        dsp.put_chroma[SVAC_DSP_ROW_10][SVAC_MC_CHROMA_W1](dst.at(0, 0), src.at(0, 0), src.stride(), 1, 4, 4);
        // All four weights are 16 and one sample is 0: (48 * 1023 + 32) >> 6 = 767.
        EXPECT_EQ(dst.get(0, 0), 767);
        src.fill_all(0);
        src.set(0, 0, 1023);
        dsp.put_chroma[SVAC_DSP_ROW_10][SVAC_MC_CHROMA_W1](dst.at(0, 0), src.at(0, 0), src.stride(), 1, 7, 0);
        // At fx = 7 the left sample weighs 8 of 64, giving 128, and the right one, tested next,
        // weighs 56, giving 895. Swapped weights would exchange the two results.
        EXPECT_EQ(dst.get(0, 0), 128);
        src.set(0, 0, 0);
        src.set(1, 0, 1023);
        dsp.put_chroma[SVAC_DSP_ROW_10][SVAC_MC_CHROMA_W1](dst.at(0, 0), src.at(0, 0), src.stride(), 1, 7, 0);
        EXPECT_EQ(dst.get(0, 0), 895);
    }
}

// A fraction outside 0..7 is reported with the kernel's source file and writes nothing;
// height 0 writes nothing.
TEST(KernelMc, ChromaRefusesBadFractions)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    for (const Depth& d : kDepths)
        for (int w = 0; w < SVAC_MC_CHROMA_WIDTHS; ++w)
            for (auto [fx, fy, h] : {std::tuple{8, 0, 4}, {0, -1, 4}, {-1, 3, 4}, {3, 8, 4}, {2, 2, 0}, {2, 2, -3}}) {
                Plane src(16, 24, d.bitdepth), dst(16, 24, d.bitdepth);
                src.fill_all(7);
                dst.fill_all(dst.canary());
                // Declared before the call, since the kernel's message has to be printed while the
                // capture exists.
                svac_test::PrintCapture capture;
                (w & 1 ? dsp.avg_chroma : dsp.put_chroma)[d.row][w](dst.at(0, 0), src.at(0, 0), src.stride(), h, fx,
                                                                    fy);
                // The inside was set to the same canary as the margin, so one comparison covers
                // the plane and the eight samples around it.
                for (int y = -8; y < 32; ++y)
                    for (int x = -8; x < 24; ++x)
                        ASSERT_EQ(dst.get(x, y), dst.canary());
                // The cases with height 0 or -3 use valid fractions, so they must return without a
                // message as well as without a write.
                if (h > 0) {
                    const std::string file = d.bitdepth == 8 ? "mc.cpp:" : "mc_10bits.cpp:";
                    // A result of 0 from rfind with start 0 means that the output begins with this
                    // text. Whatever follows the colon is not compared.
                    EXPECT_EQ(capture.str().rfind("x<8 && y<8 && x>=0 && y>=0 failed at " + file, 0), 0u)
                        << capture.str();
                } else {
                    EXPECT_EQ(capture.str(), "");
                }
            }
}

TEST(KernelMc, EdgeEmulationClampsEveryPosition)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    std::mt19937 rng(2303);
    for (int bytes : {1, 2}) {
        const int bitdepth = bytes == 1 ? 8 : 10;
        for (int iter = 0; iter < 400; ++iter) {
            const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
            const int bw = 1 + static_cast<int>(rng() % 21), bh = 1 + static_cast<int>(rng() % 21);
            // Positions run from -60 to 59 while pictures are at most 40 wide and windows at most
            // 21, so some windows miss the picture completely on either side.
            const int x = static_cast<int>(rng() % 120) - 60, y = static_cast<int>(rng() % 120) - 60;
            Plane pic(w, h, bitdepth, 0);
            std::vector<int> values(static_cast<size_t>(w) * h);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    pic.set(i, j, values[j * w + i] = static_cast<int>(rng() % (bytes == 1 ? 256 : 1024)));
            Plane win(21, 21, bitdepth);
            // The source pointer addresses (x, y), possibly outside; pass it as an offset
            // from the plane's origin.
            const uint8_t* src = pic.at(0, 0) + static_cast<ptrdiff_t>(y) * pic.stride() + static_cast<ptrdiff_t>(x) * bytes;
            // Slot 0 handles one-byte samples and slot 1 two-byte samples, hence bytes - 1. Window
            // and picture each have their own stride.
            dsp.emulated_edge[bytes - 1](win.at(0, 0), src, win.stride(), pic.stride(), bw, bh, x, y, w, h);
            for (int j = 0; j < 21; ++j)
                for (int i = 0; i < 21; ++i) {
                    if (i < bw && j < bh) {
                        // Each axis is clamped by itself. With w = 10 and x = 8, window column 5
                        // asks for sample 13 and gets sample 9, the last one of the row.
                        const int px = svacmcref::clamp(x + i, 0, w - 1), py = svacmcref::clamp(y + j, 0, h - 1);
                        ASSERT_EQ(win.get(i, j), values[py * w + px]) << bytes << " " << x << "," << y << " " << bw
                                                                       << "x" << bh << " in " << w << "x" << h;
                    } else {
                        ASSERT_EQ(win.get(i, j), win.canary());
                    }
                }
            ASSERT_TRUE(win.margin_intact());
        }
    }
}

TEST(KernelMc, EdgeEmulationEmptySizes)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    Plane pic(8, 8, 8), win(21, 21, 8);
    pic.fill_all(3);
    svac_test::PrintCapture capture;
    // An empty picture, width 0, is left silently: there is no sample to repeat.
    dsp.emulated_edge[0](win.at(0, 0), pic.at(0, 0), win.stride(), pic.stride(), 21, 21, 0, 0, 0, 8);
    EXPECT_EQ(capture.str(), "");
    dsp.emulated_edge[0](win.at(0, 0), pic.at(0, 0), win.stride(), pic.stride(), 21, 0, 0, 0, 8, 8);
    // An empty window, in contrast, is reported, with a separate message for height and for width.
    EXPECT_EQ(capture.str().rfind("start_y < end_y && block_h failed at mc.cpp:", 0), 0u) << capture.str();
    // Without this the earlier height message would still stand first and the next prefix check
    // would fail.
    capture.clear();
    dsp.emulated_edge[1](win.at(0, 0), pic.at(0, 0), win.stride(), pic.stride(), 0, 5, 0, 0, 4, 8);
    EXPECT_EQ(capture.str().rfind("start_x < end_x && block_w failed at mc.cpp:", 0), 0u) << capture.str();
    // None of the three calls may have touched the window, so one pass after the last is enough.
    for (int j = 0; j < 21; ++j)
        for (int i = 0; i < 21; ++i)
            ASSERT_EQ(win.get(i, j), win.canary());
}

TEST(KernelMc, InstallerFillsRowsAndSsse3Slots)
{
    auto table = [](uint32_t word) {
        SVAC_Dsp d;
        // The installer is called directly on a zeroed table, so a slot that it does not fill
        // compares equal to null.
        std::memset(&d, 0, sizeof d);
        svac_mc_init(&d, word);
        return d;
    };
    const SVAC_Dsp p = table(0);
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        const bool filled = row != SVAC_DSP_ROW_9;
        for (int s = 0; s < SVAC_MC_SIZES; ++s)
            for (int k = 0; k < SVAC_MC_POSITIONS; ++k) {
                EXPECT_EQ(p.put_luma[row][s][k] != nullptr, filled);
                EXPECT_EQ(p.avg_luma[row][s][k] != nullptr, filled);
            }
        for (int w = 0; w < SVAC_MC_CHROMA_WIDTHS; ++w) {
            EXPECT_EQ(p.put_chroma[row][w] != nullptr, filled);
            EXPECT_EQ(p.avg_chroma[row][w] != nullptr, filled);
        }
    }
    // Spot checks that the indices mean depth row, size, position: entry 5 is 4 * 1 + 1, a quarter
    // in both directions, and the next line takes the 10-bit 8x8 copy at position 0.
    EXPECT_EQ(p.put_luma[0][0][5], svac_luma8_put16_h1v1);
    EXPECT_EQ(p.avg_luma[2][1][0], svac_luma10_avg8_copy);
    EXPECT_EQ(p.put_chroma[2][1], svac_chroma10_put_w4);
    EXPECT_EQ(p.emulated_edge[0], svac_emulated_edge8);
    EXPECT_EQ(p.emulated_edge[1], svac_emulated_edge16);
    EXPECT_EQ(p.loop_filter[0][0], nullptr); // nothing outside the motion groups

    const SVAC_Dsp v = table(0x80);
    int changed = 0;
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        for (int s = 0; s < SVAC_MC_SIZES; ++s)
            for (int k = 0; k < SVAC_MC_POSITIONS; ++k)
                changed += (v.put_luma[row][s][k] != p.put_luma[row][s][k]) + (v.avg_luma[row][s][k] != p.avg_luma[row][s][k]);
        for (int w = 0; w < SVAC_MC_CHROMA_WIDTHS; ++w) {
            const bool vec = row == SVAC_DSP_ROW_8 && w < 2;
            EXPECT_EQ(v.put_chroma[row][w] != p.put_chroma[row][w], vec);
            EXPECT_EQ(v.avg_chroma[row][w] != p.avg_chroma[row][w], vec);
        }
    }
#if defined(__x86_64__)
    // 64 is 2 sizes * 16 positions * put and avg, as many luma slots as one depth row holds.
    EXPECT_EQ(changed, 64);
#else
    EXPECT_EQ(changed, 0);
#endif
    EXPECT_EQ(v.emulated_edge[0], svac_emulated_edge8);
}

} // namespace
}  // namespace KernelMcTest_cpp
