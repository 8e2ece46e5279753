// ASF files and streams: read back with ffprobe and ffmpeg, and their objects and data
// packets checked here.
#include <gtest/gtest.h>

#include <cstring>

#include "MuxHelpers.h"

// This file's own names, apart from the other test sources built with it.
namespace AsfMuxerTest_cpp {
using namespace fwtest;
namespace {

// One ASF object found in a buffer. It starts with a 16-byte GUID and a 64-bit size that counts
// these 24 bytes too; offset is absolute in the buffer.
struct Obj {
    uint32_t guid1;  // first 4 bytes of the GUID, enough to tell the objects apart
    size_t offset;
    uint64_t size;
};

uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

// Lists the sibling objects in [start, end) by stepping from size to size. A size of 0 would stall
// the walk and one past the end would leave the buffer, so an impossible size stops it and damage
// shows up as a short list.
std::vector<Obj> objects(const std::vector<uint8_t>& f, size_t start, size_t end) {
    std::vector<Obj> out;
    size_t pos = start;
    while (pos + 24 <= end) {
        Obj o{le32(&f[pos]), pos, le64(&f[pos + 16])};
        if (o.size < 24 || pos + o.size > end) break;
        out.push_back(o);
        pos += static_cast<size_t>(o.size);
    }
    return out;
}

constexpr uint32_t kHeader = 0x75B22630, kData = 0x75B22636, kIndex = 0x33000890;
constexpr uint32_t kFileProps = 0x8CABDCA1, kStreamProps = 0xB7DC0791, kHeaderExt = 0x5FBF03B5;
constexpr uint32_t kPadding = 0x1806D474, kLanguage = 0x7C4346A9, kExtStream = 0x14E6A5CB;

// nth counts from 0 and drops only on a matching GUID, because && skips the decrement otherwise.
// The result points into v, so v has to outlive it.
const Obj* findObj(const std::vector<Obj>& v, uint32_t g, int nth = 0) {
    for (const Obj& o : v)
        if (o.guid1 == g && nth-- == 0) return &o;
    return nullptr;
}

class AsfFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (haveFfmpegTools()) ok_ = makeStandardInputs() &&
                                     makeInput("fw_in_s16.pcm", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -f s16le");
    }
    void SetUp() override {
        if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(ok_);
    }
    static inline bool ok_ = false;
};

// The last slice may be short: 700 bytes cut by 320 give 320, 320 and 60. n must not be 0, or the
// loop never advances.
std::vector<std::vector<uint8_t>> slices(const std::vector<uint8_t>& b, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < b.size(); i += n)
        out.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(std::min(b.size(), i + n)));
    return out;
}

}  // namespace

