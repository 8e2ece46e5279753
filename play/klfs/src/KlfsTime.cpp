// Packed time arithmetic, the clock of the file system and its diagnostic sink.
#include "klfs/klfs.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace klplay {

namespace {
// Days before each month of a common year, indexed 1 to 12; slot 0 only fills the place.
const uint32_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

kl_clock g_clock;
std::mutex g_clockMutex;
kl_log_sink g_sink = nullptr;
int g_sinkLevel = 0;
} // namespace

int kl_time_cmp(kl_time a, kl_time b) { return a == b ? 0 : (a > b ? 1 : -1); }

int kl_time_in_range(kl_time t, kl_time lower, kl_time upper)
{
    // Swapped limits are only logged. The result is then -1 or 1, never 0.
    if (lower > upper) {
        kl_printf("ASSERT: %s,%d\n", ".\\Src\\file.c", __LINE__);
    }
    if (t < lower) {
        return -1;
    }
    if (t > upper) {
        return 1;
    }
    return 0;
}

int kl_is_leap_year(int y) { return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0; }

uint32_t kl_time_days(kl_time t)
{
    uint32_t y = uint32_t(kl_time_year(t));
    uint32_t m = uint32_t(kl_time_month(t));
    uint32_t d = uint32_t(kl_time_day(t));
    // Month and day are forced into range so that a zero or damaged time cannot index past the
    // table.
    if (m == 0) {
        m = 1;
    }
    if (m > 12) {
        m = 12;
    }
    if (d == 0) {
        d = 1;
    }
    // Day 0 is 1 January 2000. y / 4 already counts the current year's leap day, so it is taken
    // off again before March: 1 January 2000 gives 0 + 1 - 1 = 0 and 1 March 2000 gives 59 + 1 =
    // 60.
    uint32_t days = kDaysBefore[m] + y * 365 + y / 4 + d;
    if (kl_is_leap_year(int(y)) && m < 3) {
        days -= 1;
    }
    return days;
}

uint32_t kl_time_to_seconds(kl_time t)
{
    return kl_time_days(t) * 86400u + uint32_t(kl_time_hour(t)) * 3600u + uint32_t(kl_time_minute(t)) * 60u +
           uint32_t(kl_time_second(t));
}

// Reverses kl_time_to_seconds by taking off whole years, then whole months. 60 days leave 29 after
// January and 0 after the leap February, so the result is 1 March 2000. Year 63 and December end
// the two loops whatever is left over.
kl_time kl_seconds_to_time(uint32_t s)
{
    uint32_t days = s / 86400;
    uint32_t rest = s % 86400;
    int year = 0;
    int month = 1;
    int day = 1;
    for (;;) {
        uint32_t yearDays = kl_is_leap_year(year) ? 366 : 365;
        if (days < yearDays || year >= 63) {
            break;
        }
        days -= yearDays;
        ++year;
    }
    bool leap = kl_is_leap_year(year) != 0;
    uint32_t d = days;
    for (month = 1; month <= 12; ++month) {
        uint32_t len = (month == 12) ? 31 : kDaysBefore[month + 1] - kDaysBefore[month];
        if (month == 2 && leap) {
            len = 29;
        }
        if (d < len || month == 12) {
            break;
        }
        d -= len;
    }
    day = int(d) + 1;
    return kl_make_time(year, month, day, int(rest / 3600), int((rest % 3600) / 60), int(rest % 60));
}

// For years 0 to 63 the seconds stay below 2^31, so the wrapped unsigned difference converts to
// the right signed value.
int32_t kl_time_diff(kl_time a, kl_time b) { return int32_t(kl_time_to_seconds(a) - kl_time_to_seconds(b)); }

kl_time kl_time_add(kl_time t, int32_t seconds) { return kl_seconds_to_time(kl_time_to_seconds(t) + uint32_t(seconds)); }

void kl_time_clear(kl_time* t)
{
    if (t) {
        *t = 0;
    }
}

void kl_time_print(kl_time t)
{
    kl_printf("%4d-%2d-%2d %2d:%2d:%2d\n", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
              kl_time_minute(t), kl_time_second(t));
}

int kl_not(int v) { return v == 0 ? 1 : 0; }

void kl_set_clock(const kl_clock* clock)
{
    std::lock_guard<std::mutex> g(g_clockMutex);
    g_clock = clock ? *clock : kl_clock{};
}

// The callback runs with g_clockMutex held, as in kl_tick_ms and kl_sleep_ms. It must not call any
// of these functions or kl_set_clock, or it would deadlock.
static int64_t clock_now()
{
    std::lock_guard<std::mutex> g(g_clockMutex);
    if (g_clock.now) {
        return g_clock.now();
    }
    return int64_t(::time(nullptr));
}

void kl_time_now(kl_time* out)
{
    if (!out) {
        return;
    }
    time_t now = time_t(clock_now());
    struct tm tmv {};
    localtime_r(&now, &tmv);
    *out = kl_make_time((tmv.tm_year + 1900 - 2000) & 63, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                        tmv.tm_sec);
}

int64_t kl_time_to_calendar(const kl_time* t)
{
    if (!t || *t == 0) {
        return 0;
    }
    struct tm tmv {};
    tmv.tm_year = 2000 + kl_time_year(*t) - 1900;
    tmv.tm_mon = kl_time_month(*t) - 1;
    tmv.tm_mday = kl_time_day(*t);
    tmv.tm_hour = kl_time_hour(*t);
    tmv.tm_min = kl_time_minute(*t);
    tmv.tm_sec = kl_time_second(*t);
    tmv.tm_isdst = -1;
    return int64_t(mktime(&tmv));
}

// Wraps after 2^32 ms, about 49.7 days, so compare ticks by unsigned difference.
uint32_t kl_tick_ms()
{
    {
        std::lock_guard<std::mutex> g(g_clockMutex);
        if (g_clock.tick_ms) {
            return g_clock.tick_ms();
        }
    }
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void kl_sleep_ms(uint32_t ms)
{
    {
        std::lock_guard<std::mutex> g(g_clockMutex);
        if (g_clock.sleep_ms) {
            g_clock.sleep_ms(ms);
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Neither variable is locked, so set the sink before other threads log.
void kl_set_log_sink(kl_log_sink sink, int level)
{
    g_sink = sink;
    g_sinkLevel = level;
}

void kl_printf(const char* fmt, ...)
{
    // Longer messages are cut to 1023 characters. The sink gets a pointer to this local buffer and
    // must copy what it wants to keep.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (g_sink) {
        g_sink(g_sinkLevel, line);
    } else if (getenv("VQR_KLFS_VERBOSE")) {
        fputs(line, stdout);
    }
}

} // namespace klplay
