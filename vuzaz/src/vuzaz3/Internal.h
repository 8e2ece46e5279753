// Helpers shared by the core's sources.
#pragma once

#include "vuzaz3/CThread.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/SystemTime.h"

// A log line of the library's own code, with the "[source:line] this:%p tid:%d, " prefix.
#define VZ_LOG_THIS(level, source, fmt, ...)                                                      \
    ::Tarvo::Vuzaz::logFilter((level), "Unknown", (source), __func__, __LINE__, "",               \
                              "[%s:%d] this:%p tid:%d, " fmt, (source), __LINE__,                 \
                              static_cast<const void*>(this),                                     \
                              ::Tarvo::Vuzaz::CThread::getCurrentThreadID(), ##__VA_ARGS__)
// The same without an object.
#define VZ_LOG(level, source, fmt, ...)                                                           \
    ::Tarvo::Vuzaz::logFilter((level), "Unknown", (source), __func__, __LINE__, "",               \
                              "[%s:%d] tid:%d, " fmt, (source), __LINE__,                         \
                              ::Tarvo::Vuzaz::CThread::getCurrentThreadID(), ##__VA_ARGS__)

namespace Tarvo {
namespace Vuzaz {
namespace Detail {

// Log file stage (log/LogFile.cpp).
void logFileWrite(const char* line, int length, const SystemTimeEx& time);
void logFileSetPath(const char* path);
void logFileSetSizeLimit(long long bytes);
void logFileSetOldWay();
void logFileSetByDay(bool byDay, int maxFiles);
void logFileSetBySize(long long bytes, int maxFiles);
void logFileClose();
void logFileLock();
void logFileUnlock();

// The calendar formatter on explicit settings (the two CTime classes keep their own).
void formatTime(SystemTime const& t, char* buffer, size_t size, const char* format, int flags, char separator,
                bool hour12, int dateFormat);

// Formats with vsnprintf and never reports more than was written.
int safeFormat(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace Detail
} // namespace Vuzaz
} // namespace Tarvo
