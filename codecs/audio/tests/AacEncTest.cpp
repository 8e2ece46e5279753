#include "AacCore.h"
#include "AudioTestUtil.h"
#include "aacdec.h"
#include "aacenc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// This file's own names, apart from the other test sources built with it.
namespace AacEncTest_cpp {
using namespace audiotest;
using namespace klplay;
namespace {

std::vector<int16_t> Sine(int rate, int channels, double seconds, double hz)
{
    std::vector<int16_t> s;
    const int n = int(rate * seconds);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) s.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate + c))));
    return s;
}

// Encodes in pieces of `piece` bytes; the ADTS stream joined.
std::vector<uint8_t> Encode(void* h, const std::vector<int16_t>& pcm, int channels, int piece)
{
    std::vector<uint8_t> stream, out(64 * 1024);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const int total = int(pcm.size() * 2);
    for (int p = 0; p < total; p += piece) {
        const int n = std::min(piece, total - p);
        AACENC_INPUT in{bytes + p, 0, n, 0, 2 * channels, channels};
        int length = int(out.size());
        EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
        stream.insert(stream.end(), out.begin(), out.begin() + length);
    }
    return stream;
}

// Least-squares fit of a sine of `hz` to one channel: signal-to-residual in dB.
double SineSnr(const std::vector<int16_t>& s, int channels, int rate, double hz, size_t from, size_t to)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate, y = s[k * size_t(channels)];
        ss += std::sin(w) * std::sin(w), sc += std::sin(w) * std::cos(w), cc += std::cos(w) * std::cos(w);
        ys += y * std::sin(w), yc += y * std::cos(w);
    }
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double sig = 0, err = 0;
    for (size_t k = from; k < to; ++k) {
        const double w = 2 * M_PI * hz * double(k) / rate, fit = a * std::sin(w) + b * std::cos(w);
        sig += fit * fit;
        err += (s[k * size_t(channels)] - fit) * (s[k * size_t(channels)] - fit);
    }
    return 10 * std::log10(sig / err);
}

}  // namespace

// A 1 kHz stereo sine at 128 kbit/s, fed in pieces that cut frames: ffprobe reads valid ADTS
// frames of 1,024 samples, and ffmpeg's decoding is the sine within 20 dB.
TEST(AacEncoder, ValidAdtsAndSineQuality)
{
    void* h = nullptr;
    ASSERT_EQ(AACEncOpen(&h), 0);
    const AACENC_CONFIG cfg{48000, 2, 128000, 0};
    ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
    const std::vector<int16_t> pcm = Sine(48000, 2, 2.0, 1000);
    const std::vector<uint8_t> stream = Encode(h, pcm, 2, 3000);
    EXPECT_EQ(AACEncClose(h), 0);
    const std::string file = Work("sine.aac");
    WriteFile(file, stream.data(), stream.size());
    const std::string frames = Work("sine.frames");
    ASSERT_TRUE(Shell("ffprobe -v error -show_entries frame=nb_samples -show_entries stream=codec_name,profile,"
                      "sample_rate,channels -of compact -o " + frames + " " + file));
    const std::vector<uint8_t> text = ReadFile(frames);
    const std::string t(text.begin(), text.end());
    EXPECT_NE(t.find("codec_name=aac|profile=LC|sample_rate=48000|channels=2"), std::string::npos) << t;
    size_t count = 0;
    for (size_t p = t.find("nb_samples=1024"); p != std::string::npos; p = t.find("nb_samples=1024", p + 1)) ++count;
    EXPECT_GE(count, size_t(2 * 48000 / 1024) - 1);
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + file + " -f s16le " + file + ".s16"));
    const std::vector<int16_t> decoded = AsSamples(ReadFile(file + ".s16"));
    ASSERT_GT(decoded.size(), 48000u * 2);
    EXPECT_GE(SineSnr(decoded, 2, 48000, 1000, 4096, 48000 + 4096), 20.0);
}

