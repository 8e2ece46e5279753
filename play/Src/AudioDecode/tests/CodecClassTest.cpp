// The codec classes through the decode front, against decoders nobody here wrote: ffmpeg
// and spandsp on streams that ffmpeg and sox make.
#include "AudioDecode/CAMR.h"
#include "AudioDecode/CAudioDecode.h"
#include "AudioDecode/CG711.h"
#include "AudioDecode/CG726.h"
#include "AudioDecode/CIMA.h"
#include "AudioDecode/CMP2.h"
#include "AudioDecode/CMSAdpcm.h"
#include "AudioDecode/CPCM16.h"
#include "AudioDecode/CPCM8.h"
#include "AudioDecode/CTalkAudio.h"
#include "AudioTestUtil.h"
#include "G726Reference.h"
#include "Common/FrameTypes.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace CodecClassTest_cpp {
namespace {

using namespace audiotest;

SF_FRAME_INFO Frame(int type, const uint8_t* data, size_t length, int channels = 1, int rate = 8000, int bits = 16)
{
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.nFrameType = kFrameAudio;
    f.nEncodeType = uint8_t(type);
    f.pFrameBodyData = const_cast<uint8_t*>(data);
    f.nFrameBodyLen = uint32_t(length);
    f.nSamplesPerSec = uint32_t(rate);
    f.nBitsPerSample = uint8_t(bits);
    f.nChannels = uint8_t(channels);
    f.nAudioTotalChannels = 1;
    return f;
}

// Frames of `pieces` bytes in turn (cycling) through one front; the PCM joined.
std::vector<int16_t> DecodeAll(int type, const std::vector<uint8_t>& data, std::vector<size_t> pieces,
                               int channels = 1, int rate = 8000)
{
    CAudioDecode front;
    std::vector<int16_t> all;
    size_t pos = 0;
    for (size_t k = 0; pos < data.size(); ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], data.size() - pos);
        SF_FRAME_INFO f = Frame(type, data.data() + pos, n, channels, rate);
        SF_AUDIO_PCM pcm{};
        const int rc = front.Decode(&f, &pcm);
        EXPECT_TRUE(rc == 0 || rc == -2) << "frame " << k << " rc " << rc;
        if (rc == 0) {
            EXPECT_EQ(pcm.nBitsPerSample, 16);
            const int16_t* s = reinterpret_cast<const int16_t*>(pcm.pData);
            all.insert(all.end(), s, s + pcm.nDataLen / 2);
        }
        pos += n;
    }
    return all;
}

struct Wav {
    int blockAlign = 0;
    int channels = 0;
    std::vector<uint8_t> data;
};

Wav ReadWav(const std::string& path)
{
    const std::vector<uint8_t> f = ReadFile(path);
    Wav w;
    auto u32 = [&](size_t p) { return uint32_t(f[p] | f[p + 1] << 8 | f[p + 2] << 16 | uint32_t(f[p + 3]) << 24); };
    for (size_t p = 12; p + 8 <= f.size();) {
        const uint32_t len = u32(p + 4);
        if (!std::memcmp(&f[p], "fmt ", 4)) {
            w.channels = f[p + 10];
            w.blockAlign = f[p + 20] | f[p + 21] << 8;
        }
        if (!std::memcmp(&f[p], "data", 4))
            w.data.assign(f.begin() + long(p) + 8, f.begin() + long(std::min<size_t>(f.size(), p + 8 + len)));
        p += 8 + len + (len & 1);
    }
    return w;
}

std::vector<int16_t> Ffmpeg(const std::string& input, const std::string& inputArgs = "")
{
    const std::string out = input + ".s16";
    EXPECT_TRUE(Shell("ffmpeg -y -v error " + inputArgs + " -i " + input + " -f s16le " + out));
    return AsSamples(ReadFile(out));
}

// A sweep with a little noise, made once per run.
const std::string& Source8k()
{
    static const std::string path = [] {
        const std::string p = Work("src8k.wav");
        EXPECT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.45*sin(2*PI*440*t)+0.3*sin(2*PI*(100+900*t)*t)"
                          "+0.1*random(0)-0.05':s=8000:d=2\" -ac 1 " + p));
        return p;
    }();
    return path;
}

