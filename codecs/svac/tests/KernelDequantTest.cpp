// Dequantisation and coefficient scans against the scan-lookup reference and the
// scans of ITU-T H.264.
#include "KernelReference.h"
#include "KernelSupport.h"
#include "dequant.h"

#include <gtest/gtest.h>

#include <climits>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelDequantTest_cpp {
namespace {

std::vector<int32_t> run(const SVAC_Dsp& dsp, int n, const std::vector<int16_t>& pairs, int qp, int scan)
{
    // Guard entries on both sides catch writes outside the block.
    std::vector<int32_t> buf(n * n + 16, 0x7777);
    (n == 4 ? dsp.dequant4x4 : dsp.dequant8x8)(pairs.data(), buf.data() + 8, qp, static_cast<int32_t>(pairs.size() / 2),
                                               scan);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(buf[i], 0x7777);
        EXPECT_EQ(buf[8 + n * n + i], 0x7777);
    }
    return std::vector<int32_t>(buf.begin() + 8, buf.begin() + 8 + n * n);
}

TEST(KernelDequant, ScansAreTheH264ScansAndTheDecodersFieldScan)
{
    const uint8_t* f4 = svac_scan_raster(4, SVAC_SCAN_FRAME);
    const uint8_t* d4 = svac_scan_raster(4, SVAC_SCAN_FIELD);
    const uint8_t* f8 = svac_scan_raster(8, SVAC_SCAN_FRAME);
    const uint8_t* d8 = svac_scan_raster(8, SVAC_SCAN_FIELD);
    ASSERT_TRUE(f4 && d4 && f8 && d8);
    EXPECT_EQ(svac_scan_raster(16, 0), nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f4[i], svacref::kZigzag4x4[i]) << i;
        EXPECT_EQ(d4[i], svacref::kFieldH264_4x4[i]) << i;
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(f8[i], svacref::kZigzag8x8[i]) << i;
        EXPECT_EQ(d8[i], svacref::kField8x8[i]) << i;
    }
    // Each scan visits every position once; the 8x8 field scan's entry 32 is position 5.
    for (const auto& [scan, size] : {std::pair{f4, 16}, {d4, 16}, {f8, 64}, {d8, 64}}) {
        std::vector<int> seen(size, 0);
        for (int i = 0; i < size; ++i)
            ++seen[scan[i]];
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
    }
    EXPECT_EQ(d8[32], 5);
}

// The 8x8 zig-zag is also the JPEG natural order (ITU-T T.81 Figure A.6), written
// there as the zig-zag index of each raster position.
TEST(KernelDequant, FrameScan8x8IsTheJpegZigzag)
{
    const int zigzag_index_of_raster[64] = {
        0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
        41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
        46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
    };
    const uint8_t* f8 = svac_scan_raster(8, SVAC_SCAN_FRAME);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zigzag_index_of_raster[f8[i]], i);
}

// And the natural order that libjpeg-turbo itself exports.
TEST(KernelDequant, FrameScan8x8IsLibjpegsNaturalOrder)
{
    void* lib = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        GTEST_SKIP() << "libjpeg.so.62 not installed";
    const auto* natural = static_cast<const int*>(dlsym(lib, "jpeg_natural_order"));
    ASSERT_NE(natural, nullptr);
    const uint8_t* f8 = svac_scan_raster(8, SVAC_SCAN_FRAME);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(f8[i], natural[i]) << i;
    dlclose(lib);
}

TEST(KernelDequant, WorkedNumbers)
{
    struct Case {
        int n;
        int qp;
        int scan;
        std::vector<int16_t> pairs;
        int entry;
        int32_t value;
    };
    const Case cases[] = {
        {4, 0, 0, {1, 1}, 0, 16},
        {4, 7, 0, {1, 1}, 0, 32},
        {4, 8, 0, {1, 1}, 0, 36},
        {4, 0, 0, {2, -3}, 4, -48},   // frame scan index 1: x 1, y 0
        {4, 0, 1, {2, -3}, 1, -48},   // field scan index 1: x 0, y 1
        {8, 0, 0, {3, 1}, 1, 30},     // frame scan index 2: raster 8, class 4
        {8, 0, 1, {33, 2}, 40, 2 * 30}, // field scan index 32: raster 5 (x 5, y 0), class 1
    };
    const SVAC_Dsp dsp = svactest::portable_table();
    for (const Case& c : cases) {
        const std::vector<int32_t> buf = run(dsp, c.n, c.pairs, c.qp, c.scan);
        for (int i = 0; i < c.n * c.n; ++i)
            EXPECT_EQ(buf[i], i == c.entry ? c.value : 0) << "n " << c.n << " qp " << c.qp << " entry " << i;
    }
}