// Staging: 3,000 bytes of stereo leave 750 sample pairs staged; 1,096 more complete a frame.
// Refusals as the records give them.
TEST(AacEncoder, StagingAndRefusals)
{
    void* h = nullptr;
    ASSERT_EQ(AACEncOpen(&h), 0);
    // The normal control, and the forced block types on the own core.
    for (int32_t flags : {0x00, 0x01, 0x22}) {
        SCOPED_TRACE(flags);
        AACENC_CONFIG cfg{16000, 2, 64000, flags};
        ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
        std::vector<uint8_t> pcm(4096, 0), out(8192);
        AACENC_INPUT in{pcm.data(), 0, 3000, 0, 4, 2};
        int length = int(out.size());
        ASSERT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(AACEncStagedSamples(h), 750);
        in.nLength = 1096;
        length = int(out.size());
        ASSERT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
        EXPECT_EQ(AACEncStagedSamples(h), 0);
        in.nChannels = 1, in.nBlockAlign = 2;
        EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), -8); // configured for 2
        in.nChannels = 2, in.nBlockAlign = 6;
        EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), -7);
        in.nBlockAlign = 4, in.nLength = 1001;
        EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), -3);
        in.pData = nullptr;
        EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), -2);
        // Re-configured to one channel: 1,001 bytes are no whole samples.
        cfg.nChannels = 1;
        ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
        AACENC_INPUT mono{pcm.data(), 0, 1001, 0, 2, 1};
        EXPECT_EQ(AACEncEncode(h, &mono, out.data(), &length), -3);
    }
    struct {
        int32_t channels, flags, result;
    } configs[] = {{0, 0, -8}, {7, 0, -8}, {1, 0x30, -6}, {1, 0x50, -6}, {1, 0x20, 0},
                   // Forced block types: Low Complexity only, no third value, no short
                   // windows for six channels (their LFE channel has none).
                   {1, 0x01, 0}, {1, 0x22, 0}, {1, 0x11, -6}, {2, 0x42, -6}, {1, 0x03, -6}, {6, 0x02, -6},
                   {6, 0x01, 0}};
    for (auto& k : configs) {
        AACENC_CONFIG c{16000, k.channels, 32000, k.flags};
        EXPECT_EQ(AACEncSetConfig(&c, &h), k.result) << k.channels << " " << k.flags;
    }
    // The own core takes the ADTS rates and a bit rate above 0 only.
    const AACENC_CONFIG oddRate{12345, 1, 32000, 0x01}, noRate{16000, 1, 0, 0x02}, lowest{7350, 1, 16000, 0x02};
    EXPECT_EQ(AACEncSetConfig(&oddRate, &h), -6);
    EXPECT_EQ(AACEncSetConfig(&noRate, &h), -6);
    EXPECT_EQ(AACEncSetConfig(&lowest, &h), 0);
    EXPECT_EQ(AACEncClose(h), 0);
    void* fresh = nullptr;
    ASSERT_EQ(AACEncOpen(&fresh), 0);
    EXPECT_EQ(AACEncClose(fresh), -8); // never configured, freed all the same
    EXPECT_EQ(AACEncOpen(nullptr), -2);
}

// Object types 1 (Main) and 4 (LTP) reach the stream's profile.
TEST(AacEncoder, ObjectTypes)
{
    struct {
        int flags;
        const char* profile;
    } cases[] = {{0x00, "profile=LC"}, {0x10, "profile=Main"}, {0x40, "profile=LTP"}};
    for (auto& k : cases) {
        void* h = nullptr;
        ASSERT_EQ(AACEncOpen(&h), 0);
        const AACENC_CONFIG cfg{44100, 1, 64000, k.flags};
        ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
        const std::vector<uint8_t> stream = Encode(h, Sine(44100, 1, 0.5, 440), 1, 4096);
        AACEncClose(h);
        const std::string file = Work("profile.aac");
        WriteFile(file, stream.data(), stream.size());
        ASSERT_TRUE(Shell("ffprobe -v error -show_entries stream=profile -of compact -o " + file + ".txt " + file));
        const std::vector<uint8_t> text = ReadFile(file + ".txt");
        EXPECT_NE(std::string(text.begin(), text.end()).find(k.profile), std::string::npos) << k.profile;
    }
}

