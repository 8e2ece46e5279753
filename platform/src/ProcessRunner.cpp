#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vqr::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The environment of the child: ours, with `extra` ("NAME=value") added or overriding.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool overridden = false;
        for (const auto& x : extra)
            if (nameOf(x) == nameOf(entry)) overridden = true;
        if (!overridden) env.push_back(std::move(entry));
    }
    for (const auto& x : extra) {
        bool seen = false;   // a name given twice: the last one holds
        for (auto& e : env)
            if (nameOf(e) == nameOf(x)) { e = x; seen = true; }
        if (!seen) env.push_back(x);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));   // close-on-exec by definition
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// A pseudo-terminal: the master end for us, the slave's path for the child.
bool openTerminal(Fd& master, Fd& slave, std::string& slavePath, std::string& error)
{
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) { error = errnoText("posix_openpt", errno); return false; }
    if (::grantpt(master.get()) != 0) { error = errnoText("grantpt", errno); return false; }
    if (::unlockpt(master.get()) != 0) { error = errnoText("unlockpt", errno); return false; }
    char name[128];
    if (int e = ::ptsname_r(master.get(), name, sizeof name); e != 0) {
        error = errnoText("ptsname_r", e);
        return false;
    }
    slavePath = name;
    // We hold the slave open until the child has it, so the master never sees the
    // terminal closed before the child has started.
    slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) { error = errnoText(name, errno); return false; }

    // Raw: no echo, no line discipline editing, no "\n" -> "\r\n" on output.
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave.get(), TCSANOW, &tio);
    }
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(slave.get(), TIOCSWINSZ, &ws);
    return true;
}

}  // namespace

const char* endName(ProcessResult::End end)
{
    switch (end) {
    case ProcessResult::End::Exited: return "exited";
    case ProcessResult::End::Signalled: return "killed by a signal";
    case ProcessResult::End::TimedOut: return "timed out";
    case ProcessResult::End::Stopped: return "stopped";
    case ProcessResult::End::FailedToStart: return "failed to start";
    }
    return "?";
}

ProcessRunner::ProcessRunner()
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ProcessRunner::~ProcessRunner()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ProcessRunner::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopRequested_ = true;
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