// Muxes 60 pictures per codec, with sound where the case has it, and checks the file from two
// sides: its decoded output must hash like the source, and the sizes and counts in its objects
// must agree with the bytes present.
TEST_F(AsfFiles, CodecsDecodeLikeTheirSource) {
    FixedClock clock;
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        const char* audio;
        int audioEncode;
        uint32_t rate;
        const char* audioCodec;
        const char* audioDemux;
        const char* decoder;  // for a FourCC that ffmpeg's ASF reader does not map
    } cases[] = {
        {"fw_in.h264", 4, "h264", "-f h264", "fw_in.aac", 26, 44100, "aac", "-f aac", ""},
        // "H265" is the FourCC the suite's own ASF reader maps to H.265.
        {"fw_in.hevc", 12, "hevc", "-f hevc", "fw_in.alaw", 14, 8000, "pcm_alaw", "-f alaw -ar 8000", "-c:v hevc"},
        {"fw_in.m4v", 1, "mpeg4", "-f m4v", "fw_in_s16.pcm", 16, 8000, "pcm_s16le", "-f s16le -ar 8000 -ac 1", ""},
        {"fw_in.mjpeg", 3, "mjpeg", "-f mjpeg", nullptr, 0, 0, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MuxInput in = videoInput(c.input, c.encode);
        ASSERT_EQ(in.video.size(), 60u);
        if (c.audio) {
            // AAC is cut at its ADTS frames. For the raw formats 320 bytes are 20 ms of 16-bit
            // mono at 8000 Hz, or 40 ms of A-law.
            in.audio = c.audioEncode == 26 ? splitAdts(readFile(c.audio)) : slices(readFile(c.audio), 320);
            in.audioEncode = c.audioEncode;
            in.sampleRate = c.rate;
            in.bits = c.audioEncode == 14 ? 8 : 16;
        }
        MuxOutput w = muxAll(FW_PACKAGE_ASF_FILE, in);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        std::string out = std::string("fw_out_") + c.codec + ".asf";
        ASSERT_TRUE(writeFile(out, w.file));
        std::string v = ffprobe(out, "-select_streams v -show_entries stream=codec_name,codec_tag_string,width,height:packet=flags");
        if (*c.decoder) {
            EXPECT_NE(v.find("codec_tag_string=H265"), std::string::npos) << v;
        } else {
            EXPECT_EQ(decodeErrors(out), "");
            EXPECT_NE(v.find(std::string("codec_name=") + c.codec), std::string::npos) << v;
            EXPECT_NE(v.find("width=320"), std::string::npos);
        }
        EXPECT_EQ(countOf(v, "flags="), 60);
        // Every MJPEG picture is a key frame; the other inputs have 3 among their 60 pictures.
        EXPECT_EQ(countOf(v, "flags=K"), c.encode == 3 ? 60 : 3);
        auto ours = decodedMd5s(out, c.decoder);
        EXPECT_EQ(ours.size(), 60u);
        EXPECT_EQ(ours, decodedMd5s(c.input, c.demux));
        if (c.audio) {
            std::string a = ffprobe(out, "-select_streams a -show_entries stream=codec_name,sample_rate");
            EXPECT_NE(a.find(std::string("codec_name=") + c.audioCodec), std::string::npos) << a;
            EXPECT_NE(a.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << a;
            EXPECT_EQ(decodedMd5(out), decodedMd5(c.audio, c.audioDemux));
        }

        // Header of 768 bytes, the Data Object, the Simple Index at the end.
        auto top = objects(w.file, 0, w.file.size());
        ASSERT_EQ(top.size(), 3u);
        EXPECT_EQ(top[0].guid1, kHeader);
        EXPECT_EQ(top[0].size, 768u);
        EXPECT_EQ(top[1].guid1, kData);
        // The Data Object opens with 50 bytes: 24 for GUID and size, a 16-byte file id, the 8-byte
        // packet count at offset 40 and 2 reserved. The rest has to be whole packets of 2076
        // bytes.
        EXPECT_EQ((top[1].size - 50) % 2076, 0u);
        uint64_t packets = (top[1].size - 50) / 2076;
        EXPECT_EQ(le64(&w.file[top[1].offset + 40]), packets);
        EXPECT_EQ(top[2].guid1, kIndex);
        // The child objects start at 30, behind the 24-byte head, a 4-byte object count and 2
        // reserved bytes.
        auto hdr = objects(w.file, 30, 768);
        const Obj* fp = findObj(hdr, kFileProps);
        ASSERT_NE(fp, nullptr);
        const uint8_t* p = &w.file[fp->offset + 40];
        EXPECT_EQ(le64(p), w.file.size()) << "file size";
        // ASF dates count units of 100 ns from 1601, which lies 11644473600 seconds before 1970.
        EXPECT_EQ(le64(p + 8), uint64_t(kFixedNow + 11644473600LL) * 10000000) << "creation date";
        EXPECT_EQ(le64(p + 16), packets);
        // Sixty frames 40 ms apart span 59 gaps: 2360 ms, or 23600000 units of 100 ns.
        EXPECT_EQ(le64(p + 24), 59u * 40u * 10000u) << "play duration";
        EXPECT_EQ(findObj(hdr, kStreamProps, c.audio ? 1 : 0) != nullptr, true);
        EXPECT_EQ(findObj(hdr, kStreamProps, c.audio ? 2 : 1), nullptr);
        const Obj* ext = findObj(hdr, kHeaderExt);
        ASSERT_NE(ext, nullptr);
        // The nested objects start at 46: 24 bytes of head, a 16-byte reserved GUID, 2 reserved
        // bytes and a 4-byte data size.
        auto inner = objects(w.file, ext->offset + 46, ext->offset + static_cast<size_t>(ext->size));
        ASSERT_EQ(inner.size(), 3u);
        EXPECT_EQ(inner[0].guid1, kLanguage);
        EXPECT_EQ(inner[1].guid1, kExtStream);
        EXPECT_EQ(inner[2].guid1, kPadding);
        // The 129 bytes are 24 of head, 54 of common stream fields, 11 of picture size fields and
        // a 40-byte BITMAPINFOHEADER; what lies beyond is codec private data. Padding gives up one
        // byte for each private byte, which keeps the header at 768: with sound and 40 private
        // bytes it is 176.
        uint64_t priv = findObj(hdr, kStreamProps)->size - 129;
        EXPECT_EQ(inner[2].size, (c.audio ? 216u : 332u) - priv);
        if (c.encode == 1) {
            EXPECT_GT(priv, 0u) << "the MPEG-4 headers are the codec private data";
            const uint8_t* vp = &w.file[findObj(hdr, kStreamProps)->offset + 129];
            EXPECT_EQ(vp[0], 0);
            EXPECT_EQ(vp[2], 1);
            EXPECT_EQ(vp[3], 0xB0);
        }
        // One index entry per second of video.
        EXPECT_EQ(le32(&w.file[top[2].offset + 52]), 3u);
    }
}

TEST_F(AsfFiles, StreamHasItsHeaderAtOnce) {
    MuxInput in = videoInput("fw_in.h264", 4);
    MuxOutput w = muxAll(FW_PACKAGE_ASF_STREAM, in);
    ASSERT_EQ(w.tailer, 0);
    auto top = objects(w.file, 0, w.file.size());
    ASSERT_EQ(top.size(), 2u) << "a stream has no index";
    auto hdr = objects(w.file, 30, 768);
    // The audio stream is declared with the defaults: 16000 Hz, 16 bits, mono, PCM.
    const Obj* audio = findObj(hdr, kStreamProps, 1);
    ASSERT_NE(audio, nullptr);
    // The WAVEFORMATEX starts at 78, behind 24 bytes of head and 54 of common stream fields.
    const uint8_t* wf = &w.file[audio->offset + 78];
    EXPECT_EQ(le16(wf), 1);
    EXPECT_EQ(le16(wf + 2), 1);
    EXPECT_EQ(le32(wf + 4), 16000u);
    EXPECT_EQ(le16(wf + 14), 16);
    const uint8_t* fp = &w.file[findObj(hdr, kFileProps)->offset + 40];
    // The total length is not known when a stream's header goes out, so the size field holds 1,
    // and flags of 3 mark the stream as broadcast and seekable.
    EXPECT_EQ(le64(fp), 1u);
    EXPECT_EQ(le32(fp + 48), 3u) << "flags";
    std::string out = "fw_out_stream.asf";
    ASSERT_TRUE(writeFile(out, w.file));
    EXPECT_EQ(decodedMd5s(out), decodedMd5s("fw_in.h264", "-f h264"));
}

// Pins the packet layout at its edge: 2048 bytes fill one 2076-byte packet and 2049 need a second.
// Frames ahead of the first key frame are accepted with 0 but add nothing to the file.
TEST(AsfMuxer, PacketsAndDroppedFrames) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_ASF_FILE, &p);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> a(2048, 0x11), b(2049, 0x22), small(10, 0x33);
    FW_FRAME_INFO pf = frame(1, 1, 4, small);
    EXPECT_EQ(FW_InputFrame(h, &pf), 0);
    FW_FRAME_INFO af = frame(2, 0, 16, small);
    af.sample_rate = 8000;
    af.channels = 1;
    af.bits_per_sample = 16;
    EXPECT_EQ(FW_InputFrame(h, &af), 0);
    // A dropped P frame still reaches the callback once, with nothing in it.
    EXPECT_EQ(sink.bytes, 0u);
    EXPECT_EQ(sink.file.size(), 0u);
    FW_FRAME_INFO k = frame(1, 0, 4, a);
    k.frame_rate = 25;
    EXPECT_EQ(FW_InputFrame(h, &k), 0);
    EXPECT_EQ(sink.file.size(), 768u + 50u + 2076u);
    FW_FRAME_INFO n = frame(1, 1, 4, b);
    EXPECT_EQ(FW_InputFrame(h, &n), 0);
    ASSERT_EQ(sink.file.size(), 818u + 3u * 2076u);
    const uint8_t* p1 = &sink.file[818];
    EXPECT_EQ(p1[0], 0x82);
    // This value announces a 16-bit padding length, found at offset 5. Send time and duration
    // follow it, then the stream number at 13 with the key frame flag in its top bit.
    EXPECT_EQ(p1[3], 0x90);
    EXPECT_EQ(p1[4], 0x5D);
    EXPECT_EQ(le16(p1 + 5), 0) << "a full packet has no padding";
    EXPECT_EQ(p1[13], 0x81) << "key frame of stream 1";
    EXPECT_EQ(p1[14], 1);
    EXPECT_EQ(le32(p1 + 20), 2048u);
    const uint8_t* p3 = &sink.file[818 + 2 * 2076];
    EXPECT_EQ(le16(p3 + 5), 2047) << "the second packet of 2049 bytes";
    EXPECT_EQ(p3[13], 0x01);
    EXPECT_EQ(le32(p3 + 15), 2048u) << "offset in the frame";
    EXPECT_EQ(le32(p3 + 24), 40u) << "presentation time";
    EXPECT_EQ(p3[28], 0x22);
    EXPECT_EQ(p3[29], 0);
    FW_DestroyHandle(h);
}

