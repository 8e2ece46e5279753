/*
 * Checks the ASF output twice over: byte by byte on the encoder alone, then as finished files that
 * ffmpeg, mediainfo and the tests' own index walk read back. The fixture replaces the audio
 * decoder and the clock with local ones, so sound needs no outside decoder and the header time is
 * a known constant. Frames come either from Video(), which wraps a plain buffer, or from cut
 * transport streams fed through a recorder. Many offsets rest on one layout: 818 bytes of headers,
 * then packets of 2076 bytes, then the index.
 */
#include "Common/FrameTypes.h"
#include "MediaTool/CASFRecorder.h"
#include "MediaTool/CASFencode.h"
#include "MediaTool/CRecorder.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "RecordMedia.h"

#include <gtest/gtest.h>

#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace AsfRecorderTest_cpp {
namespace {

// G.711 A-law to 16-bit PCM, as the sound part's decoder does it.
int16_t Alaw(uint8_t a)
{
    // A-law is sent with every other bit inverted, so this must come before any field is read. For
    // 0xD5 the result is 0x80: segment 0, step 0, positive, which gives 8.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        t += 0x108;
        // Segments above 0 carry an implied leading bit, and each one doubles the step. The
        // largest code, 0xAA, becomes 0xFF and gives (240 + 264) << 6 = 32256, which still fits 16
        // bits.
        t <<= seg - 1;
    }
    return int16_t((a & 0x80) ? t : -t);
}

// Stands in for the sound decoder. The PCM it returns points into its own buffer, so a block is
// good only until the next Decode call or the object's end.
class AlawDecode : public IAudioDecodeFront {
public:
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override
    {
        if (frame->nEncodeType != AUDIO_G711A || frame->pFrameBodyData == nullptr) {
            return -1;
        }
        m_pcm.resize(frame->nFrameBodyLen);
        for (uint32_t i = 0; i < frame->nFrameBodyLen; ++i) {
            m_pcm[i] = Alaw(frame->pFrameBodyData[i]);
        }
        std::memset(pcm, 0, sizeof *pcm);
        pcm->pData = reinterpret_cast<uint8_t*>(m_pcm.data());
        // The length counts bytes, two per A-law input byte: 320 bytes in give 640 out.
        pcm->nDataLen = uint32_t(m_pcm.size() * 2);
        pcm->nSamplesPerSec = int(frame->nSamplesPerSec);
        pcm->nBitsPerSample = 16;
        // A frame that leaves its channel count at 0 is taken as mono.
        pcm->nChannels = frame->nChannels ? frame->nChannels : 1;
        return 0;
    }
    int Close() override { return 0; }

private:
    std::vector<int16_t> m_pcm;
};

// Matches the factory's creator signature; the int is ignored, so every request gets an A-law
// decoder, which then refuses other codecs in Decode.
IAudioDecodeFront* MakeAlawDecode(int)
{
    return new AlawDecode;
}

// A constant clock lets HeaderObjectsAndCounts compare the creation time exactly.
uint64_t FixedFileTime()
{
    return 133000000000000000ull;
}

// Reads little-endian, as ASF stores its numbers. Nothing checks the range, so the caller must
// know that at + 3 lies inside the buffer. The casts before the shifts keep a high top byte out of
// the sign bit of an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

uint64_t U64(const std::vector<uint8_t>& b, size_t at)
{
    return U32(b, at) | uint64_t(U32(b, at + 4)) << 32;
}

// The frame borrows the caller's buffer, which must outlive its use. Frame and body are the same
// bytes, and the number and rate are what the expected times are worked out from.
SF_FRAME_INFO Video(uint8_t* data, uint32_t length, uint32_t number, bool key, int rate = 25)
{
    SF_FRAME_INFO f{};
    f.nSize = sizeof f;
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = key ? 0 : 1;
    f.nEncodeType = VIDEO_H264;
    f.pFrameData = f.pFrameBodyData = data;
    f.nFrameLen = f.nFrameBodyLen = length;
    f.nFrameID = number;
    f.nFrameRate = uint8_t(rate);
    f.nWidth = 64;
    f.nHeight = 48;
    return f;
}

class AsfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both setters return the former hook. These hooks are shared by the whole process, so
        // TearDown has to put them back or later tests would run with them.
        m_oldDecode = CPlayFrontFactory::SetAudioDecodeCreator(&MakeAlawDecode);
        m_oldTime = CASFencode::SetFileTimeSource(&FixedFileTime);
    }
    void TearDown() override
    {
        CPlayFrontFactory::SetAudioDecodeCreator(m_oldDecode);
        CASFencode::SetFileTimeSource(m_oldTime);
    }
    CPlayFrontFactory::AudioDecodeCreator m_oldDecode = nullptr;
    CASFencode::FileTimeSource m_oldTime = nullptr;
};

