// Matroska files: checked with mkvmerge, ffprobe and ffmpeg, and walked element by
// element here.
#include <gtest/gtest.h>

#include <cstring>

#include "MuxHelpers.h"

// This file's own names, apart from the other test sources built with it.
namespace MkvMuxerTest_cpp {
using namespace fwtest;
namespace {

// Positions are absolute indexes into the file's bytes, so data + size is where the next sibling
// starts, and the same pair is the range to hand back to children() for the level below.
struct Element {
    uint32_t id;
    size_t offset;  // of the ID
    size_t data;    // of the content
    uint64_t size;
};

// The leading bits of the first byte give the length, and they stay in the result so that it
// compares directly with IDs as the standard writes them: 0x44 0x61 has its second bit set, takes
// two bytes and returns 0x4461. pos must be inside the file on entry and ends up just behind the
// ID.
uint32_t readId(const std::vector<uint8_t>& f, size_t& pos) {
    uint8_t b = f[pos];
    int n = b & 0x80 ? 1 : b & 0x40 ? 2 : b & 0x20 ? 3 : 4;
    uint32_t id = 0;
    for (int i = 0; i < n && pos < f.size(); ++i) id = (id << 8) | f[pos++];
    return id;
}

// Unlike in readId(), the length marker is removed here: 0x88 gives 8, and 0x40 0x02 gives 2. The
// caller must pass a position with the complete size field behind it. An all-ones field gets no
// special meaning, so 0xFF returns 127.
uint64_t readSize(const std::vector<uint8_t>& f, size_t& pos) {
    uint8_t b = f[pos];
    int n = 1;
    while (n <= 8 && !(b & (0x80 >> (n - 1)))) ++n;
    uint64_t v = b & (0xFF >> n);
    for (int i = 1; i < n; ++i) v = (v << 8) | f[pos + static_cast<size_t>(i)];
    pos += static_cast<size_t>(n);
    return v;
}

// Lists the siblings of one level without descending. An empty range gives an empty list, and the
// walk ends at the first element that does not fit, so a damaged one shows up in the tests as a
// missing element.
std::vector<Element> children(const std::vector<uint8_t>& f, size_t start, size_t end) {
    std::vector<Element> out;
    size_t pos = start;
    // An ID and a size take at least one byte each, so fewer than two remaining bytes cannot hold
    // another element.
    while (pos + 2 <= end) {
        Element e;
        e.offset = pos;
        e.id = readId(f, pos);
        e.size = readSize(f, pos);
        e.data = pos;
        if (e.data + e.size > end) break;
        out.push_back(e);
        pos = static_cast<size_t>(e.data + e.size);
    }
    return out;
}

// nth counts from zero and goes down only on a matching ID, because && skips the decrement
// otherwise. The result points into v, so the vector has to outlive it.
const Element* find(const std::vector<Element>& v, uint32_t id, int nth = 0) {
    for (const Element& e : v)
        if (e.id == id && nth-- == 0) return &e;
    return nullptr;
}

// Big-endian with any length up to eight bytes: 03 E8 gives 1000. An element without content gives
// 0.
uint64_t uintOf(const std::vector<uint8_t>& f, const Element& e) {
    uint64_t v = 0;
    for (size_t i = 0; i < e.size; ++i) v = (v << 8) | f[e.data + i];
    return v;
}

// The segment's top-level elements.
std::vector<Element> topLevel(const std::vector<uint8_t>& f, size_t* segmentData = nullptr) {
    auto top = children(f, 0, f.size());
    const Element* seg = find(top, 0x18538067);
    // With no segment the list is empty and segmentData stays as the caller set it; later find()
    // calls then return null.
    if (!seg) return {};
    // Cue positions are counted from the start of the segment's content, so a test that follows
    // them needs this offset.
    if (segmentData) *segmentData = seg->data;
    return children(f, seg->data, static_cast<size_t>(seg->data + seg->size));
}

// A sub of 0 becomes a parameter-set pair plus an IDR slice (NAL types 7, 8 and 5, the low five
// bits of 0x67, 0x68 and 0x65). Any other value becomes a single non-IDR slice, and the value is
// passed on as the frame's sub type.
std::vector<EsFrame> tinyH264(const std::vector<int>& subs) {
    std::vector<EsFrame> out;
    for (int s : subs) {
        if (s == 0)
            out.push_back({bytesOf({0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x8C, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                                    0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40}), 0});
        else
            out.push_back({bytesOf({0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04}), s});
    }
    return out;
}

// 4-byte start codes become 3-byte ones.
std::vector<uint8_t> shortStartCodes(const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < b.size(); ++i) {
        // Only the first zero is dropped; the next three bytes no longer match and are copied, so
        // 00 00 00 01 65 becomes 00 00 01 65.
        if (i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) continue;
        out.push_back(b[i]);
    }
    return out;
}

class MkvFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (haveFfmpegTools()) ok_ = makeStandardInputs();
    }
    void SetUp() override {
        // The skip has to come before the assertion: without the tools ok_ is still false, and the
        // test would fail instead of being skipped.
        if (!haveFfmpegTools() || !hasTool("mkvmerge")) GTEST_SKIP() << "ffmpeg or mkvmerge not installed";
        ASSERT_TRUE(ok_);
    }
    // The identification pass must report empty error and warning lists, and the remux must exit
    // with 0. mkvmerge exits with 1 for mere warnings, so those fail the test too.
    static void checkWithMkvmerge(const std::string& path) {
        std::string json = run("mkvmerge -J " + path);
        EXPECT_NE(json.find("\"errors\": []"), std::string::npos) << json;
        EXPECT_NE(json.find("\"warnings\": []"), std::string::npos) << json;
        // A remux into a real file: with /dev/null as output mkvmerge warns about the
        // output itself, whatever the input.
        int st = -1;
        std::string out = run("mkvmerge -q -o fw_remux.mkv " + path, &st);
        EXPECT_EQ(st, 0) << out;
    }
    static inline bool ok_ = false;
};

}  // namespace