TEST(KernelDequant, OrderCountsAndWrapping)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    // No pairs: all zero (also for a negative count).
    for (int count : {0, -3}) {
        std::vector<int32_t> buf(16, 99);
        const int16_t pairs[2] = {1, 5};
        dsp.dequant4x4(pairs, buf.data(), 0, count, 0);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int32_t v) { return v == 0; }));
    }
    // Lowest frequency first: (1, 5), (1, 7) puts 7 at scan index 0, 5 at index 1.
    {
        const auto buf = run(dsp, 4, {1, 5, 1, 7}, 0, 0);
        EXPECT_EQ(buf[0], 7 * 16);
        EXPECT_EQ(buf[4], 5 * 16);
    }
    // 17 pairs of advance 1: entry 0, applied last, wraps to index 0 and overwrites.
    {
        std::vector<int16_t> pairs;
        for (int k = 0; k < 17; ++k) {
            pairs.push_back(1);
            pairs.push_back(static_cast<int16_t>(k + 1));
        }
        const auto buf = run(dsp, 4, pairs, 0, 0);
        EXPECT_EQ(buf[0], 1 * 16);
        EXPECT_EQ(buf, svacref::dequant(4, pairs, 0, 0));
    }
    // Zero and negative advances stay inside the block.
    {
        const std::vector<int16_t> pairs = {0, 3, -5, 4, -32768, 9, 32767, 2};
        EXPECT_EQ(run(dsp, 8, pairs, 3, 1), svacref::dequant(8, pairs, 3, 1));
        EXPECT_EQ(run(dsp, 4, pairs, 3, 0), svacref::dequant(4, pairs, 3, 0));
    }
}

// The dequantisers take quantisers below a limit from tables built per quantiser and the
// rest by computing the shift: both sides of those limits, negative quantisers (taken as
// 0) and shifts of 32 and more (every value shifts out), with levels that wrap.
TEST(KernelDequant, QuantisersAroundTheTableLimits)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    const std::vector<int16_t> pairs = {1, 32767, 3, -32768, 1, -1, 2, 77, 1, -300, 1, 5};
    for (int n : {4, 8})
        for (int scan : {0, 1}) {
            for (int qp : {0, 6, 7, 48, 49, 55, 56, 78, 79, 80, 81, 99, 222, 223, 224, 230, 447})
                EXPECT_EQ(run(dsp, n, pairs, qp, scan), svacref::dequant(n, pairs, qp, scan))
                    << "n " << n << " qp " << qp << " scan " << scan;
            for (int qp : {-1, -7, -80, INT32_MIN})
                EXPECT_EQ(run(dsp, n, pairs, qp, scan), svacref::dequant(n, pairs, 0, scan))
                    << "n " << n << " qp " << qp << " scan " << scan;
            for (int qp : {1000, INT32_MAX})
                EXPECT_EQ(run(dsp, n, pairs, qp, scan), std::vector<int32_t>(size_t(n * n), 0))
                    << "n " << n << " qp " << qp << " scan " << scan;
        }
}

TEST(KernelDequant, MatchesScanLookupOnRandomLists)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    std::mt19937 rng(0xdec0de);
    for (int iter = 0; iter < 20000; ++iter) {
        const int n = iter % 2 ? 8 : 4;
        const int scan = (iter / 2) % 2;
        // Quantisers up to the 10-bit range (63 + 14) and somewhat beyond, where the
        // scaled values wrap at 32 bits.
        const int qp = static_cast<int>(rng() % 100);
        const int count = static_cast<int>(rng() % (n * n + 8));
        std::vector<int16_t> pairs;
        for (int k = 0; k < count; ++k) {
            const int adv_kind = static_cast<int>(rng() % 8);
            pairs.push_back(static_cast<int16_t>(adv_kind == 0 ? static_cast<int16_t>(rng()) : 1 + rng() % 4));
            const int lvl_kind = static_cast<int>(rng() % 4);
            pairs.push_back(static_cast<int16_t>(lvl_kind == 0 ? static_cast<int16_t>(rng())
                                                                : static_cast<int>(rng() % 41) - 20));
        }
        ASSERT_EQ(run(dsp, n, pairs, qp, scan), svacref::dequant(n, pairs, qp, scan))
            << "n " << n << " qp " << qp << " scan " << scan << " count " << count;
    }
}

} // namespace
}  // namespace KernelDequantTest_cpp
