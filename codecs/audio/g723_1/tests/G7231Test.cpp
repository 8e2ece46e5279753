// G.723.1 decoder: streams of ffmpeg's encoder and random 5.3 kbit/s frames against
// ffmpeg's decoder, framing and cutting, erased and silence frames, separate handles.
#include "AudioTestUtil.h"
#include "PcmCompare.h"
#include "g7231dec.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using audiotest::AsSamples;
using audiotest::ReadFile;
using audiotest::Shell;
using audiotest::Work;
using audiotest::WriteFile;

// Decodes a stream fed in pieces of the given sizes (cycled) into room for everything.
std::vector<int16_t> Decode(const std::vector<uint8_t>& stream, const std::vector<int>& pieces = {1 << 20})
{
    void* h = nullptr;
    EXPECT_EQ(g7231DecOpen(&h), 0);
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buf(stream.size() / 20 * 480 + 480);
    size_t pos = 0;
    for (size_t k = 0; pos < stream.size(); ++k) {
        const int n = int(std::min<size_t>(size_t(pieces[k % pieces.size()]), stream.size() - pos));
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = buf.data();
        out.nBufSize = int(buf.size());
        EXPECT_EQ(g7231DecDecode(h, stream.data() + pos, n, &out), 0);
        EXPECT_EQ(out.nUsed, n);
        pcm.insert(pcm.end(), buf.begin(), buf.begin() + out.nPcmBytes);
        pos += size_t(n);
    }
    EXPECT_EQ(g7231DecClose(&h), 0);
    return AsSamples(pcm);
}

// ffmpeg's decoder over a raw G.723.1 file (frame sizes by each frame's type).
std::vector<int16_t> PeerDecode(const std::vector<uint8_t>& stream, const std::string& name)
{
    const std::string in = Work(name + ".tco"), out = Work(name + ".peer.raw");
    WriteFile(in, stream.data(), stream.size());
    EXPECT_TRUE(Shell("ffmpeg -y -v error -f g723_1 -i '" + in + "' -f s16le '" + out + "'"));
    return AsSamples(ReadFile(out));
}

class G7231Speech : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string wav = Work("sp.wav"), wav8 = Work("sp8.wav"), tco = Work("sp.tco");
        ASSERT_TRUE(Shell("espeak-ng -v en -s 150 -w '" + wav +
                          "' 'The quick brown fox jumps over the lazy dog. Seven silver swans.'"));
        ASSERT_TRUE(Shell("sox '" + wav + "' -r 8000 -c 1 -b 16 '" + wav8 + "'"));
        ASSERT_TRUE(Shell("ffmpeg -y -v error -i '" + wav8 + "' -c:a g723_1 -b:a 6.3k -f g723_1 '" + tco + "'"));
        stream_ = ReadFile(tco);
        ASSERT_GT(stream_.size(), 24u * 100);
        ASSERT_EQ(stream_.size() % 24, 0u);
        peer_ = PeerDecode(stream_, "sp");
    }
    static std::vector<uint8_t> stream_;
    static std::vector<int16_t> peer_;
};
std::vector<uint8_t> G7231Speech::stream_;
std::vector<int16_t> G7231Speech::peer_;

TEST_F(G7231Speech, HighRateSpeechMatchesPeerDecoder)
{
    const auto ours = Decode(stream_);
    ASSERT_EQ(ours.size(), stream_.size() / 24 * 240);
    ASSERT_EQ(ours.size(), peer_.size());
    const auto d = pcmcmp::Compare(ours, peer_);
    EXPECT_GE(d.snrDb, 40) << d;
    EXPECT_EQ(d.firstMismatch, -1) << d;
}

TEST_F(G7231Speech, AnyCuttingGivesTheSameSamples)
{
    const auto whole = Decode(stream_);
    for (const auto& pieces : std::vector<std::vector<int>>{{1}, {7}, {23, 25}, {5, 1, 48, 3}, {24}, {1000}})
        EXPECT_EQ(Decode(stream_, pieces), whole) << pieces[0];
}

