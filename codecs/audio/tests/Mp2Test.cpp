#include "AudioTestUtil.h"
#include "mp2dec.h"

#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace Mp2Test_cpp {
using namespace audiotest;
namespace {

struct Decoded {
    std::vector<int16_t> pcm;
    int sampleRate = 0, bits = 0, channels = 0;
};

// Feeds the stream in pieces whose sizes cycle through 1..pieces (0: one call), with room
// for `room` bytes per call; bytes a call leaves are given again.
Decoded Decode(const std::vector<uint8_t>& data, int pieces, int room = 1 << 20)
{
    void* h = nullptr;
    EXPECT_EQ(mp2DecOpen(&h), 0);
    Decoded d;
    std::vector<uint8_t> buf(size_t(room) + 16, 0xEE);
    size_t pos = 0;
    int k = 0;
    while (pos < data.size()) {
        const size_t n = pieces ? std::min<size_t>(data.size() - pos, 1 + (k++ % pieces)) : data.size() - pos;
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = buf.data();
        out.nBufSize = room;
        EXPECT_EQ(mp2DecDecode(h, data.data() + pos, int(n), &out), 0);
        EXPECT_LE(out.nPcmBytes, room);
        EXPECT_EQ(buf[size_t(room)], 0xEE);
        const std::vector<int16_t> s = AsSamples(std::vector<uint8_t>(buf.begin(), buf.begin() + out.nPcmBytes));
        d.pcm.insert(d.pcm.end(), s.begin(), s.end());
        if (out.nPcmBytes) d.sampleRate = out.nSampleRate, d.bits = out.nBitsPerSample, d.channels = out.nChannels;
        if (out.nUsed == 0 && out.nPcmBytes == 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
        pos += size_t(out.nUsed);
    }
    EXPECT_EQ(mp2DecClose(h), 0);
    return d;
}

struct Stream {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<int16_t> reference;
    int sampleRate, channels;
};

class Mp2Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string src = Work("mp2_src.wav"), src24 = Work("mp2_src24.wav");
        ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(100+3000*t)*t)"
                          "|0.3*sin(2*PI*660*t)+0.05*random(0)':s=48000:d=2\" " + src));
        ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + src + " -ar 24000 " + src24));
        struct Make {
            const char* name;
            std::string cmd;
            int rate, ch;
        } makes[] = {
            {"ffmpeg 48k 192k", "ffmpeg -y -v error -i " + src + " -c:a mp2 -b:a 192k -f mp2 ", 48000, 2},
            {"ffmpeg 24k mono", "ffmpeg -y -v error -i " + src24 + " -ac 1 -c:a mp2 -b:a 64k -f mp2 ", 24000, 1},
            {"ffmpeg 24k stereo", "ffmpeg -y -v error -i " + src24 + " -c:a mp2 -b:a 96k -f mp2 ", 24000, 2},
            {"twolame 48k crc", "twolame --quiet -b 160 -p " + src + " ", 48000, 2},
        };
        int k = 0;
        for (const Make& m : makes) {
            const std::string file = Work("mp2_" + std::to_string(k++) + ".mp2");
            ASSERT_TRUE(Shell(m.cmd + file)) << m.name;
            Stream s{m.name, ReadFile(file), {}, m.rate, m.ch};
            ASSERT_TRUE(Shell("ffmpeg -y -v error -c:a mp2 -i " + file + " -f s16le " + file + ".s16"));
            s.reference = AsSamples(ReadFile(file + ".s16"));
            ASSERT_GT(s.reference.size(), 10000u);
            streams().push_back(std::move(s));
        }
    }
    static std::vector<Stream>& streams()
    {
        static std::vector<Stream> v;
        return v;
    }
};

}  // namespace

// Streams of ffmpeg and twolame, in one call, a byte per call and changing pieces: the
// PCM equals ffmpeg's decoding.
TEST_F(Mp2Reference, DecodesAsFfmpegCutAnywhere)
{
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.name);
        for (int pieces : {0, 1, 700}) {
            SCOPED_TRACE(pieces);
            const Decoded d = Decode(s.data, pieces);
            EXPECT_EQ(d.sampleRate, s.sampleRate);
            EXPECT_EQ(d.bits, 16);
            EXPECT_EQ(d.channels, s.channels);
            EXPECT_EQ(d.pcm.size(), s.reference.size());
            EXPECT_TRUE(d.pcm == s.reference);
        }
    }
}

// Junk before the first header is skipped; a room of one and a half frames holds the
// second frame back, and the whole stream still comes out the same.
TEST_F(Mp2Reference, JunkAndCapacity)
{
    const Stream& s = streams().at(0);
    std::vector<uint8_t> junk = {0xFF, 0xF0, 0x12};
    junk.insert(junk.end(), s.data.begin(), s.data.end());
    EXPECT_TRUE(Decode(junk, 0).pcm == s.reference);
    EXPECT_TRUE(Decode(s.data, 0, 4608 + 2304).pcm == s.reference);
    EXPECT_TRUE(Decode(s.data, 900, 4608).pcm == s.reference);
}