TEST(G711Classes, AllCodesDecodeAsFfmpegAndTheBufferBoundHolds)
{
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[size_t(i)] = uint8_t(i);
    WriteFile(Work("codes.raw"), codes.data(), codes.size());
    const std::vector<int16_t> alaw = Ffmpeg(Work("codes.raw"), "-f alaw -ar 8000 -ac 1");
    const std::vector<int16_t> ulaw = Ffmpeg(Work("codes.raw"), "-f mulaw -ar 8000 -ac 1");
    ASSERT_EQ(alaw.size(), 256u);
    EXPECT_EQ(DecodeAll(14, codes, {256}), alaw);
    EXPECT_EQ(DecodeAll(10, codes, {256}), ulaw);
    EXPECT_EQ(DecodeAll(22, codes, {7, 100}), ulaw);

    // A frame of half the capacity is refused, one byte shorter decodes; 8 bits become 16.
    std::vector<uint8_t> out(64);
    for (ISFAudioDecode* c : std::initializer_list<ISFAudioDecode*>{new CG711a, new CG711u}) {
        SF_AUDIO_PCM pcm{};
        pcm.pData = out.data();
        pcm.nBufSize = 64;
        pcm.nBitsPerSample = 8;
        SF_FRAME_INFO f = Frame(AUDIO_G711A, codes.data(), 32);
        EXPECT_EQ(c->Decode(&f, &pcm), -1);
        f.nFrameBodyLen = 31;
        EXPECT_EQ(c->Decode(&f, &pcm), 62);
        EXPECT_EQ(pcm.nDataLen, 62u);
        EXPECT_EQ(pcm.nBitsPerSample, 16);
        delete c;
    }
}

TEST(G711Classes, EncodersMatchSpandsp)
{
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[size_t(i)] = int16_t(i - 32768);
    std::vector<uint8_t> a(65536), u(65536);
    int na = 0, nu = 0;
    CG711a::Encode(all.data(), 2 * 65536, a.data(), &na);
    CG711u::Encode(all.data(), 2 * 65536, u.data(), &nu);
    ASSERT_EQ(na, 65536);
    ASSERT_EQ(nu, 65536);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(a[size_t(i)], linear_to_alaw(all[size_t(i)])) << i;
        // The ITU module takes the one's complement of negative samples before mu-law
        // coding: there sample x codes as spandsp's x + 1.
        const int x = all[size_t(i)];
        ASSERT_EQ(u[size_t(i)], linear_to_ulaw(x < -1 ? x + 1 : x)) << i;
    }
    // Null buffers leave the length alone.
    int n = 7;
    CG711a::Encode(all.data(), 2, nullptr, &n);
    CG711u::Encode(nullptr, 2, u.data(), &n);
    EXPECT_EQ(n, 7);
}

TEST(PcmClasses, PassThroughSignFlipAndCapacity)
{
    const uint8_t in[6] = {0x00, 0x7F, 0x80, 0xFF, 0x01, 0x81};
    uint8_t out[6] = {};
    SF_AUDIO_PCM pcm{};
    pcm.pData = out;
    pcm.nBufSize = 6;
    SF_FRAME_INFO f = Frame(AUDIO_PCM8, in, 6);
    CPCM8 pcm8;
    EXPECT_EQ(pcm8.Decode(&f, &pcm), 6); // the capacity itself fits
    const uint8_t flipped[6] = {0x80, 0xFF, 0x00, 0x7F, 0x81, 0x01};
    EXPECT_EQ(std::memcmp(out, flipped, 6), 0);
    pcm.nBufSize = 5;
    EXPECT_EQ(pcm8.Decode(&f, &pcm), -1);
    // The pass-through classes need one byte more than the payload.
    CPCM16 pcm16;
    CTalkAudio talk;
    for (ISFAudioDecode* c : std::initializer_list<ISFAudioDecode*>{&pcm16, &talk}) {
        pcm.nBufSize = 6;
        EXPECT_EQ(c->Decode(&f, &pcm), -1);
        pcm.nBufSize = 7;
        std::memset(out, 0, 6);
        EXPECT_EQ(c->Decode(&f, &pcm), 7);
        EXPECT_EQ(std::memcmp(out, in, 6), 0);
        EXPECT_EQ(pcm.nDataLen, 6u);
        f.pFrameBodyData = nullptr;
        EXPECT_EQ(c->Decode(&f, &pcm), -1);
        f.pFrameBodyData = const_cast<uint8_t*>(in);
    }
}

