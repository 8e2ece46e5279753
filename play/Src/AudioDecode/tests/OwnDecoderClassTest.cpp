// The G.723.1, G.729, G.722.1, AAC and MP3 classes through the decode front: the same
// samples as their libraries called directly in any cutting and at any capacity, and
// within the libraries' bounds of decoders nobody here wrote (ffmpeg, on streams ffmpeg,
// libmp3lame and bcg729 make); damaged streams give clean failures.
#include "AudioDecode/AudioDecoderTable.h"
#include "AudioDecode/CAudioDecode.h"
#include "AudioTestUtil.h"
#include "Common/FrameTypes.h"
#include "LogCapture.h"
#include "PcmCompare.h"
#include "G7221FrameBuilder.h"
#include "aacdec.h"
#include "g7221dec.h"
#include "g7231dec.h"
#include "g729dec.h"
#include "mp3dec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

extern "C" {
#include <bcg729/encoder.h>
}

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace OwnDecoderClassTest_cpp {
namespace {

using namespace audiotest;
using pcmcmp::Compare;
using pcmcmp::Diff;
using test::LogCapture;

struct Stream {
    int type = 0;
    int rate = 8000;
    int channels = 1;
    std::vector<uint8_t> bytes;
    std::vector<size_t> frames;  // G.729: the frame lengths, each a payload of its own
};

SF_FRAME_INFO Frame(const Stream& s, const uint8_t* data, size_t length, uint32_t bitRate = 0)
{
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.nFrameType = kFrameAudio;
    f.nEncodeType = uint8_t(s.type);
    f.pFrameBodyData = const_cast<uint8_t*>(data);
    f.nFrameBodyLen = uint32_t(length);
    f.nSamplesPerSec = uint32_t(s.rate);
    f.nBitsPerSample = 16;
    f.nChannels = uint8_t(s.channels);
    f.nAudioTotalChannels = 1;
    f.nBitsPerSec = bitRate;
    return f;
}

void Append(std::vector<int16_t>* all, const SF_AUDIO_PCM& pcm)
{
    const int16_t* p = reinterpret_cast<const int16_t*>(pcm.pData);
    all->insert(all->end(), p, p + pcm.nDataLen / 2);
}

// Payloads of `pieces` bytes in turn through one front (G.729: whole frames, `pieces`
// frames per payload); the PCM joined.
std::vector<int16_t> FrontDecode(const Stream& s, const std::vector<size_t>& pieces)
{
    CAudioDecode front;
    std::vector<int16_t> all;
    size_t pos = 0, frame = 0;
    for (size_t k = 0; pos < s.bytes.size(); ++k) {
        size_t n = std::min(pieces[k % pieces.size()], s.bytes.size() - pos);
        if (!s.frames.empty()) {
            size_t bytes = 0;
            for (size_t j = 0; j < pieces[k % pieces.size()] && frame < s.frames.size(); ++j) bytes += s.frames[frame++];
            n = bytes;
        }
        SF_FRAME_INFO f = Frame(s, s.bytes.data() + pos, n);
        SF_AUDIO_PCM pcm{};
        const int rc = front.Decode(&f, &pcm);
        EXPECT_TRUE(rc == 0 || rc == -2) << "payload " << k << " rc " << rc;
        if (rc == 0) {
            EXPECT_EQ(pcm.nBitsPerSample, 16);
            Append(&all, pcm);
        }
        pos += n;
    }
    return all;
}

// The library called directly on the whole stream.
std::vector<int16_t> LibraryDecode(const Stream& s)
{
    std::vector<uint8_t> buf(16 << 20);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = buf.data();
    out.nBufSize = int(buf.size());
    void* h = nullptr;
    const uint8_t* d = s.bytes.data();
    const int n = int(s.bytes.size());
    switch (s.type) {
    case AUDIO_G723_1:
        EXPECT_EQ(g7231DecOpen(&h), 0);
        EXPECT_EQ(g7231DecDecode(h, d, n, &out), 0);
        g7231DecClose(&h);
        break;
    case AUDIO_AAC:
        EXPECT_EQ(AACDecOpen(&h), 0);
        AACDecDecode(h, d, n, &out);
        AACDecClose(&h);
        break;
    case AUDIO_G722_1: {
        // The class's format for a frame without a bit rate: 32,000 bit/s.
        G7221_FORMAT f{32000, s.rate == 32000 ? 14000 : 7000, 0};
        EXPECT_EQ(g7221DecOpen(&h), 0);
        EXPECT_EQ(g7221DecSetFormat(&f, &h), 0);
        EXPECT_EQ(g7221DecDecode(h, d, n, &out), 0);
        g7221DecClose(h);
        break;
    }
    case AUDIO_MP3:
        EXPECT_EQ(MP3DecOpen(&h), 0);
        EXPECT_EQ(MP3DecDecode(h, d, n, &out), 0);
        MP3DecClose(h);
        break;
    case AUDIO_G729: {
        EXPECT_EQ(g729DecOpen(&h), 0);
        int total = 0;
        size_t pos = 0;
        for (size_t len : s.frames) {
            // The class takes an empty payload for no frame at all: no comfort noise.
            if (len == 0) continue;
            AUDIO_DEC_OUTPUT o{};
            o.pPcm = buf.data() + total;
            o.nBufSize = int(buf.size()) - total;
            EXPECT_EQ(g729DecDecode(h, d + pos, int(len), &o), 0);
            total += o.nPcmBytes;
            pos += len;
        }
        out.nPcmBytes = total;
        g729DecClose(&h);
        break;
    }
    }
    EXPECT_EQ(out.nUsed == n || s.type == AUDIO_G729, true);
    return std::vector<int16_t>(reinterpret_cast<int16_t*>(buf.data()), reinterpret_cast<int16_t*>(buf.data()) + out.nPcmBytes / 2);
}

std::vector<int16_t> FfmpegS16(const std::string& args, const std::string& input)
{
    const std::string out = input + ".ref.s16";
    EXPECT_TRUE(Shell("ffmpeg -y -v error " + args + " -i '" + input + "' -f s16le '" + out + "'"));
    return AsSamples(ReadFile(out));
}

// A sweep, a tone and a little noise: made once per run at each rate and channel count.
std::string Source(int rate, int channels, double seconds)
{
    const std::string p = Work("own_src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    EXPECT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)+0.3*sin(2*PI*(100+900*t)*t)"
                      "+0.05*random(0)-0.025|0.3*sin(2*PI*660*t)+0.2*sin(2*PI*(200+700*t)*t)':s=" +
                      std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" -ac " + std::to_string(channels) +
                      " '" + p + "'"));
    return p;
}

const Stream& G7231Stream()
{
    static const Stream s = [] {
        Stream x;
        x.type = AUDIO_G723_1;
        const std::string tco = Work("own.tco");
        EXPECT_TRUE(Shell("ffmpeg -y -v error -i '" + Source(8000, 1, 2) + "' -c:a g723_1 -b:a 6.3k -f g723_1 '" + tco + "'"));
        x.bytes = ReadFile(tco);
        return x;
    }();
    return s;
}

const Stream& AacStream(bool stereo)
{
    auto make = [](bool two) {
        Stream x;
        x.type = AUDIO_AAC;
        x.rate = two ? 48000 : 16000;
        x.channels = two ? 2 : 1;
        const std::string aac = Work(two ? "own_st.aac" : "own_mono.aac");
        // Without noise substitution: its bands decode to random noise, no sample peer.
        EXPECT_TRUE(Shell("ffmpeg -y -v error -i '" + Source(x.rate, x.channels, 1.5) + "' -c:a aac -aac_pns 0 -b:a " +
                          (two ? "128k" : "32k") + " -f adts '" + aac + "'"));
        x.bytes = ReadFile(aac);
        return x;
    };
    static const Stream mono = make(false), st = make(true);
    return stereo ? st : mono;
}

const Stream& Mp3Stream(bool stereo)
{
    auto make = [](bool two) {
        Stream x;
        x.type = AUDIO_MP3;
        x.rate = two ? 44100 : 22050;
        x.channels = two ? 2 : 1;
        const std::string mp3 = Work(two ? "own_st.mp3" : "own_mono.mp3");
        // ffmpeg's muxer writes an ID3v2 tag first; no info frame, so nothing is trimmed.
        EXPECT_TRUE(Shell("ffmpeg -y -v error -i '" + Source(x.rate, x.channels, 1.5) + "' -c:a libmp3lame -b:a " +
                          (two ? "128k" : "48k") + " -write_xing 0 '" + mp3 + "'"));
        x.bytes = ReadFile(mp3);
        return x;
    };
    static const Stream mono = make(false), st = make(true);
    return stereo ? st : mono;
}

// bcg729's frames of the 8 kHz source: 10-byte speech frames, or with VAD also 2-byte
// silence descriptions and empty frames.
const Stream& G729Stream(bool vad)
{
    auto make = [](bool withVad) {
        Stream x;
        x.type = AUDIO_G729;
        const std::string raw = Work("own_729.raw");
        EXPECT_TRUE(Shell("ffmpeg -y -v error -i '" + Source(8000, 1, 2) + "' -af 'volume=enable=between(t\\,0.8\\,1.4):volume=0' -f s16le '" + raw + "'"));
        const std::vector<int16_t> pcm = AsSamples(ReadFile(raw));
        auto* enc = initBcg729EncoderChannel(withVad ? 1 : 0);
        for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
            uint8_t buf[10];
            uint8_t len = 0;
            bcg729Encoder(enc, pcm.data() + i, buf, &len);
            x.bytes.insert(x.bytes.end(), buf, buf + len);
            x.frames.push_back(len);
        }
        closeBcg729EncoderChannel(enc);
        return x;
    };
    static const Stream plain = make(false), withVad = make(true);
    return vad ? withVad : plain;
}

