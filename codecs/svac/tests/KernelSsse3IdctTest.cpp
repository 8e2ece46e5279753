// SSSE3 inverse transforms against the portable ones, byte for byte: coefficients of
// every magnitude up to the 32-bit limits, residuals that saturate 16 bits, predictions
// at the ends of the range, unaligned buffers; plus the worked numbers.
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3IdctTest_cpp {
namespace {

int32_t random_coeff(std::mt19937& rng)
{
    switch (rng() % 5) {
    case 0: return 0;
    case 1: return static_cast<int32_t>(rng() % 512) - 256;
    case 2: return static_cast<int32_t>(rng() % 65536) - 32768;
    case 3: return static_cast<int32_t>(rng());                 // anything up to +-2^31
    default: return (rng() & 1) ? INT32_MAX - static_cast<int32_t>(rng() % 4) : INT32_MIN + static_cast<int32_t>(rng() % 4);
    }
}

TEST(KernelSsse3Idct, EqualsPortable)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    ASSERT_NE(portable.idct4x4_add[0], vector.idct4x4_add[0]);
    ASSERT_NE(portable.idct8x8_add[0], vector.idct8x8_add[0]);
    std::mt19937 rng(2331);
    for (int n : {4, 8})
        for (int iter = 0; iter < 20000; ++iter) {
            const int32_t stride = 8 + static_cast<int32_t>(rng() % 64);
            // Coefficients: sparse or dense, small or extreme; the buffer at any 4-byte offset.
            std::vector<int32_t> mem(64 + 8, 0);
            int32_t* coeffs = mem.data() + rng() % 4;
            const int density = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < n * n; ++i)
                coeffs[i] = (rng() % 4 < static_cast<unsigned>(density)) ? random_coeff(rng) : 0;
            std::vector<uint8_t> a(static_cast<size_t>(stride) * (n + 2) + 16);
            const int pred_kind = static_cast<int>(rng() % 3);
            for (auto& b : a)
                b = static_cast<uint8_t>(pred_kind == 0 ? rng() : (pred_kind == 1 ? rng() % 4 : 252 + rng() % 4));
            std::vector<uint8_t> b = a;
            std::vector<int32_t> c1(coeffs, coeffs + n * n), c2 = c1;
            uint8_t* da = a.data() + stride + 3;
            uint8_t* db = b.data() + stride + 3;
            (n == 4 ? portable.idct4x4_add : portable.idct8x8_add)[0](da, c1.data(), stride);
            (n == 4 ? vector.idct4x4_add : vector.idct8x8_add)[0](db, c2.data(), stride);
            ASSERT_EQ(a, b) << "n " << n << " iter " << iter;
        }
}

TEST(KernelSsse3Idct, WorkedNumbers)
{
    SVAC_Dsp vector{};
    svac_dsp_install(&vector, 0x80);
    struct Case {
        int n;
        int entry;
        int32_t value;
        int want[4]; // row 0 columns 0..3 (or the constant)
        bool by_row;  // want[] indexed by row instead of column
    } const cases[] = {
        {4, 0, 64, {101, 101, 101, 101}, false}, {4, 0, -64, {99, 99, 99, 99}, false},
        {8, 0, 64, {100, 100, 100, 100}, false}, {8, 0, 128, {101, 101, 101, 101}, false},
        {8, 0, -128, {100, 100, 100, 100}, false}, {4, 1, 100, {102, 101, 99, 98}, true},
        {4, 4, 100, {102, 101, 99, 98}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pic(16 * 8, 100);
        alignas(16) int32_t coeffs[64] = {};
        coeffs[c.entry] = c.value;
        (c.n == 4 ? vector.idct4x4_add : vector.idct8x8_add)[0](pic.data(), coeffs, 16);
        for (int i = 0; i < 4; ++i) {
            const int v = c.by_row ? pic[i * 16] : pic[i];
            EXPECT_EQ(v, c.want[i]) << c.n << " entry " << c.entry << " value " << c.value << " i " << i;
        }
    }
}

} // namespace

#endif
}  // namespace KernelSsse3IdctTest_cpp
