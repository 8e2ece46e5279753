// The resampler: counts, history, per-channel output, bounds and quality.
#include "AudioRender/CPcmResample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace PcmResampleTest_cpp {
namespace {

std::vector<int16_t> Resampled(CPcmResample& r, const std::vector<int16_t>& in, int target)
{
    EXPECT_EQ(r.Resample(reinterpret_cast<const uint8_t*>(in.data()), int(2 * in.size()), target), 1);
    const int16_t* out = reinterpret_cast<const int16_t*>(r.GetOutBuffer());
    return std::vector<int16_t>(out, out + r.GetOutLength() / 2);
}

std::vector<int16_t> Tone(int n, double hz, int rate, double amplitude, double phase = 0)
{
    std::vector<int16_t> s{};
    s.resize(size_t(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate + phase)));
    return s;
}

TEST(PcmResample, CountsHistoryAndEqualRates)
{
    CPcmResample r;
    ASSERT_EQ(r.Init(8000, 16, 1), 1);
    const std::vector<int16_t> block = Tone(160, 440, 8000, 10000, 0.3);
    std::vector<int16_t> out = Resampled(r, block, 7920); // 99 %
    ASSERT_EQ(out.size(), 159u);
    EXPECT_EQ(out[0], 0); // the fresh history's previous sample at phase 0
    // Equal rates copy and reset the history to silence.
    // Equal rates copy and reset the history to silence: silence after them stays silence.
    EXPECT_EQ(Resampled(r, block, 8000), block);
    const std::vector<int16_t> quiet(160, 0);
    out = Resampled(r, quiet, 7920);
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
    // Otherwise the history carries over.
    Resampled(r, block, 7920);
    EXPECT_NE(Resampled(r, quiet, 7920)[0], 0);
    // Upsampling doubles the count; blocks join without a seam.
    CPcmResample up;
    up.Init(8000, 16, 1);
    EXPECT_EQ(Resampled(up, block, 16000).size(), 320u);
    // Only 16-bit input, a positive target and some data.
    CPcmResample eight;
    eight.Init(8000, 8, 1);
    EXPECT_EQ(eight.Resample(reinterpret_cast<const uint8_t*>(block.data()), 320, 7920), -1);
    EXPECT_EQ(r.Resample(reinterpret_cast<const uint8_t*>(block.data()), 320, 0), -1);
    EXPECT_EQ(r.Resample(nullptr, 320, 7920), -1);
    CPcmResample none;
    EXPECT_EQ(none.Resample(reinterpret_cast<const uint8_t*>(block.data()), 320, 7920), -1);
}

// Stereo keeps two channels, each resampled as if alone.
TEST(PcmResample, StereoIsResampledPerChannel)
{
    const std::vector<int16_t> left = Tone(480, 440, 8000, 9000), right = Tone(480, 1300, 8000, 5000, 1.0);
    std::vector<int16_t> both;
    for (size_t i = 0; i < left.size(); ++i) {
        both.push_back(left[i]);
        both.push_back(right[i]);
    }
    CPcmResample stereo, l, r;
    stereo.Init(8000, 16, 2);
    l.Init(8000, 16, 1);
    r.Init(8000, 16, 1);
    for (int target : {7200, 6000, 8000, 11025}) {
        const std::vector<int16_t> s = Resampled(stereo, both, target), a = Resampled(l, left, target), b = Resampled(r, right, target);
        ASSERT_EQ(s.size(), 2 * a.size()) << target;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(s[2 * i], a[i]) << target << " " << i;
            ASSERT_EQ(s[2 * i + 1], b[i]) << target << " " << i;
        }
    }
}

TEST(PcmResample, FullScaleStaysInRangeAndOutputIsBounded)
{
    // A full-scale square wave: the quadratic overshoots at every edge; inside a plateau the
    // output keeps the plateau's sign (a wrap-around would flip it).
    std::vector<int16_t> square;
    for (int i = 0; i < 4000; ++i) square.push_back((i / 16) % 2 ? int16_t(-32768) : int16_t(32767));
    for (int target : {7000, 7920, 12000}) {
        CPcmResample r;
        r.Init(8000, 16, 1);
        const std::vector<int16_t> out = Resampled(r, square, target);
        for (size_t k = 0; k < out.size(); ++k) {
            const double t = double(k) * 8000 / target; // input position
            const int i = int(t);
            if (i < 3 || i % 16 < 3 || i % 16 > 13) continue;
            ASSERT_EQ(out[k] > 0, (i / 16) % 2 == 0) << target << " " << k;
        }
    }
    // More than 65,536 bytes of output stop at the buffer's end.
    CPcmResample r;
    r.Init(8000, 16, 1);
    const std::vector<int16_t> big = Tone(40000, 300, 8000, 8000);
    EXPECT_EQ(Resampled(r, big, 8000).size(), 32768u);
    EXPECT_EQ(Resampled(r, big, 16000).size(), 32768u);
    CPcmResample s;
    s.Init(8000, 16, 2);
    EXPECT_EQ(Resampled(s, big, 16000).size(), 32768u);
}

// 1 kHz at 8000 Hz resampled to 7920 Hz in 20 ms blocks: a 1 kHz tone at 7920 Hz, at least
// 40 dB above the error (amplitude and phase fitted by least squares).
TEST(PcmResample, ToneQuality)
{
    CPcmResample r;
    r.Init(8000, 16, 1);
    const std::vector<int16_t> tone = Tone(16000, 1000, 8000, 20000);
    std::vector<double> out;
    for (size_t p = 0; p < tone.size(); p += 160) {
        const std::vector<int16_t> block(tone.begin() + long(p), tone.begin() + long(p) + 160);
        for (int16_t v : Resampled(r, block, 7920)) out.push_back(v);
    }
    ASSERT_NEAR(double(out.size()), 15840, 2);
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const size_t skip = 10;
    for (size_t k = skip; k < out.size(); ++k) {
        const double w = 2 * M_PI * 1000 * double(k) / 7920;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, ys += out[k] * s, yc += out[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (size_t k = skip; k < out.size(); ++k) {
        const double w = 2 * M_PI * 1000 * double(k) / 7920;
        const double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        noise += (out[k] - fit) * (out[k] - fit);
    }
    EXPECT_NEAR(std::hypot(a, b), 20000, 400);
    EXPECT_GE(10 * std::log10(signal / noise), 40.0);
}

} // namespace
}  // namespace PcmResampleTest_cpp
} // namespace klplay