TEST(PcmClasses, SixteenBitPcmComesThroughTheFrontByteIdentical)
{
    const std::string wav = Work("pcm16.wav");
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 2 -b 16 " + wav + " synth 2 sine 440 sine 660"));
    const Wav w = ReadWav(wav);
    ASSERT_EQ(w.data.size(), 64000u);
    for (int type : {12, 16, 48}) {
        const std::vector<int16_t> got = DecodeAll(type, w.data, {640, 320, 1000}, 2);
        ASSERT_EQ(got.size() * 2, w.data.size());
        EXPECT_EQ(std::memcmp(got.data(), w.data.data(), w.data.size()), 0) << type;
    }
}

// ffmpeg's G.726 encoder (most significant bit first) at every rate; frames of 80 bytes and
// cut at every byte: the front equals spandsp's decoder.
TEST(G726Class, DecodesAsSpandspAtEveryRate)
{
    for (int bits = 2; bits <= 5; ++bits) {
        const std::string out = Work("g726_" + std::to_string(bits));
        ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " -c:a g726 -b:a " + std::to_string(bits * 8) +
                          "k -f g726 " + out));
        const std::vector<uint8_t> data = ReadFile(out);
        ASSERT_GT(data.size(), 1000u);
        const std::vector<int16_t> expect = SpandspDecode(data, bits, false);
        const int type = 32 - bits; // 27: 5 bits .. 30: 2 bits
        SCOPED_TRACE(bits);
        EXPECT_GE(CompareSaturated(DecodeAll(type, data, {80}), expect), 0);
        EXPECT_GE(CompareSaturated(DecodeAll(type, data, {1}), expect), 0);
    }
}

TEST(G726Class, TypeChangeReconfiguresAndUnknownTypesAreFortyKbit)
{
    std::vector<uint8_t> zeros(40, 0x55);
    uint8_t out[4096];
    SF_AUDIO_PCM pcm{};
    pcm.pData = out;
    pcm.nBufSize = sizeof out;
    CG726 c;
    ASSERT_EQ(c.Open(), 1);
    SF_FRAME_INFO f = Frame(AUDIO_G726_24, zeros.data(), zeros.size(), 1, 8000, 8);
    EXPECT_EQ(c.Decode(&f, &pcm), 40 * 8 / 3 * 2); // 3-bit codes
    EXPECT_EQ(pcm.nBitsPerSample, 16);
    f.nEncodeType = AUDIO_G726_40;
    EXPECT_EQ(c.Decode(&f, &pcm), 40 * 8 / 5 * 2);
    f.nEncodeType = AUDIO_G726_16;
    EXPECT_EQ(c.Decode(&f, &pcm), 40 * 4 * 2);
    f.nEncodeType = 99;
    EXPECT_EQ(c.Decode(&f, &pcm), 40 * 8 / 5 * 2);
    // An empty frame decodes nothing.
    f.nFrameBodyLen = 0;
    EXPECT_EQ(c.Decode(&f, &pcm), -1);
}

// A small output keeps the rest staged: giving empty frames afterwards drains it, and the
// joined PCM is the whole decoding.
TEST(G726Class, OutputCapacityKeepsTheRestStaged)
{
    const std::vector<uint8_t> data(1000, 0x3C);
    const std::vector<int16_t> whole = DecodeAll(30, data, {1000});
    ASSERT_EQ(whole.size(), 4000u);
    CG726 c;
    ASSERT_EQ(c.Open(), 1);
    std::vector<int16_t> got;
    uint8_t out[1000];
    for (int k = 0; k < 20 && got.size() < whole.size(); ++k) {
        SF_AUDIO_PCM pcm{};
        pcm.pData = out;
        pcm.nBufSize = sizeof out;
        SF_FRAME_INFO f = Frame(AUDIO_G726_16, data.data(), k == 0 ? data.size() : 0);
        const int rc = c.Decode(&f, &pcm);
        ASSERT_GT(rc, 0) << k;
        ASSERT_LE(rc, 1000);
        got.insert(got.end(), reinterpret_cast<int16_t*>(out), reinterpret_cast<int16_t*>(out) + rc / 2);
    }
    EXPECT_EQ(got, whole);
}

