// The play state record of a file port: the dates of the KLAV recording's frames
// (2024-01-02 03:04:05 for the first second, one second later for the second).
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PlayTimeInfoTest_cpp {
namespace {

TEST(PlayTimeInfo, FollowsTheShownPictureWithinTheFilesRange)
{
    const int64_t first = 1704164645;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_OpenFile(port, KlavRecording().c_str()), 1);
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
    CPlayGraph* graph = g_PortMgr.GetPlayGraph(port);
    ASSERT_NE(graph, nullptr);
    SF_PLAY_TIME_INFO info{};
    // Nothing shown yet: no current time, which lies outside the file's range.
    EXPECT_EQ(graph->GetPlayTimeInfo(&info), -1);
    EXPECT_EQ(info.nCurTime, -1);
    EXPECT_EQ(info.nStartTime, first);
    EXPECT_EQ(info.nEndTime, first + 1);
    EXPECT_EQ(info.nSourceMode, 2);

    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    ASSERT_EQ(PLAY_SetPlayPos(port, 0.7f), 1);
    ASSERT_TRUE(WaitUntil([&] { return graph->GetPlayTimeInfo(&info) == 1 && info.nCurTime == first + 1; }, 10))
        << info.nCurTime;
    EXPECT_EQ(info.bPause, 1);
    EXPECT_EQ(info.bEnd, 0);
    EXPECT_EQ(info.nStartTime, first);
    EXPECT_EQ(info.nEndTime, first + 1);

    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return graph->GetPlayTimeInfo(&info) == 1 && info.bEnd == 1; }, 20));
    EXPECT_EQ(info.bPause, 0);
    EXPECT_EQ(info.nCurTime, first + 1);
    EXPECT_EQ(graph->GetPlayTimeInfo(nullptr), 0);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

TEST(PlayTimeInfo, AStreamWithNothingShownHasNoCurrentTime)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
    CPlayGraph* graph = g_PortMgr.GetPlayGraph(port);
    ASSERT_NE(graph, nullptr);
    SF_PLAY_TIME_INFO info{};
    EXPECT_EQ(graph->GetPlayTimeInfo(&info), -1);
    EXPECT_EQ(info.nCurTime, -1);
    EXPECT_NE(info.nSourceMode, 2);
    EXPECT_EQ(PLAY_CloseStream(port), 1);
}

} // namespace
}  // namespace PlayTimeInfoTest_cpp
} // namespace klplay::test
