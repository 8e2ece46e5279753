// Runs a command line as a child process and waits for it. The line is split into words
// (blanks separate them; double quotes group them) and run as an argv: never through a
// shell, so no word is ever interpreted.
#include "vuzaz3/SystemCall.h"

#include "../Internal.h"

#include "platform/ProcessRunner.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Tarvo {
namespace Vuzaz {

namespace {

const char* const kSource = "src/vuzaz3/thread";

std::vector<std::string> splitCommand(const char* command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char* p = command; *p; ++p) {
        const char c = *p;
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

} // namespace

int systemCall(char const* command)
{
    if (command == nullptr) {
        return 1;
    }
    logFilter(6, "Unknown", kSource, __func__, __LINE__, "", "systemcall command:%s\n", command);
    if (std::strlen(command) >= 260) {
        logFilter(2, "Unknown", kSource, __func__, __LINE__, "",
                  "systemCall's input parameter is too long, command : %s, line: %d \n", command, __LINE__);
        return -1;
    }
    vqr::platform::ProcessOptions options;
    options.argv = splitCommand(command);
    if (options.argv.empty()) {
        logFilter(3, "Unknown", kSource, __func__, __LINE__, "",
                  "systemCall CreateProcessA cmd : %s failed, line :  %d\n", command, __LINE__);
        return -1;
    }
    // The child's output goes where the caller's console output goes.
    options.onOutput = [](std::string_view chunk) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fflush(stdout);
    };
    options.maxCapture = 0;
    vqr::platform::ProcessRunner runner;
    const vqr::platform::ProcessResult result = runner.run(options);
    if (result.end == vqr::platform::ProcessResult::End::FailedToStart) {
        logFilter(3, "Unknown", kSource, __func__, __LINE__, "",
                  "systemCall CreateProcessA cmd : %s failed, line :  %d\n", command, __LINE__);
        return -1;
    }
    return 0;
}

} // namespace Vuzaz
} // namespace Tarvo
