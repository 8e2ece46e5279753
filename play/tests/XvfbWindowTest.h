// A private Xvfb server for the tests that need real windows: started on a free display
// for each test, DISPLAY pointed at it, an xcb connection to make windows.
#pragma once

#include "SF_Platform/CSFSystem.h"
#include "render/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <xcb/xcb.h>

namespace klplay {
namespace test {

class XvfbWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.Start({}, "320x240x24")) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        CSFSystem::ResetDisplayConnection();
        m_connection = xcb_connect(m_server.DisplayName().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
    }
    void TearDown() override
    {
        if (m_connection) {
            xcb_disconnect(m_connection);
        }
        CSFSystem::ResetDisplayConnection();
        m_server.Stop();
    }
    xcb_window_t MakeWindow()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 48, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_flush(m_connection);
        // A round trip so the server has the window before anyone asks.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return window;
    }

    XvfbServer m_server;
    xcb_connection_t* m_connection = nullptr;
};

} // namespace test
} // namespace klplay