// sox's encoder (which picks every coefficient set) and ffmpeg's: block by block through the
// front, equal to ffmpeg's adpcm_ms decoding.
TEST(MSAdpcmClass, DecodesAsFfmpeg)
{
    const std::string fromSox = Work("ms_sox.wav");
    const std::string fromFfmpeg = Work("ms_ff.wav");
    ASSERT_TRUE(Shell("sox " + Source8k() + " -e ms-adpcm " + fromSox));
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " -c:a adpcm_ms -block_size 256 " + fromFfmpeg));
    for (const std::string& file : {fromSox, fromFfmpeg}) {
        const Wav w = ReadWav(file);
        ASSERT_GT(w.blockAlign, 7);
        std::vector<uint8_t> whole(w.data.begin(), w.data.end() - long(w.data.size() % size_t(w.blockAlign)));
        const std::vector<int16_t> expect = Ffmpeg(file);
        const std::vector<int16_t> got = DecodeAll(13, whole, {size_t(w.blockAlign)});
        ASSERT_LE(got.size(), expect.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expect.begin())) << file;
        EXPECT_GT(got.size(), expect.size() - size_t(2 * w.blockAlign));
    }
}

TEST(MSAdpcmClass, HeaderOrderBadPredictorShortAndOversizedBlocks)
{
    // Index 0, delta 16, first sample 1000, second sample -1000, then one byte of codes 1 and 0.
    const uint8_t block[8] = {0, 16, 0, 0xE8, 0x03, 0x18, 0xFC, 0x10};
    int16_t out[6] = {};
    ASSERT_EQ(ms_adpcm_dec(block, 8, out, sizeof out), 8);
    EXPECT_EQ(out[0], -1000); // the second header sample comes first
    EXPECT_EQ(out[1], 1000);
    EXPECT_EQ(out[2], 1000 + 16);
    EXPECT_EQ(out[3], 1016);
    // No room for the samples, and a header cut short: refused without writing.
    EXPECT_EQ(ms_adpcm_dec(block, 8, out, 7), -1);
    EXPECT_EQ(ms_adpcm_dec(block, 6, out, sizeof out), -1);
    uint8_t bad[8];
    std::memcpy(bad, block, 8);
    bad[0] = 7;
    EXPECT_EQ(ms_adpcm_dec(bad, 8, out, sizeof out), 0);
    CAudioDecode front;
    SF_FRAME_INFO f = Frame(AUDIO_MS_ADPCM, bad, 8);
    SF_AUDIO_PCM pcm{};
    EXPECT_EQ(front.Decode(&f, &pcm), -2);
    EXPECT_EQ(pcm.nDataLen, 0u);
}

