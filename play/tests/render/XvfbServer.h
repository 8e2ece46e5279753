// Starts a private Xvfb on a free display (it picks the number and reports it through
// -displayfd), points DISPLAY at it, and ends it by its pid. Free of gtest, so the
// render benchmark can start one too; XvfbSuite.h shares one among a suite's tests.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            // The server ends with its test, even one a sanitizer or a signal ends without
            // destructors (the fork comes from the test's main thread, which lives as long).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) {
                _exit(0);
            }
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the server must not regenerate (forgetting monitors, refusing connects)
            // whenever a test's last connection closes.
            std::vector<std::string> args = {"Xvfb",       "-displayfd", fd,    "-screen", "0", screen,
                                             "-nolisten", "tcp",       "-noreset"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1); // keep the caller's pipes free of the server
                dup2(devnull, 2);
            }
            execvp("Xvfb", argv.data());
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
            Stop();
            return false;
        }
        m_display = ":" + std::string(number, std::strcspn(number, "\n"));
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
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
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
