// Runs one adb command line: the seam between the command layer and the adb program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqrlinker {

// Error codes of a run.
enum : uint32_t {
    kRunOk = 0,
    kRunNotStarted = 8,   // adb could not be started
    kRunTimedOut = 9,     // adb did not end (or its output did not arrive) in time
    kRunAdbFailed = 10,   // adb ended with a failure status or an "error:" text
    kRunStopped = 11,     // the run was stopped
};

struct AdbResult {
    enum class End { Exited, TimedOut, NotStarted, Killed };
    End end = End::NotStarted;
    int exitCode = -1;
    std::string output;   // standard output and standard error together, as bytes
};

class IAdbExecutor {
public:
    virtual ~IAdbExecutor() = default;
    // Runs adb with these arguments (the program itself is not among them). Safe to call
    // from several threads at once.
    virtual AdbResult Run(const std::vector<std::string>& args, int timeoutMs) = 0;
    // As Run, with `input` on adb's standard input (then end of input). Secrets go this way:
    // they never show in a process's argument list.
    virtual AdbResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                                   int timeoutMs) = 0;
};

// adb started as a child process through the platform's process runner, its output drained
// while it runs. A floor, when given, raises every shorter time-out to it: the suite's
// simulated recorders answer through a stand-in adb that a loaded machine may slow past a
// recorder's time-outs, and their tests wait for its answer instead.
class ProcessAdbExecutor : public IAdbExecutor {
public:
    explicit ProcessAdbExecutor(std::string adbPath, int minTimeoutMs = 0)
        : m_adbPath(std::move(adbPath)), m_minTimeoutMs(minTimeoutMs)
    {
    }
    AdbResult Run(const std::vector<std::string>& args, int timeoutMs) override;
    AdbResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                           int timeoutMs) override;

private:
    AdbResult Start(const std::vector<std::string>& args, const std::string* input, int timeoutMs);

    std::string m_adbPath;
    int m_minTimeoutMs = 0;
};

// The time-out floor named by the environment (VQR_ADB_MIN_TIMEOUT_MS, milliseconds): 0 when
// unset or not a positive number.
int AdbTimeoutFloorFromEnvironment();

// Makes the executor for an adb path (UTF-16, as the library stores it). The default one
// takes its time-out floor from the environment when it makes the executor.
using AdbExecutorFactory = std::function<std::shared_ptr<IAdbExecutor>(const std::u16string& adbPath)>;
AdbExecutorFactory DefaultAdbExecutorFactory();

}  // namespace vqrlinker