namespace {

enum class Kind { Sine, Noise, FullScale, Silence };

// A sine, noise bursts (a quarter second of white noise, a quarter second of quiet), a sine
// at full scale, silence.
std::vector<int16_t> TestSignal(Kind kind, int rate, int channels, double seconds)
{
    if (kind == Kind::Sine) return Sine(rate, channels, seconds, 700);
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0, 4000);
    std::vector<int16_t> s;
    const int n = int(rate * seconds);
    for (int i = 0; i < n; ++i) {
        const bool on = (i / (rate / 4)) % 2 == 0;
        for (int c = 0; c < channels; ++c) {
            long v = 0;
            if (kind == Kind::Noise && on) v = std::clamp(std::lround(gauss(rng)), -32767L, 32767L);
            if (kind == Kind::FullScale) v = std::lround(32767 * std::sin(2 * M_PI * 1100 * i / rate + c));
            s.push_back(int16_t(v));
        }
    }
    return s;
}

// Signal-to-error of a decoding against the input, the decoding 1,024 samples behind, over
// the samples both cover past the first frame: of one channel, or of all (-1).
double DelayedSnr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int channels, int channel = -1)
{
    const size_t delay = 1024 * size_t(channels);
    double sig = 0, err = 0;
    for (size_t i = 1024 * size_t(channels); i + delay < out.size() && i < in.size(); ++i) {
        if (channel >= 0 && int(i % size_t(channels)) != channel) continue;
        const double d = double(out[i + delay]) - in[i];
        sig += double(in[i]) * in[i];
        err += d * d;
    }
    return 10 * std::log10(sig / std::max(err, 1.0));
}

struct OwnDecoding {
    std::vector<int16_t> pcm;
    std::vector<int> windowSequences;  // of every channel of every frame
};

// Decodes with the suite's own AAC decoder one ADTS frame at a time, noting each channel's
// window sequence.
OwnDecoding DecodeOwn(const std::vector<uint8_t>& stream, int channels)
{
    OwnDecoding d;
    void* h = nullptr;
    EXPECT_EQ(AACDecOpen(&h), 0);
    std::vector<uint8_t> pcm(4096);
    for (size_t p = 0; p + 7 <= stream.size();) {
        const int length = ((stream[p + 3] & 3) << 11) | (stream[p + 4] << 3) | (stream[p + 5] >> 5);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int32_t(pcm.size());
        EXPECT_EQ(AACDecDecode(h, stream.data() + p, length, &out), 0);
        EXPECT_EQ(out.nPcmBytes, 2048 * channels);
        const std::vector<int16_t> s = AsSamples(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.nPcmBytes));
        d.pcm.insert(d.pcm.end(), s.begin(), s.end());
        const aac::AAC_DECODER* dec = static_cast<const aac::AAC_DECODER*>(h);
        for (int c = 0; c < channels; ++c) d.windowSequences.push_back(dec->pDecoder->ch[c].ics.windowSequence);
        p += size_t(length);
    }
    AACDecClose(&h);
    return d;
}

}  // namespace

