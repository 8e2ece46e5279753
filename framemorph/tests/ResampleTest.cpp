// The resampler against sox on tones, and its table and argument rules.
#include <gtest/gtest.h>

#include "FmTestSupport.h"
#include "audio/Resample.h"

// This file's own names, apart from the other test sources built with it.
namespace ResampleTest_cpp {
using namespace Tarvo::FrameMorph;
namespace {
// One state takes the whole signal, so whatever it carries from piece to piece is part of what the
// test measures. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
// value.
std::vector<int16_t> resample(int in, int out, const std::vector<int16_t>& pcm) {
    ResampleState* s = nullptr;
    EXPECT_EQ(Resample_Create(&s), 0);
    EXPECT_EQ(Resample_SetFormat(s, ResampleFormat{in, out, 2}), 0);
    std::vector<int16_t> result;
    std::vector<uint8_t> buffer(1 << 20);
    // In pieces of 160 samples, as frames arrive.
    for (size_t i = 0; i < pcm.size(); i += 160) {
        // The last piece may be shorter: 400 samples go in as 160, 160 and 80.
        const size_t n = std::min<size_t>(160, pcm.size() - i);
        ResampleBuffer bin{reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data() + i)), in, static_cast<int32_t>(n * 2), 16, 2, 1};
        // The output length is the room in bytes on entry and the bytes written on return, so it
        // has to be set again for every piece.
        ResampleBuffer bout{buffer.data(), 0, static_cast<int32_t>(buffer.size()), 0, 0, 0};
        EXPECT_EQ(Resample_Process(s, &bin, &bout), 0);
        const int16_t* p = reinterpret_cast<const int16_t*>(buffer.data());
        // The length counts bytes, and a sample takes two, hence the halving.
        result.insert(result.end(), p, p + bout.length / 2);
    }
    Resample_Destroy(s);
    return result;
}

// SNR of `ours` against `ref`: `ref` is fitted by least squares with two neighbouring
// samples of `ours` at the best lag (within 80 samples), which takes up a gain and a
// fractional delay.
double snrAgainst(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref) {
    // Stays at this value if no lag can be used, which fails the caller's 30 dB limit.
    double best = -1e9;
    for (int lag = -80; lag <= 80; ++lag) {
        double aa = 0, ab = 0, bb = 0, ra = 0, rb = 0, rr = 0;
        size_t used = 0;
        // Leaves out 400 samples at each end, where filter start-up and run-out differ. The sum on
        // the left avoids an unsigned underflow for a short reference.
        for (size_t i = 400; i + 400 < ref.size(); ++i) {
            // Signed, since a negative lag can point before the start of `ours`.
            long j = static_cast<long>(i) + lag;
            if (j < 0 || j + 1 >= static_cast<long>(ours.size())) continue;
            const double a = ours[static_cast<size_t>(j)], b = ours[static_cast<size_t>(j + 1)], r = ref[i];
            aa += a * a; ab += a * b; bb += b * b; ra += r * a; rb += r * b; rr += r * r;
            ++used;
        }
        // Determinant of the 2x2 normal equations. It is zero when the two neighbour sequences are
        // proportional, as in silence, and then there is no unique fit.
        const double det = aa * bb - ab * ab;
        if (used < 1000 || det <= 0) continue;
        // Cramer's rule for the gains in r = ga * a + gb * b.
        const double ga = (ra * bb - rb * ab) / det, gb = (rb * aa - ra * ab) / det;
        // At the least squares solution the squared error reduces to this, so no second pass over
        // the samples is needed.
        const double err = rr - ga * ra - gb * rb;
        // The floor keeps a perfect match, or an error rounded below zero, out of the division and
        // the logarithm.
        best = std::max(best, 10 * std::log10(rr / std::max(err, 1e-9)));
    }
    return best;
}
}  // namespace

