#include "tool/FWSupport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <sys/syscall.h>
#include <random>

#ifdef FW_HAVE_INFRACORE
#include "vuzaz3/Vuzaz.h"
#endif

namespace Tarvo {
namespace FrameWrap {

namespace {
std::atomic<FWLogHook> g_logHook{nullptr};
std::atomic<FWTimeNowFn> g_now{nullptr};
std::atomic<FWLocalTimeFn> g_local{nullptr};
std::atomic<FWMakeTimeFn> g_make{nullptr};
std::atomic<FWRandomFn> g_random{nullptr};
#ifndef FW_HAVE_INFRACORE
thread_local int t_lastError = 0;
#endif

int64_t systemNow() { return static_cast<int64_t>(::time(nullptr)); }

bool systemLocal(int64_t t, struct tm* out) {
    time_t tt = static_cast<time_t>(t);
    return ::localtime_r(&tt, out) != nullptr;
}

int64_t systemMake(struct tm* fields) {
    time_t t = ::mktime(fields);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

uint32_t systemRandom() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen();
}
}  // namespace

void fwLogV(int level, const char* file, const char* function, int line, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (FWLogHook hook = g_logHook.load()) hook(level, text);
#ifdef FW_HAVE_INFRACORE
    Vuzaz::logFilter(level, "Unknown", file, function, line, "Unknown", "%s", text);
#else
    (void)file;
    (void)function;
    (void)line;
    if (level <= 2) fputs(text, stderr);
#endif
}

int fwThreadId() {
#ifdef FW_HAVE_INFRACORE
    return Vuzaz::CThread::getCurrentThreadID();
#else
    return static_cast<int>(::syscall(SYS_gettid));
#endif
}

void fwSetLastError(int code) {
#ifdef FW_HAVE_INFRACORE
    Vuzaz::setLastError(code);
#else
    t_lastError = code;
#endif
}

int fwGetLastError() {
#ifdef FW_HAVE_INFRACORE
    return Vuzaz::getLastError();
#else
    return t_lastError;
#endif
}

void SetLogHook(FWLogHook hook) { g_logHook.store(hook); }

void SetTimeFunctions(FWTimeNowFn now, FWLocalTimeFn localTime, FWMakeTimeFn makeTime) {
    g_now.store(now);
    g_local.store(localTime);
    g_make.store(makeTime);
}

void SetRandomFunction(FWRandomFn fn) { g_random.store(fn); }

int64_t fwTimeNow() {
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
