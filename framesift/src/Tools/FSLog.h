// Logging of the stream parser: one line through the foundation's log filter, module and
// library "Unknown", prefix "[<source>:<line>] tid:<thread>, ".
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

enum FSLogLevel { FS_LOG_FATAL = 1, FS_LOG_ERROR = 2, FS_LOG_WARN = 3, FS_LOG_INFO = 4, FS_LOG_TRACE = 5, FS_LOG_DEBUG = 6 };

int CurrentThreadId();
void LogLine(int level, const char* source, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// CRC-16 of the foundation library (reflected, polynomial 0x8005, no final XOR).
uint16_t Crc16(uint16_t initial, const uint8_t* bytes, unsigned length);

} // namespace FrameSift
} // namespace Tarvo

#define FS_LOG(level, source, fmt, ...)                                                       \
    ::Tarvo::FrameSift::LogLine(level, source, __func__, __LINE__, "[%s:%d] tid:%d, " fmt "\n", source, \
                                __LINE__, ::Tarvo::FrameSift::CurrentThreadId(), ##__VA_ARGS__)
