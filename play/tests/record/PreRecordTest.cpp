#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "MediaTool/CPreRecord.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "RecordMedia.h"
#include "SF_Platform/SFLastError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PreRecordTest_cpp {
namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

SF_FRAME_INFO Frame(std::vector<uint8_t>& data, uint32_t number, bool key)
{
    SF_FRAME_INFO f{};
    f.nSize = sizeof f;
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = key ? 0 : 1;
    f.nEncodeType = VIDEO_H264;
    f.pFrameData = f.pFrameBodyData = data.data();
    f.nFrameLen = f.nFrameBodyLen = uint32_t(data.size());
    f.nFrameID = number;
    f.nFrameRate = 25;
    f.nWidth = 64;
    f.nHeight = 48;
    return f;
}

TEST(PreRecordTest, RingFilesPerSecondsKept)
{
    const std::string dir = FreshDir("pre_setup") + "/sub/pre";
    const struct {
        int seconds;
        int files;
    } cases[] = {{9, 5}, {200, 60}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        CPreRecord pre(3);
        ASSERT_EQ(pre.Setup(c.seconds, dir.c_str()), 1);
        EXPECT_EQ(pre.GetRingSize(), c.files);
        for (int i = 0; i < c.files; ++i) {
            EXPECT_TRUE(Exists(dir + "/3_" + std::to_string(i) + ".kav")) << i;
        }
        pre.Close();
    }
    CPreRecord bad(1);
    EXPECT_EQ(bad.Setup(9, "/proc/no/such/folder"), 0);
    EXPECT_EQ(SFGetLastError(), kErrorCreateFile);
    EXPECT_EQ(bad.Start("/proc/no/such/file"), 0);
    EXPECT_EQ(SFGetLastError(), kErrorCreateFile);
}

TEST(PreRecordTest, StartCopiesTheOldestGroupsFirst)
{
    const std::string dir = FreshDir("pre_groups");
    CPreRecord pre(0);
    // Frames before setup and before the first key frame are not kept.
    std::vector<uint8_t> early(10, 0xEE);
    SF_FRAME_INFO e = Frame(early, 1, true);
    EXPECT_EQ(pre.WritePre(&e), 0);
    ASSERT_EQ(pre.Setup(3, dir.c_str()), 1);  // two files
    SF_FRAME_INFO p0 = Frame(early, 2, false);
    EXPECT_EQ(pre.WritePre(&p0), 0);
    // Three key frames with groups of 100, 200 and 300 bytes; the first group is longer
    // than the third, so a reused file holds stale bytes past its valid length.
    std::vector<std::vector<uint8_t>> groups;
    uint32_t number = 10;
    std::vector<uint8_t> expected;
    const int sizes[] = {400, 200, 300};
    for (int g = 0; g < 3; ++g) {
        std::vector<uint8_t> key(size_t(sizes[g] / 2), uint8_t(0x10 * (g + 1)));
        std::vector<uint8_t> next(size_t(sizes[g] / 2), uint8_t(0x10 * (g + 1) + 1));
        SF_FRAME_INFO k = Frame(key, number++, true);
        SF_FRAME_INFO n = Frame(next, number++, false);
        EXPECT_EQ(pre.WritePre(&k), int(key.size()));
        EXPECT_EQ(pre.WritePre(&n), int(next.size()));
        if (g > 0) {
            expected.insert(expected.end(), key.begin(), key.end());
            expected.insert(expected.end(), next.begin(), next.end());
        }
    }
    const std::string main = dir + "/main.kav";
    ASSERT_EQ(pre.Start(main.c_str()), 1);
    // From now on frames go to the main file.
    std::vector<uint8_t> after(30, 0x77);
    SF_FRAME_INFO a = Frame(after, number++, false);
    EXPECT_EQ(pre.WritePre(&a), 30);
    expected.insert(expected.end(), after.begin(), after.end());
    pre.Close();
    EXPECT_EQ(ReadFile(main), expected);
    EXPECT_TRUE(Exists(dir + "/0_0.kav"));
}

