// Clock readings: local time with milliseconds, and monotonic milli- and microseconds
// since the library was loaded.
#include "vuzaz3/CTime.h"

#include <atomic>
#include <ctime>

namespace Tarvo {
namespace Vuzaz {

namespace {

// Supplies the wall-clock reading in local time and the monotonic counters. Local time comes from
// a source function that can be swapped at run time. The counters subtract an origin taken at
// load, so they are not affected when the clock is set, and the millisecond one also shares its
// last value between threads.
uint64_t monotonicMicro()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000ull;
}

const uint64_t g_origin = monotonicMicro();
std::atomic<uint64_t> g_lastMilli{0};

void systemLocalTime(SystemTimeEx& out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &tmv);
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.wday = tmv.tm_wday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec;
    out.millisecond = int32_t(ts.tv_nsec / 1000000L);
    out.reserved[0] = out.reserved[1] = out.reserved[2] = out.reserved[3] = 0;
}

std::atomic<CTime::LocalTimeSource> g_localSource{&systemLocalTime};

} // namespace

SystemTimeEx CTime::getCurrentTimeEx()
{
    // Zeroed first, so fields that a replacement source doesn't fill read as 0.
    SystemTimeEx now{};
    g_localSource.load(std::memory_order_acquire)(now);
    now.reserved[0] = now.reserved[1] = now.reserved[2] = now.reserved[3] = 0;
    return now;
}

// Null brings back the system source; the former one is returned so it can be restored.
CTime::LocalTimeSource CTime::setLocalTimeSource(LocalTimeSource source)
{
    return g_localSource.exchange(source ? source : &systemLocalTime, std::memory_order_acq_rel);
}

uint64_t CTime::getCurrentMicroSecond()
{
    return monotonicMicro() - g_origin;
}

uint64_t CTime::getCurrentMilliSecond()
{
    const uint64_t now = getCurrentMicroSecond() / 1000ull;
    uint64_t last = g_lastMilli.load(std::memory_order_relaxed);
    // Keeps the highest value handed out, so no thread sees time go back. A thread that computed
    // 100 after another stored 101 returns 101. A failed exchange reloads last, and the loop ends
    // once last has caught up.
    while (now > last) {
        if (g_lastMilli.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
            return now;
        }
    }
    return last;
}

} // namespace Vuzaz
} // namespace Tarvo