// Frames built with random envelopes and coefficient bits at `bitRate`.
std::vector<uint8_t> G7221Frames(int regions, int bitRate, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes;
    for (int f = 0; f < frames;) {
        g7221test::BitString b;
        if (!g7221test::BuildFrame(g7221test::RandomPowers(regions, -15, 20, rng), int(rng() % 16), bitRate / 50, rng, &b))
            continue;
        const std::vector<uint8_t> le = g7221test::Bytes(b.Words(), false);
        bytes.insert(bytes.end(), le.begin(), le.end());
        ++f;
    }
    return bytes;
}

const Stream& G7221Stream(bool wide)
{
    auto make = [](bool w) {
        Stream x;
        x.type = AUDIO_G722_1;
        x.rate = w ? 32000 : 16000;
        x.bytes = G7221Frames(w ? 28 : 14, 32000, 75, w ? 2 : 1);
        return x;
    };
    static const Stream narrow = make(false), wide14 = make(true);
    return wide ? wide14 : narrow;
}

struct Case {
    const char* name;
    std::function<const Stream&()> stream;
};

class OwnDecoders : public ::testing::TestWithParam<Case> {};

const Case kCases[] = {
    {"G7231", [] { return std::cref(G7231Stream()); }},
    {"G729", [] { return std::cref(G729Stream(false)); }},
    {"G729Vad", [] { return std::cref(G729Stream(true)); }},
    {"AacMono16k", [] { return std::cref(AacStream(false)); }},
    {"AacStereo48k", [] { return std::cref(AacStream(true)); }},
    {"Mp3Mono22k", [] { return std::cref(Mp3Stream(false)); }},
    {"Mp3Stereo44k", [] { return std::cref(Mp3Stream(true)); }},
    {"G7221At7k", [] { return std::cref(G7221Stream(false)); }},
    {"G7221At14k", [] { return std::cref(G7221Stream(true)); }},
};

