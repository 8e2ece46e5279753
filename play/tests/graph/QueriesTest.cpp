// Position, time and index queries of a file port against ffprobe, and seeks before
// play: the first decoded picture is the key frame at or before the target.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace QueriesTest_cpp {
namespace {

std::vector<ProbePacket> VideoPackets(const std::string& path)
{
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : ProbePackets(path)) {
        if (p.type == 'v') {
            out.push_back(p);
        }
    }
    return out;
}

// Opens a file on a new port and waits for its index.
int OpenIndexed(const std::string& path)
{
    int port = -1;
    if (PLAY_GetFreePort(&port) != 1 || PLAY_OpenFile(port, path.c_str()) != 1) {
        return -1;
    }
    if (!WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; })) {
        PLAY_CloseFile(port);
        return -1;
    }
    return port;
}

class FileQueries : public ::testing::TestWithParam<Recording> {};

TEST_P(FileQueries, IndexAnswersAsFfprobe)
{
    const std::string path = Make(GetParam());
    const std::vector<ProbePacket> packets = VideoPackets(path);
    ASSERT_EQ(packets.size(), 50u);
    const int port = OpenIndexed(path);
    ASSERT_GE(port, 0);
    EXPECT_EQ(PLAY_GetFileTotalFrames(port), 50u);
    EXPECT_EQ(PLAY_GetFileTime(port), 2u);
    struct Case {
        uint32_t value, type;
        int next;
        int frame;
    };
    const Case cases[] = {
        {23, 1, 0, 20}, {20, 1, 0, 20}, {23, 1, 1, 30}, {0, 1, 0, 0}, {99, 1, 0, 40}, {1000, 2, 0, 20}, {1300, 2, 1, 40},
    };
    for (const Case& c : cases) {
        PLAY_FRAME_POS pos{};
        const int r = c.next ? PLAY_GetNextKeyFramePos(port, c.value, c.type, &pos)
                             : PLAY_GetKeyFramePos(port, c.value, c.type, &pos);
        ASSERT_EQ(r, 1) << c.value;
        EXPECT_EQ(pos.nFrameNum, c.frame) << c.value;
        EXPECT_TRUE(packets[size_t(c.frame)].key) << c.value;
        // Within one frame: a TS index times its frames by the parser's rate estimate.
        EXPECT_NEAR(pos.nFrameTime, c.frame * 40, 40) << c.value;
        // The frame record also counts the container's or parser's head of the frame.
        EXPECT_GE(pos.nFrameLen, packets[size_t(c.frame)].size) << c.value;
    }
    uint32_t size = 0;
    ASSERT_EQ(PLAY_GetIRefValue(port, nullptr, &size), 1);
    EXPECT_EQ(size, 5u * 40u); // one record per key frame
    size = 0;
    if (PLAY_GetRefValue(port, nullptr, &size) == 1) {
        EXPECT_EQ(size, 40u + 50u * 544u);
        std::vector<uint8_t> index(size);
        EXPECT_EQ(PLAY_GetRefValue(port, index.data(), &size), 1);
    } else {
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorIndexExport); // a container index is not exported
    }
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FileQueries, ::testing::Values(kH264Mp4, kH264Ts, kH265Mp4),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(2, n.find('.') - 2) + "_" + n.substr(n.find('.') + 1);
                         });

TEST(FileQueries, StreamPortsRefuseFileQueries)
{
    std::thread([] {
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 65536), 1);
        PLAY_FRAME_POS pos{};
        EXPECT_EQ(PLAY_GetKeyFramePos(port, 1, 1, &pos), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNotFile);
        uint32_t size = 0;
        EXPECT_EQ(PLAY_GetIRefValue(port, nullptr, &size), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNotFile);
        EXPECT_EQ(PLAY_GetPlayPos(port), 0.0f);
        EXPECT_EQ(PLAY_SetPlayPos(port, 0.5f), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNotFile);
        EXPECT_EQ(PLAY_GetStreamOpenMode(port), 0);
        EXPECT_EQ(PLAY_CloseStream(port), 1);
    }).join();
}

struct Seek {
    const char* name;
    int (*seek)(int port);
    int keyFrame;
};

class SeekBeforePlay : public ::testing::TestWithParam<Seek> {};

