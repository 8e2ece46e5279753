// A private Xvfb (testsupport/XvfbProcess.h starts it) with DISPLAY pointed at it while it
// runs. Free of gtest, so the render benchmark can start one too; XvfbSuite.h shares one
// among a suite's tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "XvfbProcess.h"

namespace klplay {
namespace test {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // extra: further arguments, e.g. {"-extension", "GLX"}. False when Xvfb cannot run.
    bool Start(const std::vector<std::string>& extra = {}, const char* screen = "1920x1080x24")
    {
        m_pid = testsupport::StartXvfb(screen, &m_display, extra);
        if (m_pid < 0) return false;
        const char* old = std::getenv("DISPLAY");
        m_hadDisplay = old != nullptr;
        if (old) {
            m_oldDisplay = old;
        }
        setenv("DISPLAY", m_display.c_str(), 1);
        return true;
    }

    void Stop()
    {
        if (m_pid > 0) {
            testsupport::StopXvfb(m_pid);
            m_pid = -1;
            if (m_hadDisplay) {
                setenv("DISPLAY", m_oldDisplay.c_str(), 1);
            } else {
                unsetenv("DISPLAY");
            }
        }
    }

    const std::string& DisplayName() const { return m_display; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_oldDisplay;
    bool m_hadDisplay = false;
};

} // namespace test
} // namespace klplay
