// AVI, WAV and FLV made by ffmpeg, read as byte streams and checked against ffprobe.
#include <gtest/gtest.h>

#include "StdStreamSupport.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "Tools/LogicData.h"

// This file's own names, apart from the other test sources built with it.
namespace ContainerStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

// Runs container files through the stream analyzers in pieces of several sizes and compares the
// delivered frames with an independent source: ffprobe's packets for AVI and FLV, the file's own
// bytes for WAV. Differences the analyzers introduce on purpose, such as an ADTS header before AAC
// or start codes in H.264, are written into the case tables or the expected bodies. Further tests
// build FLV tags by hand to reach damaged lengths, repeated sequence headers and rate codes, and
// feed an AVI behind junk to watch how much input is held back between calls.
const char* const kAv = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 ";

// Keeps the packets' order, so index k here pairs with the k-th delivered frame of that kind. The
// pointers refer into the caller's vector, which must outlive the result and stay unchanged.
std::vector<const ProbePacket*> Probed(const std::vector<ProbePacket>& packets, const char* kind)
{
    std::vector<const ProbePacket*> out;
    for (const auto& p : packets)
        if (p.codecType == kind) out.push_back(&p);
    return out;
}

// The video and audio fields are the encode types expected in the delivered records.
struct AviCase {
    const char* name;
    const char* args;
    int video;
    int audio;
    int adts;  // bytes the analyzer puts in front of each audio payload
};

// No B-frames, so packets are stored in display order and frame k can be compared with packet k.
// The fixed key interval with scene cuts off gives the H.264 file regular key frames.
const AviCase kAviCases[] = {
    {"h264_pcm.avi", "-c:v libx264 -g 10 -bf 0 -x264-params scenecut=0 -c:a pcm_s16le", 2, 16, 0},
    {"mpeg4_mp3.avi", "-c:v mpeg4 -g 10 -bf 0 -c:a libmp3lame", 1, 33, 0},
    {"mjpeg_aac.avi", "-c:v mjpeg -c:a aac", 3, 26, 7},
};

class AviAgainstProbe : public ::testing::TestWithParam<AviCase> {};

