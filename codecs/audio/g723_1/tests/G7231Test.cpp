// G.723.1 decoder: streams of ffmpeg's encoder and random 5.3 kbit/s frames against
// ffmpeg's decoder, framing and cutting, erased and silence frames, separate handles.
#include "AudioTestUtil.h"
#include "PcmCompare.h"
#include "g7231dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

// This file's own names, apart from the other test sources built with it.
namespace G7231Test_cpp {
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
        ASSERT_TRUE(Shell("sox -D '" + wav + "' -r 8000 -c 1 -b 16 '" + wav8 + "'"));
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


// A decode call into room for `room` bytes; returns {result, pcm bytes, bytes used}.
std::tuple<int, int, int> Call(void* h, const uint8_t* d, int n, int room = 1 << 16)
{
    static std::vector<uint8_t> buf(1 << 16);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = buf.data();
    out.nBufSize = room;
    const int r = g7231DecDecode(h, d, n, &out);
    return {r, out.nPcmBytes, out.nUsed};
}

TEST(G7231, FrameSizeIsFixedByTheFirstByteOfTheFirstCall)
{
    struct Step {
        int bytes;
        int pcm;
    };
    struct Case {
        uint8_t firstByte;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {0x01, {{60, 1440}}},                  // 20-byte frames
        {0x01, {{59, 960}, {1, 480}}},         // 19 bytes wait for the next call
        {0x02, {{40, 960}}},                   // a SID first byte also chooses 20
        {0x03, {{20, 480}, {4, 0}}},
        {0x00, {{8, 0}, {8, 0}, {8, 480}}},    // 24-byte frames
        {0x00, {{20, 0}, {28, 960}, {1, 0}}},
    };
    for (const auto& c : cases) {
        void* h = nullptr;
        ASSERT_EQ(g7231DecOpen(&h), 0);
        std::vector<uint8_t> data(64, 0x03);  // untransmitted frames after the first byte
        data[0] = c.firstByte;
        size_t pos = 0;
        for (const auto& st : c.steps) {
            EXPECT_EQ(Call(h, data.data() + pos, st.bytes), std::make_tuple(0, st.pcm, st.bytes))
                << int(c.firstByte) << " at " << pos;
            pos += size_t(st.bytes);
            data[pos % data.size()] = 0x00;  // later frames of another rate keep the size
        }
        g7231DecClose(&h);
    }
}

TEST(G7231, BadArgumentsAreRefusedAndChangeNothing)
{
    void* h = nullptr;
    EXPECT_EQ(g7231DecOpen(nullptr), -2);
    ASSERT_EQ(g7231DecOpen(&h), 0);
    uint8_t data[24] = {};
    uint8_t pcm[480];
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm;
    out.nBufSize = sizeof pcm;
    EXPECT_EQ(g7231DecDecode(nullptr, data, 24, &out), -2);
    EXPECT_EQ(g7231DecDecode(h, nullptr, 24, &out), -2);
    EXPECT_EQ(g7231DecDecode(h, data, 24, nullptr), -2);
    EXPECT_EQ(g7231DecDecode(h, data, 0, &out), -3);
    EXPECT_EQ(g7231DecDecode(h, data, -5, &out), -3);
    out.pPcm = nullptr;
    EXPECT_EQ(g7231DecDecode(h, data, 24, &out), -2);
    // The refused calls did not fix the frame size: a 20-byte first frame still decides it.
    data[0] = 0x01;
    EXPECT_EQ(Call(h, data, 20), std::make_tuple(0, 480, 20));
    EXPECT_EQ(g7231DecClose(nullptr), -2);
    EXPECT_EQ(g7231DecClose(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g7231DecClose(&h), -2);
}

TEST_F(G7231Speech, OutputStopsAtTheFrameThatWouldNotFit)
{
    void* h = nullptr;
    ASSERT_EQ(g7231DecOpen(&h), 0);
    std::vector<int16_t> got;
    size_t pos = 0;
    std::vector<uint8_t> buf(960);
    while (pos < stream_.size()) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = buf.data();
        out.nBufSize = 2 * 480 + 100;  // room for two frames
        ASSERT_EQ(g7231DecDecode(h, stream_.data() + pos, int(stream_.size() - pos), &out), 0);
        ASSERT_LE(out.nPcmBytes, 960);
        ASSERT_GT(out.nUsed, 0);
        pos += size_t(out.nUsed);
        const auto v = AsSamples(std::vector<uint8_t>(buf.begin(), buf.begin() + out.nPcmBytes));
        got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_EQ(got, Decode(stream_));
    // No room at all: the bytes short of a frame are taken, the completing one is not.
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = buf.data();
    EXPECT_EQ(g7231DecDecode(h, stream_.data(), 48, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 0);
    EXPECT_EQ(out.nUsed, 23);
    g7231DecClose(&h);
}

// Sets n bits at bit position pos (least significant bit first) of a frame.
void Put(std::vector<uint8_t>& f, size_t frame, int pos, int n, int v)
{
    for (int i = 0; i < n; ++i, ++pos) {
        uint8_t& b = f[frame + size_t(pos >> 3)];
        b = uint8_t((b & ~(1 << (pos & 7))) | (((v >> i) & 1) << (pos & 7)));
    }
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t n)
{
    double e = 0;
    for (size_t i = from; i < from + n; ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / double(n));
}

TEST_F(G7231Speech, ErasedFramesAreConcealedLikeThePeer)
{
    // Two forbidden codes in a row (a lag index of 124, then a gain index of 170) are
    // concealed by repeating the pitch period or by noise, as ffmpeg's decoder does.
    auto s = stream_;
    const size_t f = 60 * 24;
    Put(s, f, 26, 7, 124);
    Put(s, f + 24, 35, 7, 10);
    Put(s, f + 24, 44, 12, 170 * 24);  // long lag: no pulse-train flag
    const auto ours = Decode(s);
    ASSERT_EQ(ours.size(), s.size() / 24 * 240);
    const auto d = pcmcmp::Compare(ours, PeerDecode(s, "erased"));
    EXPECT_EQ(d.firstMismatch, -1) << d;
}

TEST_F(G7231Speech, FromTheThirdErasedFrameOnlyTheFilterMemoryIsHeard)
{
    auto s = stream_;
    const size_t first = 40;
    for (size_t k = first; k < first + 6; ++k) Put(s, k * 24, 26, 7, 127);
    const auto ours = Decode(s);
    ASSERT_EQ(ours.size(), s.size() / 24 * 240);
    const double before = Rms(ours, (first - 2) * 240, 480);
    ASSERT_GT(before, 100);
    EXPECT_GT(Rms(ours, first * 240, 240), 1);          // the first erased frame is concealed
    EXPECT_LT(Rms(ours, (first + 3) * 240 + 120, 120), 4);  // then it dies away
    EXPECT_LT(Rms(ours, (first + 5) * 240, 240), 1);
}

TEST_F(G7231Speech, SilenceFramesMatchThePeerAfterSpeech)
{
    // Speech, a SID frame, untransmitted frames, a second SID, speech again. The peer reads
    // 4-byte SID and 1-byte untransmitted frames; ours fill the handle's 24-byte slots.
    std::vector<uint8_t> peer, slots;
    auto addActive = [&](size_t from, size_t count) {
        peer.insert(peer.end(), stream_.begin() + long(from * 24), stream_.begin() + long((from + count) * 24));
        slots.insert(slots.end(), stream_.begin() + long(from * 24), stream_.begin() + long((from + count) * 24));
    };
    auto addSid = [&](int lsp, int gain) {
        std::vector<uint8_t> f(24);
        Put(f, 0, 0, 2, 2);
        Put(f, 0, 2, 24, lsp);
        Put(f, 0, 26, 6, gain);
        peer.insert(peer.end(), f.begin(), f.begin() + 4);
        slots.insert(slots.end(), f.begin(), f.end());
    };
    auto addUntransmitted = [&](int count) {
        for (int i = 0; i < count; ++i) {
            peer.push_back(0x03);
            slots.push_back(0x03);
            slots.insert(slots.end(), 23, 0);
        }
    };
    addActive(0, 50);
    addSid(0x123456, 20);
    addUntransmitted(15);
    addSid(0x654321, 40);
    addUntransmitted(10);
    addActive(50, 30);
    addUntransmitted(12);  // straight after speech: the gain is estimated from the excitation
    const auto ours = Decode(slots);
    ASSERT_EQ(ours.size(), slots.size() / 24 * 240);
    const auto d = pcmcmp::Compare(ours, PeerDecode(peer, "sid"));
    EXPECT_EQ(d.firstMismatch, -1) << d;
    EXPECT_GT(Rms(ours, 52 * 240, 10 * 240), 1);  // comfort noise, not silence
}

TEST(G7231, ComfortNoiseFollowsTheSidGain)
{
    std::vector<double> level;
    for (int gain : {8, 24, 40}) {
        std::vector<uint8_t> s;
        std::vector<uint8_t> f(20);  // a SID first byte chooses 20-byte slots
        Put(f, 0, 0, 2, 2);
        Put(f, 0, 2, 24, 0x808080);
        Put(f, 0, 26, 6, gain);
        s = f;
        for (int i = 0; i < 30; ++i) {
            s.push_back(0x03);
            s.insert(s.end(), 19, 0);
        }
        const auto pcm = Decode(s);
        ASSERT_EQ(pcm.size(), 31u * 240);
        level.push_back(Rms(pcm, 10 * 240, 20 * 240));
    }
    EXPECT_GT(level[0], 0.5);
    EXPECT_GT(level[1], 2 * level[0]);
    EXPECT_GT(level[2], 2 * level[1]);
}

}  // namespace
}  // namespace G7231Test_cpp
