// The long-block IMDCT against a double-precision model of its definition, and the SIMD
// form against the plain one.
#include "Mp3Imdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace Mp3ImdctTest_cpp {
namespace {

// Checks the plain IMDCT kernels against a slow double-precision sum, then the AVX2 kernels
// against the plain ones. Lines makes the random input, and Window and Model give the 36 expected
// values of a long block; the short test builds its own. The first 18 values plus the old overlap
// become the output, the last 18 become the new overlap, and both are clamped to kMp3SubbandLimit.
// Output and overlap arrays keep sample j of lane l at index 32 * j + l, so the plain single-lane
// tests look at every 32nd element.
constexpr double kPi = 3.14159265358979323846;

// Takes only types 0, 1 and 3, since whatever is neither 0 nor 1 falls through to the type 3
// shape. Type 1 ends in a flat top, a short sine fall and zeros: i = 23 gives 1, i = 24 gives
// sin(97.5 deg) = 0.991, i = 29 gives 0.131 and i = 30 gives 0. Type 3 is its mirror image.
double Window(int blockType, int i)
{
    if (blockType == 0 || (blockType == 1 && i < 18) || (blockType == 3 && i >= 18)) return std::sin(kPi / 36 * (i + 0.5));
    if (blockType == 1) return i < 24 ? 1 : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5)) : 0;
    return i < 6 ? 0 : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5)) : 1;
}

// x[i] = sum X[k] cos(pi / 72 (2i + 19)(2k + 1)), windowed.
std::vector<double> Model(const int32_t* in, int blockType)
{
    std::vector<double> y(36);
    for (int i = 0; i < 36; ++i) {
        double s = 0;
        for (int k = 0; k < 18; ++k) s += in[k] * std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1));
        y[size_t(i)] = s * Window(blockType, i);
    }
    return y;
}

// Eight subbands of lines: one silent, one at the input bound, the others random at
// magnitudes from quiet to loud.
std::vector<int32_t> Lines(std::mt19937& rng)
{
    std::vector<int32_t> x(8 * 18);
    for (int l = 0; l < 8; ++l) {
        // Lanes 2 to 7 draw 1 to 27 bits, so block scaling is exercised over many magnitudes. The
        // 28 of lane 1 only keeps the random draw going, as the next statement replaces its value.
        const int bits = l == 0 ? 0 : l == 1 ? 28 : int(rng() % 27) + 1;
        for (int k = 0; k < 18; ++k) {
            int32_t v = bits ? int32_t(rng() % (1u << bits)) : 0;
            if (l == 1) v = (k % 3) ? (1 << 28) - 1 : 0;
            x[size_t(18 * l + k)] = rng() & 1 ? -v : v;
        }
    }
    return x;
}

}  // namespace

TEST(Mp3Imdct, PlainFormFollowsTheDefinition)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        const std::vector<int32_t> x = Lines(rng);
        for (int bt : {0, 1, 3}) {
            for (int l = 0; l < 8; ++l) {
                std::vector<int32_t> ov(32 * 18), out(32 * 18);
                // A nonzero old overlap makes a kernel that forgets to add it fail.
                for (int j = 0; j < 18; ++j) ov[size_t(32 * j)] = int32_t(rng() % 2001) - 1000;
                // The call replaces the overlap in place, so the expected output needs the values
                // from before it.
                const std::vector<int32_t> ov0 = ov;
                Mp3ImdctLongC(x.data() + 18 * l, bt, ov.data(), out.data(), l & 1);
                const std::vector<double> y = Model(x.data() + 18 * l, bt);
                // Block scaling keeps the error within a few units, or 1/8 unit per 2^18 of the loudest line.
                int32_t loud = 0;
                for (int k = 0; k < 18; ++k) loud = std::max(loud, std::abs(x[size_t(18 * l + k)]));
                // The allowance grows with the loudest line: near 2^28 it is 4 + 128 = 132 units,
                // for a quiet lane hardly more than 4.
                const double tol = 4 + loud / double(1 << 21);
                for (int j = 0; j < 18; ++j) {
                    double want = y[size_t(j)] + ov0[size_t(32 * j)];
                    // The clamp applies to the sum with the old overlap, not to the transform's
                    // value alone.
                    want = std::fmin(std::fmax(want, -kMp3SubbandLimit), kMp3SubbandLimit);
                    // Odd samples of odd subbands change sign in the output only; the overlap
                    // checked below keeps its sign.
                    if ((l & 1) && (j & 1)) want = -want;
                    ASSERT_NEAR(out[size_t(32 * j)], want, tol) << "round " << round << " lane " << l << " sample " << j;
                    const double o = std::fmin(std::fmax(y[size_t(j + 18)], -kMp3SubbandLimit), kMp3SubbandLimit);
                    ASSERT_NEAR(ov[size_t(32 * j)], o, tol) << "round " << round << " lane " << l << " overlap " << j;
                }
            }
        }
    }
}