INSTANTIATE_TEST_SUITE_P(Classes, OwnDecoders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Any cutting of the payloads gives the library's own samples; G.729 payloads carry whole
// frames, one or several.
TEST_P(OwnDecoders, FrontGivesTheLibrarySamplesInAnyCutting)
{
    const Stream& s = GetParam().stream();
    ASSERT_GT(s.bytes.size(), 200u);
    const std::vector<int16_t> lib = LibraryDecode(s);
    ASSERT_GT(lib.size(), size_t(s.rate));
    // G.722.1 payloads are 16-bit words: the library drops an odd last byte.
    const std::vector<std::vector<size_t>> cuts =
        s.type == AUDIO_G722_1 ? std::vector<std::vector<size_t>>{{s.bytes.size()}, {2}, {8, 14, 100, 334, 2}, {4096}}
        : s.frames.empty()     ? std::vector<std::vector<size_t>>{{s.bytes.size()}, {1}, {7, 13, 100, 333, 2}, {4096}}
                         : s.bytes.size() != 10 * s.frames.size()
                             ? std::vector<std::vector<size_t>>{{1}}  // silence frames go alone
                             : std::vector<std::vector<size_t>>{{1}, {3, 1, 7}, {s.frames.size()}};
    for (const auto& cut : cuts) {
        const std::vector<int16_t> front = FrontDecode(s, cut);
        EXPECT_EQ(front.size(), lib.size()) << "cut " << cut[0];
        EXPECT_TRUE(front == lib) << "cut " << cut[0] << ": " << Compare(front, lib);
    }
}

// A small output: the class stops at the frame that does not fit and gives the rest on
// later calls (empty payloads), the same samples in the end.
TEST_P(OwnDecoders, SmallCapacityKeepsTheRestStaged)
{
    const Stream& s = GetParam().stream();
    const std::vector<int16_t> lib = LibraryDecode(s);
    std::unique_ptr<ISFAudioDecode> codec(CreateAudioDecoder(s.type));
    ASSERT_EQ(codec->Open(), 1);
    // Room for one frame and a bit: AAC 1024, MP3 1152 or 576, G.723.1 240, G.729 80,
    // G.722.1 320 or 640 samples per channel.
    const int capacity = s.type == AUDIO_AAC ? 1024 * 2 * s.channels + 100
                         : s.type == AUDIO_MP3 ? 1152 * 2 * s.channels + 100
                         : s.type == AUDIO_G723_1 ? 600
                         : s.type == AUDIO_G722_1 ? s.rate / 25 + 100 : 200;
    std::vector<uint8_t> buf(size_t(capacity) + 64, 0xA5);
    std::vector<int16_t> all;
    // G.729 without VAD: all frames in one payload; with VAD the frames differ in length,
    // so each goes alone.
    const bool oneByOne = !s.frames.empty() && s.bytes.size() != 10 * s.frames.size();
    size_t pos = 0, frame = 0;
    for (int calls = 0; calls < 200000; ++calls) {
        size_t n = 0;
        if (oneByOne) {
            n = frame < s.frames.size() ? s.frames[frame++] : 0;
            if (frame > s.frames.size()) break;
        } else {
            n = s.bytes.size() - pos;
            // G.723.1 refuses a payload of half the capacity or more.
            if (s.type == AUDIO_G723_1) n = std::min(n, size_t(capacity / 2 - 1));
        }
        SF_FRAME_INFO f = Frame(s, s.bytes.data() + pos, n);
        SF_AUDIO_PCM pcm{};
        pcm.pData = buf.data();
        pcm.nBufSize = capacity;
        const int rc = codec->Decode(&f, &pcm);
        ASSERT_GE(rc, 0);
        ASSERT_LE(int(pcm.nDataLen), capacity);
        ASSERT_EQ(buf[size_t(capacity)], 0xA5) << "written past the capacity";
        Append(&all, pcm);
        pos += n;
        if (!oneByOne && pos == s.bytes.size() && n == 0 && rc == 0) break;
        if (oneByOne && frame == s.frames.size() && n == 0) break;
    }
    EXPECT_EQ(all.size(), lib.size());
    EXPECT_TRUE(all == lib) << Compare(all, lib);
    codec->Close();
}

TEST_P(OwnDecoders, DamagedStreamsFailCleanly)
{
    const Stream& s = GetParam().stream();
    std::mt19937 rng(uint32_t(s.type * 7 + s.channels));
    std::vector<std::vector<uint8_t>> damaged;
    std::vector<uint8_t> noise(3000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    damaged.push_back(noise);
    std::vector<uint8_t> flipped = s.bytes;
    for (size_t i = 0; i < flipped.size(); i += 1 + rng() % 40) flipped[i] ^= uint8_t(1u << (rng() % 8));
    damaged.push_back(flipped);
    damaged.push_back(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + long(s.bytes.size() / 3)));
    damaged.push_back(std::vector<uint8_t>(2000, 0xFF));
    for (const auto& d : damaged) {
        CAudioDecode front;
        Stream copy = s;
        for (size_t pos = 0; pos < d.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 700, d.size() - pos);
            SF_FRAME_INFO f = Frame(copy, d.data() + pos, n);
            SF_AUDIO_PCM pcm{};
            const int rc = front.Decode(&f, &pcm);
            ASSERT_TRUE(rc == 0 || rc == -2) << rc;
            ASSERT_LE(int(pcm.nDataLen), CAudioDecode::kPcmBufSize);
            pos += n;
        }
    }
}

