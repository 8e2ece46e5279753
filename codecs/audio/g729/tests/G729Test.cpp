// G.729 decoder: speech frames of bcg729's encoder against ffmpeg's and bcg729's decoders,
// silence frames against bcg729's comfort-noise level, argument and frame-type checks,
// separate handles.
#include "AudioTestUtil.h"
#include "PcmCompare.h"
#include "G729Decoder.h"
#include "g729dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

// This file's own names, apart from the other test sources built with it.
namespace G729Test_cpp {

namespace {

using audiotest::AsSamples;
using audiotest::ReadFile;
using audiotest::Shell;
using audiotest::Work;
using audiotest::WriteFile;

using Frames = std::vector<std::vector<uint8_t>>;

Frames Encode(const std::vector<int16_t>& pcm, bool vad)
{
    auto* enc = initBcg729EncoderChannel(vad ? 1 : 0);
    Frames frames;
    for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
        uint8_t buf[10];
        uint8_t len = 0;
        bcg729Encoder(enc, pcm.data() + i, buf, &len);
        frames.emplace_back(buf, buf + len);
    }
    closeBcg729EncoderChannel(enc);
    return frames;
}

std::vector<int16_t> Decode(const Frames& frames)
{
    void* h = nullptr;
    EXPECT_EQ(g729DecOpen(&h), 0);
    std::vector<int16_t> out;
    static const uint8_t none = 0;
    for (const auto& f : frames) {
        int16_t pcm[80];
        AUDIO_DEC_OUTPUT o{};
        o.pPcm = reinterpret_cast<uint8_t*>(pcm);
        o.nBufSize = sizeof pcm;
        EXPECT_EQ(g729DecDecode(h, f.empty() ? &none : f.data(), int(f.size()), &o), 0);
        EXPECT_EQ(o.nPcmBytes, 160);
        out.insert(out.end(), pcm, pcm + 80);
    }
    g729DecClose(&h);
    return out;
}

std::vector<int16_t> BcgDecode(const Frames& frames)
{
    auto* dec = initBcg729DecoderChannel();
    std::vector<int16_t> out;
    for (const auto& f : frames) {
        int16_t pcm[80];
        bcg729Decoder(dec, f.empty() ? nullptr : f.data(), uint8_t(f.size()), f.empty() ? 1 : 0, f.size() == 2 ? 1 : 0,
                      0, pcm);
        out.insert(out.end(), pcm, pcm + 80);
    }
    closeBcg729DecoderChannel(dec);
    return out;
}

std::vector<int16_t> FfmpegDecode(const Frames& frames, const std::string& name)
{
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const std::string in = Work(name + ".g729"), out = Work(name + ".peer.raw");
    WriteFile(in, bytes.data(), bytes.size());
    EXPECT_TRUE(Shell("ffmpeg -y -v error -f g729 -i '" + in + "' -f s16le '" + out + "'"));
    return AsSamples(ReadFile(out));
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t n)
{
    double e = 0;
    for (size_t i = from; i < from + n; ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / double(n));
}

class G729Speech : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string wav = Work("sp.wav"), raw = Work("sp8.raw");
        ASSERT_TRUE(Shell("espeak-ng -v en -s 150 -w '" + wav +
                          "' 'The quick brown fox jumps over the lazy dog. Seven silver swans.'"));
        ASSERT_TRUE(Shell("sox -D '" + wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'"));
        speech_ = AsSamples(ReadFile(raw));
        ASSERT_GT(speech_.size(), 8000u);
        frames_ = Encode(speech_, false);
    }
    static std::vector<int16_t> speech_;
    static Frames frames_;
};
std::vector<int16_t> G729Speech::speech_;
Frames G729Speech::frames_;

TEST_F(G729Speech, SpeechMatchesPeerDecoders)
{
    const auto ours = Decode(frames_);
    const auto ff = FfmpegDecode(frames_, "sp");
    const auto bcg = BcgDecode(frames_);
    ASSERT_EQ(ff.size(), ours.size());
    const auto dFf = pcmcmp::Compare(ours, ff);
    const auto dBcg = pcmcmp::Compare(ours, bcg);
    const auto dPeers = pcmcmp::Compare(bcg, ff);
    // ffmpeg's decoder runs the same post-filter as ours; bcg729's is the simpler one of
    // the reduced-complexity variant, which ffmpeg's differs from as much as ours does.
    EXPECT_GE(dFf.snrDb, 30) << dFf;
    EXPECT_GE(dBcg.snrDb, dPeers.snrDb - 3) << dBcg << " / peers " << dPeers;
}

TEST_F(G729Speech, PitchParityErrorsAreConcealedLikeThePeer)
{
    // The parity bit follows the first pitch index; a wrong one makes the first subframe
    // take the previous pitch delay, as ffmpeg's decoder does.
    auto frames = frames_;
    int flipped = 0;
    for (size_t i = 20; i < frames.size(); i += 7, ++flipped) frames[i][3] ^= 0x20;
    ASSERT_GT(flipped, 20);
    const auto ours = Decode(frames);
    EXPECT_NE(ours, Decode(frames_));
    const auto d = pcmcmp::Compare(ours, FfmpegDecode(frames, "parity"));
    EXPECT_GE(d.snrDb, 30) << d;
}

// Half a second of low noise (from which the encoder's detector learns the background),
// speech, four seconds of the noise, speech again: the pause is samples 12000 to 44000,
// silence frames from about its middle on.
std::vector<int16_t> WithPause(const std::vector<int16_t>& speech, double noiseRms)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0, noiseRms);
    std::vector<int16_t> s;
    auto noise = [&](int n) {
        for (int i = 0; i < n; ++i) s.push_back(int16_t(std::lround(g(rng))));
    };
    noise(4000);
    s.insert(s.end(), speech.begin(), speech.begin() + 8000);
    noise(32000);
    s.insert(s.end(), speech.begin(), speech.begin() + 8000);
    return s;
}

