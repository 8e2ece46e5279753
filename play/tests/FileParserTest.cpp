// The index builder on files ffmpeg makes, checked against ffprobe's packet lists.
#include "Common/FrameTypes.h"
#include "FileSource/CFileParser.h"
#include "FileSource/CFrameQueue.h"
#include "MediaFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FileParserTest_cpp {
namespace {

class IndexRecorder : public IFileParserListener {
public:
    void OnIndexEntry(SF_INDEX_INFO* entry) override
    {
        std::lock_guard<std::mutex> g(lock);
        entries.push_back(*entry);
    }
    void OnIndexFinished() override { Done(1); }
    void OnIndexFailed() override { Done(0); }
    void OnIndexReset() override {}
    void OnFileTime(int s, int e) override
    {
        std::lock_guard<std::mutex> g(lock);
        times.emplace_back(s, e);
    }
    void OnIndexProgress(int percent) override
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_GE(percent, lastPercent);
        lastPercent = percent;
    }
    void Done(int r)
    {
        std::lock_guard<std::mutex> g(lock);
        results.push_back(r);
        cond.notify_all();
    }
    // Waits for the end of indexing; the limit only keeps a broken build from hanging.
    bool Wait()
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::minutes(5), [&] { return !results.empty(); });
    }
    std::vector<SF_INDEX_INFO> Video()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<SF_INDEX_INFO> v;
        for (const auto& e : entries) {
            if (e.stFrameInfo.nFrameType == kFrameVideo) {
                v.push_back(e);
            }
        }
        return v;
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<SF_INDEX_INFO> entries;
    std::vector<std::pair<int, int>> times;
    std::vector<int> results;
    int lastPercent = 0;
};

std::vector<test::ProbePacket> ProbeVideo(const std::string& path)
{
    std::vector<test::ProbePacket> v;
    for (const auto& p : test::ProbePackets(path)) {
        if (p.type == 'v') {
            v.push_back(p);
        }
    }
    return v;
}

struct Case {
    const char* name;
    std::string (*make)();
    bool positions;  // filePos equals ffprobe's pos
    bool exactTimes; // play times from a constant rate (the TS parser's rate follows the stream)
};

TEST(FileParserTest, IndexesMatchProbe)
{
    const Case cases[] = {
        {"mp4", test::Mp4H264Aac, true, true},
        {"ts", test::TsH264Aac, false, false},
        {"avi", test::AviH264Aac, false, true},
        {"h265 mp4", test::Mp4H265, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        ASSERT_FALSE(path.empty());
        IndexRecorder rec;
        CFileParser parser(&rec);
        ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
        ASSERT_TRUE(rec.Wait());
        ASSERT_EQ(rec.results.front(), 1);
        const auto video = rec.Video();
        const auto probe = ProbeVideo(path);
        ASSERT_EQ(int(video.size()), test::ProbeVideoFrames(path));
        ASSERT_EQ(video.size(), probe.size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(CFrameQueue::IsKeyFrame(video[i]), probe[i].key) << "frame " << i;
            EXPECT_EQ(video[i].nFrameNum, uint32_t(i));
            if (c.exactTimes) {
                EXPECT_EQ(video[i].nPlayTimeMs, uint32_t(i * 40)) << "frame " << i;
            } else {
                EXPECT_NEAR(double(video[i].nPlayTimeMs), double(i * 40), 1.0 + i * 40 * 0.05) << "frame " << i;
            }
            if (i > 0) {
                EXPECT_GE(video[i].nPlayTimeMs, video[i - 1].nPlayTimeMs) << "frame " << i;
            }
            if (c.positions) {
                EXPECT_EQ(int64_t(video[i].filePos), probe[i].pos) << "frame " << i;
                EXPECT_GE(int64_t(video[i].stFrameInfo.nFrameLen), probe[i].size) << "frame " << i;
            }
            if (i > 0) {
                EXPECT_GT(video[i].filePos, video[i - 1].filePos) << "frame " << i;
            }
        }
        parser.Stop();
        // Frames read back by index are the indexed ones.
        CFileParser again(&rec);
        rec.results.clear();
        rec.lastPercent = 0;
        ASSERT_EQ(again.Start(path.c_str(), 0), 1);
        ASSERT_TRUE(rec.Wait());
        Tarvo::FrameSift::FS_INDEX_INFO request{};
        request.payloadoffset = int64_t(video[7].filePos);
        request.index = video[7].nParserIndex;
        Tarvo::FrameSift::FS_FRAME_INFO frame{};
        ASSERT_EQ(again.GetFrameByIndex(&request, &frame), 1);
        EXPECT_EQ(frame.frametype, 1);
        EXPECT_EQ(uint32_t(frame.framedatalen), video[7].stFrameInfo.nFrameLen);
    }
}

TEST(FileParserTest, MissingFileFails)
{
    IndexRecorder rec;
    CFileParser parser(&rec);
    ASSERT_EQ(parser.Start((test::WorkDir() + "/none.ts").c_str(), 0), 1);
    ASSERT_TRUE(rec.Wait());
    EXPECT_EQ(rec.results.front(), 0);
    EXPECT_TRUE(rec.entries.empty());
}

// An undated recording reports (0, frames / rate); a resume position skips the time scan
// and the entries before it.
TEST(FileParserTest, UndatedTimeRangeAndResume)
{
    const std::string path = test::TsH264Aac();
    IndexRecorder rec;
    CFileParser parser(&rec);
    ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
    ASSERT_TRUE(rec.Wait());
    ASSERT_EQ(rec.times.size(), 1u);
    EXPECT_EQ(rec.times[0].first, 0);
    EXPECT_EQ(rec.times[0].second, 2);
    const auto video = rec.Video();
    ASSERT_GT(video.size(), 20u);
    const uint64_t resume = video[20].filePos;
    parser.Stop();

    IndexRecorder resumed;
    CFileParser later(&resumed);
    ASSERT_EQ(later.Start(path.c_str(), resume), 1);
    ASSERT_TRUE(resumed.Wait());
    EXPECT_TRUE(resumed.times.empty());
    ASSERT_FALSE(resumed.entries.empty());
    for (const auto& e : resumed.entries) {
        EXPECT_GE(e.filePos, resume);
    }
    EXPECT_EQ(resumed.Video().size(), video.size() - 20);
}

TEST(FileParserTest, StopWhileIndexing)
{
    const std::string path = test::TsH264Aac();
    for (int i = 0; i < 5; ++i) {
        IndexRecorder rec;
        CFileParser parser(&rec);
        ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
        parser.Stop();
    }
}

} // namespace
}  // namespace FileParserTest_cpp
} // namespace klplay
