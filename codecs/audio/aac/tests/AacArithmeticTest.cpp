// The core's number formats on hand-set channels, against double-precision models:
// dequantisation over every path of |q|^(4/3), M/S and intensity at the saturation
// limits, the noise band level, and TNS filters of high order.
#include "AacCore.h"
#include "AacTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacArithmeticTest_cpp {
using namespace aac;
namespace {

constexpr int kRate441 = 4;  // sampling_frequency_index of 44.1 kHz

struct Records {
    std::unique_ptr<AAC_WORK> work{new AAC_WORK{}};
    AAC_DECODER dec{};
    Records()
    {
        dec.pDecoder = work.get();
        dec.profile = 1;
        work->rateIndex = kRate441;
    }
    // A long-window channel with `bands` bands of codebook cb and scale factor sf.
    ChannelData& Long(int c, int bands, int cb, int sf)
    {
        ChannelData& ch = work->ch[c];
        ch.ics.windowSequence = kOnlyLong;
        ch.ics.maxSfb = bands;
        ch.ics.numGroups = 1;
        ch.ics.groupLen[0] = 1;
        for (int b = 0; b < bands; ++b) {
            ch.cb[b] = uint8_t(cb);
            ch.sf[b] = int16_t(sf);
        }
        return ch;
    }
};

double Clip(double v) { return std::fmax(std::fmin(v, 2147483647.0), -2147483647.0); }

TEST(AacArithmetic, DequantisationFollowsThePowerLaw)
{
    // Magnitudes from each table and the polynomial, at scale factors that shift right,
    // not at all, left, and into saturation.
    const int qs[] = {1, 2, 3, 4, 9, 15, 16, 40, 63, 64, 65, 90, 181, 362, 1000, 4095, 4096, 8191};
    const int sfs[] = {0, 37, 60, 99, 100, 101, 102, 103, 140, 200, 230, 255};
    for (int sf : sfs) {
        Records r;
        ChannelData& ch = r.Long(0, 5, 11, sf);  // bands 0-4 hold coefficients 0-19
        int i = 0;
        for (int q : qs) {
            ch.coef[i] = (i & 1) ? -q : q;
            ++i;
        }
        Dequantise(&r.dec, 0);
        uint32_t orMag = 0;
        i = 0;
        for (int q : qs) {
            const int sq = (i & 1) ? -q : q;
            const double ref = Clip((sq < 0 ? -1 : 1) * std::pow(q, 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0) * 32);
            const double got = ch.coef[i];
            // One unit of truncation, a few parts per million from the tables and fit.
            EXPECT_NEAR(got, ref, 1.0 + std::fabs(ref) * 4e-6) << "q " << sq << " sf " << sf;
            orMag |= uint32_t(std::fabs(got));
            ++i;
        }
        EXPECT_EQ(ch.guard, orMag ? __builtin_clz(orMag) - 1 : 31) << "sf " << sf;
    }
}

TEST(AacArithmetic, MidSideSaturatesAtTheLimits)
{
    struct Case {
        int32_t l, r, mid, side;
    };
    const int32_t kMax = 0x7FFFFFFE;  // (2^30 - 1) doubled
    const Case cases[] = {
        {5, 3, 8, 2},
        {-7, 9, 2, -16},
        {(1 << 30) - 1, (1 << 30) - 1, 0x7FFFFFFE, 0},          // the sum just fits
        {0x7FFFFFFF, 0x7FFFFFFF, kMax, 0},                       // halved, saturated, doubled
        {1 << 30, -(1 << 30), 0, kMax},
        {-0x7FFFFFFF, 0x7FFFFFFF, -2, INT32_MIN},                // difference at the low limit
        {1 << 30, 3, (1 << 30) + 2, (1 << 30) - 2},             // halving drops the low bit
    };
    for (const Case& c : cases) {
        Records r;
        r.work->commonWindow = 1;
        r.work->msMaskPresent = 2;
        ChannelData& l = r.Long(0, 1, 1, 100);
        ChannelData& rt = r.Long(1, 1, 1, 100);
        for (int k = 0; k < 4; ++k) {
            l.coef[k] = c.l;
            rt.coef[k] = c.r;
        }
        l.guard = rt.guard = 31;
        StereoProcess(r.work.get());
        EXPECT_EQ(l.coef[0], c.mid) << c.l << " " << c.r;
        EXPECT_EQ(rt.coef[3], c.side) << c.l << " " << c.r;
        EXPECT_EQ(l.coef[4], 0);  // outside max_sfb
    }
}

TEST(AacArithmetic, IntensityScalesBySignedPowersOfTwo)
{
    struct Case {
        int cb, position, msMask;
        int32_t left;
    };
    const Case cases[] = {
        {15, 0, 0, 1 << 20},  {15, 1, 0, 1 << 20},   {14, 5, 0, 1 << 20},  {15, -3, 0, 1 << 20},
        {15, -9, 0, 1 << 20}, {15, 127, 0, 1 << 29}, {14, -60, 0, 1 << 28}, {15, 6, 1, -12345},
        {14, 2, 2, 777777},
    };
    for (const Case& c : cases) {
        Records r;
        r.work->commonWindow = 1;
        r.work->msMaskPresent = c.msMask;
        r.work->msUsed[0] = 1;
        ChannelData& l = r.Long(0, 1, 1, 100);
        ChannelData& rt = r.Long(1, 1, c.cb, c.position);  // the running intensity position
        rt.intensity = 1;
        for (int k = 0; k < 4; ++k) l.coef[k] = c.left;
        StereoProcess(r.work.get());
        // The sign swaps where M/S applies to the band.
        const double sign = (c.cb == 15 ? 1 : -1) * (c.msMask != 0 ? -1 : 1);
        const double ref = Clip(sign * c.left * std::pow(2.0, -c.position / 4.0));
        if (std::fabs(ref) >= 2147483647.0)  // saturated within the shift's range
            EXPECT_GE(std::fabs(double(rt.coef[2])), 2147483647.0 - (1 << 17)) << c.cb << " " << c.position;
        else  // Q30 scales, the truncated product shifted left by up to 4
            EXPECT_NEAR(rt.coef[2], ref, 2.0 + std::fabs(ref) * 4e-6) << c.cb << " " << c.position;
        EXPECT_EQ(l.coef[2], c.left);
    }
}

TEST(AacArithmetic, NoiseBandsHaveTheCodedEnergy)
{
    for (int nrg : {-20, 0, 7, 30, 61, 90, 100, 104}) {
        Records r;
        ChannelData& ch = r.Long(0, 12, 13, nrg);
        ch.pns = 1;
        r.work->noiseState = 0;
        NoiseSubstitute(&r.dec, 0);
        // The first value of a new generator, scaled by a positive factor.
        if (nrg >= 0) {
            EXPECT_GT(ch.coef[0], 0) << "nrg " << nrg;
        }
        const uint16_t* off = LongBands(kRate441).offsets;
        for (int b = 0; b < 12; ++b) {
            double e = 0;
            for (int k = off[b]; k < off[b + 1]; ++k) e += double(ch.coef[k]) * ch.coef[k];
            const double want = std::pow(2.0, nrg / 2.0) * 1024;
            // Small levels round to few distinct values: compare where they can resolve.
            if (want < 1e5) continue;
            EXPECT_NEAR(10 * std::log10(e / want), 0, 0.05) << "nrg " << nrg << " band " << b;
        }
    }
    uint32_t state = 0;
    state = state * 1664525u + 1013904223u;
    EXPECT_EQ(int32_t(state) >> 16, 15470);
}

// Standard step-up and all-pole filter in doubles.
std::vector<double> TnsModel(const std::vector<double>& k, std::vector<double> x, int lo, int hi)
{
    std::vector<double> a;
    for (size_t m = 0; m < k.size(); ++m) {
        std::vector<double> b = a;
        for (size_t i = 0; i < m; ++i) a[i] = b[i] + k[m] * b[m - 1 - i];
        a.push_back(k[m]);
    }
    std::vector<double> hist(a.size(), 0);
    for (int n = lo; n < hi; ++n) {
        double y = x[size_t(n)];
        for (size_t j = 0; j < a.size(); ++j) y -= a[j] * hist[j];
        for (size_t j = a.size() - 1; j > 0; --j) hist[j] = hist[j - 1];
        if (!a.empty()) hist[0] = y;
        x[size_t(n)] = y;
    }
    return x;
}

TEST(AacArithmetic, TnsFilterMatchesDoubleModel)
{
    struct Case {
        int profile, order, res, code;
        double level;  // input amplitude: the high orders have a large gain
        double tol;    // relative to the peak: Q20 coefficients of a high-gain filter
    };
    // Main profile allows order 20: these codes give LPC coefficients of 150 to 740,
    // which a 32-bit Q31 recursion would wrap.
    const Case cases[] = {{1, 1, 4, 3, 2e5, 1e-4}, {1, 4, 3, -2, 2e5, 1e-4}, {1, 12, 4, 5, 2e5, 1e-4},
                         {0, 20, 4, 4, 300, 5e-3}, {0, 20, 4, -5, 300, 5e-3}, {0, 16, 3, 2, 3000, 5e-3}};
    for (const Case& c : cases) {
        Records r;
        r.dec.profile = c.profile;
        ChannelData& ch = r.Long(0, 49, 1, 100);
        TnsData& tns = ch.tns;
        tns.present = 1;
        tns.nFilt[0] = 1;
        tns.coefRes[0] = uint8_t(c.res);
        tns.length[0] = 49;
        tns.order[0] = uint8_t(c.order);
        tns.direction[0] = 0;
        for (int i = 0; i < c.order; ++i) tns.coef[i] = int8_t(i % 2 ? c.code : -c.code / 2);
        std::vector<double> x(1024, 0);
        for (int k = 0; k < 1024; ++k) {
            ch.coef[k] = int32_t(std::lround(c.level * (std::sin(k * 0.37) + (k == 0 ? 5 : 0))));
            x[size_t(k)] = ch.coef[k];
        }
        ch.guard = 8;
        std::vector<double> kq;
        const double half = 1 << (c.res - 1);
        for (int i = 0; i < c.order; ++i) {
            const int code = tns.coef[i];
            kq.push_back(std::sin(code / ((code >= 0 ? half - 0.5 : half + 0.5) / (M_PI / 2))));
        }
        const int hi = LongBands(kRate441).offsets[kTnsMaxBandsLong[kRate441]];
        TnsFilter(&r.dec, 0);
        const auto ref = TnsModel(kq, x, 0, hi);
        double peak = 0, worst = 0;
        for (int k = 0; k < 1024; ++k) {
            const double want = Clip(ref[size_t(k)]);
            peak = std::fmax(peak, std::fabs(want));
            worst = std::fmax(worst, std::fabs(ch.coef[k] - want));
        }
        EXPECT_LT(peak, 2e9) << "order " << c.order << " code " << c.code;
        EXPECT_LE(worst, c.tol * peak + 64) << "order " << c.order << " code " << c.code << " peak " << peak;
    }
}

}  // namespace
}  // namespace AacArithmeticTest_cpp