// Three 576-byte frames in one call; a frame split 10 + rest decodes in the second call.
TEST_F(Mp2Reference, FramesAndSplits)
{
    const Stream& s = streams().at(0);
    ASSERT_EQ(s.data[0], 0xFF);
    void* h = nullptr;
    ASSERT_EQ(mp2DecOpen(&h), 0);
    std::vector<uint8_t> pcm(20000);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm.data();
    out.nBufSize = int(pcm.size());
    ASSERT_EQ(mp2DecDecode(h, s.data.data(), 3 * 576, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 13824);
    EXPECT_EQ(out.nSampleRate, 48000);
    EXPECT_EQ(out.nBitsPerSample, 16);
    EXPECT_EQ(out.nChannels, 2);
    ASSERT_EQ(mp2DecDecode(h, s.data.data() + 3 * 576, 10, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 0);
    ASSERT_EQ(mp2DecDecode(h, s.data.data() + 3 * 576 + 10, 566, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 4608);
    EXPECT_EQ(mp2DecClose(h), 0);
}

// The same streams with bit-rate index 0 in every header (free format): each frame is
// measured by the next header and decodes as the original.
TEST_F(Mp2Reference, FreeFormatDecodesAsTheOriginal)
{
    for (auto [which, length] : {std::pair{0, 576}, std::pair{1, 384}}) {
        const Stream& s = streams().at(which);
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> ff = s.data;
        int frames = 0;
        for (size_t p = 0; p + 4 <= ff.size(); p += size_t(length), ++frames) {
            ASSERT_EQ(ff[p], 0xFF);
            ASSERT_EQ(ff[p + 2] & 0x02, 0);  // no padding at these rates
            ff[p + 2] &= 0x0F;
        }
        ASSERT_GT(frames, 40);
        for (int pieces : {0, 1, 333}) {
            const Decoded d = Decode(ff, pieces);
            EXPECT_TRUE(d.pcm == s.reference) << pieces;
        }
        // The first frame waits for the next header; later ones go by the learnt length.
        void* h = nullptr;
        ASSERT_EQ(mp2DecOpen(&h), 0);
        std::vector<uint8_t> pcm(8 * 4608);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const int frameBytes = 2304 * s.channels;
        struct Step {
            int bytes, pcm;
        } steps[] = {{length, 0}, {4, frameBytes}, {length - 5, 0}, {1, frameBytes}};
        size_t pos = 0;
        for (const Step& st : steps) {
            ASSERT_EQ(mp2DecDecode(h, ff.data() + pos, st.bytes, &out), 0);
            EXPECT_EQ(out.nPcmBytes, st.pcm) << pos;
            pos += size_t(st.bytes);
        }
        mp2DecClose(h);
    }
}

TEST(Mp2, ArgumentErrors)
{
    EXPECT_EQ(std::string(Mp2GetVersion()).rfind("66481.\n", 0), 0u);
    EXPECT_EQ(mp2DecOpen(nullptr), -1);
    EXPECT_EQ(mp2DecClose(nullptr), -1);
    void* h = nullptr;
    ASSERT_EQ(mp2DecOpen(&h), 0);
    uint8_t data[4] = {0xFF, 0xFD, 0x00, 0x00};
    uint8_t pcm[16];
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm;
    out.nBufSize = 16;
    EXPECT_EQ(mp2DecDecode(h, data, 0, &out), -10);
    EXPECT_EQ(mp2DecDecode(h, data, -3, &out), -10);
    EXPECT_EQ(mp2DecDecode(nullptr, data, 4, &out), -1);
    EXPECT_EQ(mp2DecDecode(h, nullptr, 4, &out), -1);
    EXPECT_EQ(mp2DecDecode(h, data, 4, nullptr), -1);
    AUDIO_DEC_OUTPUT noBuf{};
    EXPECT_EQ(mp2DecDecode(h, data, 4, &noBuf), -1);
    EXPECT_EQ(mp2DecClose(h), 0);
}

// A free-format stream of twolame decodes as ffmpeg decodes twolame's constant-rate twin.
TEST(Mp2, TwolameFreeFormatMatchesItsConstantRateTwin)
{
    const std::string src = Work("mp2_ff_src.wav"), cbr = Work("mp2_ff_cbr.mp2"), ff = Work("mp2_ff.mp2");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)|0.3*sin(2*PI*(200+2000*t)*t)'"
                      ":s=48000:d=1\" " + src));
    ASSERT_TRUE(Shell("twolame --quiet -b 192 " + src + " " + cbr));
    ASSERT_TRUE(Shell("twolame --quiet --freeformat -b 192 " + src + " " + ff));
    const std::vector<uint8_t> data = ReadFile(ff);
    ASSERT_GT(data.size(), 4u);
    ASSERT_EQ(data[2] >> 4, 0);  // bit-rate index 0
    ASSERT_TRUE(Shell("ffmpeg -y -v error -c:a mp2 -i " + cbr + " -f s16le " + cbr + ".s16"));
    const std::vector<int16_t> ref = AsSamples(ReadFile(cbr + ".s16"));
    ASSERT_GT(ref.size(), 40000u);
    for (int pieces : {0, 1, 500}) EXPECT_TRUE(Decode(data, pieces).pcm == ref) << pieces;
}
}  // namespace Mp2Test_cpp
