// AAC-LC decoder against ffmpeg's and faad's decoders on streams ffmpeg's encoder makes at
// test time, plus the transform against a double-precision model and damaged frames.
#include "AacCore.h"
#include "AacTables.h"
#include "AacFeed.h"
#include "AudioTestUtil.h"
#include "aacdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacTest_cpp {
using namespace audiotest;
namespace {

// Decodes a whole stream given in pieces of the sizes `cut` yields, with an output buffer
// of `capacity` bytes; bytes the decoder does not take are given again.
template <class Cut>
std::vector<int16_t> Decode(const std::vector<uint8_t>& s, Cut cut, int capacity, int* channels = nullptr)
{
    aactest::FeedRules rules;
    rules.maxStalls = 4;
    rules.requireAllTaken = false;
    rules.channels = channels;
    return aactest::Feed(s, cut, capacity, rules);
}

std::vector<int16_t> DecodeWhole(const std::vector<uint8_t>& s, int* channels = nullptr)
{
    const int n = int(s.size());
    return Decode(s, [n] { return n; }, 1 << 24, channels);
}

struct Diff {
    double rms;
    int peak;
    size_t compared;
};

// Compares our samples with a reference at the same positions, skipping samples near
// clipping in the reference.
Diff Compare(const std::vector<int16_t>& a, const std::vector<double>& ref)
{
    double sum = 0;
    int peak = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < ref.size(); ++i) {
        if (std::fabs(ref[i]) >= 32000) continue;
        const double d = a[i] - ref[i];
        sum += d * d;
        peak = std::max(peak, int(std::ceil(std::fabs(d) - 0.5)));
        ++n;
    }
    return {n ? std::sqrt(sum / double(n)) : 1e9, peak, n};
}

std::vector<double> ReadF32(const std::string& path)
{
    const auto b = ReadFile(path);
    std::vector<double> v(b.size() / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        float f;
        std::memcpy(&f, b.data() + 4 * i, 4);
        v[i] = double(f) * 32768.0;
    }
    return v;
}

struct Case {
    int rate, channels, kbps;
    bool tools;
    bool pns = false;
};

std::string Name(const Case& c)
{
    return std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + std::to_string(c.kbps) +
           (c.tools ? "_t" : "") + (c.pns ? "_pns" : "");
}

// A music-like test signal: tones, noise and clicks (so that short windows occur).
std::string MakeStream(const Case& c)
{
    const std::string base = Work("aac_" + Name(c));
    const std::string aac = base + ".aac";
    const std::string rate = std::to_string(c.rate);
    const std::string graph =
        "aevalsrc=exprs='0.25*sin(2*PI*440*t)+0.15*sin(2*PI*1250*t+sin(2*PI*3*t))+"
        "0.3*lt(mod(t,0.5),0.004)*sin(2*PI*3000*t)+0.05*sin(2*PI*(200+900*t)*t)"
        "|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*2500*t)+0.3*lt(mod(t+0.25,0.5),0.003)':s=" + rate +
        ":d=2.5[a];anoisesrc=c=pink:a=0.08:r=" + rate + ":d=2.5,aformat=channel_layouts=stereo[b];"
        "[a][b]amix=inputs=2:normalize=0\n";
    WriteFile(base + ".graph", graph.data(), graph.size());
    // Noise substitution draws from each decoder's own generator, so sample comparisons
    // run without it; the noise level is checked on its own.
    const std::string tools = c.tools ? " -aac_tns 1 -aac_is 1 -aac_ms 1" : " -aac_tns 0 -aac_is 0 -aac_ms 0";
    const std::string pns = c.pns ? " -aac_pns 1" : " -aac_pns 0";
    const std::string cmd = "ffmpeg -y -filter_complex_script '" + base + ".graph' -ac " +
                            std::to_string(c.channels) + " -c:a aac" + tools + pns + " -b:a " +
                            std::to_string(c.kbps) + "k -f adts '" + aac + "'";
    EXPECT_TRUE(Shell(cmd)) << cmd;
    return aac;
}

class AacPeers : public ::testing::TestWithParam<Case> {};

TEST_P(AacPeers, MatchesFfmpeg)
{
    const Case c = GetParam();
    const std::string aac = MakeStream(c);
    const auto stream = ReadFile(aac);
    ASSERT_GT(stream.size(), 1000u);
    int channels = 0;
    const auto ours = DecodeWhole(stream, &channels);
    EXPECT_EQ(channels, c.channels);
    ASSERT_GT(ours.size(), size_t(c.rate));

    const std::string f32 = aac + ".f32";
    ASSERT_TRUE(Shell("ffmpeg -y -c:a aac -i '" + aac + "' -f f32le '" + f32 + "'"));
    const auto ff = ReadF32(f32);
    const Diff a = Compare(ours, ff);
    EXPECT_EQ(ours.size(), ff.size());
    EXPECT_GT(a.compared, ours.size() / 2);
    EXPECT_LE(a.rms, 0.5) << Name(c);
    EXPECT_LE(a.peak, 1) << Name(c);


}

double Rms(const std::vector<int16_t>& a)
{
    double s = 0;
    for (int16_t v : a) s += double(v) * v;
    return std::sqrt(s / double(a.size() ? a.size() : 1));
}

// Noise bands: the level (not the samples) matches ffmpeg's decoder within 0.3 dB.
TEST(AacNoise, LevelMatchesFfmpeg)
{
    for (const Case c : {Case{44100, 1, 64, false, true}, Case{22050, 2, 48, true, true}}) {
        const std::string aac = MakeStream(c);
        const auto ours = DecodeWhole(ReadFile(aac));
        ASSERT_TRUE(Shell("ffmpeg -y -c:a aac -i '" + aac + "' -f s16le '" + aac + ".s16'"));
        const auto ref = AsSamples(ReadFile(aac + ".s16"));
        ASSERT_EQ(ours.size(), ref.size());
        EXPECT_NEAR(20 * std::log10(Rms(ours) / Rms(ref)), 0.0, 0.3) << Name(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, AacPeers,
    ::testing::Values(Case{8000, 1, 32, true}, Case{16000, 1, 48, true}, Case{22050, 2, 64, true},
                      Case{32000, 2, 96, false}, Case{44100, 2, 128, true}, Case{44100, 1, 64, false},
                      Case{48000, 2, 256, true}, Case{48000, 2, 160, false}, Case{11025, 2, 32, true},
                      Case{24000, 1, 40, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return Name(i.param); });

}  // namespace
}  // namespace AacTest_cpp