TEST_F(AsfTest, KeyFramePacketsAndTimes)
{
    CASFencode enc;
    std::vector<uint8_t> big(5000, 0x11), exact(2048, 0x22), small(100, 0x33);
    SF_FRAME_INFO k = Video(big.data(), 5000, 10, true);
    SF_FRAME_INFO p1 = Video(small.data(), 100, 11, false);
    SF_FRAME_INFO p2 = Video(small.data(), 100, 15, false);
    SF_FRAME_INFO k2 = Video(exact.data(), 2048, 16, true);
    // Before the first key frame nothing is packed.
    EXPECT_EQ(enc.AddFrame(&p1), 0);
    EXPECT_EQ(enc.NextPacket(), nullptr);

    ASSERT_EQ(enc.AddFrame(&k), 1);
    std::vector<std::vector<uint8_t>> packets;
    // The packet bytes are copied at once, so the checks do not depend on how long the encoder
    // keeps them.
    while (const ASF_INFO* p = enc.NextPacket()) {
        packets.emplace_back(p->data, p->data + p->length);
    }
    // 5000 bytes split into 2048 + 2048 + 904. The last packet is filled up with 2048 - 904 = 1144
    // bytes of padding, and each packet is 28 bytes of header plus 2048 of payload.
    ASSERT_EQ(packets.size(), 3u);
    const std::vector<uint8_t>& last = packets[2];
    EXPECT_EQ(last.size(), 2076u);
    EXPECT_EQ(U16(last, 5), 1144u);            // padding
    EXPECT_EQ(last[13], 0x82);                 // stream 2, key frame
    EXPECT_EQ(U32(last, 15), 4096u);           // offset into the object
    EXPECT_EQ(U32(last, 20), 5000u);           // object size
    EXPECT_EQ(packets[0][0], 0x82);
    EXPECT_EQ(packets[0][3], 0x90);
    EXPECT_EQ(packets[0][4], 0x5D);
    EXPECT_EQ(enc.GetVideoTime(), 0u);

    enc.AddFrame(&p1);
    // Time follows the frame number counted from the first key frame: (11 - 10) * 1000 / 25 = 40
    // ms. The jump to number 15 below therefore gives 200 ms, not 80.
    EXPECT_EQ(enc.GetVideoTime(), 40u);
    const ASF_INFO* p = enc.NextPacket();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> pb(p->data, p->data + p->length);
    EXPECT_EQ(U32(pb, 7), 40u);                // send time
    EXPECT_EQ(pb[13], 0x02);                   // not a key frame
    enc.AddFrame(&p2);
    EXPECT_EQ(enc.GetVideoTime(), 200u);
    // The packet of p2 has not been fetched yet, so this also checks that packets of several
    // frames queue up in order.
    enc.AddFrame(&k2);
    int count = 0;
    std::vector<uint8_t> exactPacket;
    while (const ASF_INFO* q = enc.NextPacket()) {
        exactPacket.assign(q->data, q->data + q->length);
        ++count;
    }
    EXPECT_EQ(count, 2);  // p2 and the 2048-byte key frame
    // The loop leaves the last packet here. An object of exactly 2048 bytes fills one packet
    // without padding and must not spill into an empty second one.
    EXPECT_EQ(U16(exactPacket, 5), 0u);
    // Three packets for the first key frame, then one each for p1, p2 and k2.
    EXPECT_EQ(enc.GetPacketCount(), 6u);

    const ASF_OUTPUT index = enc.BuildIndex();
    const std::vector<uint8_t> ib(index.data, index.data + index.length);
    ASSERT_EQ(ib.size(), 56u + 6u);  // 240 ms: one interval
    // The entry interval is two seconds in 100 ns units.
    EXPECT_EQ(U64(ib, 40), 20000000u);
    EXPECT_EQ(U32(ib, 48), 3u);      // largest packet count
    EXPECT_EQ(U32(ib, 52), 1u);
    EXPECT_EQ(U32(ib, 56), 0u);      // the first key frame's packet
    EXPECT_EQ(U16(ib, 60), 3u);
}

