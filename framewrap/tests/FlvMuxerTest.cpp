// FLV files and streams: read back with ffprobe and ffmpeg, and the tags walked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "MuxHelpers.h"

// This file's own names, apart from the other test sources built with it.
namespace FlvMuxerTest_cpp {
using namespace fwtest;
namespace {

// One FLV tag as found in the file; data is an absolute offset, so tests can index the file bytes
// directly.
struct Tag {
    uint8_t type;
    uint32_t size;
    uint32_t timestamp;  // with the extended byte
    size_t data;         // offset of the tag's data
};

// Tags after the 13-byte file start; stops at the first inconsistent one.
std::vector<Tag> tags(const std::vector<uint8_t>& f) {
    std::vector<Tag> out;
    // The FLV header takes 9 bytes, and the zero size of the tag before the first one takes 4.
    size_t pos = 13;
    // A tag header is 11 bytes, so this keeps the field reads below inside the file.
    while (pos + 11 <= f.size()) {
        Tag t;
        t.type = f[pos];
        t.size = (uint32_t(f[pos + 1]) << 16) | (f[pos + 2] << 8) | f[pos + 3];
        // The extended byte comes after the three lower ones but is the highest. 16778000 is
        // 0x01000310 and is stored as 00 03 10 01.
        t.timestamp = (uint32_t(f[pos + 7]) << 24) | (uint32_t(f[pos + 4]) << 16) | (f[pos + 5] << 8) | f[pos + 6];
        t.data = pos + 11;
        // The four bytes behind each tag repeat its length with the header, 16 for a tag with 5
        // data bytes. A cut or wrong tag ends the list, so the callers' counts reveal it.
        if (t.data + t.size + 4 > f.size() || be32(&f[t.data + t.size]) != t.size + 11) break;
        out.push_back(t);
        pos = t.data + t.size + 4;
    }
    return out;
}

// A tiny H.264 stream: one key frame with SPS and PPS, then P frames of a few bytes.
std::vector<EsFrame> tinyH264(size_t frames) {
    std::vector<EsFrame> out;
    out.push_back({bytesOf({0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x8C, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                            0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40}), 0});
    for (size_t i = 1; i < frames; ++i) out.push_back({bytesOf({0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04}), 1});
    return out;
}

class FlvFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (haveFfmpegTools()) ok_ = makeStandardInputs();
    }
    void SetUp() override {
        // Checked before ok_, which also stays false when the tools are absent.
        if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(ok_);
    }
    static inline bool ok_ = false;
};

}  // namespace

