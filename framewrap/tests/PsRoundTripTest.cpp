// Program streams from the writer, read back by the stream parser's PS analyzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MediaFixtures.h"
#include "StreamAnalzyer/MPEG-2/KLPSStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "TestSupport.h"
#include "Tools/LogicData.h"

// This file's own names, apart from the other test sources built with it.
namespace PsRoundTripTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fwtest;
namespace {

// Keeps its own copy of the frame bytes in body, because r.framebody is still the pointer the
// parser handed over. The tests compare body, not that pointer.
struct Read {
    FS_FRAME_RECORD r{};
    std::vector<uint8_t> body;
};

class Collect : public IFrameCallBack {
public:
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override {
        Read x;
        x.r = *r;
        // A null pointer or a length of zero or less leaves body empty. The frame is still
        // recorded, so the frame counts show it.
        if (r->framebody && r->framebodylen > 0) x.body.assign(r->framebody, r->framebody + r->framebodylen);
        frames.push_back(x);
        return 0;
    }
    // Returns copies in arrival order, which lets the tests match output to input by index.
    // Records whose valid field is not 0 are dropped here, so they show up as a wrong count rather
    // than a wrong body.
    std::vector<Read> of(int type) const {
        std::vector<Read> out;
        for (auto& f : frames)
            if (f.r.frametype == type && f.r.valid == 0) out.push_back(f);
        return out;
    }
    std::vector<Read> frames;
};

// Works with either analyzer, since both tests need the same three steps: set a piece as input,
// parse it, and flush once at the end.
template <typename Analyzer>
Collect readBack(Analyzer& a, const std::vector<uint8_t>& stream) {
    CLogicData data;
    data.Init(0);
    Collect sink;
    const size_t piece = 777;  // packs straddle the input calls
    for (size_t off = 0; off < stream.size(); off += piece) {
        size_t n = std::min(piece, stream.size() - off);
        data.SetInputData(stream.data() + off, static_cast<int>(n));
        a.ParseData(&data, &sink);
    }
    // Runs once after the last piece and into the same sink, so frames that the parser releases at
    // the end are counted too.
    a.FlushData(&data, &sink);
    return sink;
}

struct Muxed {
    std::vector<uint8_t> stream;
    std::vector<EsFrame> video;
    std::vector<std::vector<uint8_t>> audio;
};

// Feeds the writer both inputs in time order and returns the stream together with exactly what
// went in, which is what the tests compare with.
Muxed mux(uint32_t type, uint32_t width, uint32_t height) {
    Muxed m;
    m.video = splitAnnexB(readFile("fw_in.h264"), false);
    auto aac = splitAdts(readFile("fw_in.aac"));
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(type, &p);
    // One AAC frame is 1024 samples, about 23.22 ms at 44100 Hz. The double avoids a growing
    // rounding error: frame 100 gets 2321 ms, where adding up a rounded 23 would give 2300.
    const double aacMs = 1024000.0 / 44100;
    size_t a = 0;
    for (size_t i = 0; i < m.video.size(); ++i) {
        uint32_t vts = static_cast<uint32_t>(i * 40);
        // Audio due at or before the picture goes in first. Picture 1 at 40 ms is preceded by
        // audio frame 1 (23 ms), while frame 2 (46 ms) waits for picture 2 at 80 ms.
        while (a < aac.size() && a * aacMs <= vts) {
            FW_FRAME_INFO f = frame(FW_FRAME_AUDIO, 0, FW_ENCODE_AAC, aac[a]);
            f.timestamp = static_cast<uint32_t>(a * aacMs);
            f.sample_rate = 44100;
            f.channels = 1;
            f.bits_per_sample = 16;
            EXPECT_EQ(FW_InputFrame(h, &f), 0);
            // Audio later than the last picture is not fed, so the expected list is built here and
            // not taken from the whole input.
            m.audio.push_back(aac[a]);
            ++a;
        }
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, m.video[i].sub, FW_ENCODE_H264, m.video[i].bytes);
        f.timestamp = vts;
        f.frame_rate = 25;
        f.width = width;
        f.height = height;
        EXPECT_EQ(FW_InputFrame(h, &f), 0);
    }
    // The handle is closed before the sink is copied, so bytes delivered on closing are part of
    // the stream.
    FW_DestroyHandle(h);
    m.stream = sink.file;
    return m;
}

}  // namespace

TEST(PsRoundTrip, StandardStreamThroughTheParser) {
    if (!hasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(makeStandardInputs());
    Muxed m = mux(FW_PACKAGE_PS, 320, 240);
    ASSERT_EQ(m.video.size(), 60u);
    CPSStream a;
    Collect got = readBack(a, m.stream);
    auto video = got.of(FS_FRAME_VIDEO);
    // The count is asserted first because the loop below uses one index for both lists.
    ASSERT_EQ(video.size(), m.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].r.encodetype, FW_ENCODE_H264) << i;
        EXPECT_EQ(video[i].body, m.video[i].bytes) << i;
        // The two subtype numberings are compared just by whether they are zero, not value by
        // value.
        EXPECT_EQ(video[i].r.framesubtype == 0, m.video[i].sub == 0) << i;
    }
    auto audio = got.of(FS_FRAME_AUDIO);
    ASSERT_EQ(audio.size(), m.audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].r.encodetype, FW_ENCODE_AAC);
        EXPECT_EQ(audio[i].body, m.audio[i]) << i;
    }
}

TEST(PsRoundTrip, MakersStreamCarriesItsDescriptors) {
    if (!hasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(makeStandardInputs());
    // Stands before mux so that it is in place while the writer runs; the date checks below rest
    // on it.
    FixedClock clock;
    Muxed m = mux(FW_PACKAGE_KLPS, 1920, 1080);
    CKLPSStream a;
    Collect got = readBack(a, m.stream);
    EXPECT_EQ(a.GetStreamType(), 31);
    auto video = got.of(FS_FRAME_VIDEO);
    ASSERT_EQ(video.size(), m.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].body, m.video[i].bytes) << i;
        EXPECT_EQ(video[i].r.encodetype, FW_ENCODE_H264) << i;
        EXPECT_EQ(video[i].r.width, 1920) << i;
        EXPECT_EQ(video[i].r.height, 1080) << i;
        EXPECT_EQ(video[i].r.rate, 25) << i;
    }
    // The descriptor's date: the fixed clock (2024-03-05 06:07:08, UTC as local time).
    EXPECT_EQ(video[0].r.year, 2024);
    EXPECT_EQ(video[0].r.month, 3);
    EXPECT_EQ(video[0].r.day, 5);
    EXPECT_EQ(video[0].r.hour, 6);
    EXPECT_EQ(video[0].r.minute, 7);
    EXPECT_EQ(video[0].r.second, 8);
    auto audio = got.of(FS_FRAME_AUDIO);
    ASSERT_EQ(audio.size(), m.audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].body, m.audio[i]) << i;
        EXPECT_EQ(audio[i].r.samplespersec, 44100);
        EXPECT_EQ(audio[i].r.channels, 1);
        EXPECT_EQ(audio[i].r.bitspersample, 16);
    }
}
}  // namespace PsRoundTripTest_cpp