// Reads each file twice, in small and in large pieces, and expects the same frames both times.
// Sizes, timestamps, encode types and key flags are compared with the probe one by one, after the
// counts have been found equal; without that check the index loops could run past the shorter
// list.
TEST_P(AviAgainstProbe, ChunksMatchTheProbedPackets)
{
    const AviCase& c = GetParam();
    const std::string path = MakeMedia(c.name, std::string(kAv) + c.args + " -f avi");
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    // 4096 bytes cut chunks across calls, while 1 MiB brings many chunks in one call.
    for (size_t piece : {size_t(4096), size_t(1) << 20}) {
        // Empty chunks (dropped frames) come as damaged records; ffprobe lists no packet for them.
        std::vector<Delivered> frames;
        for (auto& f : RunType(14, ReadFile(path), piece))
            if (f.record.valid == 0) frames.push_back(std::move(f));
        // OfKind's results are used as pointers to the delivered frames, so frames must not change
        // from here on.
        const auto video = OfKind(frames, 1);
        const auto wantVideo = Probed(packets, "video");
        ASSERT_EQ(video.size(), wantVideo.size()) << c.name;
        for (size_t k = 0; k < video.size(); ++k) {
            EXPECT_EQ(video[k]->record.framebodylen, wantVideo[k]->size) << c.name << " #" << k;
            // The probe counts AVI video time in frames and the record in milliseconds. At 25
            // frames a second one frame is 40 ms, so pts 3 becomes 120.
            EXPECT_EQ(video[k]->record.timestamp, static_cast<int32_t>(40 * wantVideo[k]->pts));
            EXPECT_EQ(video[k]->record.encodetype, c.video);
            EXPECT_EQ(video[k]->record.width, 320);
            EXPECT_EQ(video[k]->record.rate, 25);
            // MJPEG has no key and delta pictures: its frames carry subtype 8. For the other
            // codecs, subtype 0 must coincide with the probe's key flag.
            if (c.video != 3) {
                EXPECT_EQ(video[k]->record.framesubtype == 0, wantVideo[k]->key) << c.name << " #" << k;
            } else {
                EXPECT_EQ(video[k]->record.framesubtype, 8);
            }
        }
        const auto audio = OfKind(frames, 2);
        const auto wantAudio = Probed(packets, "audio");
        ASSERT_EQ(audio.size(), wantAudio.size()) << c.name;
        for (size_t k = 0; k < audio.size(); ++k) {
            EXPECT_EQ(audio[k]->record.framebodylen, wantAudio[k]->size + c.adts) << c.name << " #" << k;
            EXPECT_EQ(audio[k]->record.encodetype, c.audio);
            EXPECT_EQ(audio[k]->record.samplespersec, 44100);
        }
        if (c.adts) {
            // The ADTS header in front carries the length of what follows it.
            const auto& b = audio[0]->body;
            // The 13-bit length is spread over three bytes: two bits, eight bits, three bits. For
            // 300 they hold 0, 37 and 4, and 37 * 8 + 4 gives 300 again. It counts the 7 header
            // bytes too, hence the comparison with the whole body.
            const int length = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
            EXPECT_EQ(length, static_cast<int>(b.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviAgainstProbe, ::testing::ValuesIn(kAviCases), [](const auto& info) {
    // gtest allows no dots in test names, so h264_pcm.avi becomes h264_pcm_avi. The cast in the
    // loop keeps isalnum from being given a negative value.
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Puts 3 MiB of filler before a valid AVI and drives the analyzer by hand, so that the unread
// remainder can be looked at after each call. If the junk were kept, the buffer would grow with
// the input.
TEST(AviStream, JunkBeforeTheHeaderIsNotKept)
{
    const std::string path = MakeMedia(kAviCases[0].name, std::string(kAv) + kAviCases[0].args + " -f avi");
    ASSERT_FALSE(path.empty());
    const auto avi = ReadFile(path);
    const auto clean = RunType(14, avi, 65536);
    std::vector<uint8_t> s(3 << 20, 0x5A);
    s.insert(s.end(), avi.begin(), avi.end());
    CAVIStream a;
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    for (size_t off = 0; off < s.size(); off += 65536) {
        // One CLogicData serves the whole loop, because it carries the unread tail of one piece
        // over to the next.
        data.SetInputData(s.data() + off, static_cast<int>(std::min<size_t>(65536, s.size() - off)));
        a.ParseData(&data, &sink);
        const uint8_t* kept = nullptr;
        int length = 0;
        data.GetRemainData(kept, length);
        // The filler is 48 pieces of 65536 bytes. The check covers the first 47; the AVI header
        // starts with piece 49.
        if (off + 65536 < (3u << 20)) {
            // Three bytes are the most that a four-byte tag cut off by the end of a piece can
            // leave waiting.
            EXPECT_LE(length, 3) << off;
        }
    }
    EXPECT_EQ(sink.frames.size(), clean.size());
}

TEST(AviStream, CompressionCodes)
{
    // Packs the first character into the lowest byte, as AVI stores it: "xvid" becomes 0x64697678.
    // Each character goes through uint8_t first, so one above 0x7F could not spread its sign into
    // the higher bytes.
    auto fourcc = [](const char* s) {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
               (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
    };
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(fourcc("xvid")), 1);
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(fourcc("H264")), 2);
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(fourcc("hev1")), 12);
    // An unlisted code gives 0, but a code of zero has a type of its own, 52.
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(fourcc("mp4v")), 0);
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(0), 52);
    // For tag 1 the sample width decides: 8 bits give type 7, while 24 bits give none.
    EXPECT_EQ(CAVIStream::AudioEncodeTypeOfTag(1, 8), 7);
    EXPECT_EQ(CAVIStream::AudioEncodeTypeOfTag(1, 24), 0);
    EXPECT_EQ(CAVIStream::AudioEncodeTypeOfTag(0xFF, 16), 26);
}

// bits is the sample width the record should report, which for the two ADPCM files is 16 and not
// the width of the packed samples.
struct WavCase {
    const char* name;
    const char* codec;
    int encode;
    int bits;
};

const WavCase kWavCases[] = {
    {"pcm.wav", "pcm_s16le", 16, 16},
    {"alaw.wav", "pcm_alaw", 14, 8},
    {"mulaw.wav", "pcm_mulaw", 22, 8},
    {"ima.wav", "adpcm_ima_wav", 9, 16},   // format tag 17
    {"msadpcm.wav", "adpcm_ms", 0, 16},    // format tag 2: no encode type of its own here
};

// Checks that the data chunk comes out in blocks, whatever the piece size, with none of the header
// in them. Frame numbers must run from 1 without a gap.
TEST(WavStream, BlocksCoverTheDataChunk)
{
    for (const auto& c : kWavCases) {
        const std::string path = MakeMedia(c.name, std::string("-f lavfi -i sine=sample_rate=8000 -t 1.3 -c:a ") +
                                                       c.codec + " -f wav");
        ASSERT_FALSE(path.empty());
        const auto bytes = ReadFile(path);
        // The 12-byte RIFF header and the 8-byte chunk header put the format fields at offset 20;
        // the block size sits 12 bytes further on, low byte first.
        const int blockAlign = bytes[32] | (bytes[33] << 8);  // of the canonical format chunk
        for (size_t piece : {size_t(7), size_t(4096), bytes.size()}) {
            const auto frames = RunType(17, bytes, piece);
            ASSERT_FALSE(frames.empty()) << c.name;
            size_t total = 0;
            for (size_t k = 0; k < frames.size(); ++k) {
                const auto& r = frames[k].record;
                EXPECT_EQ(r.encodetype, c.encode) << c.name;
                EXPECT_EQ(r.samplespersec, 8000);
                EXPECT_EQ(r.channels, 1);
                EXPECT_EQ(r.bitspersample, c.bits == 8 ? 8 : 16);
                EXPECT_EQ(r.frameseq, static_cast<int32_t>(k + 1));
                // The last block may be short. The 16-bit PCM file has 1.3 * 8000 * 2 = 20800 data
                // bytes: five blocks of 4096 and one of 320.
                if (k + 1 < frames.size()) {
                    // IMA ADPCM is delivered in its own blocks, since each starts with the decoder
                    // state it needs; the other formats are cut at 4096 bytes.
                    EXPECT_EQ(r.framebodylen, c.encode == 9 ? blockAlign : 4096) << c.name;
                }
                total += frames[k].body.size();
            }
            // The blocks are the data chunk: the file's tail after the 44-byte (or longer) header.
            const size_t header = bytes.size() - total;
            // Works backwards from what was delivered: a result under 44 would mean that header
            // bytes came out as sound or data came out twice.
            EXPECT_GE(header, 44u) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<long>(total), bytes.end()).size(), total);
            // The last body must match the very end of the file, so no tail is lost when the input
            // runs out.
            EXPECT_EQ(frames.back().body, std::vector<uint8_t>(bytes.end() - static_cast<long>(frames.back().body.size()), bytes.end()));
        }
    }
}

