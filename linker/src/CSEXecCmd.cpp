/*
 * Runs adb through the executor and reduces the outcome to success or failure plus an error code.
 * The short ExecAdbCommand forwards to the long one, ExecAdbCommandWithInput follows the same path
 * with less logging, and both leave the verdict to RunFailed. What adb printed is cut at its first
 * zero byte and converted to UTF-16.
 */
#include "CSEXecCmd.h"

#include <cstring>

#include "LinkerLog.h"

namespace vqrlinker {

namespace {

// Skips a leading "-s" and its serial: "-s S shell ls" is tested at index 2. With "-s S" alone
// nothing is left to test and the result is false.
bool IsShell(const std::vector<std::string>& args)
{
    size_t i = 0;
    if (args.size() >= 2 && args[0] == "-s") i = 2;
    return i < args.size() && args[i] == "shell";
}

// Leading blanks and blank lines are skipped, so "\n  error: closed" matches in both modes.
// "List\nerror: x" matches only when firstLineOnly is false, as the first text found is not the
// error. The comparison is case-sensitive.
bool LineStartsWithError(const std::string& text, bool firstLineOnly)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos) return false;
        if (text.compare(start, 6, "error:") == 0) return true;
        if (firstLineOnly) return false;
        // Goes on from the line break itself, which the next search skips as a blank.
        pos = text.find('\n', start);
        if (pos == std::string::npos) return false;
    }
    return false;
}

std::string JoinArgs(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args) {
        s.push_back(' ');
        s += a;
    }
    return s;
}

}  // namespace

CSEXecCmd::CSEXecCmd(std::shared_ptr<IAdbExecutor> executor)
    : m_executor(std::move(executor))
{
}

// The code is written on success too (kRunOk), so a value from an earlier run does not linger.
// Here errorCode may be null, unlike in the methods that run adb.
bool CSEXecCmd::RunFailed(const std::vector<std::string>& args, const AdbResult& result,
                          uint32_t* errorCode)
{
    uint32_t code = kRunOk;
    switch (result.end) {
    case AdbResult::End::NotStarted: code = kRunNotStarted; break;
    case AdbResult::End::TimedOut: code = kRunTimedOut; break;
    case AdbResult::End::Killed: code = kRunStopped; break;
    case AdbResult::End::Exited:
        if (IsShell(args)) {
            // Status 1 with "No such file" comes from the recorder's own command and passes;
            // status 1 with "error: device offline" fails. Status 0 passes whatever the text says.
            if (result.exitCode != 0 && LineStartsWithError(result.output, true)) code = kRunAdbFailed;
        } else if (result.exitCode != 0 || LineStartsWithError(result.output, false)) {
            code = kRunAdbFailed;
        }
        break;
    }
    if (errorCode) *errorCode = code;
    return code != kRunOk;
}

bool CSEXecCmd::ExecAdbCommand(const std::vector<std::string>& args, uint32_t* errorCode, int timeoutMs)
{
    return ExecAdbCommand(args, nullptr, errorCode, false, timeoutMs);
}

bool CSEXecCmd::ExecAdbCommand(const std::vector<std::string>& args, std::u16string* output,
                               uint32_t* errorCode, bool readOutput, int timeoutMs)
{
    // Refused before adb starts, leaving output and errorCode as they were. errorCode is required
    // because the log line below reads it.
    if (!m_executor || args.empty() || !errorCode) {
        LINKER_LOG("ExecAdbCommand failed ");
        return false;
    }
    const AdbResult result = m_executor->Run(args, timeoutMs);
    const bool failed = RunFailed(args, result, errorCode);
    if (failed) LINKER_LOG("ExecAdbCommand run ERR Code: %u (%s)", *errorCode, JoinArgs(args).c_str());
    // Output is wanted only when both the flag and the pointer are given; otherwise the text is
    // dropped and not logged.
    if (readOutput && output) {
        const size_t zero = result.output.find('\0');
        *output = NET_LOG_PRIVATE::Utf8ToUtf16(
            zero == std::string::npos ? result.output : result.output.substr(0, zero));
        LINKER_LOG("ExecAdbCommand Ret : %s", U8(*output).c_str());
    }
    return !failed;
}

bool CSEXecCmd::ExecAdbCommandWithInput(const std::vector<std::string>& args, const std::string& input,
                                        std::u16string* output, uint32_t* errorCode, int timeoutMs)
{
    if (!m_executor || args.empty() || !errorCode) {
        LINKER_LOG("ExecAdbCommand failed ");
        return false;
    }
    const AdbResult result = m_executor->RunWithInput(args, input, timeoutMs);
    const bool failed = RunFailed(args, result, errorCode);
    // The arguments do reach the log on failure, so a secret must be in input and not in args.
    if (failed) LINKER_LOG("ExecAdbCommand run ERR Code: %u (%s <input withheld>)", *errorCode, JoinArgs(args).c_str());
    // There is no flag here: a null output alone means that the answer is dropped.
    if (output) {
        const size_t zero = result.output.find('\0');
        *output = NET_LOG_PRIVATE::Utf8ToUtf16(
            zero == std::string::npos ? result.output : result.output.substr(0, zero));
    }
    return !failed;
}

}  // namespace vqrlinker
