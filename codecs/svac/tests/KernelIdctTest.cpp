// Inverse transforms with reconstruction against the matrix-product reference.
#include "KernelReference.h"
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelIdctTest_cpp {
namespace {

using svactest::Plane;

struct IdctCase {
    int n;
    int bitdepth;
};

class KernelIdct : public ::testing::TestWithParam<IdctCase> {
protected:
    SVAC_Dsp dsp = svactest::portable_table();

    svac_idct_add_fn fn(int n, int bitdepth) const
    {
        const int row = svactest::row_of(bitdepth);
        return n == 8 ? dsp.idct8x8_add[row] : dsp.idct4x4_add[row];
    }

    // Runs the slot on a block with prediction `pred` and checks it against the reference.
    void check(int n, int bitdepth, const std::vector<int>& pred, std::vector<int32_t> coeffs)
    {
        const int maxval = (1 << bitdepth) - 1;
        Plane plane(n, n, bitdepth);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                plane.set(x, y, pred[y * n + x]);
        const std::vector<int32_t> r = svacref::idct_residual(n, coeffs.data());
        fn(n, bitdepth)(plane.at(0, 0), coeffs.data(), plane.stride());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                ASSERT_EQ(plane.get(x, y), svacref::clip(0, maxval, int64_t{pred[y * n + x]} + r[y * n + x]))
                    << "n " << n << " depth " << bitdepth << " at " << x << "," << y;
        ASSERT_TRUE(plane.margin_intact());
    }
};

TEST_P(KernelIdct, MatchesMatrixProductOnRandomBlocks)
{
    const auto [n, bitdepth] = GetParam();
    const int maxval = (1 << bitdepth) - 1;
    std::mt19937 rng(0x5eed0000u + n * 16 + bitdepth);
    for (int iter = 0; iter < 3000; ++iter) {
        // Coefficient ranges: typical dequantised values, large ones, and the whole 32-bit
        // range, where every sum wraps.
        const int kind = iter % 3;
        std::vector<int32_t> coeffs(n * n);
        for (auto& c : coeffs) {
            if (kind == 0)
                c = static_cast<int32_t>(rng() % 4097) - 2048;
            else if (kind == 1)
                c = static_cast<int32_t>(rng() % 2000001) - 1000000;
            else
                c = static_cast<int32_t>(rng());
            if (rng() % 3 == 0)
                c = 0;
        }
        std::vector<int> pred(n * n);
        for (auto& p : pred)
            p = static_cast<int>(rng() % (maxval + 1));
        check(n, bitdepth, pred, coeffs);
    }
}

// Blocks whose coefficients are confined to some quadrants of the buffer (entry
// u N + v: rows u >= N/2, lanes v >= N/2, or both, left zero), as short run-level
// lists give; the transform must not depend on which parts it finds zero.
TEST_P(KernelIdct, MatchesMatrixProductWithZeroQuadrants)
{
    const auto [n, bitdepth] = GetParam();
    const int maxval = (1 << bitdepth) - 1;
    std::mt19937 rng(0x5eed1000u + n * 16 + bitdepth);
    for (int iter = 0; iter < 2000; ++iter) {
        const int kept = iter % 4; // bit 0: upper rows, bit 1: upper lanes
        std::vector<int32_t> coeffs(n * n);
        for (int u = 0; u < n; ++u)
            for (int v = 0; v < n; ++v) {
                const bool upper_row = u >= n / 2, upper_lane = v >= n / 2;
                if ((upper_row && !(kept & 1)) || (upper_lane && !(kept & 2)))
                    continue;
                const int32_t c = iter % 7 == 0 ? static_cast<int32_t>(rng())
                                                : static_cast<int32_t>(rng() % 4097) - 2048;
                coeffs[u * n + v] = rng() % 2 ? c : 0;
            }
        std::vector<int> pred(n * n);
        for (auto& p : pred)
            p = static_cast<int>(rng() % (maxval + 1));
        check(n, bitdepth, pred, coeffs);
    }
}

TEST_P(KernelIdct, ExtremeCoefficientsWrapLikeTheReference)
{
    const auto [n, bitdepth] = GetParam();
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, -1, 1};
    std::vector<int> pred(n * n, (1 << bitdepth) / 2);
    for (int32_t a : extremes)
        for (int32_t b : extremes) {
            std::vector<int32_t> coeffs(n * n);
            for (int i = 0; i < n * n; ++i)
                coeffs[i] = i % 2 ? a : b;
            check(n, bitdepth, pred, coeffs);
        }
}

INSTANTIATE_TEST_SUITE_P(AllRows, KernelIdct,
                         ::testing::Values(IdctCase{4, 8}, IdctCase{4, 9}, IdctCase{4, 10}, IdctCase{8, 8},
                                           IdctCase{8, 9}, IdctCase{8, 10}),
                         [](const auto& info) {
                             return "n" + std::to_string(info.param.n) + "_depth" + std::to_string(info.param.bitdepth);
                         });

// Worked numbers on a prediction of 100 at 8 bits.
TEST(KernelIdctWorked, SingleCoefficientsOnFlatPrediction)
{
    struct Case {
        int n;
        int entry;
        int32_t value;
        std::vector<int> expected; // row-major n x n, or a single value for all samples
    };
    const Case cases[] = {
        {4, 0, 64, {101}},
        {4, 0, -64, {99}},
        {8, 0, 64, {100}},
        {8, 0, 128, {101}},
        {8, 0, -128, {100}},
        // Entry 1 is vertical frequency 1: constant rows 102, 101, 99, 98.
        {4, 1, 100, {102, 102, 102, 102, 101, 101, 101, 101, 99, 99, 99, 99, 98, 98, 98, 98}},
        // Entry 4 is horizontal frequency 1: columns 102, 101, 99, 98.
        {4, 4, 100, {102, 101, 99, 98, 102, 101, 99, 98, 102, 101, 99, 98, 102, 101, 99, 98}},
    };
    const SVAC_Dsp dsp = svactest::portable_table();
    for (const Case& c : cases) {
        Plane plane(c.n, c.n, 8);
        for (int y = 0; y < c.n; ++y)
            for (int x = 0; x < c.n; ++x)
                plane.set(x, y, 100);
        std::vector<int32_t> coeffs(c.n * c.n, 0);
        coeffs[c.entry] = c.value;
        (c.n == 8 ? dsp.idct8x8_add : dsp.idct4x4_add)[SVAC_DSP_ROW_8](plane.at(0, 0), coeffs.data(), plane.stride());
        for (int y = 0; y < c.n; ++y)
            for (int x = 0; x < c.n; ++x) {
                const int want = c.expected.size() == 1 ? c.expected[0] : c.expected[y * c.n + x];
                EXPECT_EQ(plane.get(x, y), want) << "n " << c.n << " entry " << c.entry << " value " << c.value;
            }
    }
}

TEST(KernelIdctWorked, ClipsToTheSampleRangeOfEachRow)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    struct Case {
        int bitdepth;
        int pred;
        int32_t dc;
        int expected;
    };
    // A DC of 1024 (4x4) adds 16 to every sample; -1024 subtracts 16.
    const Case cases[] = {
        {8, 250, 1024, 255}, {8, 10, -1024, 0},   {9, 500, 1024, 511},
        {9, 10, -1024, 0},   {10, 1020, 1024, 1023}, {10, 1000, 1024, 1016},
    };
    for (const Case& c : cases) {
        Plane plane(4, 4, c.bitdepth);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                plane.set(x, y, c.pred);
        int32_t coeffs[16] = {c.dc};
        dsp.idct4x4_add[svactest::row_of(c.bitdepth)](plane.at(0, 0), coeffs, plane.stride());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(plane.get(x, y), c.expected) << "depth " << c.bitdepth << " pred " << c.pred;
        EXPECT_TRUE(plane.margin_intact());
    }
}

} // namespace
}  // namespace KernelIdctTest_cpp