TEST_F(AsfTest, HeaderObjectsAndCounts)
{
    CASFencode enc;
    ASF_STREAM_PARAM video{4, 0, 25, 640, 360, 0, 0, 0};
    ASF_OUTPUT h = enc.BuildFirstHeader(video);
    std::vector<uint8_t> b(h.data, h.data + h.length);
    // The header object takes 768 bytes and the start of the data object 50. This size must hold
    // for every stream layout, since packet positions are counted from it.
    ASSERT_EQ(b.size(), 818u);
    EXPECT_EQ(U64(b, 16), 768u);
    EXPECT_EQ(U32(b, 24), 5u);                         // provisional, one stream
    // With no packets written, the size is 818 plus a 56-byte index without entries.
    EXPECT_EQ(U64(b, 30 + 40), 874u);                  // file size
    EXPECT_EQ(U64(b, 30 + 48), FixedFileTime());
    // This is 0xFFFFFFFF milliseconds expressed in 100 ns units.
    EXPECT_EQ(U64(b, 30 + 64), 42949672950000ull);     // unset duration marker
    // Without sound the object at 134 is 116 bytes longer than with it (487 against 371). That is
    // exactly the size of the audio stream object, so the header keeps its length.
    EXPECT_EQ(U64(b, 134 + 16), 487u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[621 + 78 + 11 + 16]), 4), "H264");
    EXPECT_EQ(U64(b, 768 + 16), 50u);
    h = enc.BuildFinalHeader(video);
    b.assign(h.data, h.data + h.length);
    EXPECT_EQ(U32(b, 24), 3u);
    ASF_STREAM_PARAM both{4, 1, 25, 640, 360, 1, 16, 8000};
    h = enc.BuildFinalHeader(both);
    b.assign(h.data, h.data + h.length);
    ASSERT_EQ(b.size(), 818u);
    EXPECT_EQ(U32(b, 24), 4u);
    EXPECT_EQ(U64(b, 134 + 16), 371u);
    // The audio object ends at 652 + 116 = 768, where the data object starts.
    EXPECT_EQ(U64(b, 652 + 16), 116u);
    EXPECT_EQ(U32(b, 652 + 78 + 4), 8000u);            // samples per second
    EXPECT_EQ(U32(b, 652 + 78 + 8), 16000u);           // bytes per second
    // An unknown codec declares no video stream.
    ASF_STREAM_PARAM other{11, 0, 25, 640, 360, 0, 0, 0};
    h = enc.BuildFinalHeader(other);
    b.assign(h.data, h.data + h.length);
    EXPECT_EQ(U32(b, 24), 2u);
    // The place of the picture width holds 352 here, not the 640 passed in.
    EXPECT_EQ(U32(b, 621 + 78), 352u);
}

TEST_F(AsfTest, AudioWithoutVideoWritesNothing)
{
    const std::string path = FreshDir("asf_audio") + "/a.asf";
    FrameList frames = WithAlawAudio(CutFrames(SourceTsAac()));
    CASFRecorder rec;
    ASSERT_EQ(rec.Open(2, path.c_str(), nullptr, nullptr), 1);
    for (auto& f : frames) {
        if (f->info.nFrameType == kFrameAudio) {
            EXPECT_EQ(rec.Write(&f->info, nullptr, nullptr), 0);
        }
    }
    rec.Close();
    // ReadFile gives nothing, so refused sound must not leave even a header behind.
    EXPECT_TRUE(ReadFile(path).empty());
}

TEST_F(AsfTest, RecordingReadsBackWithFfmpeg)
{
    const std::string src = SourceTsAac();
    ASSERT_FALSE(src.empty());
    FrameList frames = WithAlawAudio(CutFrames(src));
    // The parser estimates 26 frames per second at one key frame of this source; ASF times
    // pictures by the key frame's rate, so the source's own rate is restored.
    for (auto& f : frames) {
        if (f->info.nFrameType == kFrameVideo) {
            f->info.nFrameRate = 25;
        }
    }
    int video = 0, audio = 0;
    for (auto& f : frames) {
        video += f->info.nFrameType == kFrameVideo;
        audio += f->info.nFrameType == kFrameAudio && f->info.nEncodeType == AUDIO_G711A;
    }
    ASSERT_GT(audio, 0) << "the parser gives no A-law frames";
    const std::string path = FreshDir("asf") + "/rec.asf";
    CRecorder rec;
    ASSERT_EQ(rec.Open(2, path.c_str(), nullptr), 1);
    for (auto& f : frames) {
        rec.Write(&f->info, nullptr, nullptr);
    }
    rec.Close();
    EXPECT_EQ(Probe(path, "format=format_name"), "asf\n");
    EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "h264,640,360\n");
    EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a"), "pcm_s16le,8000,1\n");
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(CountVideoFrames(path), video);
    std::vector<std::string> expected = VideoFrameMd5(src);
    // The parser may pass on fewer pictures than the source holds, so the list is cut to those
    // that were recorded.
    expected.resize(size_t(video));
    EXPECT_EQ(VideoFrameMd5(path), expected);
    const auto bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 818u);
    const uint64_t packets = U64(bytes, 30 + 56);
    // The source lasts ten seconds, which makes five index entries of 6 bytes after the 56-byte
    // index head.
    EXPECT_EQ(bytes.size(), 818 + packets * 2076 + 56 + 6 * (10000 / 2000));
    EXPECT_EQ(U64(bytes, 30 + 40), bytes.size());
    EXPECT_EQ(U32(bytes, 24), 4u);
    const std::string info = RunCommand("mediainfo --Details=1 '" + path + "' | grep -i 'packet size'");
    EXPECT_NE(info.find("2076"), std::string::npos) << info;
}