// Feeds a source's frames to the ring, starts after `startAt` frames, feeds the rest and
// compares the main file with the frames from the oldest kept group on.
void CheckNoFrameLostOrRepeated(const FrameList& frames, int seconds, size_t startAt, const std::string& dir,
                                bool threaded)
{
    CPreRecord pre(7);
    ASSERT_EQ(pre.Setup(seconds, dir.c_str()), 1);
    std::vector<size_t> keys;
    for (size_t i = 0; i < startAt; ++i) {
        if (frames[i]->info.nFrameType == kFrameVideo && frames[i]->info.nFrameSubType == kSubTypeI) {
            keys.push_back(i);
        }
    }
    ASSERT_FALSE(keys.empty());
    const size_t ring = size_t(pre.GetRingSize());
    const size_t first = keys[keys.size() > ring ? keys.size() - ring : 0];
    const std::string main = dir + "/main.bin";
    for (size_t i = 0; i < startAt; ++i) {
        pre.WritePre(&frames[i]->info);
    }
    if (threaded) {
        // The graph keeps writing while the API thread starts the recording.
        std::thread writer([&] {
            for (size_t i = startAt; i < frames.size(); ++i) {
                pre.WritePre(&frames[i]->info);
            }
        });
        ASSERT_EQ(pre.Start(main.c_str()), 1);
        writer.join();
    } else {
        ASSERT_EQ(pre.Start(main.c_str()), 1);
        for (size_t i = startAt; i < frames.size(); ++i) {
            pre.WritePre(&frames[i]->info);
        }
    }
    pre.Close();
    const auto got = ReadFile(main);
    // Every frame from a key frame to the end, once and in order. Started while frames
    // arrive, the ring may have moved on by the groups written before the start.
    std::vector<size_t> candidates{first};
    if (threaded) {
        for (size_t i = first + 1; i < frames.size(); ++i) {
            if (frames[i]->info.nFrameType == kFrameVideo && frames[i]->info.nFrameSubType == kSubTypeI) {
                candidates.push_back(i);
            }
        }
    }
    bool matched = false;
    for (size_t from : candidates) {
        std::vector<uint8_t> expected;
        for (size_t i = from; i < frames.size(); ++i) {
            expected.insert(expected.end(), frames[i]->data.begin(), frames[i]->data.end());
        }
        if (got == expected) {
            matched = true;
            break;
        }
    }
    EXPECT_TRUE(matched) << got.size() << " bytes";
}

TEST(PreRecordTest, MainFileBeginsWithTheKeptSeconds)
{
    const FrameList frames = CutFrames(SourceTsGop(25));
    ASSERT_GT(frames.size(), 200u);
    // 8 s of frames kept at 5 s: three one-second groups precede the start.
    CheckNoFrameLostOrRepeated(frames, 5, 200, FreshDir("pre_kept"), false);
    // The start before the ring has wrapped: everything from the first key frame.
    CheckNoFrameLostOrRepeated(frames, 20, 120, FreshDir("pre_short"), false);
}

TEST(PreRecordTest, StartWhileFramesArrive)
{
    const FrameList frames = CutFrames(SourceTsGop(25));
    ASSERT_GT(frames.size(), 200u);
    CheckNoFrameLostOrRepeated(frames, 5, 150, FreshDir("pre_threaded"), true);
}

TEST(PreRecordTest, FullRingDiskKeepsWholeFrames)
{
    const std::string dir = FreshDir("pre_full");
    CPreRecord pre(2);
    ASSERT_EQ(pre.Setup(3, dir.c_str()), 1);
    // Files may not grow past 1000 bytes while the ring is written (a full disk).
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::vector<uint8_t>> payload;
    const int sizes[] = {300, 400, 500, 200, 100, 600, 250, 250, 600};
    uint32_t number = 1;
    std::vector<uint8_t> expected;
    uint32_t length = 0;
    int group = 0;
    for (int i = 0; i < 9; ++i) {
        payload.emplace_back(size_t(sizes[i]), uint8_t(i + 1));
    }
    for (int i = 0; i < 9; ++i) {
        const bool key = i == 0 || i == 5;
        SF_FRAME_INFO f = Frame(payload[size_t(i)], number++, key);
        if (key) {
            ++group;
            length = 0;
        }
        const int written = pre.WritePre(&f);
        const bool fits = length + uint32_t(sizes[i]) <= 1000;
        EXPECT_EQ(written, fits ? sizes[i] : 0) << "frame " << i;
        if (fits) {
            length += uint32_t(sizes[i]);
            expected.insert(expected.end(), payload[size_t(i)].begin(), payload[size_t(i)].end());
        }
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    const std::string main = dir + "/main.bin";
    ASSERT_EQ(pre.Start(main.c_str()), 1);
    pre.Close();
    EXPECT_EQ(ReadFile(main), expected);
}

TEST(PreRecordTest, RegistersWithTheFrontFactory)
{
    std::unique_ptr<IPreRecordFront> front(CPlayFrontFactory::CreatePreRecord(4));
    ASSERT_NE(front, nullptr);
    EXPECT_NE(dynamic_cast<CPreRecord*>(front.get()), nullptr);
    EXPECT_EQ(front->Stop(), 1);
}

} // namespace
}  // namespace PreRecordTest_cpp
} // namespace klplay::test
