/*
 * Runs adb as a child process and translates the process runner's result into an AdbResult. Run
 * and RunWithInput both end in Start and differ only in whether they hand over an input. Each run
 * builds its own options and runner and only reads the members. The default factory fixes the adb
 * path and the time-out floor when it makes an executor.
 */
#include "AdbExecutor.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "netlog/Utf16.h"
#include "platform/ProcessRunner.h"

namespace vqrlinker {

AdbResult ProcessAdbExecutor::Run(const std::vector<std::string>& args, int timeoutMs)
{
    return Start(args, nullptr, timeoutMs);
}

AdbResult ProcessAdbExecutor::RunWithInput(const std::vector<std::string>& args, const std::string& input,
                                           int timeoutMs)
{
    return Start(args, &input, timeoutMs);
}

AdbResult ProcessAdbExecutor::Start(const std::vector<std::string>& args, const std::string* input, int timeoutMs)
{
    vqr::platform::ProcessOptions options;
    // Null means that no input was given; an empty string is still set as input.
    if (input) options.standardInput = *input;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back(m_adbPath);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // With a floor of 5000, 2000 becomes 5000 and 8000 stays. Zero or a negative time-out is not
    // raised and is passed on as 0.
    if (timeoutMs > 0 && timeoutMs < m_minTimeoutMs) timeoutMs = m_minTimeoutMs;
    options.timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // The capture limit is 4 MiB.
    options.maxCapture = 4u << 20;
    vqr::platform::ProcessRunner runner;
    const auto r = runner.run(options);
    AdbResult out;
    out.output = r.output;
    // Only a normal exit sets exitCode; otherwise it stays -1. The output is kept in each case.
    switch (r.end) {
    case vqr::platform::ProcessResult::End::Exited:
        out.end = AdbResult::End::Exited;
        out.exitCode = r.exitCode;
        break;
    case vqr::platform::ProcessResult::End::TimedOut:
        out.end = AdbResult::End::TimedOut;
        break;
    case vqr::platform::ProcessResult::End::Signalled:
    case vqr::platform::ProcessResult::End::Stopped:
        out.end = AdbResult::End::Killed;
        break;
    case vqr::platform::ProcessResult::End::FailedToStart:
        out.end = AdbResult::End::NotStarted;
        break;
    }
    return out;
}

int AdbTimeoutFloorFromEnvironment()
{
    const char* text = std::getenv("VQR_ADB_MIN_TIMEOUT_MS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // Trailing text voids the whole value: "500ms" gives 0, not 500. The clamp below matters where
    // long is wider than int.
    if (*end != '\0' || ms <= 0) return 0;
    return int(std::min<long>(ms, std::numeric_limits<int>::max()));
}

AdbExecutorFactory DefaultAdbExecutorFactory()
{
    return [](const std::u16string& adbPath) -> std::shared_ptr<IAdbExecutor> {
        return std::make_shared<ProcessAdbExecutor>(NET_LOG_PRIVATE::Utf16ToUtf8(adbPath),
                                                    AdbTimeoutFloorFromEnvironment());
    };
}

}  // namespace vqrlinker