TEST_F(AsfTest, SeekingUsesTheTwoSecondIndex)
{
    const struct {
        int gop;
        int seconds;
    } cases[] = {{50, 7}, {75, 7}, {75, 5}, {50, 5}, {75, 2}};
    const std::string dir = FreshDir("asf_seek");
    for (const auto& c : cases) {
        SCOPED_TRACE("gop " + std::to_string(c.gop) + " seek " + std::to_string(c.seconds));
        const std::string src = SourceTsGop(c.gop);
        ASSERT_FALSE(src.empty());
        // Cases with the same gop share a path, so a later one records over the earlier file.
        const std::string path = dir + "/gop" + std::to_string(c.gop) + ".asf";
        {
            CRecorder rec;
            ASSERT_EQ(rec.Open(2, path.c_str(), nullptr), 1);
            for (auto& f : CutFrames(src)) {
                f->info.nFrameRate = 25;
                rec.Write(&f->info, nullptr, nullptr);
            }
            rec.Close();
        }
        const std::vector<std::string> all = VideoFrameMd5(src);
        // Integer division rounds down to a key frame: 7 s at gop 75 is picture 175, and 175 / 75
        // * 75 = 150.
        const int key = c.seconds * 25 / c.gop * c.gop;
        ASSERT_LT(key, int(all.size()));
        // With accurate seeking ffmpeg would decode and drop pictures up to the asked time.
        // Turning it off shows the picture the index led to.
        const std::string first = RunCommand("ffmpeg -nostdin -v error -noaccurate_seek -ss " +
                                             std::to_string(c.seconds) + " -i '" + path +
                                             "' -frames:v 1 -copyts -f framemd5 - 2>/dev/null | grep -v '^#'");
        // The hash is the last comma-separated field. If ffmpeg prints nothing, rfind gives npos,
        // the sum wraps to 0 and the comparison simply fails.
        EXPECT_EQ(first.substr(first.rfind(',') + 1), all[size_t(key)] + "\n");
        // Each index entry names the first packet of the last key frame at or before its
        // interval, with the key frame's packet count.
        const auto bytes = ReadFile(path);
        const uint64_t packets = U64(bytes, 30 + 56);
        const size_t index = 818 + size_t(packets) * 2076;
        ASSERT_GE(bytes.size(), index + 56);
        const uint32_t entries = U32(bytes, index + 52);
        EXPECT_EQ(entries, 10000u / 2000u);
        ASSERT_EQ(bytes.size(), index + 56 + 6 * size_t(entries));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t packet = U32(bytes, index + 56 + 6 * i);
            ASSERT_LT(packet, packets);
            const size_t at = 818 + size_t(packet) * 2076;
            // Time of the last key frame not after the entry. For gop 75, entry 2 stands at 4000
            // ms, and 4000 / 3000 * 3000 = 3000.
            const uint32_t keyTime = i * 2000 / uint32_t(c.gop * 40) * uint32_t(c.gop * 40);
            EXPECT_EQ(bytes[at + 13], 0x82) << "entry " << i;
            EXPECT_EQ(U32(bytes, at + 15), 0u) << "entry " << i;
            EXPECT_EQ(U32(bytes, at + 7), keyTime) << "entry " << i;
            const uint32_t size = U32(bytes, at + 20);
            // Rounds up to whole payloads: 5000 bytes need (5000 + 2047) / 2048 = 3 packets.
            EXPECT_EQ(U16(bytes, index + 60 + 6 * i), (size + 2047) / 2048) << "entry " << i;
        }
    }
}

} // namespace
}  // namespace AsfRecorderTest_cpp
} // namespace klplay::test
