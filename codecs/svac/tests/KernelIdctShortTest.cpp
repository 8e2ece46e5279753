// The 8x8 transform on 16-bit coefficients against the 32-bit transform slots of the
// portable table at every depth: random blocks of every extent and magnitude, values
// between the passes right at and just past the 16-bit limits (where the transform must
// decline and leave the block alone), the block's last sample right before a guard page.
// The 16-bit dequantiser against the 32-bit one, with the 16-bit verdict checked.
#include "KernelSupport.h"
#include "dequant.h"
#include "residual8x8.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelIdctShortTest_cpp {
namespace {

using svactest::GuardedBlock;

// The 8-point basis: value at position i = sum over k of kBasis[i][k] x[k].
constexpr int kBasis[8][8] = {
    {8, 12, 10, 10, 8, 6, 4, 3},   {8, 10, 4, -3, -8, -12, -10, -6}, {8, 6, -4, -12, -8, 3, 10, 10},
    {8, 3, -10, -6, 8, 10, -4, -12}, {8, -3, -10, 6, 8, -10, -4, 12}, {8, -6, -4, 12, -8, -3, 10, -10},
    {8, -10, 4, 3, -8, 12, -10, 6},  {8, -12, 10, -10, 8, -6, 4, -3},
};

// True when every first-pass value (sum over u, shifted right by 3) fits 16 bits.
bool first_pass_fits(const int16_t* c)
{
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            int64_t s = 0;
            for (int u = 0; u < 8; ++u)
                s += int64_t(kBasis[x][u]) * c[u * 8 + v];
            const int64_t h = s >> 3;
            if (h < -32768 || h > 32767)
                return false;
        }
    return true;
}

uint32_t parts_of(const int16_t* c)
{
    uint32_t touched = 0;
    for (int i = 0; i < 64; ++i)
        if (c[i])
            touched |= uint32_t(i);
    static const uint32_t kExtent[4] = {SVAC_COEF_EXTENT_2, SVAC_COEF_EXTENT_4, SVAC_COEF_EXTENT_8,
                                        SVAC_COEF_EXTENT_8};
    return svac_coef_parts(kExtent[(touched >> 4) & 3], kExtent[(touched >> 1) & 3]);
}

int16_t magnitude(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0: return int16_t(int(rng() % 64) - 32);
    case 1: return int16_t(int(rng() % 2048) - 1024);
    case 2: return int16_t(int(rng() % 8192) - 4096);
    case 3: return int16_t(rng());
    case 4: return (rng() & 1) ? int16_t(32767) : int16_t(-32768);
    default: return int16_t(int(rng() % 9) - 4);
    }
}

void fill(uint8_t* p, int32_t stride, int bytes, int maxval, std::mt19937& rng)
{
    const int style = int(rng() % 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int v = style == 0 ? int(rng() % unsigned(maxval + 1)) : style == 1 ? int(rng() % 3) : maxval - int(rng() % 3);
            if (bytes == 1) {
                p[ptrdiff_t(y) * stride + x] = uint8_t(v);
            } else {
                const uint16_t s = uint16_t(v);
                std::memcpy(p + ptrdiff_t(y) * stride + 2 * x, &s, 2);
            }
        }
}

// Runs one block through both transforms and checks the outcome.
void check_block(const SVAC_Dsp& dsp, int row, const int16_t* c16, std::mt19937& rng, GuardedBlock& ga,
                 GuardedBlock& gb, int* taken, int* declined)
{
    const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
    const int maxval = (256 << row) - 1;
    const int32_t stride = 8 * bytes + 2 * int32_t(rng() % 40);
    uint8_t* a = ga.block(stride, bytes);
    uint8_t* b = gb.block(stride, bytes);
    std::memset(ga.all(), 0x5C, ga.size());
    fill(a, stride, bytes, maxval, rng);
    std::memcpy(gb.all(), ga.all(), gb.size());
    alignas(16) int32_t c32[64];
    for (int i = 0; i < 64; ++i)
        c32[i] = c16[i];
    const bool fits = first_pass_fits(c16);
    const bool done = svac_idct8x8_add_s16(row, b, c16, stride, parts_of(c16));
    ASSERT_EQ(done, fits) << "row " << row;
    if (done) {
        dsp.idct8x8_add[row](a, c32, stride);
        ++*taken;
    } else {
        ++*declined;
    }
    ASSERT_EQ(std::memcmp(ga.all(), gb.all(), ga.size()), 0) << "row " << row << (done ? " taken" : " declined");
}