// Short blocks: three 12-point IMDCTs of the subband's interleaved lines, each windowed and
// placed at 6 + 6 w of the 36 outputs.
TEST(Mp3Imdct, ShortPlainFormFollowsTheDefinition)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 100; ++round) {
        const std::vector<int32_t> x = Lines(rng);
        for (int l = 0; l < 8; ++l) {
            const int32_t* in = x.data() + 18 * l;
            std::vector<double> y(36, 0.0);
            for (int w = 0; w < 3; ++w)
                for (int i = 0; i < 12; ++i) {
                    double s = 0;
                    // Window w owns lines w, w + 3, w + 6 and so on, hence the stride of 3.
                    for (int k = 0; k < 6; ++k) s += in[3 * k + w] * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
                    // The windows cover outputs 6..17, 12..23 and 18..29 and add up where they
                    // meet. Outputs 0..5 and 30..35 stay zero, so the first six samples are just
                    // the old overlap.
                    y[size_t(6 + 6 * w + i)] += s * std::sin(kPi / 12 * (i + 0.5));
                }
            std::vector<int32_t> ov(32 * 18), out(32 * 18);
            for (int j = 0; j < 18; ++j) ov[size_t(32 * j)] = int32_t(rng() % 2001) - 1000;
            const std::vector<int32_t> ov0 = ov;
            Mp3ImdctShortC(in, ov.data(), out.data(), l & 1);
            for (int j = 0; j < 18; ++j) {
                double want = std::fmin(std::fmax(y[size_t(j)] + ov0[size_t(32 * j)], -kMp3SubbandLimit), kMp3SubbandLimit);
                if ((l & 1) && (j & 1)) want = -want;
                ASSERT_NEAR(out[size_t(32 * j)], want, 3) << "round " << round << " lane " << l << " sample " << j;
                const double o = std::fmin(std::fmax(y[size_t(j + 18)], -kMp3SubbandLimit), kMp3SubbandLimit);
                ASSERT_NEAR(ov[size_t(32 * j)], o, 3) << "round " << round << " lane " << l << " overlap " << j;
            }
        }
    }
}

// Both transforms' AVX2 forms give the plain forms' values bit for bit, overlaps at the
// clamp included.
TEST(Mp3Imdct, SimdFormsEqualPlainForms)
{
    using Kernel = std::function<void(const int32_t* in, int blockType, int32_t* ov, int32_t* out)>;
    const Mp3ImdctLong8Fn longSimd = Mp3ImdctLong8Avx2();
    const Mp3ImdctShort8Fn shortSimd = Mp3ImdctShort8Avx2();
    if (!longSimd || !shortSimd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(Mp3SelectImdctLong8(), longSimd);
    EXPECT_EQ(Mp3SelectImdctShort8(), shortSimd);
    // The short kernels take no block type, so lambdas drop that argument and one loop can drive
    // both pairs.
    const struct {
        const char* name;
        Kernel plain, simd;
    } forms[] = {
        {"long", Mp3ImdctLong8C, longSimd},
        {"short", [](const int32_t* in, int, int32_t* ov, int32_t* out) { Mp3ImdctShort8C(in, ov, out); },
         [shortSimd](const int32_t* in, int, int32_t* ov, int32_t* out) { shortSimd(in, ov, out); }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::mt19937 rng(5);
        for (int round = 0; round < 500; ++round) {
            const std::vector<int32_t> x = Lines(rng);
            const int bt = int(rng() % 3) == 0 ? 0 : round % 2 ? 1 : 3;
            // The fill value 7 marks the 24 lanes these kernels do not own; comparing whole arrays
            // then shows a write by one form outside its eight lanes.
            std::vector<int32_t> ovA(32 * 18), outA(32 * 18, 7);
            for (int j = 0; j < 18; ++j)
                for (int l = 0; l < 8; ++l)
                    ovA[size_t(32 * j + l)] = round % 5 == 0 ? (l & 1 ? kMp3SubbandLimit : -kMp3SubbandLimit)
                                                             : int32_t(rng() % (1u << 28)) - (1 << 27);
            std::vector<int32_t> ovB = ovA, outB = outA;
            form.plain(x.data(), bt, ovA.data(), outA.data());
            form.simd(x.data(), bt, ovB.data(), outB.data());
            ASSERT_EQ(outA, outB) << "round " << round;
            ASSERT_EQ(ovA, ovB) << "round " << round;
        }
    }
}
}  // namespace Mp3ImdctTest_cpp
