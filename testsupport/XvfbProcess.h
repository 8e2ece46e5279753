// Starts Xvfb on a display it picks itself: the server reports the number through
// -displayfd once it accepts connections, so nothing guesses a free display or waits for a
// socket by the clock. The server ends with the test program, even one that a sanitizer or
// a signal ends without destructors (PR_SET_PDEATHSIG; the fork comes from the test's main
// thread, which lives as long). Free of gtest and Qt, so benchmarks can use it too.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Returns the server's pid and sets *display to ":N", or returns -1 when Xvfb could not
// start. extra: further arguments, e.g. {"-extension", "GLX"}.
inline pid_t StartXvfb(const char* screen, std::string* display, const std::vector<std::string>& extra = {})
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: the server must not start afresh (forgetting monitors, refusing
        // connections) whenever a test's last client leaves.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Keep the caller's pipes free of the server.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
        if (std::strchr(number, '\n')) break;
    }
    close(fds[0]);
    if (got == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *display = ":" + std::string(number, std::strcspn(number, "\n"));
    return pid;
}

inline void StopXvfb(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace testsupport