TEST_F(FlvFiles, H264AndAacDecodeLikeTheirSource) {
    MuxInput in = videoInput("fw_in.h264", 4);
    ASSERT_EQ(in.video.size(), 60u);
    in.audio = splitAdts(readFile("fw_in.aac"));
    ASSERT_GT(in.audio.size(), 100u);
    for (uint32_t type : {uint32_t(FW_PACKAGE_FLV_FILE), uint32_t(FW_PACKAGE_FLV_STREAM)}) {
        SCOPED_TRACE(type);
        MuxOutput w = muxAll(type, in);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        std::string out = "fw_out_" + std::to_string(type) + ".flv";
        ASSERT_TRUE(writeFile(out, w.file));
        EXPECT_EQ(decodeErrors(out), "");
        std::string v = ffprobe(out, "-select_streams v -show_entries stream=codec_name,width,height:packet=flags,pts");
        EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
        EXPECT_NE(v.find("width=320"), std::string::npos);
        // One flags line is printed per packet, and K marks a key packet, so both counts come from
        // the container and not from decoding.
        EXPECT_EQ(countOf(v, "flags="), 60);
        EXPECT_EQ(countOf(v, "flags=K"), 3);
        // The second frame at 25 frames per second, 1000 / 25 ms. The newline keeps a value such
        // as 400 from matching.
        EXPECT_NE(v.find("pts=40\n"), std::string::npos);
        std::string a = ffprobe(out, "-select_streams a -show_entries stream=codec_name,sample_rate:packet=pts");
        EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
        EXPECT_NE(a.find("sample_rate=44100"), std::string::npos) << a;
        EXPECT_EQ(countOf(a, "pts="), static_cast<int>(in.audio.size()));

        auto ours = decodedMd5s(out);
        EXPECT_EQ(ours.size(), 60u);
        // Decoded pictures are compared, since the coded bytes are repackaged by the container.
        EXPECT_EQ(ours, decodedMd5s("fw_in.h264", "-f h264"));
        EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in.aac", "-f aac"));

        // The first AAC frame brings its sequence header with the same timestamp.
        auto t = tags(w.file);
        size_t firstAudio = 0;
        while (firstAudio < t.size() && t[firstAudio].type != 8) ++firstAudio;
        ASSERT_LT(firstAudio + 1, t.size());
        // The first data byte describes the sound format; the second tells the AAC configuration
        // (0) from raw frames (1).
        EXPECT_EQ(w.file[t[firstAudio].data + 1], 0) << "AAC sequence header";
        EXPECT_EQ(w.file[t[firstAudio + 1].data + 1], 1) << "AAC raw";
        EXPECT_EQ(t[firstAudio].timestamp, t[firstAudio + 1].timestamp);
        // A stream declares both kinds; a file declares audio once its tailer is written.
        EXPECT_EQ(w.file[4], 5);
        if (type == FW_PACKAGE_FLV_FILE) {
            // The closing video tag holds 5 bytes: codec byte, packet type 2 and a three-byte
            // composition time.
            EXPECT_EQ(t.back().type, 9);
            EXPECT_EQ(t.back().size, 5u);
            EXPECT_EQ(w.file[t.back().data + 1], 2) << "end of sequence";
            std::string fmt = ffprobe(out, "-show_entries format=duration");
            EXPECT_NE(fmt.find("duration=2.4"), std::string::npos) << fmt;
            // The metadata's filesize is the whole file.
            auto at = std::search(w.file.begin(), w.file.end(), std::begin("filesize"), std::end("filesize") - 1);
            ASSERT_NE(at, w.file.end());
            // Steps over the 8 letters of the name to its value: a type byte, 0 for a number, and
            // then 8 bytes of big-endian double.
            size_t off = static_cast<size_t>(at - w.file.begin()) + 8;
            ASSERT_EQ(w.file[off], 0);
            uint64_t bits = be64(&w.file[off + 1]);
            double size;
            // Copies the bit pattern; a cast from the integer would convert its value instead.
            std::memcpy(&size, &bits, sizeof size);
            EXPECT_EQ(size, static_cast<double>(w.file.size()));
        } else {
            // A live stream has no closing tag, so its last tag is still audio or video.
            EXPECT_NE(t.back().type, 9);
        }
    }
}

TEST(FlvMuxer, TimestampsFollowTheFrameRateAndPassTwoToThe24) {
    // At 1 frame/s, 2^24 ms is passed after 16778 frames.
    MuxInput in;
    in.video = tinyH264(16780);
    in.rate = 1;
    in.header = false;
    MuxOutput w = muxAll(FW_PACKAGE_FLV_FILE, in);
    auto t = tags(w.file);
    // Script data, sequence header, the frames and the end-of-sequence tag; the first frame is
    // therefore t[2].
    ASSERT_EQ(t.size(), 1u + 1u + 16780u + 1u);
    EXPECT_EQ(t[2].timestamp, 0u);
    EXPECT_EQ(t[3].timestamp, 1000u);
    EXPECT_EQ(t[2 + 16778].timestamp, 16778000u);
    // The data starts 11 bytes into the tag, so 4 bytes back is byte 7, the extended one. 16778000
    // >> 24 is 1.
    EXPECT_EQ(w.file[t[2 + 16778].data - 4], 1) << "extended timestamp byte";
    EXPECT_EQ(w.file[4], 1) << "a file without audio";

    in.video = tinyH264(5);
    in.rate = 30;
    w = muxAll(FW_PACKAGE_FLV_STREAM, in);
    t = tags(w.file);
    // Script data, sequence header and five frames, with no closing tag because this is the stream
    // type.
    ASSERT_EQ(t.size(), 7u);
    // Each time is worked out from the frame number and cut to whole milliseconds: frame 3 is 3000
    // / 30 = 100, where adding up 33 would give 99.
    uint32_t expect[] = {0, 33, 66, 100, 133};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[2 + i].timestamp, expect[i]);
    // The stream type announces audio although none was fed, because its header is out before that
    // could be known.
    EXPECT_EQ(w.file[4], 5);
}

