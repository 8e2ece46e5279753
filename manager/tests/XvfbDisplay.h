#pragma once
// A private Xvfb for the program's tests (testsupport/XvfbProcess.h starts it); it ends
// with this object or with the test program.
#include <QString>
#include <string>

#include "XvfbProcess.h"

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() { testsupport::StopXvfb(m_pid); }

    // The display's name (":N"), empty when Xvfb could not start.
    QString Start(const char* screen = "1280x1024x24")
    {
        std::string display;
        m_pid = testsupport::StartXvfb(screen, &display);
        if (m_pid < 0) return {};
        m_display = QString::fromStdString(display);
        return m_display;
    }
    QString display() const { return m_display; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    QString m_display;
};
