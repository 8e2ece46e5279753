/*
 * Hands a printf-style log call on to the trace log as a started va_list, ended after use.
 */
#include "LinkerLog.h"

#include <cstdarg>

namespace vqrlinker {

void LogLine(E_LOG_LEVEL level, int code, const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    NET_LOG_PRIVATE::LogOneTraceOutAll(level, code, file, line, format, args);
    va_end(args);
}

}  // namespace vqrlinker
