// The link library's log lines, written through its own trace log.
#pragma once

#include <string>

#include "netlog/NetLog.h"
#include "netlog/Utf16.h"

namespace vqrlinker {

void LogLine(E_LOG_LEVEL level, int code, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// UTF-16 text as UTF-8, for "%s" in a log format.
inline std::string U8(const std::u16string& text) { return NET_LOG_PRIVATE::Utf16ToUtf8(text); }

}  // namespace vqrlinker

#define LINKER_LOG(...) ::vqrlinker::LogLine(E_LOG_INFO, 0, __FILE__, __LINE__, __VA_ARGS__)
#define LINKER_LOG_AT(level, code, ...) ::vqrlinker::LogLine((level), (code), __FILE__, __LINE__, __VA_ARGS__)
