// The recorder's shell as the simulator runs it: a small POSIX-like shell (quotes,
// backslashes, ";", "&&", "||", "|", ">", ">>", "$(...)", backticks) over the recorder's
// own commands. Unquoted shell characters keep their meaning, as on a real recorder.
#pragma once

#include <string>

#include "SimRecorder.h"

namespace adbsim {

struct ShellResult {
    std::string output;   // lines end in "\n"
    int status = 0;
};

ShellResult RunShell(SimRecorder& recorder, const std::string& commandLine);

}  // namespace adbsim
