// Whole-frame data of program streams made by ffmpeg: the bytes handed out with the frames
// tile the input, in stream mode and, as spans of the file, in file mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "Tools/LogicData.h"
#include "StdStreamSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace PsWholeFrameTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct PsWholeCase {
    const char* name;
    const char* args;
};

const PsWholeCase kPsWholeCases[] = {
    {"whole_mpeg2_mp2.mpg",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v mpeg2video -g 25 "
     "-c:a mp2 -f vob"},
    {"whole_h264_mp2.mpg",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 -g 25 "
     "-c:a mp2 -f vob"},
    {"whole_h264_only.mpg", "-f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v libx264 -bf 0 -g 25 -f vob"},
};

std::string CaseName(const ::testing::TestParamInfo<PsWholeCase>& info)
{
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class PsWholeFrames : public ::testing::TestWithParam<PsWholeCase> {};

// The analyzer in file mode: each frame's span (where its whole-frame data lies in the
// file) follows the one before without a gap or an overlap, and holds the frame's data.
class SpanSink : public IFrameCallBack {
public:
    explicit SpanSink(CPSStream& ps) : m_ps(ps) {}
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        Span s;
        s.kind = r->frametype;
        if (m_ps.TakeFrameSpan(s.first, s.length)) {
            s.data.assign(r->framedata, r->framedata + r->framedatalen);
        } else {
            s.first = -1;
        }
        spans.push_back(std::move(s));
        return 0;
    }
    struct Span {
        int kind = 0;
        int64_t first = -1;
        int64_t length = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Span> spans;

private:
    CPSStream& m_ps;
};

TEST_P(PsWholeFrames, FileModeSpansTileTheFile)
{
    const PsWholeCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadFile(path);
    size_t probed = 0;
    for (const auto& p : ProbePackets(path)) probed += p.codecType == "video";
    for (size_t piece : {size_t(1000), size_t(4096), size_t(65536)}) {
        CPSStream ps;
        ps.SetRecordRanges(true);
        ps.Init();
        SpanSink sink(ps);
        CLogicData data;
        data.Init(0);
        for (size_t off = 0; off < bytes.size(); off += piece) {
            const size_t n = std::min(piece, bytes.size() - off);
            data.SetInputData(bytes.data() + off, static_cast<int>(n));
            ps.ParseData(&data, &sink);
        }
        ps.FlushData(&data, &sink);
        size_t video = 0;
        int64_t next = 0;
        for (size_t k = 0; k < sink.spans.size(); ++k) {
            const auto& s = sink.spans[k];
            video += s.kind == 1;
            if (s.first < 0) continue;  // its packs went out with the frame before
            ASSERT_EQ(s.first, next) << c.name << " piece " << piece << " frame " << k;
            ASSERT_EQ(s.length, static_cast<int64_t>(s.data.size())) << k;
            ASSERT_LE(s.first + s.length, static_cast<int64_t>(bytes.size())) << k;
            EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), bytes.begin() + s.first)) << k;
            next = s.first + s.length;
        }
        EXPECT_EQ(video, probed) << piece;
        // Only the end code may be left behind the last frame.
        EXPECT_GE(next + 4, static_cast<int64_t>(bytes.size())) << piece;
        EXPECT_LE(next, static_cast<int64_t>(bytes.size()));
    }
}

TEST_P(PsWholeFrames, StreamFramesTileTheInput)
{
    const PsWholeCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadFile(path);
    for (size_t piece : {size_t(1000), size_t(4096), size_t(65536)}) {
        const auto frames = RunType(7, bytes, piece);
        std::vector<uint8_t> joined;
        for (const auto& f : frames) joined.insert(joined.end(), f.data.begin(), f.data.end());
        ASSERT_EQ(joined.size(), bytes.size()) << piece;
        EXPECT_TRUE(joined == bytes) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PsWholeFrames, ::testing::ValuesIn(kPsWholeCases), CaseName);

} // namespace
}  // namespace PsWholeFrameTest_cpp
