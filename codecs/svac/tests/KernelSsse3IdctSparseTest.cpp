// SSSE3 8x8 inverse transform on sparse blocks against the portable one, byte for byte.
// Blocks whose coefficients all lie in the low 4x4 frequencies take a shorter path in the
// vector kernel; these cases cover it and its edges: one coefficient at each of the 64
// positions (so each position just outside the low corner sends the block down the full
// path), random low-corner blocks of every magnitude up to the 32-bit limits, and
// low-corner blocks with a single extra coefficient anywhere outside.
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3IdctSparseTest_cpp {
namespace {

int32_t coefficient(std::mt19937& rng)
{
    switch (rng() % 5) {
    case 0: return int32_t(rng() % 64) - 32;
    case 1: return int32_t(rng() % 2048) - 1024;
    case 2: return int32_t(rng() % 131072) - 65536;
    case 3: return int32_t(rng());
    default: return (rng() & 1) ? INT32_MAX - int32_t(rng() % 4) : INT32_MIN + int32_t(rng() % 4);
    }
}

class KernelSsse3IdctSparse : public ::testing::Test {
protected:
    void SetUp() override
    {
        svac_dsp_install(&portable_, 0);
        svac_dsp_install(&vector_, SVAC_CPU_SSSE3_BIT);
        ASSERT_NE(portable_.idct8x8_add[SVAC_DSP_ROW_8], vector_.idct8x8_add[SVAC_DSP_ROW_8]);
    }

    // Both kernels on the same prediction and coefficients (entry u 8 + v).
    void check(const std::vector<int32_t>& coeffs, std::mt19937& rng, const char* what, int index)
    {
        const int32_t stride = 8 + int32_t(rng() % 40);
        std::vector<uint8_t> a(size_t(stride) * 10 + 16);
        const int level = int(rng() % 3);
        for (uint8_t& b : a)
            b = uint8_t(level == 0 ? rng() : (level == 1 ? rng() % 4 : 252 + rng() % 4));
        std::vector<uint8_t> b = a;
        std::vector<int32_t> c1 = coeffs, c2 = coeffs;
        portable_.idct8x8_add[SVAC_DSP_ROW_8](a.data() + stride + 3, c1.data(), stride);
        vector_.idct8x8_add[SVAC_DSP_ROW_8](b.data() + stride + 3, c2.data(), stride);
        ASSERT_EQ(a, b) << what << " " << index;
    }

    SVAC_Dsp portable_{}, vector_{};
};

TEST_F(KernelSsse3IdctSparse, OneCoefficientAtEveryPosition)
{
    std::mt19937 rng(4401);
    for (int pos = 0; pos < 64; ++pos)
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<int32_t> c(64, 0);
            c[size_t(pos)] = coefficient(rng);
            check(c, rng, "position", pos);
            if (HasFatalFailure())
                return;
        }
}

TEST_F(KernelSsse3IdctSparse, LowCornerBlocksWithAndWithoutOneOutsider)
{
    std::mt19937 rng(4402);
    for (int iter = 0; iter < 20000; ++iter) {
        std::vector<int32_t> c(64, 0);
        const int density = 1 + int(rng() % 4);
        for (int u = 0; u < 4; ++u)
            for (int v = 0; v < 4; ++v)
                if (rng() % 4 < unsigned(density))
                    c[size_t(8 * u + v)] = coefficient(rng);
        if (iter % 2) {
            // One coefficient in the upper horizontal or vertical frequencies.
            int u, v;
            do {
                u = int(rng() % 8);
                v = int(rng() % 8);
            } while (u < 4 && v < 4);
            c[size_t(8 * u + v)] = coefficient(rng) | 1;
        }
        check(c, rng, "iteration", iter);
        if (HasFatalFailure())
            return;
    }
}

} // namespace

#endif
}  // namespace KernelSsse3IdctSparseTest_cpp
