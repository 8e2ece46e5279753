// The fixed-point DCT-IV against a double-precision model, over signal levels that need
// the input scaled up, left alone or scaled down.
#include "AacCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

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