TEST(OwnDecoderPeers, WithinTheLibrariesBoundsOfFfmpeg)
{
    // G.723.1: the same fixed-point algorithm as ffmpeg's decoder.
    {
        const Stream& s = G7231Stream();
        const Diff d = Compare(FrontDecode(s, {7, 100}), FfmpegS16("-f g723_1", Work("own.tco")));
        EXPECT_GE(d.snrDb, 40) << d;
    }
    // AAC and MP3 against ffmpeg's floating-point decoders: 1 LSB RMS, 8 LSB peak.
    const std::vector<std::pair<const Stream*, std::string>> music = {
        {&AacStream(false), Work("own_mono.aac")}, {&AacStream(true), Work("own_st.aac")},
        {&Mp3Stream(false), Work("own_mono.mp3")}, {&Mp3Stream(true), Work("own_st.mp3")}};
    for (const auto& [s, file] : music) {
        const std::vector<int16_t> ours = FrontDecode(*s, {333, 17});
        const std::vector<int16_t> ref = FfmpegS16(s->type == AUDIO_AAC ? "-c:a aac" : "-c:a mp3float", file);
        const Diff d = Compare(ours, ref);
        EXPECT_EQ(ours.size(), ref.size()) << file;
        EXPECT_GT(d.compared, ours.size() / 2) << file;
        EXPECT_LE(d.rmsLsb, 1.0) << file << ": " << d;
        EXPECT_LE(d.peakLsb, 8) << file << ": " << d;
    }
    // G.729 against ffmpeg's decoder of the same frames.
    {
        const Stream& s = G729Stream(false);
        const std::string bit = Work("own.g729");
        WriteFile(bit, s.bytes.data(), s.bytes.size());
        const Diff d = Compare(FrontDecode(s, {1}), FfmpegS16("-f g729", bit));
        EXPECT_GE(d.snrDb, 30) << d;
    }
}

