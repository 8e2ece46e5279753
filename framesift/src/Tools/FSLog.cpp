#include "Tools/FSLog.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <sys/syscall.h>

#ifdef FRAMESIFT_WITH_INFRACORE
#include "utils/Utils.h"
#include "vuzaz3/Vuzaz.h"
#endif

namespace Tarvo {
namespace FrameSift {

int CurrentThreadId()
{
#ifdef FRAMESIFT_WITH_INFRACORE
    return Tarvo::Vuzaz::CThread::getCurrentThreadID();
#else
    return static_cast<int>(::syscall(SYS_gettid));
#endif
}

void LogLine(int level, const char* source, const char* function, int line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
#ifdef FRAMESIFT_WITH_INFRACORE
    Tarvo::Vuzaz::logFilter(level, "Unknown", source, function, line, "Unknown", "%s", text);
#else
    (void)source;
    (void)function;
    (void)line;
    if (level <= FS_LOG_ERROR) std::fprintf(stderr, "%s\n", text);
#endif
}

uint16_t Crc16(uint16_t initial, const uint8_t* bytes, unsigned length)
{
#ifdef FRAMESIFT_WITH_INFRACORE
    return Tarvo::Utils::crc16(initial, bytes, length);
#else
    uint16_t crc = initial;
    for (unsigned i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
#endif
}

} // namespace FrameSift
} // namespace Tarvo