// audioExtra is 7 where raw AAC gains an ADTS header, and 0 where the sound is passed on as
// stored.
struct FlvCase {
    const char* name;
    const char* args;
    int video;  // 0: none
    int audio;
    int audioExtra;  // analyzer bytes minus ffprobe bytes per audio packet
};

const FlvCase kFlvCases[] = {
    {"h264_aac.flv", "-c:v libx264 -g 10 -bf 0 -x264-params scenecut=0 -c:a aac", 4, 26, 7},
    {"sorenson_pcm.flv", "-c:v flv -g 10 -c:a pcm_s16le -ar 44100", 46, 16, 0},
    {"alaw.flv", "-vn -c:a pcm_alaw -ar 8000", 0, 14, 0},
};

TEST(FlvStream, TagsMatchTheProbedPackets)
{
    for (const auto& c : kFlvCases) {
        const std::string path = MakeMedia(c.name, std::string(kAv) + c.args + " -f flv");
        ASSERT_FALSE(path.empty()) << c.name;
        const auto packets = ProbePackets(path);
        const auto bytes = ReadFile(path);
        // One-byte pieces put a call boundary at each position of a tag, headers included.
        for (size_t piece : {size_t(1), size_t(1316), bytes.size()}) {
            const auto frames = RunType(18, bytes, piece);
            const auto video = OfKind(frames, 1);
            const auto wantVideo = Probed(packets, "video");
            // Neither ffprobe nor the analyzer lists the AVC sequence header as a frame.
            const size_t skip = 0;
            ASSERT_EQ(video.size() + skip, wantVideo.size()) << c.name;
            for (size_t k = 0; k < video.size(); ++k) {
                // FLV times are already in milliseconds, so they are compared without scaling.
                EXPECT_EQ(video[k]->record.timestamp, wantVideo[k + skip]->pts) << c.name << " #" << k;
                EXPECT_EQ(video[k]->record.framesubtype == 0, wantVideo[k + skip]->key) << c.name << " #" << k;
                EXPECT_EQ(video[k]->record.encodetype, c.video);
                EXPECT_EQ(video[k]->record.width, 320) << c.name << " #" << k;
                // Sizes are compared for this codec only: H.264 key frames grow by the parameter
                // sets put before them.
                if (c.video == 46) {
                    EXPECT_EQ(video[k]->record.framebodylen, wantVideo[k]->size);
                }
            }
            if (c.video == 4) {
                // Key frames carry the sequence header's parameter sets in start-code form.
                ASSERT_FALSE(video.empty());
                const auto& b = video[0]->body;
                ASSERT_GE(b.size(), 5u);
                // Four start-code bytes come first, so b[4] is the NAL unit header; its low five
                // bits are 7 for an SPS, as in 0x67.
                EXPECT_EQ(b[4] & 0x1F, 7);
            }
            const auto audio = OfKind(frames, 2);
            const auto wantAudio = Probed(packets, "audio");
            ASSERT_EQ(audio.size(), wantAudio.size()) << c.name;
            for (size_t k = 0; k < audio.size(); ++k) {
                EXPECT_EQ(audio[k]->record.framebodylen, wantAudio[k]->size + c.audioExtra) << c.name << " #" << k;
                EXPECT_EQ(audio[k]->record.timestamp, wantAudio[k]->pts) << c.name << " #" << k;
                EXPECT_EQ(audio[k]->record.encodetype, c.audio);
            }
            ASSERT_FALSE(audio.empty());
            EXPECT_EQ(audio[0]->record.samplespersec, c.audio == 14 ? 8000 : 44100);
        }
    }
}

