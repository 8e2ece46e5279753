// SSSE3 motion compensation against the portable functions, byte for byte: every luma
// slot and both chroma widths on seeded random inputs, at every source alignment, with
// guard pages right before the first and after the last byte each function may read.
#include "KernelSupport.h"
#include "mc.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3McTest_cpp {
namespace {

// `origin` places a block so that the byte at (first_row, first_col) starts the readable
// area (front) or the byte at (last_row, last_col) ends it (back).
using Guarded = svactest::GuardedBytes;

// Bounds are inclusive and relative to the block's top-left sample, so negative values lie above
// or left of it. compare() relies on this to pin the first or last readable byte to a guard page.
struct Window {
    int first_row, last_row, first_col, last_col;
};

// The documented read window of each luma slot of an N x N block.
Window luma_window(int p, int n)
{
    // p counts quarter positions row by row, so dx is its low two bits and dy the next two: p 6
    // gives dx 2, dy 1.
    const int dx = p & 3, dy = p >> 2;
    Window w{0, n - 1, 0, n - 1};
    // Horizontal interpolation widens the columns only. With dx alone, no branch below applies and
    // the rows stay 0 to n - 1.
    if (dx != 0) {
        w.first_col = -2;
        w.last_col = n + 6;
    }
    // This case must be tested first: the dy branches after it hold for dx 0 only, where the
    // window is narrower. For n 8, p 6 reads rows -2 to 10 and columns -2 to 14, while p 4 reads
    // rows -2 to 9 and columns 0 to 7.
    if (dx != 0 && dy != 0) {
        w.first_row = -2;
        w.last_row = n + 2;
    } else if (dy == 1) {
        w.first_row = -2;
        w.last_row = n + 1;
    } else if (dy == 2) {
        w.first_row = -1;
        // Vertical positions lean towards the nearer row: dy 1 takes two rows above and two below
        // the block, dy 3 one above and three below, and dy 2 one above and two below.
        w.last_row = n + 1;
    } else if (dy == 3) {
        w.first_row = -1;
        w.last_row = n + 2;
    }
    return w;
}

// Runs fn on a source whose window touches the guard (back or front), then compares the
// destination of the SSSE3 and portable functions.
template <typename Call>
void compare(std::mt19937& rng, const Window& w, int32_t stride, int dst_w, int dst_h, Call call,
             const char* what)
{
    const int rows = w.last_row - w.first_row + 1;
    // The window spans (rows - 1) * stride bytes plus at most 25 columns (n 16 with dx set), so
    // this size holds it whole. The surplus lies at the end away from the guard in use, which is
    // why both placements are needed to check both ends.
    const size_t bytes = static_cast<size_t>(rows) * stride + 64;
    Guarded src(bytes);
    src.randomise(rng);
    // The extra rows and 32 bytes leave random margins around the block, which starts one row and
    // 16 bytes in. The whole buffer is compared, so a stray write into a margin shows up as well
    // as a wrong sample.
    std::vector<uint8_t> dst0(static_cast<size_t>(dst_h + 2) * stride + 32), dst1;
    for (auto& b : dst0)
        b = static_cast<uint8_t>(rng());
    for (bool back : {true, false}) {
        // Solves for the block's address: at the back, origin + last_row * stride + last_col is
        // the last byte before the guard; at the front, origin + first_row * stride + first_col is
        // the first byte after it. A negative first_row therefore moves the block forward.
        const uint8_t* origin =
            back ? src.end() - 1 - static_cast<ptrdiff_t>(w.last_row) * stride - w.last_col
                 : src.begin() - static_cast<ptrdiff_t>(w.first_row) * stride - w.first_col;
        // Both copies start with the same contents because the avg functions read the destination
        // as well as write it.
        std::vector<uint8_t> a = dst0, b = dst0;
        call(false, a.data() + stride + 16, origin);
        call(true, b.data() + stride + 16, origin);
        ASSERT_EQ(a, b) << what << " stride " << stride << (back ? " back" : " front");
        (void)dst_w;
    }
}

TEST(KernelSsse3Mc, LumaSlotsEqualPortable)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2311);
    for (int size = 0; size < SVAC_MC_SIZES; ++size)
        for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
            for (int avg = 0; avg < 2; ++avg)
                for (int iter = 0; iter < 24; ++iter) {
                    const int n = size == SVAC_MC_16X16 ? 16 : 8;
                    // Gives 32 to 1952 inclusive, odd values too, so rows start at changing
                    // alignments.
                    const int32_t stride = 32 + static_cast<int32_t>(rng() % (1952 - 32 + 1));
                    const svac_mc_luma_fn fp = (avg ? portable.avg_luma : portable.put_luma)[0][size][p];
                    const svac_mc_luma_fn fv = (avg ? vector.avg_luma : vector.put_luma)[0][size][p];
                    // If the install left the portable function in this slot, the comparison would
                    // pass by testing it against itself.
                    ASSERT_NE(fp, fv);
                    // The temporary string lives until the whole call ends, so the pointer from
                    // c_str() stays valid inside compare().
                    compare(
                        rng, luma_window(p, n), stride, n, n,
                        [&](bool vec, uint8_t* d, const uint8_t* s) { (vec ? fv : fp)(d, s, stride); },
                        (std::string("luma p") + std::to_string(p) + " n" + std::to_string(n) + (avg ? " avg" : " put"))
                            .c_str());
                }
}

