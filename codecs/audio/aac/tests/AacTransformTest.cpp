// The fixed-point DCT-IV against a double-precision model, over signal levels that need
// the input scaled up, left alone or scaled down.
#include "AacCore.h"
#include "AacTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacTransformTest_cpp {
namespace {

int GuardOf(const std::vector<int32_t>& x)
{
    uint32_t acc = 0;
    for (int32_t v : x) acc |= uint32_t(v < 0 ? -int64_t(v) : v);
    return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

TEST(AacTransform, Dct4MatchesDoubleModel)
{
    struct Level {
        int n;
        int bits;  // magnitude of the inputs
        double maxErr;
    };
    // Up to 4 guard bits the transform is exact to a few units; fewer guard bits scale the
    // input down and lose as many bits.
    const Level levels[] = {{1024, 8, 2}, {1024, 18, 2}, {1024, 27, 3}, {1024, 29, 12}, {1024, 30, 24},
                            {128, 8, 2}, {128, 18, 2}, {128, 27, 3}, {128, 30, 24}};
    std::mt19937 rng(7);
    for (const Level& l : levels) {
        std::uniform_int_distribution<int32_t> dist(-(1 << (l.bits - 1)) + 1, (1 << (l.bits - 1)) - 1);
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<int32_t> x(l.n);
            for (int i = 0; i < l.n; ++i) {
                if (shape == 0) x[i] = dist(rng);                    // noise
                else if (shape == 1) x[i] = i == 5 ? dist.max() : 0;  // one line
                else x[i] = i < l.n / 8 ? dist(rng) : 0;              // low band
            }
            std::vector<double> ref(l.n);
            for (int k = 0; k < l.n; ++k) {
                double s = 0;
                for (int i = 0; i < l.n; ++i) s += x[i] * std::cos(M_PI / l.n * (i + 0.5) * (k + 0.5));
                ref[k] = s / (2.0 * l.n);
            }
            std::vector<int32_t> y = x;
            aac::InverseDct4(y.data(), l.n, GuardOf(x));
            double worst = 0;
            for (int k = 0; k < l.n; ++k) {
                const double r = std::fmax(std::fmin(ref[k], 1073741823.0), -1073741824.0);
                worst = std::fmax(worst, std::fabs(y[k] - r));
            }
            EXPECT_LE(worst, l.maxErr) << "n " << l.n << " bits " << l.bits << " shape " << shape;
        }
    }
}

}  // namespace

namespace {

std::vector<int32_t> Random(std::mt19937& rng, size_t n, int bits)
{
    std::vector<int32_t> v(n);
    for (auto& x : v) x = int32_t(rng() % (2u << bits)) - (1 << bits);
    return v;
}

}  // namespace

// Every radix-4 pass of both transform sizes, at the widest input a pass sums without
// wrapping (|x| < 2^28: four terms, three of them turned by a twiddle, stay below 2^31 in
// the unscaled pass) and with guard bits to spare.
TEST(AacTransform, SimdFftPassEqualsPlainForm)
{
    const aac::Radix4PassFn simd = aac::Radix4PassAvx2Form();
    if (!simd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(aac::SelectRadix4Pass(), simd);
    std::mt19937 rng(21);
    const aac::DerivedTables& t = aac::Derived();
    struct Pass {
        int m, len, shift;
    } passes[] = {{512, 8, 1}, {512, 32, 1}, {512, 128, 1}, {64, 4, 1}, {64, 16, 0}};
    for (const Pass& p : passes) {
        for (int bits : {24, 28}) {
            const std::vector<int32_t> z = Random(rng, size_t(2 * p.m), bits);
            std::vector<int32_t> a = z, b = z;
            aac::Radix4PassPlainForm()(a.data(), p.m, p.len, p.shift, t.twPass);
            simd(b.data(), p.m, p.len, p.shift, t.twPass);
            ASSERT_EQ(a, b) << "len " << p.len << " bits " << bits;
        }
    }
}

// The long block's windowing for mono and both channels of stereo (stride 3 takes the
// plain path inside the SIMD form): equal output and overlap, other channels untouched.
TEST(AacTransform, SimdLongSynthesisEqualsPlainForm)
{
    const aac::SynthLongFn simd = aac::SynthLongAvx2Form();
    if (!simd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(aac::SelectSynthLong(), simd);
    std::mt19937 rng(23);
    const aac::DerivedTables& t = aac::Derived();
    for (int round = 0; round < 6; ++round) {
        // Loud rounds drive the PCM into saturation both ways.
        const int bits = round < 3 ? 27 : 30;
        const std::vector<int32_t> x = Random(rng, 1024, bits), ov0 = Random(rng, 1024, bits);
        for (int stride : {1, 2, 3}) {
            for (int ch = 0; ch < stride; ++ch) {
                std::vector<int32_t> ovA = ov0, ovB = ov0;
                std::vector<int16_t> pcmA(size_t(1024 * stride), int16_t(0x1234)), pcmB = pcmA;
                aac::SynthLongPlainForm()(x.data(), ovA.data(), t.sineLong, t.kbdLong, pcmA.data(), stride, ch);
                simd(x.data(), ovB.data(), t.sineLong, t.kbdLong, pcmB.data(), stride, ch);
                ASSERT_EQ(pcmA, pcmB) << "round " << round << " stride " << stride << " channel " << ch;
                ASSERT_EQ(ovA, ovB) << "round " << round << " stride " << stride << " channel " << ch;
            }
        }
    }
}
}  // namespace AacTransformTest_cpp
