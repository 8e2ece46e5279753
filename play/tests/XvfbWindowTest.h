// A private Xvfb server for the tests that need real windows: started on a free display
// (-displayfd) for each test, DISPLAY pointed at it, an xcb connection to make windows.
#pragma once

#include "SF_Platform/CSFSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace klplay {
namespace test {

inline std::string FindInPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string candidate = list.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

class XvfbWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string xvfb = FindInPath("Xvfb");
        if (xvfb.empty()) {
            GTEST_SKIP() << "no Xvfb binary: window checks not tested";
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        size_t got = 0;
        while (got + 1 < sizeof(number)) {
            const ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
            if (n <= 0) {
                break;
            }
            got += size_t(n);
            if (std::strchr(number, '\n')) {
                break;
            }
        }
        close(fds[0]);
        if (got == 0) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        m_display = ":" + std::string(number, std::strcspn(number, "\n"));
        const char* old = std::getenv("DISPLAY");
        m_hadDisplay = old != nullptr;
        if (old) {
            m_oldDisplay = old;
        }
        setenv("DISPLAY", m_display.c_str(), 1);
        CSFSystem::ResetDisplayConnection();
        m_connection = xcb_connect(m_display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
    }
    void TearDown() override
    {
        if (m_connection) {
            xcb_disconnect(m_connection);
        }
        CSFSystem::ResetDisplayConnection();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_hadDisplay) {
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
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

    pid_t m_pid = -1;
    std::string m_display;
    bool m_hadDisplay = false;
    std::string m_oldDisplay;
    xcb_connection_t* m_connection = nullptr;
};

} // namespace test
} // namespace klplay