// Extreme sources (only 0 and 255, single impulses) drive the saturating lanes.
TEST(KernelSsse3Mc, LumaSaturationCasesEqualPortable)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2312);
    const int32_t stride = 64;
    for (int kind = 0; kind < 4; ++kind)
        for (int iter = 0; iter < 50; ++iter) {
            std::vector<uint8_t> src(static_cast<size_t>(stride) * 32);
            for (auto& b : src) {
                // The kinds are an even mix of 0 and 255, sparse 255 on 0, sparse 0 on 255, and
                // values within five of either end, which also exercise rounding next to the
                // clipping limits.
                if (kind == 0)
                    b = (rng() & 1) ? 255 : 0;
                else if (kind == 1)
                    b = (rng() % 8) ? 0 : 255;
                else if (kind == 2)
                    b = (rng() % 8) ? 255 : 0;
                else
                    b = static_cast<uint8_t>(rng() % 2 ? 250 + rng() % 6 : rng() % 6);
            }
            for (int size = 0; size < SVAC_MC_SIZES; ++size)
                for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                    for (int avg = 0; avg < 2; ++avg) {
                        std::vector<uint8_t> a(static_cast<size_t>(stride) * 20), b;
                        for (auto& x : a)
                            x = static_cast<uint8_t>(rng());
                        b = a;
                        (avg ? portable.avg_luma : portable.put_luma)[0][size][p](a.data() + 16, src.data() + 4 * stride + 4, stride);
                        (avg ? vector.avg_luma : vector.put_luma)[0][size][p](b.data() + 16, src.data() + 4 * stride + 4, stride);
                        ASSERT_EQ(a, b) << "kind " << kind << " size " << size << " p " << p << " avg " << avg;
                    }
        }
}

TEST(KernelSsse3Mc, ChromaEqualsPortable)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2313);
    for (int w = 0; w < 2; ++w)
        for (int avg = 0; avg < 2; ++avg)
            for (int fx = 0; fx < 8; ++fx)
                for (int fy = 0; fy < 8; ++fy)
                    for (int height = 1; height <= 16; ++height) {
                        const int32_t stride = 32 + static_cast<int32_t>(rng() % (1952 - 32 + 1));
                        // Vertical interpolation needs the row after the block, hence last_row is
                        // height, not height - 1. The columns allow 16 bytes per row for the
                        // 8-wide block (w 0) and 8 for the 4-wide one (w 1).
                        const Window win{0, height, 0, w == 0 ? 15 : 7};
                        const svac_mc_chroma_fn fp = (avg ? portable.avg_chroma : portable.put_chroma)[0][w];
                        const svac_mc_chroma_fn fv = (avg ? vector.avg_chroma : vector.put_chroma)[0][w];
                        ASSERT_NE(fp, fv);
                        compare(
                            rng, win, stride, w == 0 ? 8 : 4, height,
                            [&](bool vec, uint8_t* d, const uint8_t* s) { (vec ? fv : fp)(d, s, stride, height, fx, fy); },
                            "chroma");
                    }
}

// Every source alignment (and destination alignment) for every luma slot and chroma width.
TEST(KernelSsse3Mc, EverySourceAlignment)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2314);
    constexpr int32_t kS = 96;
    std::vector<uint8_t> src(kS * 40);
    for (auto& b : src)
        b = static_cast<uint8_t>(rng());
    // Sixteen consecutive offsets reach each address modulo 16 whatever the buffer's base. Source
    // and destination move by the same offset, so they are not tried in every combination.
    for (int off = 0; off < 16; ++off)
        for (int size = 0; size < SVAC_MC_SIZES; ++size)
            for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                for (int avg = 0; avg < 2; ++avg) {
                    std::vector<uint8_t> a(kS * 20);
                    for (auto& x : a)
                        x = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> b = a;
                    // Eight rows and 16 columns of margin keep the window inside the buffer: at
                    // off 15 and n 16 it ends at column 53 of 96.
                    const uint8_t* s = src.data() + 8 * kS + 16 + off;
                    (avg ? portable.avg_luma : portable.put_luma)[0][size][p](a.data() + kS + off, s, kS);
                    (avg ? vector.avg_luma : vector.put_luma)[0][size][p](b.data() + kS + off, s, kS);
                    ASSERT_EQ(a, b) << "off " << off << " size " << size << " p " << p << " avg " << avg;
                }
    for (int off = 0; off < 16; ++off)
        for (int w = 0; w < 2; ++w)
            for (int avg = 0; avg < 2; ++avg) {
                std::vector<uint8_t> a(kS * 20, 7), b = a;
                const uint8_t* s = src.data() + 8 * kS + off;
                const int fx = static_cast<int>(rng() % 8), fy = static_cast<int>(rng() % 8);
                (avg ? portable.avg_chroma : portable.put_chroma)[0][w](a.data() + off, s, kS, 16, fx, fy);
                (avg ? vector.avg_chroma : vector.put_chroma)[0][w](b.data() + off, s, kS, 16, fx, fy);
                ASSERT_EQ(a, b) << "off " << off << " w " << w;
            }
}