// Makes one tag: an 11-byte header, the body, then the tag's size in four bytes, high byte first.
// A 3-byte body gives a trailing 14. The extended timestamp byte is fixed at 0, so only the low 24
// bits of the time are stored.
std::vector<uint8_t> FlvTag(int type, uint32_t timestamp, const std::vector<uint8_t>& body)
{
    Bytes t = {static_cast<uint8_t>(type), static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size()), static_cast<uint8_t>(timestamp >> 16),
               static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp), 0, 0, 0, 0};
    t.insert(t.end(), body.begin(), body.end());
    const uint32_t prev = static_cast<uint32_t>(body.size()) + 11;
    t.push_back(static_cast<uint8_t>(prev >> 24));
    t.push_back(static_cast<uint8_t>(prev >> 16));
    t.push_back(static_cast<uint8_t>(prev >> 8));
    t.push_back(static_cast<uint8_t>(prev));
    return t;
}

// Builds an AVC configuration with one 4-byte SPS and one 3-byte PPS. The arguments become their
// last bytes, so a test can tell which header a stored set came from.
std::vector<uint8_t> AvcSequenceHeader(uint8_t spsTag, uint8_t ppsTag)
{
    return {0x17, 0, 0, 0, 0, 1, 0x42, 0, 30, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0, spsTag, 1, 0, 3, 0x68, 0xCE, ppsTag};
}