TEST(AsfMuxer, RefusesWhatItCannotWrite) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_ASF_FILE, &p);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> key(100, 0);
    // A key frame goes in first, because a P frame ahead of it would be dropped with result 0 and
    // never show a refusal.
    FW_FRAME_INFO k = frame(1, 0, 4, key);
    ASSERT_EQ(FW_InputFrame(h, &k), 0);
    std::vector<uint8_t> big(0x200000, 0);
    // Result 5 is for a frame or encode type the muxer does not take, 3 for a type it takes with
    // content it cannot use. The 100 zero bytes hold no MPEG audio or ADTS sync word, and the big
    // video frame is 2 MiB.
    struct Case {
        int type, sub, encode;
        const std::vector<uint8_t>* bytes;
        int expect;
    } cases[] = {
        {1, 1, 9, &key, 5},  {2, 0, 7, &key, 5},   {2, 0, 31, &key, 3}, {3, 0, 4, &key, 5},
        {1, 1, 4, &big, 3},  {2, 0, 26, &key, 3},
    };
    for (const Case& c : cases) {
        FW_FRAME_INFO f = frame(c.type, c.sub, c.encode, *c.bytes);
        uint64_t before = sink.bytes;
        EXPECT_EQ(FW_InputFrame(h, &f), c.expect) << c.type << "/" << c.encode;
        EXPECT_EQ(sink.bytes, before);
    }
    FW_FRAME_INFO none = frame(1, 0, 4, key);
    none.frame_pointer = nullptr;
    EXPECT_EQ(FW_InputFrame(h, &none), 3);
    LogCapture log;
    const FW_CAPACITY_ENTRY* list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(FW_GetPacketCapacity(h, 0, &list, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(list[3].encode_type, 12u);
    EXPECT_EQ(FW_GetPacketCapacity(h, 2, &list, &count), 3);
    EXPECT_EQ(log.count("Unknow capacity type."), 1);
    FW_DestroyHandle(h);
}
}  // namespace AsfMuxerTest_cpp