// The class decodes IMA with the shift-and-add rule, which is ffmpeg's QuickTime IMA
// decoder's: the nibbles of a stereo QuickTime file, re-laid as one WAV-layout block per
// frame under zero headers, decode as ffmpeg decodes the file (after the header sample).
TEST(IMAClass, DecodesMonoAndStereoAsFfmpegShiftRule)
{
    const std::string aiff = Work("ima_qt.aiff");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " -af \"pan=stereo|c0=c0|c1=-0.5*c0\"" +
                      " -c:a adpcm_ima_qt " + aiff));
    const std::vector<uint8_t> f = ReadFile(aiff);
    std::vector<uint8_t> qt;
    for (size_t p = 12; p + 8 <= f.size();) {
        const uint32_t len = uint32_t(f[p + 4]) << 24 | f[p + 5] << 16 | f[p + 6] << 8 | f[p + 7];
        if (!std::memcmp(&f[p], "SSND", 4))
            qt.assign(f.begin() + long(p) + 16, f.begin() + long(std::min<size_t>(f.size(), p + 8 + len)));
        p += 8 + len + (len & 1);
    }
    const int blocks = 78; // per channel: 2,496 nibble bytes, a half of 2,500 bytes
    ASSERT_GE(qt.size(), size_t(2 * 34 * blocks));
    const std::vector<int16_t> ref = Ffmpeg(aiff);
    std::vector<uint8_t> nibbles[2];
    for (int b = 0; b < 2 * blocks; ++b)
        nibbles[b % 2].insert(nibbles[b % 2].end(), qt.begin() + 34 * b + 2, qt.begin() + 34 * b + 34);
    const size_t n = size_t(64 * blocks);

    std::vector<uint8_t> mono(4, 0);
    mono.insert(mono.end(), nibbles[0].begin(), nibbles[0].end());
    std::vector<int16_t> expect{0};
    for (size_t i = 0; i < n; ++i) expect.push_back(ref[2 * i]);
    EXPECT_EQ(DecodeAll(9, mono, {mono.size()}, 1), expect);

    std::vector<uint8_t> stereo(8, 0);
    for (size_t g = 0; g < nibbles[0].size(); g += 4) {
        stereo.insert(stereo.end(), nibbles[0].begin() + long(g), nibbles[0].begin() + long(g) + 4);
        stereo.insert(stereo.end(), nibbles[1].begin() + long(g), nibbles[1].begin() + long(g) + 4);
    }
    expect.assign({0, 0});
    expect.insert(expect.end(), ref.begin(), ref.begin() + long(2 * n));
    // Two frames: the second starts from its own header again.
    std::vector<uint8_t> twice = stereo;
    twice.insert(twice.end(), stereo.begin(), stereo.end());
    std::vector<int16_t> expectTwice = expect;
    expectTwice.insert(expectTwice.end(), expect.begin(), expect.end());
    EXPECT_EQ(DecodeAll(9, twice, {stereo.size()}, 2), expectTwice);
}

TEST(IMAClass, RefusesWhatTheScratchBuffersCannotHold)
{
    std::vector<uint8_t> payload(20480 + 8, 0x11);
    uint8_t* out = new uint8_t[CAudioDecode::kPcmBufSize];
    CIMA c;
    ASSERT_EQ(c.Open(), 1);
    struct Case {
        size_t length;
        int channels;
        int result;
    } cases[] = {
        {7, 2, -1},     // stereo under 8 bytes
        {3, 1, -1},     // no whole header
        {8, 2, 1},      // the smallest stereo block
        {2563, 1, 1},   // decodes to 10,238 bytes
        {2564, 1, -1},  // would pass the 10,240-byte buffer
        {5126, 2, 1},   // halves of 2,563
        {5128, 2, -1},
        {20488, 2, -1}, // halves over 10,240
        {100, 3, 1},    // other channel counts: nothing written
    };
    for (const Case& k : cases) {
        SF_AUDIO_PCM pcm{};
        pcm.pData = out;
        pcm.nBufSize = CAudioDecode::kPcmBufSize;
        SF_FRAME_INFO f = Frame(AUDIO_IMA, payload.data(), k.length, k.channels);
        EXPECT_EQ(c.Decode(&f, &pcm), k.result) << k.length << "/" << k.channels;
        if (k.result == 1 && k.channels != 3) {
            const size_t half = k.length / size_t(k.channels);
            EXPECT_EQ(pcm.nDataLen, size_t(k.channels) * (4 * half - 14)) << k.length;
        }
        if (k.channels == 3) {
            EXPECT_EQ(pcm.nDataLen, 0u);
        }
    }
    // A stereo payload that is no whole number of groups: its last group is cut at the
    // payload's end (an exact-size buffer, so that a read past it shows under ASan).
    std::vector<uint8_t> odd(13, 0x22);
    SF_AUDIO_PCM oddPcm{};
    oddPcm.pData = out;
    oddPcm.nBufSize = CAudioDecode::kPcmBufSize;
    SF_FRAME_INFO oddFrame = Frame(AUDIO_IMA, odd.data(), odd.size(), 2);
    EXPECT_EQ(c.Decode(&oddFrame, &oddPcm), 1);
    EXPECT_EQ(oddPcm.nDataLen, 2u * (4 * 6 - 14));
    // The output capacity bounds a block too.
    SF_AUDIO_PCM pcm{};
    pcm.pData = out;
    pcm.nBufSize = 100;
    SF_FRAME_INFO f = Frame(AUDIO_IMA, payload.data(), 40, 1);
    EXPECT_EQ(c.Decode(&f, &pcm), -1);
    pcm.nBufSize = 146;
    EXPECT_EQ(c.Decode(&f, &pcm), 1);
    delete[] out;
}