TEST(FlvMuxer, NothingBeforeTheFirstKeyFrame) {
    MuxInput in;
    in.video = tinyH264(4);
    std::rotate(in.video.begin(), in.video.begin() + 1, in.video.end());  // P, P, P, I
    in.audio = {bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21})};
    in.audioEvery = 0;
    in.audio.clear();
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_FLV_FILE, &p);
    // The ADTS length field, (0x01 << 3) | (0x1F >> 5) = 8, agrees with the array, so only the
    // missing key frame keeps this frame out.
    auto adts = bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21});
    FW_FRAME_INFO a = audioFrame(in, adts);
    // Frames ahead of the first key frame are dropped silently: the call succeeds and writes
    // nothing.
    EXPECT_EQ(FW_InputFrame(h, &a), 0);
    for (int i = 0; i < 3; ++i) {
        FW_FRAME_INFO f = videoFrame(in, in.video[static_cast<size_t>(i)]);
        EXPECT_EQ(FW_InputFrame(h, &f), 0);
    }
    EXPECT_EQ(sink.bytes, 0u);
    // A tailer at this point succeeds too and does not close the handle, as the key frame below
    // shows.
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    EXPECT_EQ(sink.bytes, 0u) << "a file without video has nothing to finish";
    FW_FRAME_INFO f = videoFrame(in, in.video[3]);
    EXPECT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_GT(sink.bytes, 0u);
    FW_DestroyHandle(h);
    auto t = tags(sink.file);
    // Script data, sequence header and the key frame. The earlier audio and P frames were
    // discarded, not queued.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].type, 18);
    // The script data: "onMetaData" and an ECMA array that counts its 12 properties.
    EXPECT_EQ(std::memcmp(&sink.file[t[0].data + 3], "onMetaData", 10), 0);
    // A type byte, a two-byte length and the 10 letters fill offsets 0 to 12; the array marker is
    // at 13 and its count at 14.
    EXPECT_EQ(be32(&sink.file[t[0].data + 14]), 12u);
    // High nibble 1 is a key frame, low nibble 7 is AVC.
    EXPECT_EQ(sink.file[t[1].data], 0x17);
    EXPECT_EQ(sink.file[t[1].data + 1], 0);
    // The configuration record follows the codec byte, the packet type and the three-byte
    // composition time. Its second byte repeats the SPS byte after 0x67.
    EXPECT_EQ(sink.file[t[1].data + 5], 1) << "configuration version";
    EXPECT_EQ(sink.file[t[1].data + 6], 0x42) << "profile from the SPS";
}