TEST_F(MkvFiles, VideoAndAacDecodeLikeTheirSource) {
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        bool shortCodes;
    } cases[] = {
        {"fw_in.h264", 4, "h264", "-f h264", false},
        {"fw_in.h264", 2, "h264", "-f h264", true},
        {"fw_in.m4v", 1, "mpeg4", "-f m4v", false},
    };
    auto audio = splitAdts(readFile("fw_in.aac"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.shortCodes ? " with 3-byte start codes" : ""));
        MuxInput in = videoInput(c.input, c.encode);
        ASSERT_EQ(in.video.size(), 60u);
        if (c.shortCodes)
            for (EsFrame& f : in.video) f.bytes = shortStartCodes(f.bytes);
        in.audio = audio;
        // Copied after the start codes were shortened and before muxing, so the comparison below
        // sees only what the muxer did.
        auto frames = in.video;
        MuxOutput w = muxAll(FW_PACKAGE_MKV, in);
        ASSERT_EQ(w.header, 0);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        // The caller's frames are read, never changed.
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, in.video[i].bytes);

        // The encode number keeps the two H.264 cases in separate files.
        std::string out = std::string("fw_out_") + c.codec + std::to_string(c.encode) + ".mkv";
        ASSERT_TRUE(writeFile(out, w.file));
        checkWithMkvmerge(out);
        EXPECT_EQ(decodeErrors(out), "");
        std::string v = ffprobe(out, "-select_streams v -show_entries stream=codec_name,width,height:packet=pts,flags");
        EXPECT_NE(v.find(std::string("codec_name=") + c.codec), std::string::npos) << v;
        EXPECT_NE(v.find("width=320"), std::string::npos);
        EXPECT_EQ(countOf(v, "flags="), 60);
        EXPECT_EQ(countOf(v, "flags=K"), 3);
        // At 25 frames/s a frame lasts 40 ms: frame 24 is at 960 and the last, frame 59, at 2360.
        EXPECT_NE(v.find("pts=960\n"), std::string::npos);
        EXPECT_NE(v.find("pts=2360\n"), std::string::npos);
        std::string a = ffprobe(out, "-select_streams a -show_entries stream=codec_name,sample_rate,channels:packet=pts");
        EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
        EXPECT_NE(a.find("sample_rate=44100"), std::string::npos);
        EXPECT_EQ(countOf(a, "pts="), static_cast<int>(audio.size()));
        auto ours = decodedMd5s(out);
        EXPECT_EQ(ours.size(), 60u);
        EXPECT_EQ(ours, decodedMd5s(c.input, c.demux));
        EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in.aac", "-f aac"));
    }
}

