// What the packaging code takes from its surroundings: the log entry, the thread id
// of log lines, the per-thread last error, and the clock, local time and random
// numbers (replaceable, so that tests run on a fixed time).
#pragma once

#include <cstdint>
#include <ctime>

namespace Tarvo {
namespace FrameWrap {

// Writes one log line: level 2 error, 3 warning, 4 information, 6 debug.
void fwLogV(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int fwThreadId();
void fwSetLastError(int code);
int fwGetLastError();

// Test hook: receives every formatted line (after the level's own filtering by the
// foundation's log). Null removes it.
using FWLogHook = void (*)(int level, const char* text);
void SetLogHook(FWLogHook hook);

// Seconds since 1970 (UTC).
using FWTimeNowFn = int64_t (*)();
// Local calendar time of a time; false when it cannot be converted.
using FWLocalTimeFn = bool (*)(int64_t t, struct tm* out);
// Local calendar fields (tm_isdst as given) to seconds since 1970; -1 when impossible.
using FWMakeTimeFn = int64_t (*)(struct tm* fields);
using FWRandomFn = uint32_t (*)();

// Replace the time sources; null restores the system's.
void SetTimeFunctions(FWTimeNowFn now, FWLocalTimeFn localTime, FWMakeTimeFn makeTime);
void SetRandomFunction(FWRandomFn fn);

int64_t fwTimeNow();
bool fwLocalTime(int64_t t, struct tm* out);
int64_t fwMakeTime(struct tm* fields);
uint32_t fwRandom();

}  // namespace FrameWrap
}  // namespace Tarvo

#define FW_LOG(level, fmt, ...)                                                          \
    ::Tarvo::FrameWrap::fwLogV((level), FW_SOURCE_NAME, __FUNCTION__, __LINE__,            \
                               "[%s:%d] tid:%d, " fmt, FW_SOURCE_NAME, __LINE__,          \
                               ::Tarvo::FrameWrap::fwThreadId(), ##__VA_ARGS__)
