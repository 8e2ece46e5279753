/*
 * Formats log lines for the foundation's log filter and forwards thread id and CRC requests to the
 * foundation library.
 */
#include "Tools/FSLog.h"

#include <cstdarg>
#include <cstdio>

#include "utils/Utils.h"
#include "vuzaz3/Vuzaz.h"

namespace Tarvo {
namespace FrameSift {

int CurrentThreadId()
{
    return Tarvo::Vuzaz::CThread::getCurrentThreadID();
}

void LogLine(int level, const char* source, const char* function, int line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text longer than 1023 characters is cut here and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is passed as an argument to "%s", so percent signs in it are not read as a format
    // again.
    Tarvo::Vuzaz::logFilter(level, "Unknown", source, function, line, "Unknown", "%s", text);
}

uint16_t Crc16(uint16_t initial, const uint8_t* bytes, unsigned length)
{
    return Tarvo::Utils::crc16(initial, bytes, length);
}

} // namespace FrameSift
} // namespace Tarvo