ProcessResult ProcessRunner::run(const ProcessOptions& options)
{
    ProcessResult result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            result.error = "a run is already in progress on this runner";
            return result;
        }
        running_ = true;
        stopRequested_ = false;
        if (wakeFd_ >= 0) {
            uint64_t drained;
            while (::read(wakeFd_, &drained, sizeof drained) > 0) {}
        }
    }
    struct RunningFlag {
        ProcessRunner* self;
        ~RunningFlag()
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->running_ = false;
            self->stopRequested_ = false;
        }
    } runningFlag{this};

    if (options.argv.empty() || options.argv[0].empty()) {
        result.error = "no program given";
        return result;
    }
    if (wakeFd_ < 0) {
        result.error = "eventfd: cannot create the stop signal";
        return result;
    }

    // The output channel: a pipe, or a pseudo-terminal.
    Fd readEnd, writeEnd;   // writeEnd: the pipe's write end, or the terminal's slave
    std::string slavePath;
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The input channel, when input is given: a socket pair (a pipe to the child, but our
    // writes can refuse SIGPIPE); the child reads one end as stdin.
    Fd inputRead, inputWrite;
    if (options.standardInput) {
        int p[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) {
            result.error = errnoText("socketpair", errno);
            return result;
        }
        ::shutdown(p[0], SHUT_WR);
        ::shutdown(p[1], SHUT_RD);
        inputRead.reset(p[0]);
        inputWrite.reset(p[1]);
        // Out of the way of the child's 0..2, as with the output pipe below.
        for (Fd* fd : {&inputRead, &inputWrite}) {
            if (fd->get() < 3) {
                int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
                if (moved < 0) {
                    result.error = errnoText("fcntl", errno);
                    return result;
                }
                fd->reset(moved);
            }
        }
    }
    if (options.pseudoTerminal) {
        if (!openTerminal(readEnd, writeEnd, slavePath, result.error)) return result;
        // A session of its own, so that the terminal becomes its controlling terminal
        // when it opens it (stdin, stdout and stderr all on the terminal).
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&setup.actions, 0, slavePath.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
        if (inputRead) posix_spawn_file_actions_adddup2(&setup.actions, inputRead.get(), 0);
    } else {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            result.error = errnoText("pipe2", errno);
            return result;
        }
        readEnd.reset(p[0]);
        writeEnd.reset(p[1]);
        // A program started with its standard descriptors closed gets 0..2 from pipe2;
        // the child's own 0..2 are made from this one, so move it out of their way.
        if (writeEnd.get() < 3) {
            int moved = ::fcntl(writeEnd.get(), F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                result.error = errnoText("fcntl", errno);
                return result;
            }
            writeEnd.reset(moved);
        }
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
        if (inputRead)
            posix_spawn_file_actions_adddup2(&setup.actions, inputRead.get(), 0);
        else
            posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2);
    }
    // Nothing beyond the standard three: not our other runs' pipes, nor any descriptor
    // another part of the program opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = childEnvironment(options.extraEnv);
    auto argp = pointers(args);
    auto envp = pointers(env);

    pid_t pid = -1;
    const bool searchPath = options.argv[0].find('/') == std::string::npos;
    int err = searchPath
                  ? ::posix_spawnp(&pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data())
                  : ::posix_spawn(&pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data());
    if (err != 0) {
        result.error = errnoText(options.argv[0].c_str(), err);
        return result;
    }
    // posix_spawn returns once the child has executed the program: it holds its own
    // copies of the write side now, so ours must go (or we would never see the end).
    writeEnd.reset();
    inputRead.reset();
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    // The input is written as the child takes it, between reads of its output, so neither
    // side ever waits on a full pipe. A child that ends without reading it all is fine
    // (SIGPIPE is not raised for this write: EPIPE ends the input).
    std::string_view inputLeft;
    if (options.standardInput) {
        inputLeft = *options.standardInput;
        ::fcntl(inputWrite.get(), F_SETFL, ::fcntl(inputWrite.get(), F_GETFL) | O_NONBLOCK);
    }
    auto writeInput = [&]() {
        while (inputWrite && !inputLeft.empty()) {
            ssize_t n = ::send(inputWrite.get(), inputLeft.data(), inputLeft.size(), MSG_NOSIGNAL);
            if (n > 0) {
                inputLeft.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            inputWrite.reset();   // EPIPE: the child closed its input
            return;
        }
        if (inputWrite && inputLeft.empty()) inputWrite.reset();   // end of input
    };
    writeInput();

    Fd pidFd(openPidFd(pid));

    bool exited = false;
    bool statusLost = false;
    int status = 0;
    // Kills and reaps the child if we leave early (an exception from onOutput).
    struct Reaper {
        pid_t pid;
        bool& exited;
        ~Reaper()
        {
            if (!exited) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                int st;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
            }
        }
    } reaper{pid, exited};

    auto reap = [&](int options) {
        for (;;) {
            pid_t r = ::waitpid(pid, &status, options);
            if (r == pid) { exited = true; return; }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {   // ECHILD: someone else reaped it (SIGCHLD ignored)
                exited = true;
                statusLost = true;
            }
            return;
        }
    };

    std::vector<char> buffer(64 * 1024);
    bool outputOpen = true;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastOutput = start;

    // Reads what is there now; false once the output has ended.
    auto readAvailable = [&]() {
        for (;;) {
            ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                lastOutput = Clock::now();
                std::string_view chunk(buffer.data(), static_cast<size_t>(n));
                size_t room = options.maxCapture > result.output.size() ? options.maxCapture - result.output.size() : 0;
                if (chunk.size() > room) result.outputTruncated = true;
                result.output.append(chunk.substr(0, room));
                if (options.onOutput) options.onOutput(chunk);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;   // 0: end of file; EIO: the terminal's other side is closed
        }
    };

    auto killGroup = [&](ProcessResult::End why) {
        // In both modes the child leads its own process group (and should it have left
        // that group, it still goes).
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(0);
        if (outputOpen) readAvailable();   // what it wrote before it died
        result.end = why;
    };

    // After the child exits, a terminal's last output can lag behind its exit a little;
    // a pipe holds everything already.
    const auto linger = options.pseudoTerminal ? std::chrono::milliseconds(500) : std::chrono::milliseconds(0);
    Clock::time_point exitedAt{};

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (exited && (!outputOpen || now - exitedAt >= linger)) break;
        if (!exited) {
            if (options.timeout.count() > 0 && now - start >= options.timeout) {
                killGroup(ProcessResult::End::TimedOut);
                result.error = "timed out after " + std::to_string(options.timeout.count()) + " ms";
                return result;
            }
            if (options.silenceTimeout.count() > 0 && now - lastOutput >= options.silenceTimeout) {
                killGroup(ProcessResult::End::TimedOut);
                result.error = "no output for " + std::to_string(options.silenceTimeout.count()) + " ms";
                return result;
            }
        }

        // How long poll may wait.
        Clock::duration wait = std::chrono::hours(1);
        if (exited) {
            wait = exitedAt + linger - now;
        } else {
            if (options.timeout.count() > 0) wait = std::min<Clock::duration>(wait, start + options.timeout - now);
            if (options.silenceTimeout.count() > 0)
                wait = std::min<Clock::duration>(wait, lastOutput + options.silenceTimeout - now);
            if (!pidFd) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(10));
        }
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (waitMs < 0) waitMs = 0;

        pollfd fds[4];
        nfds_t count = 0;
        int outIdx = -1, pidIdx = -1, inIdx = -1;
        fds[count++] = {wakeFd_, POLLIN, 0};
        if (outputOpen) { outIdx = static_cast<int>(count); fds[count++] = {readEnd.get(), POLLIN, 0}; }
        if (!exited && pidFd) { pidIdx = static_cast<int>(count); fds[count++] = {pidFd.get(), POLLIN, 0}; }
        if (!exited && inputWrite) { inIdx = static_cast<int>(count); fds[count++] = {inputWrite.get(), POLLOUT, 0}; }
        int r = ::poll(fds, count, static_cast<int>(waitMs));
        if (r < 0 && errno != EINTR) {
            result.error = errnoText("poll", errno);
            killGroup(ProcessResult::End::Stopped);
            return result;
        }

        if (stopRequested_.load()) {
            if (!exited) {
                killGroup(ProcessResult::End::Stopped);
                result.error = "stopped";
                return result;
            }
            break;   // it had ended already: report how it ended
        }
        if (r > 0 && inIdx >= 0 && fds[inIdx].revents != 0) writeInput();
        if (r > 0 && outIdx >= 0 && fds[outIdx].revents != 0) {
            if (!readAvailable()) outputOpen = false;
        }
        if (!exited && (pidIdx < 0 || (r > 0 && fds[pidIdx].revents != 0))) {
            reap(WNOHANG);
            if (exited) {
                exitedAt = Clock::now();
                if (outputOpen && !readAvailable()) outputOpen = false;
            }
        }
    }

    if (statusLost) {
        result.end = ProcessResult::End::Exited;
        result.exitCode = -1;
        result.error = "exit status lost (the child was reaped elsewhere)";
    } else if (WIFEXITED(status)) {
        result.end = ProcessResult::End::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.end = ProcessResult::End::Signalled;
        result.signal = WTERMSIG(status);
        result.error = std::string("killed by signal ") + std::to_string(result.signal) + " (" +
                       ::strsignal(result.signal) + ")";
    }
    return result;
}

}  // namespace vqr::platform