// Worked cases where the exact sums leave the 16-bit range: both tables give the numbers.
TEST(KernelSsse3Mc, SaturationCases)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    constexpr int32_t kS = 64;
    struct Case {
        int pos;
        // Rows (relative to the block) and their samples from column `first` on.
        std::vector<std::pair<int, std::vector<int>>> rows;
        int first;
        // When set, the row number in `rows` is ignored.
        bool column; // the pattern runs down column 0 instead (row = sample index)
        // Expected top-left sample. The second is the rounded average with a destination of 0:
        // (223 + 0 + 1) >> 1 = 112 and (255 + 0 + 1) >> 1 = 128.
        int put, avg_over_0;
    };
    const Case cases[] = {
        {6, {{-2, {255, 0, 0, 255}}, {-1, {255, 0, 0, 255}}, {0, {0, 255, 255, 0}}, {1, {255, 0, 0, 255}}, {2, {255, 0, 0, 255}}}, -1, false, 223, 112},
        {14, {{-1, {255, 0, 0, 255}}, {0, {255, 0, 0, 255}}, {1, {0, 255, 255, 0}}, {2, {255, 0, 0, 255}}, {3, {255, 0, 0, 255}}}, -1, false, 223, 112},
        {1, {{0, {0, 0, 255, 255, 0}}}, -2, false, 255, 128},
        {3, {{0, {0, 255, 255, 0, 0}}}, -1, false, 255, 128},
        {4, {{0, {0, 0, 255, 255, 0}}}, -2, true, 255, 128},
        {9, {{-1, {0, 0, 255, 255, 0}}, {0, {0, 0, 255, 255, 0}}, {1, {0, 0, 255, 255, 0}}, {2, {0, 0, 255, 255, 0}}}, -2, false, 255, 128},
    };
    for (const Case& c : cases)
        for (int avg = 0; avg < 2; ++avg)
            for (const SVAC_Dsp* t : {&portable, &vector}) {
                std::vector<uint8_t> src(kS * 40, 0), dst(kS * 20, 0);
                // The block sits well inside a zeroed picture, so samples that a case doesn't list
                // count as 0 in the filter.
                uint8_t* o = src.data() + 16 * kS + 16;
                for (const auto& [row, samples] : c.rows)
                    for (size_t k = 0; k < samples.size(); ++k) {
                        // For pos 4, first is -2, so the samples 0 0 255 255 0 land on rows -2 to
                        // 2 of column 0 and the two 255s on rows 0 and 1.
                        const int i = c.first + static_cast<int>(k);
                        if (c.column)
                            o[static_cast<ptrdiff_t>(i) * kS] = static_cast<uint8_t>(samples[k]);
                        else
                            o[static_cast<ptrdiff_t>(row) * kS + i] = static_cast<uint8_t>(samples[k]);
                    }
                (avg ? t->avg_luma : t->put_luma)[0][SVAC_MC_8X8][c.pos](dst.data() + 8, o, kS);
                EXPECT_EQ(dst[8], avg ? c.avg_over_0 : c.put) << "pos " << c.pos << (t == &vector ? " ssse3" : " portable");
            }
    // Diagonal positions at the maximum give 255.
    std::vector<uint8_t> src(kS * 40, 255), dst(kS * 20, 0);
    // These have both dx and dy odd. A flat source must come through unchanged, and the block's
    // last sample is the one checked.
    for (int pos : {5, 7, 13, 15}) {
        vector.put_luma[0][SVAC_MC_16X16][pos](dst.data(), src.data() + 16 * kS + 16, kS);
        EXPECT_EQ(dst[kS * 15 + 15], 255) << pos;
    }
}

// The chroma weights at x = y = 7 over an impulse, through the vector function.
TEST(KernelSsse3Mc, ChromaWorkedNumber)
{
    std::vector<uint8_t> src(64 * 4, 0), dst(64 * 2, 0);
    // At x = y = 7 the sample one right and one down has weight 7 * 7 of 64, so an impulse of 64
    // yields 64 * 49 / 64 = 49. The other three samples are 0 and add nothing.
    src[64 + 1] = 64;
    svac_chroma8_put_w8_ssse3(dst.data(), src.data(), 64, 1, 7, 7);
    EXPECT_EQ(dst[0], 49);
}

} // namespace

#endif
}  // namespace KernelSsse3McTest_cpp
