// Window checks and window messages against a real X server (Xvfb started here).
#include "SF_Platform/CSFSystem.h"
#include "XvfbWindowTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace WindowTest_cpp {
namespace {

class WindowTest : public test::XvfbWindowTest {};

TEST_F(WindowTest, IsWindowFollowsTheWindowsLife)
{
    const xcb_window_t window = MakeWindow();
    EXPECT_EQ(CSFSystem::SFIsWindow(window), 1);
    EXPECT_EQ(CSFSystem::SFIsWindow(0), 1);                    // no window
    // Both "no window" values, 0 and all bits set, count as valid, although neither names a window
    // on the server.
    EXPECT_EQ(CSFSystem::SFIsWindow(~PLAY_HWND(0)), 1);        // the "-1" handle
    EXPECT_EQ(CSFSystem::SFIsWindow(window + 1000), 0);
    // X window ids have 32 bits. Cut down to that width, this handle would become 0 and pass as
    // "no window", so the check has to look at the full value.
    EXPECT_EQ(CSFSystem::SFIsWindow(PLAY_HWND(1) << 40), 0);
    xcb_destroy_window(m_connection, window);
    // xcb only queues the destroy request. Waiting for the reply to a later request on the same
    // connection proves the server has handled it before the next check asks. The reply is the
    // caller's to free.
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    EXPECT_EQ(CSFSystem::SFIsWindow(window), 0);
}

TEST_F(WindowTest, PostMessageDeliversAClientMessage)
{
    const xcb_window_t window = MakeWindow();
    ASSERT_EQ(CSFSystem::SFPostMessage(window, 0x401, 5, 6), 1);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 1, 10, "KLPLAY_MSG"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_generic_event_t* event = nullptr;
    while ((event = xcb_wait_for_event(m_connection)) != nullptr) {
        // The top bit of response_type marks events sent by a client through SendEvent, so it is
        // masked off: 0xA1 becomes 0x21, which is 33, a client message.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            break;
        }
        free(event);
    }
    ASSERT_NE(event, nullptr);
    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    EXPECT_EQ(message->window, window);
    EXPECT_EQ(message->type, atom->atom);
    EXPECT_EQ(message->data.data32[0], 0x401u);
    EXPECT_EQ(message->data.data32[1], 5u);
    // The last argument is expected in slot 3, not in slot 2.
    EXPECT_EQ(message->data.data32[3], 6u);
    free(event);
    free(atom);
    xcb_destroy_window(m_connection, window);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    EXPECT_EQ(CSFSystem::SFPostMessage(window, 0x401, 5, 6), 0);
    // Handle 0 passes SFIsWindow, yet there is nothing to post to, so posting fails.
    EXPECT_EQ(CSFSystem::SFPostMessage(0, 0x401, 5, 6), 0);
}

TEST(WindowWithoutDisplayTest, OnlyTheNoWindowHandlesPass)
{
    const char* old = std::getenv("DISPLAY");
    // Copied before unsetenv, after which the getenv pointer may no longer be used; old then
    // serves only as a "was set" flag.
    const std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    CSFSystem::ResetDisplayConnection();
    EXPECT_EQ(CSFSystem::SFIsWindow(0), 1);
    EXPECT_EQ(CSFSystem::SFIsWindow(~PLAY_HWND(0)), 1);
    EXPECT_EQ(CSFSystem::SFIsWindow(0x200001), 0);
    EXPECT_EQ(CSFSystem::SFPostMessage(0x200001, 1, 2, 3), 0);
    if (old) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
    // Reset again after DISPLAY is restored, so the state from the run without a display doesn't
    // carry into later tests.
    CSFSystem::ResetDisplayConnection();
}

} // namespace
}  // namespace WindowTest_cpp
} // namespace klplay