// All refusals go to one handle, so the accepted frames in between also show that a refusal does
// not spoil it. Code 5 answers an unsupported format, 3 an unusable frame.
TEST(FlvMuxer, RefusesWhatItCannotWrite) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_FLV_FILE, &p);
    ASSERT_NE(h, nullptr);
    auto key = tinyH264(1)[0].bytes;
    MuxInput in;
    EsFrame keyFrame{key, 0};
    FW_FRAME_INFO f = videoFrame(in, keyFrame);
    f.frame_rate = 0;
    EXPECT_EQ(FW_InputFrame(h, &f), 3) << "no timestamps without a frame rate";
    f.frame_rate = 25;
    f.encode_type = 12;
    EXPECT_EQ(FW_InputFrame(h, &f), 5);
    f.encode_type = 4;
    EXPECT_EQ(FW_InputFrame(h, &f), 0);
    std::vector<uint8_t> big(0x200000, 0);
    EsFrame bigFrame{big, 1};
    FW_FRAME_INFO b = videoFrame(in, bigFrame);
    // Remembered to show that the oversized frame is refused as a whole and leaves no partial tag
    // behind.
    uint64_t before = sink.bytes;
    EXPECT_EQ(FW_InputFrame(h, &b), 3) << "a frame larger than the output buffer";
    EXPECT_EQ(sink.bytes, before);
    // The first three cases are PCM formats FLV is not given here: 8000 Hz at 16 bits, 24 bits,
    // and three channels. The two AAC cases fail on their bytes, 5 being shorter than the 7-byte
    // ADTS header and the zeros having no sync word. The last one is accepted.
    struct Case {
        int encode;
        uint32_t rate, bits, channels;
        std::vector<uint8_t> bytes;
        int expect;
    } cases[] = {
        {16, 8000, 16, 1, std::vector<uint8_t>(8, 0), 5},
        {16, 44000, 24, 1, std::vector<uint8_t>(8, 0), 5},
        {16, 44000, 16, 3, std::vector<uint8_t>(8, 0), 5},
        {26, 44100, 16, 1, std::vector<uint8_t>(5, 0xFF), 3},
        {26, 44100, 16, 1, std::vector<uint8_t>(20, 0x00), 3},
        {16, 22000, 16, 2, std::vector<uint8_t>(8, 0), 0},
    };
    for (const Case& c : cases) {
        FW_FRAME_INFO a = frame(2, 0, c.encode, c.bytes);
        a.sample_rate = c.rate;
        a.bits_per_sample = c.bits;
        a.channels = c.channels;
        EXPECT_EQ(FW_InputFrame(h, &a), c.expect) << c.encode << " " << c.rate << " " << c.bits;
    }
    FW_FRAME_INFO none = frame(1, 0, 4, key);
    none.frame_size = 0;
    EXPECT_EQ(FW_InputFrame(h, &none), 3);
    FW_DestroyHandle(h);
}

TEST_F(FlvFiles, PcmSamplesAndTheirTimes) {
    ASSERT_TRUE(makeInput("fw_in_s16_44k.pcm", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -f s16le"));
    MuxInput in = videoInput("fw_in.h264", 4);
    auto pcm = readFile("fw_in_s16_44k.pcm");
    // 3520 bytes are 1760 mono samples, 40 ms at the nominal 44000. One second gives 88200 bytes,
    // so 25 full pieces and a last one of 200 bytes.
    for (size_t i = 0; i < pcm.size(); i += 3520)
        in.audio.emplace_back(pcm.begin() + static_cast<long>(i), pcm.begin() + static_cast<long>(std::min(pcm.size(), i + 3520)));
    in.audioEncode = 16;
    in.sampleRate = 44000;  // FLV's name for 44.1 kHz
    in.audioEvery = 1;
    MuxOutput w = muxAll(FW_PACKAGE_FLV_FILE, in);
    ASSERT_EQ(w.tailer, 0);
    for (int r : w.results) EXPECT_EQ(r, 0);
    // Each PCM tag starts at the time of the samples before it.
    uint64_t bytes = 0;
    for (const Tag& t : tags(w.file)) {
        if (t.type != 8) continue;
        // 0x3E is 0011 1110 in bits: format 3, rate code 3, 16-bit flag set, stereo flag clear.
        EXPECT_EQ(w.file[t.data], 0x3E) << "PCM, 44 kHz, 16 bits, mono";
        // After the first 3520 bytes this gives 3520 * 1000 / 88000 = 40 ms. It counts all bytes
        // so far, so rounding does not build up.
        EXPECT_EQ(t.timestamp, bytes * 1000 / (2 * 44000));
        // The sound format byte is not a sample.
        bytes += t.size - 1;
    }
    EXPECT_EQ(bytes, pcm.size());
    std::string out = "fw_out_pcm.flv";
    ASSERT_TRUE(writeFile(out, w.file));
    EXPECT_EQ(decodeErrors(out), "");
    // The reference is decoded at 44100, because that is the rate a reader takes from the FLV rate
    // code, whatever number the caller passed.
    EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in_s16_44k.pcm", "-f s16le -ar 44100 -ac 1"));
    EXPECT_EQ(w.file[4], 5) << "audio declared";
}
}  // namespace FlvMuxerTest_cpp
