// What the conversion code takes from its surroundings: the log entry with the library's
// line prefix, the thread id, local calendar time, the allocation pair handed to the
// packager, and a replaceable sleep.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameMorph {

void fmLogV(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int fmThreadId();

// Test hook: receives every formatted line. Null removes it.
using FMLogHook = void (*)(int level, const char* text);
void SetLogHook(FMLogHook hook);

// Local calendar fields to seconds since 1970 (daylight saving decided by the system);
// the low 32 bits as the packager takes them.
uint32_t fmLocalSeconds(int year, int month, int day, int hour, int minute, int second);

void* fmAlloc(int32_t size);
void fmFree(void* p, int32_t size);

// Sleep of the file-to-file worker between progress polls; replaceable for tests.
using FMSleepFn = void (*)(int milliseconds);
void SetSleepFunction(FMSleepFn fn);
void fmSleep(int milliseconds);

}  // namespace FrameMorph
}  // namespace Tarvo

#define FM_LOG(level, fmt, ...)                                                                 \
    ::Tarvo::FrameMorph::fmLogV((level), FM_SOURCE_NAME, __FUNCTION__, __LINE__,                \
                                "[%s:%d] this:%p tid:%d, " fmt, FM_SOURCE_NAME, __LINE__,       \
                                static_cast<const void*>(this), ::Tarvo::FrameMorph::fmThreadId(), \
                                ##__VA_ARGS__)
#define FM_LOG_STATIC(level, fmt, ...)                                                          \
    ::Tarvo::FrameMorph::fmLogV((level), FM_SOURCE_NAME, __FUNCTION__, __LINE__,                \
                                "[%s:%d] this:%p tid:%d, " fmt, FM_SOURCE_NAME, __LINE__,       \
                                static_cast<const void*>(nullptr),                              \
                                ::Tarvo::FrameMorph::fmThreadId(), ##__VA_ARGS__)