TEST(Resample, AgainstSox) {
    if (!fmtest::hasTool("sox")) GTEST_SKIP() << "no sox";
    struct Case {
        int in, out;
        double freq;
    };
    // Covers doubling, halving, uneven ratios both ways and equal rates.
    for (Case c : {Case{8000, 16000, 440}, Case{8000, 16000, 1000}, Case{16000, 8000, 440}, Case{11025, 8000, 300},
                   Case{8000, 8000, 1000}, Case{22050, 48000, 1000}}) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + " at " + std::to_string(c.freq));
        auto pcm = fmtest::tone(c.in * 2, c.in, 12000.0, c.freq);
        std::vector<uint8_t> raw(pcm.size() * 2);
        // Copied in the machine's byte order, which sox also assumes for raw data when no order is
        // given.
        std::memcpy(raw.data(), pcm.data(), raw.size());
        ASSERT_TRUE(fmtest::writeFile("rs_in.s16", raw));
        int st = 0;
        fmtest::run("sox -t raw -e signed -b 16 -c 1 -r " + std::to_string(c.in) + " rs_in.s16 -t raw -e signed -b 16 -r " +
                        std::to_string(c.out) + " rs_out.s16",
                    &st);
        // Stops here because rs_out.s16 may still hold the previous case's output, which would
        // then be compared.
        ASSERT_EQ(st, 0);
        auto ref = fmtest::s16Of(fmtest::readFile("rs_out.s16"));
        auto ours = resample(c.in, c.out, pcm);
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(ref.size()), 3.0);
        // 30 dB means the unexplained error has less than a thousandth of the reference's energy.
        EXPECT_GT(snrAgainst(ours, ref), 30.0);
    }
}

TEST(Resample, TableAndArguments) {
    ResampleState* s = nullptr;
    ASSERT_EQ(Resample_Create(&s), 0);
    // A new state already has a rate before any format is set.
    EXPECT_EQ(s->inRate, 8000);
    EXPECT_EQ(Resample_SetFormat(s, ResampleFormat{-1, 8000, 2}), -1);
    EXPECT_EQ(Resample_SetFormat(s, ResampleFormat{8000, 16000, 1}), -2);
    ASSERT_EQ(Resample_SetFormat(s, ResampleFormat{8000, 16000, 2}), 0);
    // The 64 coefficients mirror around the middle: 0 pairs with 63, 31 with 32.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(s->coef[i], s->coef[63 - i]);
    EXPECT_GT(s->coef[31], 10000);

    ResampleState* down = nullptr;
    ASSERT_EQ(Resample_Create(&down), 0);
    ASSERT_EQ(Resample_SetFormat(down, ResampleFormat{16000, 8000, 2}), 0);
    for (int16_t c : down->coef) EXPECT_EQ(c, 0) << "no table when downsampling";

    int16_t pcm[4] = {1, 2, 3, 4};
    uint8_t out[64];
    // Eight bytes hold two stereo frames of four bytes. The calls below change a few fields at a
    // time, so that each one meets a different refusal.
    ResampleBuffer in{reinterpret_cast<uint8_t*>(pcm), 8000, 8, 16, 4, 2};
    ResampleBuffer o{out, 0, sizeof out, 0, 0, 0};
    EXPECT_EQ(Resample_Process(s, &in, &o), -4) << "stereo";
    in.channels = 1;
    in.frameBytes = 1;
    EXPECT_EQ(Resample_Process(s, &in, &o), -3);
    in.frameBytes = 2;
    in.length = 0;
    EXPECT_EQ(Resample_Process(s, &in, &o), -2);
    in.length = 8;
    // Four mono samples doubled to 16000 Hz need about 16 bytes, and only 4 are offered.
    o.length = 4;
    EXPECT_EQ(Resample_Process(s, &in, &o), -5) << "an output that does not fit is refused";
    EXPECT_EQ(Resample_Process(nullptr, &in, &o), -1);
    Resample_Destroy(s);
    Resample_Destroy(down);
    EXPECT_EQ(Resample_Destroy(nullptr), -1);
}
}  // namespace ResampleTest_cpp
