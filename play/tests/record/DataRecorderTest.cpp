#include "Common/FrameTypes.h"
#include "MediaTool/CDataRecorder.h"
#include "MediaTool/CRecorder.h"
#include "MediaTool/CSegmentRecorder.h"
#include "RecordMedia.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace DataRecorderTest_cpp {
namespace {

uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

TEST(SegmentPathTest, SplitsAtTheLastDotOfTheFileName)
{
    const struct {
        const char* base;
        int number;
        const char* expected;
    } cases[] = {
        {"/r/s.kav", 1, "/r/s_1.kav"},
        {"/rec/a.avi", 2, "/rec/a_2.avi"},
        {"/r/a.b/name", 1, "/r/a.b/name_1"},
        {"/r/name", 12, "/r/name_12"},
        {"/r/x.tar.gz", 3, "/r/x.tar_3.gz"},
        {"name.mp4", 7, "name_7.mp4"},
        {".hidden", 1, "_1.hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeSegmentPath(c.base, c.number), c.expected) << c.base;
    }
}

SF_FRAME_INFO VideoFrame(uint8_t* data, uint32_t length, uint32_t number, uint8_t subtype)
{
    SF_FRAME_INFO f{};
    f.nSize = sizeof f;
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = subtype;
    f.nEncodeType = VIDEO_H264;
    f.pFrameData = data;
    f.nFrameLen = length;
    f.pFrameBodyData = data;
    f.nFrameBodyLen = length;
    f.nFrameID = number;
    f.nFrameRate = 25;
    f.nWidth = 64;
    f.nHeight = 48;
    return f;
}

TEST(DataRecorderTest, WritesFramesAndReportsOffsets)
{
    const std::string dir = FreshDir("data");
    const std::string path = dir + "/out.bin";
    RecordingListener listener;
    CDataRecorder rec;
    ASSERT_EQ(rec.Open(0, path.c_str(), nullptr, &listener), 1);
    std::vector<uint8_t> a(100, 0xA1), b(50, 0xB2);
    SF_FRAME_INFO fa = VideoFrame(a.data(), 100, 1, kSubTypeI);
    SF_FRAME_INFO fb = VideoFrame(b.data(), 50, 2, kSubTypeP);
    EXPECT_EQ(rec.Write(&fa, nullptr, nullptr), 100);
    EXPECT_EQ(rec.Write(&fb, nullptr, nullptr), 50);
    // A frame the check rejects (invalid code) writes nothing.
    SF_FRAME_INFO bad = VideoFrame(b.data(), 50, 3, kSubTypeP);
    bad.nFrameValid = 1;
    EXPECT_EQ(rec.Write(&bad, nullptr, nullptr), -1);
    EXPECT_EQ(rec.InputData(b.data(), 7), 7);
    EXPECT_EQ(rec.Close(), 1);
    EXPECT_EQ(rec.GetBytesWritten(), 0u);  // the front never segments it

    ASSERT_EQ(listener.lastOffsets, (std::vector<uint64_t>{0, 100, 150}));
    const auto bytes = ReadFile(path);
    EXPECT_EQ(bytes, listener.memory);
    ASSERT_EQ(bytes.size(), 157u);
    EXPECT_EQ(bytes[99], 0xA1);
    EXPECT_EQ(bytes[100], 0xB2);
    // Without an open file nothing is taken.
    EXPECT_EQ(rec.InputData(b.data(), 7), 0);
}

TEST(DataRecorderTest, OpenFailsOnAMissingFolder)
{
    CDataRecorder rec;
    EXPECT_EQ(rec.Open(0, (FreshDir("nofolder") + "/missing/out.bin").c_str(), nullptr, nullptr), 0);
}

class SegmentRecorderTest : public ::testing::Test {
protected:
    // Feeds the source file's bytes in 64 KB writes, as PLAY_WriteData would.
    static void Feed(CSegmentRecorder& rec, const std::vector<uint8_t>& bytes)
    {
        for (size_t pos = 0; pos < bytes.size(); pos += 65536) {
            SF_FRAME_INFO record{};
            record.pFrameData = const_cast<uint8_t*>(bytes.data()) + pos;
            record.nFrameLen = uint32_t(std::min<size_t>(65536, bytes.size() - pos));
            EXPECT_EQ(rec.Write(&record, nullptr, nullptr), 0);
        }
    }
};

// A KLAV recording of the standard source's pictures, made by the KLAV recorder: one unit
// per frame, so that the parser's frame data tiles the stream exactly.
std::string KlavSource(FrameList* pictures)
{
    const std::string src = SourceTsAac();
    const std::string path = WorkDir() + "/src.kav";
    FrameList frames = CutFrames(src);
    CRecorder rec;
    if (rec.Open(12, path.c_str(), nullptr) != 1) {
        return std::string();
    }
    for (auto& f : frames) {
        if (f->info.nFrameType == kFrameVideo) {
            rec.Write(&f->info, nullptr, nullptr);
            pictures->push_back(f);
        }
    }
    rec.Close();
    return path;
}

TEST_F(SegmentRecorderTest, SplitsAtKeyFramesPastTheLimit)
{
    FrameList pictures;
    const std::string src = KlavSource(&pictures);
    ASSERT_FALSE(src.empty());
    auto bytes = ReadFile(src);
    const std::string dir = FreshDir("segment");
    RecordingListener listener;
    const uint64_t limit = 1048576;
    {
        CSegmentRecorder rec;
        EXPECT_EQ(rec.InputData(bytes.data(), 100), 0);
        ASSERT_EQ(rec.Open(0, (dir + "/s.kav").c_str(), &limit, &listener), 1);
        Feed(rec, bytes);
        EXPECT_EQ(rec.Write(nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(rec.Close(), 1);
    }
    ASSERT_GE(listener.events.size(), 2u);
    int number = 1;
    for (const auto& e : listener.events) {
        ASSERT_EQ(e.kind, 's');
        EXPECT_EQ(e.path, dir + "/s_" + std::to_string(number) + ".kav");
        EXPECT_EQ(e.value, FileSize(e.path)) << e.path;
        ++number;
    }
    // Every file but the last passed the limit; no file beyond the last reported one.
    for (size_t i = 0; i + 1 < listener.events.size(); ++i) {
        EXPECT_GE(listener.events[i].value, limit);
    }
    EXPECT_EQ(FileSize(dir + "/s_" + std::to_string(number) + ".kav"), 0u);
    // Each segment starts with a key frame, and together they hold every picture in order.
    size_t next = 0;
    for (const auto& e : listener.events) {
        SCOPED_TRACE(e.path);
        bool first = true;
        for (auto& f : CutFrames(e.path)) {
            if (f->info.nFrameType != kFrameVideo) {
                continue;
            }
            if (first) {
                EXPECT_EQ(f->info.nFrameSubType, 0);
                first = false;
            }
            ASSERT_LT(next, pictures.size());
            EXPECT_EQ(f->body, pictures[next]->body) << "picture " << next;
            ++next;
        }
    }
    // The parser keeps back the last frame of the stream it re-splits.
    EXPECT_GE(next + 1, pictures.size());
}

TEST_F(SegmentRecorderTest, CloseWithoutWritesReportsNothing)
{
    const std::string dir = FreshDir("segment_empty");
    RecordingListener listener;
    const uint64_t limit = 1048576;
    CSegmentRecorder rec;
    ASSERT_EQ(rec.Open(3, (dir + "/x").c_str(), &limit, &listener), 1);
    EXPECT_EQ(FileSize(dir + "/x_1"), 0u);
    EXPECT_EQ(rec.Close(), 1);
    EXPECT_TRUE(listener.events.empty());
    CSegmentRecorder noPath;
    EXPECT_EQ(noPath.Open(3, nullptr, &limit, &listener), 0);
}

} // namespace
}  // namespace DataRecorderTest_cpp
} // namespace klplay::test
