// PLAY_Play with a window of a real X server (Xvfb started here): the window is
// accepted and gets the file-end message; a destroyed window and a missing display give
// error 10.
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFSystem.h"
#include "VideoDecode/IVideoDecode.h"
#include "XvfbWindowTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PlayWindowTest_cpp {
namespace {

class PlayWindowTest : public XvfbWindowTest {};

TEST_F(PlayWindowTest, WindowIsAcceptedAndGetsTheFileEndMessage)
{
    const xcb_window_t window = MakeWindow();
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetFileEndMsg(port, window, 0x401), 1);
    ASSERT_EQ(PLAY_OpenFile(port, Make(kH264Mp4).c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, window), 1);
    ASSERT_EQ(PLAY_SetPlaySpeed(port, 16.0f), 1);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 1, 10, "KLPLAY_MSG"), nullptr);
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5); // a hang guard only
    while (!ended && std::chrono::steady_clock::now() < limit) {
        xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
        if (event == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
            ended = m->window == window && (atom == nullptr || m->type == atom->atom) && m->data.data32[0] == 0x401;
        }
        free(event);
    }
    free(atom);
    EXPECT_TRUE(ended);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

TEST_F(PlayWindowTest, DestroyedWindowOrNoDisplayIsRefused)
{
    const xcb_window_t window = MakeWindow();
    xcb_destroy_window(m_connection, window);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    const std::string path = Make(kH264Mp4);
    std::thread([&] {
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        EXPECT_EQ(PLAY_Play(port, window), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorWindow);
        unsetenv("DISPLAY");
        CSFSystem::ResetDisplayConnection();
        EXPECT_EQ(PLAY_Play(port, MakeWindow()), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorWindow);
        EXPECT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1); // -1: no display, no window check
        EXPECT_EQ(PLAY_CloseFile(port), 1);
    }).join();
}

// Settings changed while the port plays in a window: the reader thread makes the decoder
// from them and the timer thread shows pictures by them at the same time (ThreadSanitizer
// reported each pair as a race). Each round opens the file afresh so a decoder is made
// while the setters run; each new thread count reopens the decoder at the next key frame,
// and a picture of the reopened decoder must be decoded and shown before the next change.
TEST_F(PlayWindowTest, SettersWhileThePortPlays)
{
    const xcb_window_t window = MakeWindow();
    const std::string path = Make(kH264Mp4);
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    DecodeCollector decoded;
    ShownPictures shown;
    std::atomic<bool> stop{false};
    std::thread setters([&] {
        for (int i = 0; !stop.load(); ++i) {
            PLAY_SetDisplayBuf(port, 3 + i % 4);
            PLAY_SetDecodeStrategy(port, i % 2);
            PLAY_FisheyeSecondRegion(port, 0, nullptr, 0);
            PLAY_SetInt32(port, kKeyDecodeEngine, DECODE_SW);
            std::this_thread::yield();
        }
    });
    // Also on a failed assertion: the setters stop and the port closes before the
    // callbacks' collectors go.
    struct Finish {
        int port;
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Finish()
        {
            stop.store(true);
            thread.join();
            PLAY_CloseFile(port);
        }
    } finish{port, stop, setters};
    // 50 pictures, a key frame every 10: three reopenings fit in one playing of the file.
    const int threads[][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(PLAY_SetDecodeThreadNum(port, threads[round][2]), 1);
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &decoded), 1);
        ASSERT_EQ(PLAY_SetDisplayCallBack(port, &ShownPictures::OnDisplay, &shown), 1);
        const size_t decodedBefore = decoded.Count();
        const size_t shownBefore = shown.Count();
        ASSERT_EQ(PLAY_Play(port, window), 1);
        ASSERT_TRUE(WaitUntil([&] { return decoded.Count() > decodedBefore && shown.Count() > shownBefore; }));
        for (int change = 0; change < 3; ++change) {
            SCOPED_TRACE(change);
            const size_t d0 = decoded.Count();
            const size_t s0 = shown.Count();
            ASSERT_EQ(PLAY_SetDecodeThreadNum(port, threads[round][change]), 1);
            // The picture being decoded as the count changed may still come from the old
            // decoder; the one after it comes from the reopened one.
            ASSERT_TRUE(WaitUntil([&] { return decoded.Count() > d0 + 1; }))
                << "no picture from the reopened decoder (" << threads[round][change] << " threads)";
            ASSERT_TRUE(WaitUntil([&] { return shown.Count() > s0; })) << "no picture shown";
        }
        EXPECT_EQ(PLAY_CloseFile(port), 1);
    }
}

} // namespace
}  // namespace PlayWindowTest_cpp
} // namespace klplay::test