TEST(OwnDecoderFrames, G729PayloadsAreCutInTensAndTwoChannelsKeepApart)
{
    const Stream& s = G729Stream(false);
    // 25 bytes: two frames, the last 5 bytes refused.
    CAudioDecode front;
    SF_FRAME_INFO f = Frame(s, s.bytes.data(), 25);
    SF_AUDIO_PCM pcm{};
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    EXPECT_EQ(pcm.nDataLen, 320u);
    // An empty payload decodes nothing: -2, and the same object goes on.
    f.nFrameBodyLen = 0;
    EXPECT_EQ(front.Decode(&f, &pcm), -2);

    // Two audio channels interleaved frame by frame through one front equal each alone.
    const std::vector<int16_t> alone = FrontDecode(s, {1});
    Stream other = G729Stream(true);
    const std::vector<int16_t> otherAlone = FrontDecode(other, {1});
    CAudioDecode both;
    std::vector<int16_t> a, b;
    size_t pa = 0, pb = 0;
    for (size_t k = 0; k < s.frames.size() || k < other.frames.size(); ++k) {
        if (k < s.frames.size()) {
            SF_FRAME_INFO fa = Frame(s, s.bytes.data() + pa, s.frames[k]);
            fa.nAudioTotalChannels = 2;
            fa.nAudioCurChannel = 0;
            if (both.Decode(&fa, &pcm) == 0) Append(&a, pcm);
            pa += s.frames[k];
        }
        if (k < other.frames.size()) {
            SF_FRAME_INFO fb = Frame(other, other.bytes.data() + pb, other.frames[k]);
            fb.nAudioTotalChannels = 2;
            fb.nAudioCurChannel = 1;
            if (both.Decode(&fb, &pcm) == 0) Append(&b, pcm);
            pb += other.frames[k];
        }
    }
    EXPECT_TRUE(a == alone);
    EXPECT_TRUE(b == otherAlone);
}