TEST_F(G729Speech, ComfortNoiseKeepsThePeerLevel)
{
    for (double noise : {30.0, 300.0}) {
        const auto frames = Encode(WithPause(speech_, noise), true);
        int sid = 0, none = 0;
        std::string kinds;
        for (const auto& f : frames) kinds += f.size() == 10 ? 'S' : char('0' + f.size());
        for (size_t i = 350; i < 525; ++i) {
            sid += frames[i].size() == 2;
            none += frames[i].empty();
        }
        ASSERT_GT(sid, 0) << noise << " " << kinds;
        ASSERT_GT(none, 0) << noise;
        ASSERT_GT(sid + none, 120) << noise << " " << kinds;
        const auto ours = Decode(frames), peer = BcgDecode(frames);
        ASSERT_EQ(ours.size(), peer.size());
        // The pause, past its first frames.
        const size_t from = 28000, n = 14000;
        const double a = Rms(ours, from, n), b = Rms(peer, from, n);
        EXPECT_GT(a, noise / 4) << noise;
        EXPECT_LT(std::fabs(20 * std::log10(a / b)), 3.0) << noise << ": ours " << a << ", bcg729 " << b;
        // Speech after the pause decodes as before.
        EXPECT_GT(Rms(ours, 44000 + 1600, 4000), 3 * a) << noise;
    }
}

TEST_F(G729Speech, InterleavedHandlesEqualEachAlone)
{
    Frames other = Encode(WithPause(speech_, 100), true);
    const auto aloneA = Decode(frames_), aloneB = Decode(other);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(g729DecOpen(&a), 0);
    ASSERT_EQ(g729DecOpen(&b), 0);
    std::vector<int16_t> outA, outB;
    for (size_t i = 0; i < std::max(frames_.size(), other.size()); ++i) {
        for (auto [h, fs, o] : {std::tuple{a, &frames_, &outA}, std::tuple{b, &other, &outB}}) {
            if (i >= fs->size()) continue;
            int16_t pcm[80];
            AUDIO_DEC_OUTPUT out{};
            out.pPcm = reinterpret_cast<uint8_t*>(pcm);
            out.nBufSize = sizeof pcm;
            static const uint8_t none = 0;
            const uint8_t* d = (*fs)[i].empty() ? &none : (*fs)[i].data();
            ASSERT_EQ(g729DecDecode(h, d, int((*fs)[i].size()), &out), 0);
            o->insert(o->end(), pcm, pcm + 80);
        }
    }
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);
    g729DecClose(&a);
    g729DecClose(&b);
}

