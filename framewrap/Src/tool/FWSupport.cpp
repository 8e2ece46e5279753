/*
 * Routes logging, thread id, last error, time and random numbers to the foundation library or the
 * system. Time and random calls go to a replacement if one is set, else to the system version. The
 * replacements sit in atomic pointers, so one can be exchanged while other threads call in.
 */
#include "tool/FWSupport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <random>

#include "vuzaz3/Vuzaz.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
std::atomic<FWLogHook> g_logHook{nullptr};
std::atomic<FWTimeNowFn> g_now{nullptr};
std::atomic<FWLocalTimeFn> g_local{nullptr};
std::atomic<FWMakeTimeFn> g_make{nullptr};
std::atomic<FWRandomFn> g_random{nullptr};

int64_t systemNow() { return static_cast<int64_t>(::time(nullptr)); }

bool systemLocal(int64_t t, struct tm* out) {
    time_t tt = static_cast<time_t>(t);
    return ::localtime_r(&tt, out) != nullptr;
}

int64_t systemMake(struct tm* fields) {
    // mktime also normalises the caller's fields in place.
    time_t t = ::mktime(fields);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

uint32_t systemRandom() {
    // One generator per thread, seeded once, needs no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen();
}
}  // namespace

// Lines longer than 1023 characters are cut. The hook runs before logFilter, which gets the
// finished text through "%s" so that percent signs in it are not read as formats again.
void fwLogV(int level, const char* file, const char* function, int line, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (FWLogHook hook = g_logHook.load()) hook(level, text);
    Vuzaz::logFilter(level, "Unknown", file, function, line, "Unknown", "%s", text);
}

int fwThreadId() {
    return Vuzaz::CThread::getCurrentThreadID();
}

void fwSetLastError(int code) {
    Vuzaz::setLastError(code);
}

int fwGetLastError() {
    return Vuzaz::getLastError();
}

void SetLogHook(FWLogHook hook) { g_logHook.store(hook); }

void SetTimeFunctions(FWTimeNowFn now, FWLocalTimeFn localTime, FWMakeTimeFn makeTime) {
    g_now.store(now);
    g_local.store(localTime);
    g_make.store(makeTime);
}

void SetRandomFunction(FWRandomFn fn) { g_random.store(fn); }

int64_t fwTimeNow() {
    // Loaded once, so the test and the call see the same pointer.
    FWTimeNowFn fn = g_now.load();
    return fn ? fn() : systemNow();
}

bool fwLocalTime(int64_t t, struct tm* out) {
    FWLocalTimeFn fn = g_local.load();
    return fn ? fn(t, out) : systemLocal(t, out);
}

int64_t fwMakeTime(struct tm* fields) {
    FWMakeTimeFn fn = g_make.load();
    return fn ? fn(fields) : systemMake(fields);
}

uint32_t fwRandom() {
    FWRandomFn fn = g_random.load();
    return fn ? fn() : systemRandom();
}

}  // namespace FrameWrap
}  // namespace Tarvo