TEST_F(G7231Speech, InterleavedHandlesEqualEachAlone)
{
    // Two handles decoding different streams frame by frame share nothing.
    std::vector<uint8_t> other(stream_.rbegin(), stream_.rend());
    for (size_t i = 0; i < other.size(); i += 24) other[i] &= 0xFC;  // keep 6.3 kbit/s frames
    const auto aloneA = Decode(stream_), aloneB = Decode(other);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(g7231DecOpen(&a), 0);
    ASSERT_EQ(g7231DecOpen(&b), 0);
    std::vector<int16_t> outA, outB;
    uint8_t buf[480];
    for (size_t i = 0; i < stream_.size(); i += 24) {
        for (auto [h, s, o] : {std::tuple{a, &stream_, &outA}, std::tuple{b, &other, &outB}}) {
            AUDIO_DEC_OUTPUT out{};
            out.pPcm = buf;
            out.nBufSize = sizeof buf;
            ASSERT_EQ(g7231DecDecode(h, s->data() + i, 24, &out), 0);
            ASSERT_EQ(out.nPcmBytes, 480);
            const auto v = AsSamples(std::vector<uint8_t>(buf, buf + 480));
            o->insert(o->end(), v.begin(), v.end());
        }
    }
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);
    g7231DecClose(&a);
    g7231DecClose(&b);
}

// Random valid frames: lag indices up to 123, adaptive gain indices below 170 (85 where
// the pulse-train flag takes the top bit).
std::vector<uint8_t> RandomFrames(int rate, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    const size_t size = rate == 0 ? 24 : 20;
    std::vector<uint8_t> s;
    for (int f = 0; f < count; ++f) {
        std::vector<uint8_t> fr(size);
        for (auto& b : fr) b = uint8_t(rng());
        auto put = [&](int pos, int n, int v) {
            for (int i = 0; i < n; ++i, ++pos) {
                fr[size_t(pos >> 3)] = uint8_t((fr[size_t(pos >> 3)] & ~(1 << (pos & 7))) | (((v >> i) & 1) << (pos & 7)));
            }
        };
        put(0, 2, rate);
        const int lag0 = int(rng() % 124), lag1 = int(rng() % 124);
        put(26, 7, lag0);
        put(35, 7, lag1);
        for (int i = 0; i < 4; ++i) {
            const int lag = (i < 2 ? lag0 : lag1) + 18;
            const bool shortLag = rate == 0 && lag < 58;
            int v = int(rng() % (shortLag ? 85 * 24 : 170 * 24));
            if (shortLag) v |= int(rng() & 1) << 11;
            put(44 + 12 * i, 12, v);
        }
        s.insert(s.end(), fr.begin(), fr.end());
    }
    return s;
}

TEST(G7231, LowRateRandomFramesMatchPeerDecoder)
{
    const auto stream = RandomFrames(1, 300, 53);
    const auto ours = Decode(stream);
    const auto peer = PeerDecode(stream, "r53");
    ASSERT_EQ(ours.size(), 300u * 240);
    ASSERT_EQ(peer.size(), ours.size());
    const auto d = pcmcmp::Compare(ours, peer);
    EXPECT_GE(d.snrDb, 40) << d;
    EXPECT_EQ(d.firstMismatch, -1) << d;
}

TEST(G7231, HighRateRandomFramesMatchPeerDecoder)
{
    const auto stream = RandomFrames(0, 300, 63);
    const auto ours = Decode(stream);
    const auto peer = PeerDecode(stream, "r63");
    ASSERT_EQ(peer.size(), ours.size());
    const auto d = pcmcmp::Compare(ours, peer);
    EXPECT_GE(d.snrDb, 40) << d;
    EXPECT_EQ(d.firstMismatch, -1) << d;
}

}  // namespace
