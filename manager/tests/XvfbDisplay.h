#pragma once
// A private Xvfb for the program's tests. The server picks a free display itself and
// reports it through -displayfd once it accepts connections, so no display number is
// guessed and nothing waits for its socket by the clock. It ends with the test program,
// even one a sanitizer ends without destructors.
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // The display's name (":N"), empty when Xvfb could not start.
    QString Start(const char* screen = "1280x1024x24")
    {
        int fds[2];
        if (pipe(fds) != 0) return {};
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return {};
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the server must not start afresh whenever the last client leaves.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        size_t got = 0;
        while (got + 1 < sizeof(number)) {
            const ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
            if (std::strchr(number, '\n')) break;
        }
        close(fds[0]);
        if (got == 0) return {};
        m_display = ":" + QString::fromLatin1(number, int(std::strcspn(number, "\n")));
        return m_display;
    }
    QString display() const { return m_display; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    QString m_display;
};
