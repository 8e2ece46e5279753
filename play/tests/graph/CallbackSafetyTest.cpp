// Callbacks that call back into their own port: against the API thread holding the
// port lock, against a concurrent stop or close, and the lock-free queries against a
// close. None of them may hang or touch a deleted graph.
#include "GraphTestSupport.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace CallbackSafetyTest_cpp {
namespace {

// A deadlock cannot be recovered from: the test binary ends with a failure instead of
// waiting for the test's time limit.
void FailIfStuck(const std::atomic<bool>& done, const char* what)
{
    if (!WaitUntil([&] { return done.load(); }, 20)) {
        ADD_FAILURE() << what << " hangs";
        std::fflush(stdout);
        std::_Exit(1);
    }
}

struct DisplayProbe {
    int port = -1;
    std::atomic<int> calls{0};
    std::atomic<bool> inCallback{false};
    std::atomic<int> pauseResult{-1};
};

void PausingDisplay(int port, uint8_t*, int, int, int, int, int, void* user)
{
    auto* probe = static_cast<DisplayProbe*>(user);
    if (probe->calls.fetch_add(1) == 0) {
        probe->inCallback.store(true);
        // Meanwhile the API thread takes the port lock and clears the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        probe->pauseResult.store(PLAY_Pause(port, 0));
    }
}

// Regression: the play method presented holding its frame lock, which Clear takes under
// the port lock; a display callback calling PLAY_Pause then waited for the port lock held
// by a thread that waited for the frame lock.
TEST(CallbackSafety, DisplayCallbackPausesWhileTheApiThreadClears)
{
    DisplayProbe probe;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    probe.port = port;
    ASSERT_EQ(PLAY_SetDisplayCallBack(port, &PausingDisplay, &probe), 1);
    ASSERT_EQ(PLAY_OpenFile(port, Make(kH264Mp4).c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.inCallback.load(); }));
    std::atomic<bool> done{false};
    std::thread api([&] {
        PLAY_ResetBuffer(port, 3); // port lock, then the play method's Clear
        PLAY_SetPlayPos(port, 0.5f);
        done.store(true);
    });
    FailIfStuck(done, "ResetBuffer against a pausing display callback");
    api.join();
    EXPECT_TRUE(WaitUntil([&] { return probe.pauseResult.load() != -1; }));
    EXPECT_EQ(probe.pauseResult.load(), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

struct Reentrant {
    int port = -1;
    std::atomic<int> calls{0};
    std::atomic<int> refused{0};
    std::atomic<int> closedByCallback{0};
};

void ReentrantDecode(int port, uint8_t*, int, PLAY_FRAME_INFO*, void* user, intptr_t)
{
    auto* r = static_cast<Reentrant*>(user);
    r->calls.fetch_add(1);
    PLAY_GetPlayedTime(port);
    if (!PLAY_Pause(port, 0)) {
        r->refused.fetch_add(1);
    }
    // From the port's own source thread a close cannot wait for that thread.
    if (PLAY_CloseFile(port)) {
        r->closedByCallback.fetch_add(1);
    }
}

void ReentrantDisplay(int port, uint8_t*, int, int, int, int, int, void* user)
{
    ReentrantDecode(port, nullptr, 0, nullptr, user, 0);
}

TEST(CallbackSafety, CallbacksCallingTheirPortDuringStopAndClose)
{
    for (int round = 0; round < 6; ++round) {
        Reentrant r;
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        r.port = port;
        ASSERT_EQ(PLAY_SetDecCallBackEx(port, &ReentrantDecode, &r), 1);
        ASSERT_EQ(PLAY_SetDisplayCallBack(port, &ReentrantDisplay, &r), 1);
        ASSERT_EQ(PLAY_OpenFile(port, Make(round % 2 ? kH264Ts : kH264BMp4).c_str()), 1);
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return r.calls.load() > 3 * round; }));
        std::atomic<bool> done{false};
        std::thread closer([&] {
            if (round % 3 == 0) {
                EXPECT_EQ(PLAY_Stop(port), 1);
            }
            EXPECT_EQ(PLAY_CloseFile(port), 1);
            done.store(true);
        });
        FailIfStuck(done, "close against reentrant callbacks");
        closer.join();
        EXPECT_EQ(r.closedByCallback.load(), 0);
        EXPECT_EQ(g_PortMgr.GetPortState(port), PORT_STATE_FREE);
    }
}

struct EndCloser {
    std::atomic<int> closed{0};
};

void CloseAtFileEnd(int port, void* user)
{
    static_cast<EndCloser*>(user)->closed.store(PLAY_CloseFile(port) ? 1 : 2);
}

TEST(CallbackSafety, FileEndCallbackClosesItsPort)
{
    EndCloser e;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &CloseAtFileEnd, &e), 1);
    ASSERT_EQ(PLAY_OpenFile(port, Make(kH265Mp4).c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return e.closed.load() != 0; }));
    EXPECT_EQ(e.closed.load(), 1);
    EXPECT_EQ(g_PortMgr.GetPortState(port), PORT_STATE_FREE);
    g_PortMgr.JoinFileEndNotices();
}

// The queries that take no port lock, run against opens and closes of the same port.
TEST(CallbackSafety, LockFreeQueriesAgainstClose)
{
    const int port = 30;
    const std::string path = Make(kH264Ts);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[64];
        int returned = 0;
        double rate = 0;
        int w = 0, h = 0;
        while (!stop.load()) {
            PLAY_GetPlayedTime(port);
            PLAY_GetPlayedTimeEx(port);
            PLAY_GetPlayPos(port);
            PLAY_GetFileTime(port);
            PLAY_GetPlayedFrames(port);
            PLAY_GetFileTotalFrames(port);
            PLAY_GetCurrentFrameNum(port);
            PLAY_GetCurrentFrameRateEx(port);
            PLAY_GetRealFrameBitRate(port, &rate);
            PLAY_GetPictureSize(port, &w, &h);
            PLAY_QueryInfo(port, 3, buffer, sizeof buffer, &returned);
            PLAY_QueryInfo(port, 8, buffer, sizeof buffer, &returned);
        }
    });
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round % 4)));
        ASSERT_EQ(PLAY_CloseFile(port), 1);
    }
    stop.store(true);
    reader.join();
}

} // namespace
}  // namespace CallbackSafetyTest_cpp
} // namespace klplay::test