// Block-type controls 1 (no short blocks) and 2 (no long blocks), mono and stereo, a sine,
// noise bursts, a sine at full scale (the escape codebook's largest values) and silence:
// every frame has the forced window sequence, ffmpeg finds no fault in the stream, and
// ffmpeg and our own decoder give the input back 1,024 samples later.
TEST(AacEncoder, ForcedBlockTypesDecodeToTheInput)
{
    struct {
        int control, channels;
        Kind kind;
        int bitRate;
        double minSnr;
    } cases[] = {
        {1, 1, Kind::Sine, 64000, 60},
        {1, 2, Kind::Sine, 128000, 60},
        {2, 1, Kind::Sine, 64000, 45},
        {2, 2, Kind::Sine, 128000, 45},
        {1, 1, Kind::Noise, 96000, 10},
        {1, 2, Kind::Noise, 192000, 10},
        {2, 1, Kind::Noise, 96000, 10},
        {2, 2, Kind::Noise, 192000, 10},
        {1, 2, Kind::FullScale, 384000, 40},
        {2, 1, Kind::FullScale, 192000, 40},
        {1, 1, Kind::Silence, 64000, 0},
        {2, 2, Kind::Silence, 64000, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "control " << k.control << " channels " << k.channels << " kind "
                                        << int(k.kind));
        const int rate = 32000;
        void* h = nullptr;
        ASSERT_EQ(AACEncOpen(&h), 0);
        const AACENC_CONFIG cfg{rate, k.channels, k.bitRate, 0x20 | k.control};
        ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
        const std::vector<int16_t> pcm = TestSignal(k.kind, rate, k.channels, 2.0);
        const std::vector<uint8_t> stream = Encode(h, pcm, k.channels, 3000);
        EXPECT_EQ(AACEncClose(h), 0);
        const size_t frames = pcm.size() / size_t(k.channels) / 1024;
        // Within the bit rate: each frame takes at most its share.
        EXPECT_LE(stream.size() * 8, frames * size_t(k.bitRate) * 1024 / rate);

        const std::string file = Work("forced.aac");
        WriteFile(file, stream.data(), stream.size());
        ASSERT_TRUE(Shell("ffmpeg -y -v error -err_detect bitstream+explode -xerror -f aac -i " + file + " -f s16le " +
                          file + ".s16"));
        const std::vector<int16_t> ff = AsSamples(ReadFile(file + ".s16"));
        EXPECT_GE(ff.size(), (frames - 1) * 1024 * size_t(k.channels));
        const OwnDecoding own = DecodeOwn(stream, k.channels);
        EXPECT_EQ(own.pcm.size(), frames * 1024 * size_t(k.channels));
        if (k.kind == Kind::Silence) {
            for (int16_t v : ff) ASSERT_EQ(v, 0);
            for (int16_t v : own.pcm) ASSERT_EQ(v, 0);
        } else {
            const double ffSnr = DelayedSnr(pcm, ff, k.channels);
            const double ownSnr = DelayedSnr(pcm, own.pcm, k.channels);
            EXPECT_GE(ffSnr, k.minSnr);
            EXPECT_GE(ownSnr, k.minSnr);
            std::printf("control %d channels %d kind %d: ffmpeg %.1f dB, own %.1f dB, %zu bytes\n", k.control,
                        k.channels, int(k.kind), ffSnr, ownSnr, stream.size());
        }
        const int expected = k.control == 1 ? aac::kOnlyLong : aac::kEightShort;
        EXPECT_EQ(own.windowSequences.size(), frames * size_t(k.channels));
        for (int w : own.windowSequences) EXPECT_EQ(w, expected);
    }
}

