// One adb command line run for a command of the link library, with its output as UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AdbExecutor.h"

namespace vqrlinker {

class CSEXecCmd {
public:
    explicit CSEXecCmd(std::shared_ptr<IAdbExecutor> executor);

    // Runs adb and waits for it; true when it ran to its end without failing. adb's own
    // failures count: a non-zero exit status or an "error:" line from adb (for a shell
    // command, only a non-zero status with adb's "error:" text, since the status and text
    // of a shell command are the recorder's). A time-out is always a failure (code 9).
    bool ExecAdbCommand(const std::vector<std::string>& args, uint32_t* errorCode, int timeoutMs);
    // As above; when readOutput is set, output receives what adb printed (up to its first
    // zero byte, UTF-8 decoded), also when the run failed.
    bool ExecAdbCommand(const std::vector<std::string>& args, std::u16string* output,
                        uint32_t* errorCode, bool readOutput, int timeoutMs);

    // As above, with `input` on adb's standard input: for a shell command line that carries
    // a secret (the command goes to "adb -s S shell" on its input). Neither the input nor
    // what the recorder answers is logged; the caller logs a verdict.
    bool ExecAdbCommandWithInput(const std::vector<std::string>& args, const std::string& input,
                                 std::u16string* output, uint32_t* errorCode, int timeoutMs);

    // The failure rule above, on a finished run.
    static bool RunFailed(const std::vector<std::string>& args, const AdbResult& result,
                          uint32_t* errorCode);

private:
    std::shared_ptr<IAdbExecutor> m_executor;
};

}  // namespace vqrlinker