TEST(KernelIdctShort, EqualsTheSlotOrDeclines)
{
#if !defined(__SSE2__)
    GTEST_SKIP() << "the 16-bit transform needs SSE2";
#endif
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    std::mt19937 rng(4242);
    GuardedBlock ga, gb;
    int taken = 0, declined = 0;
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        for (int it = 0; it < 6000; ++it) {
            alignas(16) int16_t c[64] = {};
            // Nonzero coefficients inside a random extent (2, 4 or 8 in each direction).
            const int eu = 2 << (rng() % 3), ev = 2 << (rng() % 3);
            const int n = 1 + int(rng() % 12);
            for (int k = 0; k < n; ++k)
                c[int(rng() % unsigned(eu)) * 8 + int(rng() % unsigned(ev))] = magnitude(rng);
            check_block(dsp, row, c, rng, ga, gb, &taken, &declined);
        }
    }
    EXPECT_GT(taken, 5000);
    EXPECT_GT(declined, 500);
}

// One coefficient of basis 1 (weight 12 at position 0) gives 12 c >> 3: 21845 is the
// largest that fits, 21846 the smallest that does not; -21845 fits (-32767.5 rounds down
// to -32768) and -21846 does not. The same beside a second coefficient that pulls the sums
// back, and in every lane v.
TEST(KernelIdctShort, FirstPassLimit)
{
#if !defined(__SSE2__)
    GTEST_SKIP() << "the 16-bit transform needs SSE2";
#endif
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    std::mt19937 rng(11);
    GuardedBlock ga, gb;
    int taken = 0, declined = 0;
    struct Case { int16_t level; bool fits; };
    const Case cases[] = {{21845, true}, {21846, false}, {-21845, true}, {-21846, false}};
    for (int row = 0; row < SVAC_DSP_ROWS; ++row)
        for (const Case& cs : cases)
            for (int v = 0; v < 8; ++v)
                for (int extra = 0; extra < 3; ++extra) {
                    alignas(16) int16_t c[64] = {};
                    c[8 + v] = cs.level;
                    if (extra == 1)
                        c[v] = int16_t(cs.level > 0 ? -1 : 1); // 8 x -+1 moves the sum back by 8
                    if (extra == 2)
                        c[7 * 8 + v] = int16_t(cs.level > 0 ? -1 : 1); // position 0's weight 3
                    const int before = taken;
                    check_block(dsp, row, c, rng, ga, gb, &taken, &declined);
                    if (extra == 0) {
                        EXPECT_EQ(taken - before, cs.fits ? 1 : 0) << cs.level << " lane " << v;
                    }
                }
}

// The 16-bit dequantiser writes what the 32-bit one writes wherever every value fits,
// says so exactly then, and gives the same touched positions.
TEST(KernelIdctShort, DequantiserMatches)
{
    std::mt19937 rng(99);
    int fit = 0, unfit = 0;
    for (int it = 0; it < 20000; ++it) {
        const int count = rng() % 4 == 0 ? int(rng() % 66) : int(rng() % 10);
        std::vector<int16_t> pairs(size_t(2 * count + 2));
        for (int k = 0; k < count; ++k) {
            pairs[size_t(2 * k)] = rng() % 5 == 0 ? int16_t(rng()) : int16_t(1 + rng() % 8);
            pairs[size_t(2 * k + 1)] = rng() % 3 ? int16_t(int(rng() % 17) - 8) : magnitude(rng);
        }
        const int qp = rng() % 4 == 0 ? int(rng() % 260) - 10 : int(rng() % 64);
        const int scan = int(rng() % 2);
        alignas(16) int32_t c32[64];
        alignas(16) int16_t c16[64];
        std::memset(c16, 0x77, sizeof c16);
        const uint32_t t32 = svac_dequant8x8_coded(pairs.data(), c32, qp, count, scan);
        uint32_t t16 = 0;
        const bool ok = svac_dequant8x8_coded_s16(pairs.data(), c16, qp, count, scan, &t16);
        ASSERT_EQ(t16, t32) << it;
        // Values written more than once are judged on each write: a fit needs all to fit.
        bool all_fit = true;
        for (int i = 0; i < 64; ++i)
            if (c32[i] < -32768 || c32[i] > 32767)
                all_fit = false;
        if (ok) {
            ASSERT_TRUE(all_fit) << it;
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(int32_t(c16[i]), c32[i]) << it << " at " << i;
            ++fit;
        } else {
            ++unfit;
        }
    }
    EXPECT_GT(fit, 5000);
    EXPECT_GT(unfit, 1000);
}

} // namespace
}  // namespace KernelIdctShortTest_cpp
