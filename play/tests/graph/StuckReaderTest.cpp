// A file source whose reader thread is stuck waiting for a picture buffer (the play method
// runs, paused, and holds every buffer) is closed without the play method being stopped
// first: closing ends the reader after its deadline instead of waiting for it for ever, and
// the port then closes as usual.
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace StuckReaderTest_cpp {
namespace {

TEST(StuckReader, CloseEndsAReaderStuckInThePictureBufferWait)
{
    // More pictures than the play method has buffers for.
    const std::string path = MakeMedia("g_h264_12s.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                                                         "-c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    DecodeCollector d;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    d.port = port;
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &d), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    // Decoding stops short of the end once every buffer is held.
    size_t last = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const size_t now = d.Count();
        const bool still = now > 0 && now == last;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return still && d.Count() == now;
    }));
    ASSERT_LT(d.Count(), 300u);

    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    ASSERT_TRUE(graph);
    CFileStreamSource* source = graph->GetFileSource();
    ASSERT_TRUE(source->IsReading());
    auto closing = std::async(std::launch::async, [source] { return source->Close(); });
    // A hang guard only: a close that waits for the stuck reader never ends.
    ASSERT_EQ(closing.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "the reader was waited for";
    closing.get();
    EXPECT_FALSE(source->IsReading());
    graph.reset();
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

} // namespace
}  // namespace StuckReaderTest_cpp
} // namespace klplay::test
