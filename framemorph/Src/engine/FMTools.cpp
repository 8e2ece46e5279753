/*
 * Supplies logging, local time conversion, memory and sleep to the conversion code. The log hook
 * and the sleep replacement are atomic pointers, so they can be swapped while other threads use
 * them; a call already under way keeps the pointer it loaded.
 */
#include "engine/FMTools.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "vuzaz3/CThread.h"
#include "vuzaz3/LogFilter.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
std::atomic<FMLogHook> g_hook{nullptr};
std::atomic<FMSleepFn> g_sleep{nullptr};
}  // namespace

void SetLogHook(FMLogHook hook) { g_hook.store(hook); }

void fmLogV(int level, const char* file, const char* function, int line, const char* format, ...) {
    // Longer messages are cut to 1023 characters and a terminator by vsnprintf.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (FMLogHook hook = g_hook.load()) hook(level, text);
    // Passing the text through "%s" keeps percent signs in it from being formatted a second time.
    Vuzaz::logFilter(level, "FrameMorph", file, function, line, "1.3.31", "%s", text);
}

int fmThreadId() { return Vuzaz::CThread::getCurrentThreadID(); }

uint32_t fmLocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    // The tm structure counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    time_t s = mktime(&t);
    if (s == static_cast<time_t>(-1)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(s) & 0xFFFFFFFFu);
}

// A size of zero or less still asks for one byte, so null means that the allocation failed.
void* fmAlloc(int32_t size) { return std::malloc(size > 0 ? static_cast<size_t>(size) : 1); }
void fmFree(void* p, int32_t) { std::free(p); }

void SetSleepFunction(FMSleepFn fn) { g_sleep.store(fn); }

void fmSleep(int milliseconds) {
    if (FMSleepFn fn = g_sleep.load()) {
        fn(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace FrameMorph
}  // namespace Tarvo