TEST_F(MkvFiles, OnlyKeyFramesAreKeyBlocksAndCuesPointAtThem) {
    // I B P B P, then an I frame in the middle of the second cluster.
    FixedClock clock;
    std::vector<int> subs = {0, 2, 1, 2, 1, 1, 1, 1, 0, 1, 1, 1};
    MuxInput in;
    in.video = tinyH264(subs);
    // Frames are 200 ms apart, so one-second clusters take five each: frames 0-4, 5-9 and 10-11.
    in.rate = 5;
    MuxOutput w = muxAll(FW_PACKAGE_MKV, in);
    ASSERT_EQ(w.tailer, 0);
    std::string out = "fw_out_keys.mkv";
    ASSERT_TRUE(writeFile(out, w.file));
    checkWithMkvmerge(out);
    std::string v = ffprobe(out, "-select_streams v -show_entries packet=pts,flags");
    EXPECT_EQ(countOf(v, "flags="), 12);
    EXPECT_EQ(countOf(v, "flags=K"), 2) << v;

    size_t segData = 0;
    auto top = topLevel(w.file, &segData);
    // Indexes count from zero: a third cluster exists and a fourth does not.
    ASSERT_NE(find(top, 0x1F43B675, 2), nullptr);
    EXPECT_EQ(find(top, 0x1F43B675, 3), nullptr);
    for (int k = 0; k < 3; ++k) {
        auto cluster = children(w.file, find(top, 0x1F43B675, k)->data,
                                static_cast<size_t>(find(top, 0x1F43B675, k)->data + find(top, 0x1F43B675, k)->size));
        EXPECT_EQ(uintOf(w.file, *find(cluster, 0xE7)), uint64_t(k) * 1000);
        // Block times 0, 200, 400 ... within each cluster.
        for (int b = 0; b < (k < 2 ? 5 : 2); ++b) {
            const Element* blk = find(cluster, 0xA3, b);
            ASSERT_NE(blk, nullptr);
            // A block's content starts with a one-byte track number, then a signed 16-bit time
            // relative to the cluster. Frame 8 is block 3 of the second cluster: 1000 + 600 = 1600
            // ms, the time its cue must carry.
            EXPECT_EQ(be16(&w.file[blk->data + 1]), b * 200);
        }
    }
    // The date comes from the packager's clock, in nanoseconds since 2001.
    const Element* info = find(top, 0x1549A966);
    ASSERT_NE(info, nullptr);
    auto infoItems = children(w.file, info->data, static_cast<size_t>(info->data + info->size));
    ASSERT_NE(find(infoItems, 0x4461), nullptr);
    // 978307200 is the number of seconds from 1970 to the start of 2001.
    EXPECT_EQ(uintOf(w.file, *find(infoItems, 0x4461)), uint64_t(kFixedNow - 978307200) * 1000000000u);
    const Element* cues = find(top, 0x1C53BB6B);
    ASSERT_NE(cues, nullptr);
    auto points = children(w.file, cues->data, static_cast<size_t>(cues->data + cues->size));
    ASSERT_EQ(points.size(), 2u);
    uint64_t times[] = {0, 1600};
    for (size_t i = 0; i < 2; ++i) {
        auto cp = children(w.file, points[i].data, static_cast<size_t>(points[i].data + points[i].size));
        EXPECT_EQ(uintOf(w.file, *find(cp, 0xB3)), times[i]);
        const Element* tp = find(cp, 0xB7);
        auto pos = children(w.file, tp->data, static_cast<size_t>(tp->data + tp->size));
        size_t cluster = segData + static_cast<size_t>(uintOf(w.file, *find(pos, 0xF1)));
        size_t p = cluster;
        // readId() and readSize() move p to the cluster's content, which is where the cue's
        // relative position is counted from.
        ASSERT_EQ(readId(w.file, p), 0x1F43B675u);
        readSize(w.file, p);
        size_t block = p + static_cast<size_t>(uintOf(w.file, *find(pos, 0xF0)));
        EXPECT_EQ(w.file[block], 0xA3) << "the cue's relative position leads to a block";
        size_t q = block + 1;
        readSize(w.file, q);
        // Behind the block's size come the track number and two time bytes, so the flags are the
        // fourth byte.
        EXPECT_EQ(w.file[q + 3], 0x80) << "a key block";
    }
}

