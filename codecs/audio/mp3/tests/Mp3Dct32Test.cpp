// The synthesis DCT against a double model of its definition, and the SIMD form against
// the plain one.
#include "Mp3Dct32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace Mp3Dct32Test_cpp {
namespace {

// 18 slots: silent, at the input bound with alternating signs (the transform's largest
// intermediates), and random ones from quiet to loud.
std::vector<int32_t> Slots(std::mt19937& rng)
{
    constexpr int32_t kMax = (1 << 27) - 1;
    std::vector<int32_t> s(18 * 32);
    for (int t = 0; t < 18; ++t) {
        const int bits = t == 0 ? 0 : int(rng() % 27) + 1;
        for (int k = 0; k < 32; ++k) {
            int32_t v = bits ? int32_t(rng() % (1u << bits)) : 0;
            if (t == 1) v = kMax;
            if (t == 2) v = (k & 1) ? kMax : -kMax;
            if (t == 3) v = (k < 16) == ((k & 1) == 0) ? kMax : -kMax;
            s[size_t(32 * t + k)] = (t > 3 && (rng() & 1)) ? -v : v;
        }
    }
    return s;
}

}  // namespace

TEST(Mp3Dct32, PlainFormFollowsTheDefinition)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        const std::vector<int32_t> s = Slots(rng);
        std::vector<int32_t> out(32 * 24);
        Mp3Dct32C(s.data(), out.data());
        for (int t = 0; t < 18; ++t)
            for (int m = 0; m < 32; ++m) {
                double want = 0;
                for (int k = 0; k < 32; ++k) want += s[size_t(32 * t + k)] / 4.0 * std::cos(M_PI * (2 * k + 1) * m / 64);
                ASSERT_NEAR(out[size_t(32 * t + m)], want, 64) << "round " << round << " slot " << t << " output " << m;
            }
    }
}

TEST(Mp3Dct32, SimdFormEqualsPlainForm)
{
    const Mp3Dct32Fn simd = Mp3Dct32Avx2();
    if (!simd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(Mp3SelectDct32(), simd);
    std::mt19937 rng(13);
    for (int round = 0; round < 200; ++round) {
        const std::vector<int32_t> s = Slots(rng);
        std::vector<int32_t> a(32 * 24), b(32 * 24);
        Mp3Dct32C(s.data(), a.data());
        simd(s.data(), b.data());
        for (int m = 0; m < 32; ++m)
            for (int t = 0; t < 18; ++t) ASSERT_EQ(a[size_t(32 * t + m)], b[size_t(32 * t + m)]) << "round " << round << " slot " << t << " output " << m;
    }
}
}  // namespace Mp3Dct32Test_cpp