// Three to six channels with a forced block type: ffmpeg reads the channel configuration
// and gives each input channel back in its place (front left, front right, centre, then
// LFE and back channels, as for the normal control). The lowest and highest ADTS rates.
TEST(AacEncoder, ForcedBlockTypesChannelsAndRates)
{
    struct {
        int control, channels, rate;
    } cases[] = {{1, 3, 24000}, {1, 4, 24000}, {1, 5, 24000}, {1, 6, 24000}, {2, 3, 24000}, {2, 5, 24000},
                 {2, 1, 7350}, {1, 2, 7350}, {1, 1, 96000}, {2, 2, 96000}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "control " << k.control << " channels " << k.channels << " rate " << k.rate);
        const int rate = k.rate;
        std::vector<int16_t> pcm;
        for (int i = 0; i < rate; ++i)
            for (int c = 0; c < k.channels; ++c)
                pcm.push_back(int16_t(std::lround(8000 * std::sin(2 * M_PI * (300 + 170 * c) * i / rate))));
        void* h = nullptr;
        ASSERT_EQ(AACEncOpen(&h), 0);
        const AACENC_CONFIG cfg{rate, k.channels, 2 * rate * k.channels, k.control};
        ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
        const std::vector<uint8_t> stream = Encode(h, pcm, k.channels, 2 * k.channels * 700);
        EXPECT_EQ(AACEncClose(h), 0);
        const std::string file = Work("forced_many.aac");
        WriteFile(file, stream.data(), stream.size());
        ASSERT_TRUE(Shell("ffprobe -v error -show_entries stream=profile,sample_rate,channels -of compact -o " + file +
                          ".txt " + file));
        const std::vector<uint8_t> text = ReadFile(file + ".txt");
        EXPECT_NE(std::string(text.begin(), text.end())
                      .find("profile=LC|sample_rate=" + std::to_string(rate) + "|channels=" + std::to_string(k.channels)),
                  std::string::npos)
            << std::string(text.begin(), text.end());
        ASSERT_TRUE(Shell("ffmpeg -y -v error -err_detect bitstream+explode -xerror -f aac -i " + file + " -f s16le " +
                          file + ".s16"));
        const std::vector<int16_t> ff = AsSamples(ReadFile(file + ".s16"));
        for (int c = 0; c < k.channels; ++c) EXPECT_GE(DelayedSnr(pcm, ff, k.channels, c), 40.0) << "channel " << c;
    }
}

// The forced block types keep the output's room and re-configuration of the normal control,
// and the ADTS header's fields but the frame length.
TEST(AacEncoder, ForcedBlockTypesRoomAndHeader)
{
    void* h = nullptr;
    ASSERT_EQ(AACEncOpen(&h), 0);
    AACENC_CONFIG cfg{16000, 2, 64000, 0x22};
    ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
    std::vector<uint8_t> pcm(4096, 0), out(8192);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37);
    AACENC_INPUT in{pcm.data(), 0, 4096, 0, 4, 2};
    int length = int(out.size());
    ASSERT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
    ASSERT_GT(length, 7);
    const std::vector<uint8_t> own(out.begin(), out.begin() + length);
    EXPECT_EQ((own[3] & 3) << 11 | own[4] << 3 | own[5] >> 5, length);
    // Too little room: -10, nothing counted.
    in.nLength = 4096;
    length = 8;
    EXPECT_EQ(AACEncEncode(h, &in, out.data(), &length), -10);
    EXPECT_EQ(length, 0);
    // Re-configured: staged samples are dropped.
    in.nLength = 400;
    length = int(out.size());
    ASSERT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
    EXPECT_EQ(AACEncStagedSamples(h), 100);
    ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
    EXPECT_EQ(AACEncStagedSamples(h), 0);
    // The normal control's header: the same fields but the frame length.
    cfg.nFlags = 0x20;
    ASSERT_EQ(AACEncSetConfig(&cfg, &h), 0);
    std::vector<uint8_t> normal;
    for (int i = 0; i < 8 && normal.size() < 7; ++i) {
        in.nLength = 4096;
        length = int(out.size());
        ASSERT_EQ(AACEncEncode(h, &in, out.data(), &length), 0);
        normal.assign(out.begin(), out.begin() + length);
    }
    ASSERT_GE(normal.size(), 7u);
    EXPECT_EQ(own[0], normal[0]);
    EXPECT_EQ(own[1], normal[1]);
    EXPECT_EQ(own[2], normal[2]);
    EXPECT_EQ(own[3] & 0xFC, normal[3] & 0xFC);
    EXPECT_EQ(own[5] & 0x1F, normal[5] & 0x1F);
    EXPECT_EQ(own[6], normal[6]);
    EXPECT_EQ(AACEncClose(h), 0);
}
}  // namespace AacEncTest_cpp