// One handle goes through all the refusals, so the order matters: each later success also shows
// that the refused calls before it left the handle usable.
TEST(MkvMuxer, RefusesWhatItCannotWrite) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MKV, &p);
    ASSERT_NE(h, nullptr);
    MuxInput in;
    auto key = tinyH264({0})[0];
    FW_FRAME_INFO f = videoFrame(in, key);
    EXPECT_EQ(FW_InputFrame(h, &f), 3) << "a frame before the header";
    EXPECT_EQ(FW_CreateTailer(h, 0), 3) << "a tailer before the header";
    ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
    // The ADTS length field reads 0x01 << 3 = 8, the size of this array: a 7-byte header and one
    // byte of payload.
    auto adts = bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21});
    FW_FRAME_INFO a = audioFrame(in, adts);
    uint64_t before = sink.bytes;
    EXPECT_EQ(FW_InputFrame(h, &a), 0) << "audio before video waits";
    EXPECT_EQ(sink.bytes, before);
    f.frame_rate = 0;
    EXPECT_EQ(FW_InputFrame(h, &f), 3) << "no cluster times without a frame rate";
    f.frame_rate = 25;
    f.encode_type = 12;
    EXPECT_EQ(FW_InputFrame(h, &f), 5);
    auto noStart = bytesOf({0x65, 0x88, 0x80, 0x40, 0x11});
    EsFrame noStartFrame{noStart, 0};
    FW_FRAME_INFO ns = videoFrame(in, noStartFrame);
    EXPECT_EQ(FW_InputFrame(h, &ns), 3) << "H.264 without a start code";
    // This first accepted frame settles the track's codec, which the MPEG-4 frame below then
    // contradicts.
    f.encode_type = 4;
    EXPECT_EQ(FW_InputFrame(h, &f), 0);
    EsFrame vop{bytesOf({0, 0, 1, 0xB6, 0x10, 0x20}), 0};
    FW_FRAME_INFO m4 = videoFrame(in, vop);
    m4.encode_type = 1;
    EXPECT_EQ(FW_InputFrame(h, &m4), 5) << "another codec than the track's";
    // The start code and slice header make these 2 MiB look like an ordinary delta frame, so its
    // size is what gets it refused.
    std::vector<uint8_t> big(0x200000, 0);
    big[3] = 1;
    big[4] = 0x41;
    EsFrame bigFrame{big, 1};
    FW_FRAME_INFO b = videoFrame(in, bigFrame);
    before = sink.bytes;
    EXPECT_EQ(FW_InputFrame(h, &b), 3) << "a frame larger than the output buffer";
    EXPECT_EQ(sink.bytes, before);
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t rate;
        int expect;
    } cases[] = {
        {bytesOf({0xFF, 0xF1, 0x50}), 44100, 3},                              // shorter than its header
        {bytesOf({0xFF, 0xF0, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21}), 44100, 3},  // protected: 9-byte header
        {bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x04, 0x1F, 0xFC, 0x21}), 44100, 3},  // longer than the frame
        {adts, 0, 3},
        {adts, 44100, 0},
    };
    for (const Case& c : cases) {
        FW_FRAME_INFO af = audioFrame(in, c.bytes);
        af.sample_rate = c.rate;
        EXPECT_EQ(FW_InputFrame(h, &af), c.expect);
    }
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
}

TEST(MkvMuxer, ClusterTableIsBounded) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MKV, &p);
    ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
    MuxInput in;
    in.rate = 1;
    auto frames = tinyH264({0, 1});
    FW_FRAME_INFO key = videoFrame(in, frames[0]);
    FW_FRAME_INFO delta = videoFrame(in, frames[1]);
    ASSERT_EQ(FW_InputFrame(h, &key), 0);
    // One cluster per frame at 1 frame/s: the table holds 102,400.
    int refused = 0;
    // With the key frame this makes 102,401 frames, one more than the table holds, so just the
    // last is refused.
    for (int i = 1; i < 102401; ++i)
        if (FW_InputFrame(h, &delta) != 0) ++refused;
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    auto top = topLevel(sink.file);
    // The last of 102,400 clusters has index 102399. The cues must still follow although a frame
    // was refused.
    ASSERT_NE(find(top, 0x1F43B675, 102399), nullptr);
    EXPECT_EQ(find(top, 0x1F43B675, 102400), nullptr);
    EXPECT_NE(find(top, 0x1C53BB6B), nullptr);
}
}  // namespace MkvMuxerTest_cpp