TEST_P(SeekBeforePlay, FirstPictureIsTheKeyFrameAtOrBeforeTheTarget)
{
    const std::string path = Make(kH264Mp4);
    const std::vector<std::string> reference = FfmpegFrameMd5(path);
    ASSERT_EQ(reference.size(), 50u);
    const int port = OpenIndexed(path);
    ASSERT_GE(port, 0);
    DecodeCollector c;
    c.port = port;
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &c), 1);
    ASSERT_EQ(GetParam().seek(port), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return c.FileEnds() > 0; }));
    const std::vector<std::string> got = c.Hashes();
    const std::vector<std::string> expected(reference.begin() + GetParam().keyFrame, reference.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SeekBeforePlay,
                         ::testing::Values(Seek{"pos_half", [](int p) { return PLAY_SetPlayPos(p, 0.5f); }, 20},
                                           Seek{"time_1300", [](int p) { return PLAY_SetPlayedTimeEx(p, 1300); }, 30},
                                           Seek{"frame_17", [](int p) { return PLAY_SetCurrentFrameNum(p, 17); }, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileQueries, PlayedTimeReadsTheAskedTime)
{
    const int port = OpenIndexed(Make(kH264Ts));
    ASSERT_GE(port, 0);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    ASSERT_EQ(PLAY_SetPlayedTimeEx(port, 1300), 1);
    // The key frame found lies at 1200 ms; until the next frame shows the played time
    // reads exactly the asked one.
    EXPECT_TRUE(WaitUntil([&] { return PLAY_GetPlayedTimeEx(port) == 1300u; }));
    EXPECT_EQ(PLAY_GetPlayedTime(port), 1u);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

// Regression: a seek made just after a pause, with pictures still on their way to the
// renderer, could leave the port with no picture (and no time) until it played again:
// the picture in flight took the seek's single picture as its own. Each round plays,
// pauses and seeks to a key frame; the port shows that frame and reads its time.
TEST(FileQueries, EverySeekAfterAPauseShowsItsTarget)
{
    const int port = OpenIndexed(Make(kH264Mp4));
    ASSERT_GE(port, 0);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    const uint32_t targets[] = {1200, 400, 1600, 0, 800, 1200};
    for (uint32_t ms : targets) {
        SCOPED_TRACE(ms);
        const uint32_t before = PLAY_GetCurrentFrameNum(port);
        ASSERT_EQ(PLAY_Pause(port, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) != before; }));
        ASSERT_EQ(PLAY_Pause(port, 1), 1);
        ASSERT_EQ(PLAY_SetPlayedTimeEx(port, ms), 1);
        const uint32_t frame = ms / 40;
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) == frame; }))
            << PLAY_GetCurrentFrameNum(port);
        EXPECT_EQ(PLAY_GetPlayedTimeEx(port), ms);
    }
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

// Regression: a seek by file offset cleared the play queue after it had asked the
// reader for the seek, so the target's picture, when the reader queued it first, was
// thrown away: the paused port showed the picture after it, or none. Each round plays,
// pauses and seeks to a key frame's offset; the port shows that frame.
TEST(FileQueries, EverySeekByFileOffsetShowsItsTarget)
{
    const int port = OpenIndexed(Make(kH264Mp4));
    ASSERT_GE(port, 0);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    ASSERT_TRUE(graph);
    const uint32_t keys[] = {30, 10, 40, 0, 20, 30, 10, 40, 0, 20};
    for (uint32_t key : keys) {
        SCOPED_TRACE(key);
        PLAY_FRAME_POS pos{};
        ASSERT_EQ(PLAY_GetKeyFramePos(port, key, 1, &pos), 1);
        ASSERT_EQ(pos.nFrameNum, int32_t(key));
        const uint32_t before = PLAY_GetCurrentFrameNum(port);
        ASSERT_EQ(PLAY_Pause(port, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) != before; }));
        ASSERT_EQ(PLAY_Pause(port, 1), 1);
        // Pictures read ahead wait in the queue while paused: the seek's clear has some.
        ASSERT_TRUE(WaitUntil([&] { return graph->GetPlayMethod()->GetQueuedVideoCount() > 0; }));
        ASSERT_EQ(PLAY_SetPlayPosByFileOffset(port, int(pos.nFilePos)), 1);
        EXPECT_TRUE(WaitUntil([&] {
            SF_PLAY_ENTRY shown;
            return graph->GetPlayMethod()->GetLastShownEntry(&shown) && shown.stIndex.nFrameNum == key;
        })) << PLAY_GetCurrentFrameNum(port);
    }
    // Past the file's end: refused, and the port keeps its picture.
    const uint32_t shown = PLAY_GetCurrentFrameNum(port);
    EXPECT_EQ(PLAY_SetPlayPosByFileOffset(port, 1 << 30), 0);
    EXPECT_EQ(PLAY_GetCurrentFrameNum(port), shown);
    graph.reset();
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

} // namespace
}  // namespace QueriesTest_cpp
} // namespace klplay::test

namespace klplay::test {
namespace QueriesTest_cpp {
namespace {

// After a seek on a paused file port the target shows and single steps go on from it
// (regression: with a decoder that hands pictures out late, pictures of the frames
// decoded only to reach the target were queued and the steps showed frames before it).
TEST(FileQueries, SingleStepsAfterASeekGoOnFromTheTarget)
{
    const int port = OpenIndexed(Make(kH264Mp4));
    ASSERT_GE(port, 0);
    ASSERT_EQ(PLAY_SetDecodeThreadNum(port, 4), 1); // frame threads: pictures come out late
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    ASSERT_EQ(PLAY_SetPlayPos(port, 0.5f), 1);
    // The target's own picture on show (until then the frame number is the one the seek
    // set).
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    ASSERT_TRUE(graph);
    ASSERT_TRUE(WaitUntil([&] {
        SF_PLAY_ENTRY shown;
        return graph->GetPlayMethod()->GetLastShownEntry(&shown) && shown.stIndex.nFrameNum == 25u;
    })) << PLAY_GetCurrentFrameNum(port);
    graph.reset();
    uint32_t last = 25;
    // Each step shows the picture after the one on show, however late the decoder is.
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(PLAY_OneByOne(port), 1);
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) != last; })) << "step " << step;
        EXPECT_EQ(PLAY_GetCurrentFrameNum(port), last + 1) << "step " << step;
        last = PLAY_GetCurrentFrameNum(port);
    }
    EXPECT_EQ(last, 28u);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

} // namespace
}  // namespace QueriesTest_cpp
} // namespace klplay::test