// ffmpeg's Layer II at 48 kHz stereo and 24 kHz mono, cut into frames of changing size:
// the front equals ffmpeg's mp2 decoder.
TEST(MP2Class, DecodesAsFfmpegCutAnywhere)
{
    struct Case {
        std::string args;
        int rate;
        int channels;
    } cases[] = {{"-ac 2 -ar 48000 -b:a 192k", 48000, 2}, {"-ac 1 -ar 24000 -b:a 64k", 24000, 1}};
    for (const Case& k : cases) {
        const std::string file = Work("l2_" + std::to_string(k.rate) + ".mp2");
        ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " " + k.args + " -c:a mp2 -f mp2 " + file));
        const std::vector<uint8_t> data = ReadFile(file);
        const std::vector<int16_t> expect = Ffmpeg(file, "-c:a mp2");
        ASSERT_GT(expect.size(), 10000u);
        EXPECT_EQ(DecodeAll(31, data, {1, 333, 17, 1500, 2}, k.channels, k.rate), expect) << k.args;
    }
}

// A container may declare a mono Layer II track as stereo at another rate: the PCM record
// carries the stream's own format, or the render would play it at the wrong speed.
TEST(MP2Class, PcmCarriesTheStreamsOwnChannelsAndRate)
{
    const std::string file = Work("l2_24000.mp2");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " -ac 1 -ar 24000 -b:a 64k -c:a mp2 -f mp2 " + file));
    const std::vector<uint8_t> data = ReadFile(file);
    CAudioDecode front;
    SF_FRAME_INFO f = Frame(AUDIO_MP2, data.data(), data.size(), 2, 48000);
    SF_AUDIO_PCM pcm{};
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    EXPECT_EQ(pcm.nChannels, 1);
    EXPECT_EQ(pcm.nSamplesPerSec, 24000);
}

TEST(MP2Class, OutputCapacityKeepsTheRestStaged)
{
    const std::string file = Work("l2_48000.mp2");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Source8k() + " -ac 2 -ar 48000 -b:a 192k -c:a mp2 -f mp2 " + file));
    const std::vector<uint8_t> data = ReadFile(file);
    const std::vector<int16_t> expect = Ffmpeg(file, "-c:a mp2");
    CMP2 c;
    ASSERT_EQ(c.Open(), 1);
    std::vector<uint8_t> out(3 * 4608); // three frames of PCM
    std::vector<int16_t> got;
    for (int k = 0; k < 200 && got.size() < expect.size(); ++k) {
        SF_AUDIO_PCM pcm{};
        pcm.pData = out.data();
        pcm.nBufSize = int32_t(out.size());
        SF_FRAME_INFO f = Frame(AUDIO_MP2, data.data(), k == 0 ? data.size() : 0, 2, 48000);
        ASSERT_GE(c.Decode(&f, &pcm), 0) << k;
        ASSERT_LE(pcm.nDataLen, out.size());
        got.insert(got.end(), reinterpret_cast<int16_t*>(out.data()),
                   reinterpret_cast<int16_t*>(out.data()) + pcm.nDataLen / 2);
    }
    EXPECT_EQ(got, expect);
}

} // namespace
}  // namespace CodecClassTest_cpp
} // namespace klplay