TEST_F(G729Speech, RefusedCallsWriteNothingAndChangeNothing)
{
    void* h = nullptr;
    EXPECT_EQ(g729DecOpen(nullptr), -2);
    ASSERT_EQ(g729DecOpen(&h), 0);
    std::vector<int16_t> got;
    for (size_t i = 0; i < 60; ++i) {
        int16_t pcm[80];
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(pcm);
        out.nBufSize = sizeof pcm;
        out.nSampleRate = 1234;
        pcm[0] = 4321;
        const uint8_t* d = frames_[i].data();
        for (int type : {1, 3, 9, 11, -1, 320}) EXPECT_EQ(g729DecDecode(h, d, type, &out), -3) << type;
        EXPECT_EQ(g729DecDecode(nullptr, d, 10, &out), -2);
        EXPECT_EQ(g729DecDecode(h, nullptr, 10, &out), -2);
        EXPECT_EQ(g729DecDecode(h, d, 10, nullptr), -2);
        out.nBufSize = 158;
        EXPECT_EQ(g729DecDecode(h, d, 10, &out), -4);
        EXPECT_EQ(out.nSampleRate, 1234);
        EXPECT_EQ(out.nPcmBytes, 0);
        EXPECT_EQ(pcm[0], 4321);
        out.nBufSize = sizeof pcm;
        ASSERT_EQ(g729DecDecode(h, d, 10, &out), 0);
        EXPECT_EQ(out.nSampleRate, 8000);
        EXPECT_EQ(out.nPcmBytes, 160);
        EXPECT_EQ(out.nBitsPerSample, 16);
        EXPECT_EQ(out.nBytesPerSample, 2);
        EXPECT_EQ(out.nChannels, 1);
        EXPECT_EQ(out.nUsed, 10);
        got.insert(got.end(), pcm, pcm + 80);
    }
    const auto alone = Decode(Frames(frames_.begin(), frames_.begin() + 60));
    EXPECT_EQ(got, alone);
    EXPECT_EQ(g729DecClose(nullptr), -2);
    EXPECT_EQ(g729DecClose(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g729DecClose(&h), -2);
}

// A speech frame from fields (most significant bit first).
std::vector<uint8_t> SpeechFrame(int p1, int p0, int p2, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int widths[15] = {1, 7, 5, 5, 8, 1, 13, 4, 3, 4, 5, 13, 4, 3, 4};
    std::vector<uint8_t> f(10);
    int pos = 0;
    for (int k = 0; k < 15; ++k) {
        int v = int(rng() & ((1u << widths[k]) - 1));
        if (k == 4) v = p1;
        if (k == 5) v = p0;
        if (k == 10) v = p2;
        for (int b = widths[k] - 1; b >= 0; --b, ++pos)
            if ((v >> b) & 1) f[size_t(pos >> 3)] |= uint8_t(0x80 >> (pos & 7));
    }
    return f;
}

TEST(G729, LongestSecondSubframeDelayStaysInsideThePostFilterHistory)
{
    // P1 = 255 gives a delay of 143, P2 = 31 then 144 (143 2/3); the silence frames next
    // hand 144 to the post-filter, whose search must stay inside its residual history
    // (found by fuzzing; AddressSanitizer reports the read below the history).
    const Frames f = {{0x9d, 0x9d, 0xff, 0xff, 0xff, 0x7e, 0xff, 0xff, 0x9d, 0x9d},
                      {0x9d, 0x00}, {0x9d, 0x9d}, {0x9d, 0x9d}, {0x9d, 0xa0}, {0xa0, 0xa0}, {0xa0, 0xa0},
                      {0xa0, 0xa0}, {0xa0, 0xa0}, {0xa0, 0xa0}, {0x03, 0xb0}, {0x00, 0x9d}};
    EXPECT_EQ(Decode(f).size(), f.size() * 80);
    // A parity error after such a frame hands the post-filter the same delay.
    Frames g;
    for (uint32_t k = 0; k < 6; ++k) g.push_back(SpeechFrame(255, 1, 31, k));
    g.push_back(SpeechFrame(255, 0, 31, 99));
    EXPECT_EQ(Decode(g).size(), g.size() * 80);
}

TEST(G729, ComfortNoisePredictorsAreThePublishedOnes)
{
    // The second set as the silence-compression annex tabulates it.
    const int16_t second[4][10] = {{8145, 8617, 8779, 8648, 8718, 8829, 8713, 8705, 8806, 8231},
                                   {5894, 5525, 5603, 5773, 6016, 5968, 5896, 5835, 5721, 5707},
                                   {4568, 3765, 3605, 3963, 4144, 4038, 4225, 4139, 3914, 4255},
                                   {3643, 2455, 1944, 2466, 2438, 2259, 2798, 2775, 2479, 3124}};
    int16_t fg[2][4][10];
    g729::G729Decoder::ComfortNoisePredictors(fg);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 10; ++j) EXPECT_EQ(fg[1][i][j], second[i][j]) << i << "," << j;
    EXPECT_EQ(fg[0][0][0], 8421);
    EXPECT_EQ(fg[0][3][9], 3473);
}

TEST(G729, SilenceFramesOnAFreshHandle)
{
    // A SID frame first, then untransmitted frames: comfort noise of the SID's level; an
    // untransmitted frame first: the lowest SID gain.
    for (const auto& [first, gainIdx] : {std::pair{std::vector<uint8_t>{0x52, 0x3C}, 30},
                                         std::pair{std::vector<uint8_t>{0x52, 0x14}, 10},
                                         std::pair{std::vector<uint8_t>{}, 0}}) {
        if (!first.empty()) {
            ASSERT_EQ((first[1] >> 1) & 31, gainIdx);
        }
        Frames f{first};
        for (int i = 0; i < 60; ++i) f.push_back({});
        const auto pcm = Decode(f);
        ASSERT_EQ(pcm.size(), 61u * 80);
        const double level = Rms(pcm, 20 * 80, 40 * 80);
        if (gainIdx == 30)
            EXPECT_GT(level, 200);
        else if (gainIdx == 10)
            EXPECT_LT(level, 100);
        else
            EXPECT_LT(level, 10);
    }
}

}  // namespace
}  // namespace G729Test_cpp
