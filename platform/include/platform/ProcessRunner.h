#pragma once
// Runs a child program and collects its output.
//
// The program is started directly from an argv array (never through a shell). Its
// standard output and standard error share one pipe, or one pseudo-terminal when
// `pseudoTerminal` is set (for tools that print progress only to a terminal). The
// output is read while the child runs, so a child that prints a lot never blocks. Its
// standard input is /dev/null, or the terminal in terminal mode (where nothing is typed).
//
// The child runs in a process group of its own (a session of its own in terminal mode):
// on a time-out or a stop the whole group is killed with SIGKILL. A child that exits
// normally is reaped and left alone, and so are the processes it leaves behind (a
// daemon it started keeps running). Every descriptor the runner opens is close-on-exec,
// so runs on other threads never inherit each other's pipes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqr::platform {

struct ProcessOptions {
    std::vector<std::string> argv;              // argv[0]: program path (no shell, no PATH search unless it has no '/';
                                                // then this process's PATH is searched)
    std::string workingDirectory;               // empty: inherit
    std::vector<std::string> extraEnv;          // "NAME=value", added to/overriding the environment
    bool pseudoTerminal = false;                // stdout+stderr on a pseudo-terminal instead of a pipe
    std::chrono::milliseconds timeout{0};       // 0: none; past it the child is killed and End::TimedOut reported
    std::chrono::milliseconds silenceTimeout{0};// 0: none; no output for this long: killed, End::TimedOut
    std::function<void(std::string_view chunk)> onOutput; // each chunk as read, on the calling thread
    std::optional<std::string> standardInput;   // set: these bytes on the child's stdin, then end of input
    size_t maxCapture = 64u << 20;              // bytes kept in ProcessResult::output; the rest is drained and dropped
};

struct ProcessResult {
    enum class End { Exited, Signalled, TimedOut, Stopped, FailedToStart };
    End end = End::FailedToStart;
    int exitCode = -1;        // valid when End::Exited
    int signal = 0;           // valid when End::Signalled
    std::string output;       // merged stdout+stderr (or terminal output)
    std::string error;        // why it failed to start, etc.
    bool outputTruncated = false;  // more than maxCapture bytes came; only the first were kept
    bool ok() const { return end == End::Exited && exitCode == 0; }
};

// A short text for an end ("exited", "timed out", ...), for logs.
const char* endName(ProcessResult::End end);

class ProcessRunner {                 // one run at a time per object; stop() from any thread
public:
    // (Destroy it only while no run is in progress.)
    ProcessRunner();
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Starts the child and returns when it has ended (or was killed). A second run() on
    // the same object while one is in progress fails with End::FailedToStart.
    ProcessResult run(const ProcessOptions& options);

    // Kills the child of the run in progress at once; that run() returns End::Stopped.
    // A stop() while no run is in progress does nothing (it does not cancel a later run).
    void stop();

private:
    std::mutex mutex_;
    bool running_ = false;
    std::atomic<bool> stopRequested_{false};
    int wakeFd_ = -1;   // eventfd that wakes the run's poll on stop()
};

}  // namespace vqr::platform
