// Wideband speech decoding against ffmpeg's decoder on frames built here. ffmpeg departs
// from the Recommendation in four ways: it lacks the bit-budget rule, takes region powers
// from -31 to 33, drops frames whose bits run out, and fills noise at 1/22 of its level
// (its coded coefficients carry a factor of 22 that its noise lacks). So the sample
// comparisons use frames whose noise-filled regions are quiet, the higher rates are
// compared on packets cut to the bits our decoder categorizes with, and the noise fill is
// checked on coefficients taken back from ffmpeg's output with the factor allowed for.
#include "AudioTestUtil.h"
#include "G7221FrameBuilder.h"
#include "PcmCompare.h"
#include "g7221dec.h"

#include "G7221Categorizer.h"
#include "G7221Decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

// This file's own names, apart from the other test sources built with it.
namespace G7221PeerTest_cpp {
namespace {

using namespace g7221test;
using audiotest::ReadFile;
using audiotest::Shell;
using audiotest::Work;
using audiotest::WriteFile;

std::vector<int16_t> OurDecode(const std::vector<uint8_t>& stream, int rate, int bw)
{
    void* h = nullptr;
    EXPECT_EQ(g7221DecOpen(&h), 0);
    G7221_FORMAT f{rate, bw, 0};
    EXPECT_EQ(g7221DecSetFormat(&f, &h), 0);
    std::vector<uint8_t> pcm(stream.size() * 64 + 2560);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm.data();
    out.nBufSize = int(pcm.size());
    EXPECT_EQ(g7221DecDecode(h, stream.data(), int(stream.size()), &out), 0);
    EXPECT_EQ(static_cast<const g7221::G7221Decoder*>(h)->LastFaults(), 0);
    g7221DecClose(h);
    pcm.resize(size_t(out.nPcmBytes));
    return audiotest::AsSamples(pcm);
}

// ffmpeg's decoder over packets of `packetBytes`, one frame each: its float output in
// 16-bit units, not rounded or clipped.
std::vector<double> PeerDecode(const std::vector<uint8_t>& stream, int packetBytes, const std::string& name)
{
    const std::string in = Work(name + ".bin"), out = Work(name + ".f32");
    WriteFile(in, stream.data(), stream.size());
    // A raw stream read as 8-bit samples at 25 Hz in packetBytes channels makes one
    // packet of packetBytes per frame; the decoder is forced by name.
    EXPECT_TRUE(Shell("ffmpeg -y -v error -f u8 -ar 25 -ac " + std::to_string(packetBytes) + " -c:a siren -i '" + in +
                      "' -f f32le '" + out + "'"));
    const std::vector<uint8_t> b = ReadFile(out);
    std::vector<double> s(b.size() / 4);
    for (size_t i = 0; i < s.size(); ++i) {
        float v;
        std::memcpy(&v, &b[4 * i], 4);
        s[i] = double(v) * 32768.0;
    }
    return s;
}

std::vector<int16_t> Rounded(const std::vector<double>& v)
{
    std::vector<int16_t> r(v.size());
    for (size_t i = 0; i < v.size(); ++i) r[i] = int16_t(std::clamp(std::lround(v[i]), -32768L, 32767L));
    return r;
}

struct Stream {
    std::vector<uint8_t> ours, peer;  // little-endian words; big-endian, cut to the packet
    std::vector<std::vector<uint16_t>> frames;
    int budgetChanged = 0;  // frames whose categorization the budget rule changed
};

int EnvelopeBits(const std::vector<int>& powers)
{
    BitString s;
    PutEnvelope(&s, powers);
    return int(s.bits.size());
}

// The ffmpeg packet that makes its categorization see our budget: 8 * bytes equals the
// budget plus the envelope and control bits. 0 when no whole byte count does.
int CutBytes(int totalBits, int envelopeBits)
{
    const int budget = g7221::G7221Categorizer::BudgetBits(totalBits - envelopeBits - 4, 14);
    const int cut = budget + envelopeBits + 4;
    return cut % 8 == 0 ? cut / 8 : 0;
}

// Frames of totalBits with loud coded regions among quiet noise-filled ones (noise below
// -50 dB of the frame). Above 320 bits, only envelopes whose cut packet has
// `packetBytes` are taken, with their coefficient bits ending inside it.
Stream Build(int frames, int totalBits, int packetBytes, uint32_t seed)
{
    std::mt19937 rng(seed);
    Stream s;
    while (int(s.frames.size()) < frames) {
        const std::vector<int> p = LoudQuietPowers(14, rng, totalBits > 320 ? 2 : 1);
        const int env = EnvelopeBits(p);
        if (totalBits > 320 && CutBytes(totalBits, env) != packetBytes) continue;
        BitString b;
        g7221::G7221FrameBits info;
        double noise = 0;
        if (!BuildFrame(p, int(rng() % 16), totalBits, rng, &b, &info, &noise) || noise > 1e-5) continue;
        if (totalBits - info.bitsLeft > 8 * packetBytes) continue;
        const auto w = b.Words();
        const auto le = Bytes(w, false), be = Bytes(w, true);
        s.ours.insert(s.ours.end(), le.begin(), le.end());
        s.peer.insert(s.peer.end(), be.begin(), be.begin() + packetBytes);
        s.frames.push_back(w);
        if (totalBits > 320) {
            int raw[28], cut[28], steps[31];
            EXPECT_TRUE(g7221::G7221Categorizer::Categorize(p.data(), 14, totalBits - env - 4, 16, raw, steps));
            EXPECT_TRUE(g7221::G7221Categorizer::Categorize(p.data(), 14, info.budget, 16, cut, steps));
            s.budgetChanged += !std::equal(raw, raw + 14, cut);
        }
    }
    return s;
}

// The packet size taken by most envelopes at this rate.
int CommonCut(int totalBits)
{
    std::mt19937 rng(99);
    std::map<int, int> count;
    for (int i = 0; i < 2000; ++i) {
        const int c = CutBytes(totalBits, EnvelopeBits(LoudQuietPowers(14, rng)));
        if (c) ++count[c];
    }
    int best = 0;
    for (const auto& [bytes, n] : count)
        if (!best || n > count[best]) best = bytes;
    return best;
}

}  // namespace

// At 16 kbit/s both decoders categorize alike: loud coded regions give the same samples.
TEST(G7221Peer, SamplesMatchAt16k)
{
    const Stream s = Build(200, 320, 40, 11);
    const std::vector<int16_t> ours = OurDecode(s.ours, 16000, 7000);
    const std::vector<int16_t> peer = Rounded(PeerDecode(s.peer, 40, "peer16k"));
    ASSERT_EQ(ours.size(), 200u * 320);
    ASSERT_EQ(peer.size(), ours.size());
    const pcmcmp::Diff d = pcmcmp::Compare(ours, peer);
    EXPECT_GT(d.snrDb, 30) << d;
    std::cout << "16 kbit/s: " << d << "\n";
}

// At 24 and 32 kbit/s only 5/8 of the bits above 320 count: ffmpeg, which counts them
// all, is given packets cut so that its bits equal our budget, and then agrees. The same
// frames categorize differently without the rule.
TEST(G7221Peer, BudgetRuleMatchesCutPackets)
{
    for (int rate : {24000, 32000}) {
        const int bits = rate / 50;
        const int cut = CommonCut(bits);
        ASSERT_GT(cut, 40) << rate;
        const Stream s = Build(120, bits, cut, uint32_t(rate));
        EXPECT_GT(s.budgetChanged, 60) << rate;
        const std::vector<int16_t> ours = OurDecode(s.ours, rate, 7000);
        const std::vector<int16_t> peer = Rounded(PeerDecode(s.peer, cut, "peer" + std::to_string(rate)));
        ASSERT_EQ(ours.size(), 120u * 320);
        ASSERT_EQ(peer.size(), ours.size());
        const pcmcmp::Diff d = pcmcmp::Compare(ours, peer);
        EXPECT_GT(d.snrDb, 30) << rate << ": " << d;
        std::cout << rate << " bit/s, packets of " << cut << " bytes: " << d << "\n";
    }
}

// Coefficients taken back from ffmpeg's output by the forward transform: the coded ones
// equal ours, the noise-filled ones (signs from the generator, levels by category and
// count of coded values) equal ours over 22. Random envelopes over the whole range.
TEST(G7221Peer, CoefficientsAndNoiseFill)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> peer;
    std::vector<std::vector<uint16_t>> frames;
    while (frames.size() < 40) {
        BitString b;
        if (!BuildFrame(RandomPowers(14, -15, 24, rng), int(rng() % 16), 320, rng, &b)) continue;
        frames.push_back(b.Words());
        const auto be = Bytes(frames.back(), true);
        peer.insert(peer.end(), be.begin(), be.end());
    }
    const std::vector<double> y = PeerDecode(peer, 40, "peercoefs");
    ASSERT_EQ(y.size(), frames.size() * 320);
    const int n = 320;
    int16_t seeds[4] = {1, 1, 1, 1};
    double codedSig = 0, codedErr = 0, noiseSig = 0, noiseErr = 0, noiseUnscaledErr = 0;
    int noiseCount = 0;
    // Frame f's block spans output frames f and f + 1: the last frame has no second half.
    for (size_t f = 0; f + 1 < frames.size(); ++f) {
        int16_t c[640] = {};
        int shift = 0;
        g7221::G7221FrameBits info;
        ASSERT_EQ(g7221::G7221CoefDecoder::Decode(frames[f].data(), 320, 14, seeds, c, &shift, &info), 0);
        for (int k = 0; k < 280; ++k) {
            double acc = 0;
            for (int i = 0; i < 2 * n; ++i)
                acc += y[f * n + size_t(i)] * std::sin(M_PI * (i + 0.5) / (2.0 * n)) *
                       std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
            const double theirs = acc * (k & 1 ? -2.0 : 2.0) / n;
            const double ours = std::ldexp(c[k], -shift);
            if (info.noise[k]) {
                noiseSig += theirs * theirs;
                noiseErr += (ours / 22 - theirs) * (ours / 22 - theirs);
                noiseUnscaledErr += (ours - theirs) * (ours - theirs);
                ++noiseCount;
            } else {
                codedSig += theirs * theirs;
                codedErr += (ours - theirs) * (ours - theirs);
            }
        }
    }
    ASSERT_GT(noiseCount, 2000);
    const double coded = 10 * std::log10(codedSig / codedErr), noise = 10 * std::log10(noiseSig / noiseErr);
    std::cout << "coded " << coded << " dB, noise " << noise << " dB over " << noiseCount << "\n";
    EXPECT_GT(coded, 50);
    EXPECT_GT(noise, 40);
    EXPECT_LT(10 * std::log10(noiseSig / noiseUnscaledErr), 0);
}
}  // namespace G7221PeerTest_cpp