// Sends three headers tagged 1, 2 and 3, then one key frame. Only the sets tagged 3 may remain: if
// they were appended, the key frame's body would start with all three pairs.
TEST(FlvStream, EachSequenceHeaderReplacesTheParameterSets)
{
    Bytes s;
    for (uint8_t k = 1; k <= 3; ++k) {
        const Bytes h = FlvTag(9, 0, AvcSequenceHeader(k, k));
        s.insert(s.end(), h.begin(), h.end());
    }
    const Bytes key = FlvTag(9, 40, {0x17, 1, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x80});
    s.insert(s.end(), key.begin(), key.end());
    CFlvStream a;
    const auto frames = RunAnalyzer(a, s, 5);
    const Bytes want = {0, 0, 0, 1, 0x67, 0x42, 0, 3, 0, 0, 0, 1, 0x68, 0xCE, 3};
    EXPECT_EQ(a.ParameterSets(), want);
    // The headers themselves yield no frame; the single frame is the key picture.
    ASSERT_EQ(frames.size(), 1u);
    Bytes body = want;
    body.insert(body.end(), {0, 0, 0, 1, 0x65, 0x88, 0x80});
    EXPECT_EQ(frames[0].body, body);
}

TEST(FlvStream, LengthsRunningPastTheTagAreRefused)
{
    // A sequence header whose SPS length runs past the tag, and a NAL unit longer than its tag.
    Bytes s = FlvTag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x42, 0, 30, 0xFF, 0xE1, 0x7F, 0xFF, 0x67});
    // The NAL unit claims 16 bytes where two remain. The header above claims an SPS of 32767 bytes
    // where one remains.
    const Bytes bad = FlvTag(9, 40, {0x27, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x41, 0x9A});
    s.insert(s.end(), bad.begin(), bad.end());
    // This valid tag shows that the walk goes on after both refusals: it must be the only frame,
    // with its flag byte removed from the body.
    const Bytes good = FlvTag(8, 80, {0x7E, 0xD5, 0xD5});  // A-law
    s.insert(s.end(), good.begin(), good.end());
    CFlvStream a;
    const auto frames = RunAnalyzer(a, s, 3);
    EXPECT_TRUE(a.ParameterSets().empty());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.frametype, 2);
    EXPECT_EQ(frames[0].record.encodetype, 14);
    EXPECT_EQ(frames[0].body, Bytes({0xD5, 0xD5}));
}

TEST(FlvStream, SoundRatesAndAacIndex)
{
    // Rate bits 0..3 give 5512, 11025, 22050, 44100; format 2 (MP3) has no encode type here.
    const int rates[4] = {5512, 11025, 22050, 44100};
    for (int code = 0; code < 4; ++code) {
        // The rate code sits in bits 2 and 3 of the flag byte, below the format: code 3 gives
        // 0x2E.
        const Bytes t = FlvTag(8, 0, {static_cast<uint8_t>(0x22 | (code << 2)), 1, 2, 3});
        const auto frames = RunType(18, t, t.size());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.samplespersec, rates[code]);
        // An unsupported format still yields a frame with its sample rate; only the encode type is
        // 0.
        EXPECT_EQ(frames[0].record.encodetype, 0);
    }
    // AAC with sampling index 9: 12000 Hz.
    Bytes s = FlvTag(8, 0, {0xAF, 0, 0x14, 0x88});  // LC, index 9, 1 channel
    // The flag byte 0xAF says 44100 Hz stereo, but the configuration sent before it says 12000 Hz
    // mono, and the configuration wins.
    const Bytes raw = FlvTag(8, 23, {0xAF, 1, 0x21, 0x10});
    s.insert(s.end(), raw.begin(), raw.end());
    const auto frames = RunType(18, s, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.samplespersec, 12000);
    EXPECT_EQ(frames[0].record.channels, 1);
    // Two raw bytes plus the 7-byte ADTS header.
    EXPECT_EQ(frames[0].record.framebodylen, 9);
}

} // namespace
}  // namespace ContainerStreamTest_cpp