namespace klplay {
namespace CodecClassTest_cpp {
namespace {

// opencore's AMR frames after the magic, through the front cut at every byte (the first
// call's bytes too few to tell the magic stay staged): opencore's whole-frame decoding.
TEST(AMRClass, CutAtEveryByteThroughTheFront)
{
    void* enc = Encoder_Interface_init(0);
    void* dec = Decoder_Interface_init();
    std::vector<uint8_t> stream = {'#', '!', 'A', 'M', 'R', '\n'};
    std::vector<int16_t> expect;
    for (int f = 0; f < 40; ++f) {
        short speech[160], out[160];
        for (int i = 0; i < 160; ++i) speech[i] = short(8000 * std::sin(0.05 * (f * 160 + i)));
        unsigned char frame[64];
        const int n = Encoder_Interface_Encode(enc, Mode(f % 8), speech, frame, 0);
        stream.insert(stream.end(), frame, frame + n);
        Decoder_Interface_Decode(dec, frame, out, 0);
        expect.insert(expect.end(), out, out + 160);
    }
    Encoder_Interface_exit(enc);
    Decoder_Interface_exit(dec);
    EXPECT_EQ(DecodeAll(15, stream, {1}), expect);
    EXPECT_EQ(DecodeAll(15, stream, {3, 50, 7}), expect);
    // A small output takes the frames that fit and keeps the rest for the next payloads.
    CAMR amr;
    ASSERT_EQ(amr.Open(), 1);
    std::vector<int16_t> got;
    uint8_t out[1000];
    for (int k = 0; k < 60 && got.size() < expect.size(); ++k) {
        SF_AUDIO_PCM pcm{};
        pcm.pData = out;
        pcm.nBufSize = sizeof out; // three frames
        SF_FRAME_INFO f = Frame(AUDIO_AMR, stream.data() + (k == 0 ? 0 : stream.size() - 1), k == 0 ? stream.size() - 1 : 1);
        if (k > 1) f.nFrameBodyLen = 0;
        amr.Decode(&f, &pcm);
        ASSERT_LE(pcm.nDataLen, 960u);
        got.insert(got.end(), reinterpret_cast<int16_t*>(out), reinterpret_cast<int16_t*>(out) + pcm.nDataLen / 2);
    }
    EXPECT_EQ(got, expect);
}

// oggenc's stream in frames of 500 bytes through the front: oggdec's PCM within 60 dB.
TEST(OGGClass, DecodesAsOggdecThroughTheFront)
{
    const std::string wav = Work("ogg.wav"), ogg = Work("ogg.ogg"), ref = Work("ogg.raw");
    ASSERT_TRUE(Shell("sox -n -r 16000 -c 1 -b 16 " + wav + " synth 2 sine 300-2000 vol 0.5"));
    ASSERT_TRUE(Shell("oggenc -Q -q 3 -o " + ogg + " " + wav));
    ASSERT_TRUE(Shell("oggdec -Q -b 16 -R -o " + ref + " " + ogg));
    const std::vector<int16_t> expect = AsSamples(ReadFile(ref));
    const std::vector<int16_t> got = DecodeAll(32, ReadFile(ogg), {500}, 1, 16000);
    ASSERT_GE(got.size(), expect.size());
    double s = 0, e = 0;
    for (size_t i = 0; i < expect.size(); ++i) {
        s += double(expect[i]) * expect[i];
        e += (double(got[i]) - expect[i]) * (double(got[i]) - expect[i]);
    }
    EXPECT_GE(10 * std::log10(s / std::max(e, 1.0)), 60.0);
}

} // namespace
}  // namespace CodecClassTest_cpp
} // namespace klplay

namespace klplay {
namespace CodecClassTest_cpp {
namespace {

// Every change of type deletes the slot's codec object without a close: each releases its
// library instance itself (a leak shows under the sanitizers).
TEST(CodecLifetime, TypeChangesReleaseTheOldCodec)
{
    std::vector<uint8_t> payload(64, 0x11);
    CAudioDecode front;
    for (int round = 0; round < 20; ++round) {
        for (int type : {27, 31, 9, 15, 32, 13, 30, 12}) {
            SF_FRAME_INFO f = Frame(type, payload.data(), payload.size());
            SF_AUDIO_PCM pcm{};
            const int rc = front.Decode(&f, &pcm);
            EXPECT_TRUE(rc == 0 || rc == -2) << type;
        }
    }
}

} // namespace
}  // namespace CodecClassTest_cpp
} // namespace klplay