// G.722.1 formats follow the frame's rates (16,000 bit/s stays, any other rate is 32,000;
// 32,000 Hz is the 14 kHz band): the front gives what the library gives with that format;
// a format the library refuses fails every frame and is logged.
TEST(OwnDecoderFrames, G7221FormatFromTheFrameRates)
{
    struct Row {
        uint32_t sampleRate, bitRate;
        int configured, bandwidth;  // 0: refused
    };
    const Row rows[] = {{16000, 16000, 16000, 7000},
                        {16000, 24000, 32000, 7000},
                        {16000, 0, 32000, 7000},
                        {32000, 48000, 32000, 14000},
                        {8000, 32000, 32000, 7000},
                        {32000, 16000, 0, 0}};
    for (const Row& r : rows) {
        const int rate = r.configured ? r.configured : 16000;
        const std::vector<uint8_t> payload = G7221Frames(r.bandwidth == 14000 ? 28 : 14, rate, 6, r.bitRate + r.sampleRate);
        std::vector<int16_t> lib;
        if (r.configured) {
            void* h = nullptr;
            ASSERT_EQ(g7221DecOpen(&h), 0);
            G7221_FORMAT f{r.configured, r.bandwidth, 0};
            ASSERT_EQ(g7221DecSetFormat(&f, &h), 0);
            std::vector<uint8_t> buf(payload.size() * 64);
            AUDIO_DEC_OUTPUT out{};
            out.pPcm = buf.data();
            out.nBufSize = int(buf.size());
            ASSERT_EQ(g7221DecDecode(h, payload.data(), int(payload.size()), &out), 0);
            g7221DecClose(h);
            lib.assign(reinterpret_cast<int16_t*>(buf.data()), reinterpret_cast<int16_t*>(buf.data()) + out.nPcmBytes / 2);
            ASSERT_EQ(lib.size(), size_t(6 * (r.bandwidth == 14000 ? 640 : 320)));
        }
        LogCapture log;
        CAudioDecode front;
        Stream s;
        s.type = AUDIO_G722_1;
        s.rate = int(r.sampleRate);
        std::vector<int16_t> got;
        // Two payloads of three frames each.
        for (size_t half = 0; half < 2; ++half) {
            const size_t n = payload.size() / 2;
            SF_FRAME_INFO f = Frame(s, payload.data() + half * n, n, r.bitRate);
            SF_AUDIO_PCM pcm{};
            EXPECT_EQ(front.Decode(&f, &pcm), r.configured ? 0 : -2) << r.sampleRate << "/" << r.bitRate;
            if (r.configured) Append(&got, pcm);
            else EXPECT_EQ(pcm.nDataLen, 0u);
        }
        EXPECT_TRUE(got == lib) << r.sampleRate << "/" << r.bitRate << ": " << Compare(got, lib);
        EXPECT_EQ(log.Count("G7221 SetFormat failed."), r.configured ? 0 : 2) << r.sampleRate << "/" << r.bitRate;
    }
}

} // namespace
}  // namespace OwnDecoderClassTest_cpp
} // namespace klplay
