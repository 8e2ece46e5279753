// Calendar time: conversion, comparison, formatting, parsing, setting the clock, zones.
#include "vuzaz3/CTime.h"

#include "../Internal.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <vector>

namespace Tarvo {
namespace Vuzaz {

namespace {

// Converts between calendar fields, seconds and text, and sets the system clock. Conversions clamp
// fields into range and count seconds from 1970 on the local clock; only makeTime and breakTime,
// with the constructors that use breakTime, apply the zone offset. Formatting copies the
// process-wide settings under their lock and then works on the copy. Setting the clock goes
// through a replaceable hook; the built-in one bounds the value, skips small corrections, calls
// the clock setter and then tells the attached procs. Failure travels back through the last-error
// value, which the bool setters clear first.
const char* const kSource = "src/vuzaz3/time";

// Both tables describe a common year; callers add the leap day themselves. They are indexed by
// month - 1, so the month must already be within 1..12.
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Offsets in seconds, positive when local time is ahead of UTC. The order is not sorted (the last
// three entries break the sequence), and callers pick by index, so entries must keep their places.
const int kZoneTable[36] = {
    0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,  19800,
    20700,  21600,  23400,  25200,  28800,  32400,  34200,  36000,  39600,
    43200,  46800,  -3600,  -7200,  -10800, -12600, -14400, -18000, -21600,
    -25200, -28800, -32400, -36000, -39600, -43200, -16200, 37800,  50400,
};

// Lies outside the -43200..50400 that setTimeZone accepts, so it can't be mistaken for a
// configured offset.
const int kZoneNotSet = 268435455;

// Format settings. Plain settings of the process, read by every formatting thread: kept
// under one lock so a change never tears.
struct FormatSettings {
    std::mutex lock;
    // The three fields below are derived from this text by setFormatString; the initial values
    // match what deriveSettings gives for it.
    flex_string format{"yyyy-MM-dd HH:mm:ss"};
    char separator = '-';
    bool hour12 = false;
    int dateFormat = 0;
};

FormatSettings& formatSettings()
{
    // Allocated once and never deleted, so that formatting still works while static objects are
    // being destroyed at exit.
    static FormatSettings* s = new FormatSettings;
    return *s;
}

// While false, getTimeZone returns 0, and makeTime and breakTime no longer shift.
std::atomic<bool> g_zoneInUse{true};
std::atomic<int> g_configuredZone{kZoneNotSet};
// -1 until setDst is called, then 0 or 1; getUTCForEmbed refuses to answer while it is -1.
std::atomic<int> g_dst{-1};

// Takes the fields as local time and returns false when they can't be converted or the system
// refuses the change, for instance for lack of privilege.
bool defaultClockSetter(SystemTimeEx const& t)
{
    struct tm tmv;
    std::memset(&tmv, 0, sizeof(tmv));
    tmv.tm_year = t.year - 1900;
    tmv.tm_mon = t.month - 1;
    tmv.tm_mday = t.day;
    tmv.tm_hour = t.hour;
    tmv.tm_min = t.minute;
    tmv.tm_sec = t.second;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    tmv.tm_isdst = -1;
    const time_t secs = mktime(&tmv);
    if (secs == time_t(-1)) {
        return false;
    }
    struct timeval tv;
    tv.tv_sec = secs;
    tv.tv_usec = suseconds_t(t.millisecond) * 1000;
    return settimeofday(&tv, nullptr) == 0;
}

std::atomic<CTime::SystemClockSetter> g_clockSetter{&defaultClockSetter};

// hookLock guards the two hooks and procLock guards the list. Each is held only to copy or change
// its data, not while a callback runs.
struct Hooks {
    std::mutex hookLock;
    CTime::SetTimeHook hook;
    CTime::SetTimeHookEx hookEx;
    CMutex procLock;
    std::vector<CTime::ModifyProc> procs;
};

void builtinSetter(CTime const& t, int tolerance);
void builtinSetterEx(SystemTimeEx const& t, int tolerance);

// Creates the hooks on first use with the built-in setters in place, so setting the time works
// before anything is attached. The object is never deleted.
Hooks& hooks()
{
    static Hooks* h = [] {
        Hooks* n = new Hooks;
        n->hook = CTime::SetTimeHook(&builtinSetter);
        n->hookEx = CTime::SetTimeHookEx(&builtinSetterEx);
        return n;
    }();
    return *h;
}

void runModifyProcs(SystemTime const& value)
{
    Hooks& h = hooks();
    std::vector<CTime::ModifyProc> copy;
    {
        // The list is copied so the procs run without the lock: a proc may call attachModifyProc,
        // and the one it adds is first called at the next change.
        TGuard<CMutex> guard(h.procLock);
        copy = h.procs;
    }
    if (copy.empty()) {
        logInfo("CTime::setCurrentTime() success without callback function\n");
        return;
    }
    for (auto& proc : copy) {
        proc(value);
    }
}

CTime boundToRange(CTime const& t)
{
    if (t < CTime::minTime) {
        return CTime::minTime;
    }
    if (t > CTime::maxTime) {
        return CTime::maxTime;
    }
    return t;
}

// Says whether the clock is already close enough to leave alone. With tolerance 5, a value 3
// seconds off in either direction returns true; tolerance 0 forces the change even when the times
// are equal.
bool withinTolerance(CTime const& value, int tolerance)
{
    if (tolerance == 0) {
        return false;
    }
    const CTime now = CTime::getCurrentTime();
    int64_t diff = value - now;
    if (diff < 0) {
        diff = -diff;
    }
    return diff <= tolerance;
}

// Sets the clock and runs the procs only if that worked. On failure it leaves 0x1000000E as the
// last error, which is how setCurrentTimeEx and the SystemTimeEx overload learn of it.
void applyClock(CTime const& value, int millisecond)
{
    SystemTimeEx ex{};
    ex.year = value.year;
    ex.month = value.month;
    ex.day = value.day;
    ex.wday = value.wday;
    ex.hour = value.hour;
    ex.minute = value.minute;
    ex.second = value.second;
    ex.millisecond = millisecond;
    if (!g_clockSetter.load(std::memory_order_acquire)(ex)) {
        setLastError(0x1000000E);
        return;
    }
    runModifyProcs(value);
}

void builtinSetter(CTime const& t, int tolerance)
{
    const CTime value = boundToRange(t);
    // Skipping counts as success: no error is set, and the procs aren't told because the clock did
    // not change.
    if (withinTolerance(value, tolerance)) {
        return;
    }
    applyClock(value, 0);
}

void builtinSetterEx(SystemTimeEx const& t, int tolerance)
{
    // The constructor clamps the fields, and the tolerance test then works in whole seconds; the
    // milliseconds only reach the clock setter.
    const CTime value = boundToRange(CTime(t.year, t.month, t.day, t.hour, t.minute, t.second));
    if (withinTolerance(value, tolerance)) {
        return;
    }
    applyClock(value, t.millisecond);
}

// The month must be within 1..12, as it indexes the table; clampDate fixes the month before
// calling this.
int monthLength(int year, int month)
{
    return (month == 2 && CTime::isLeapYear(year)) ? 29 : kDaysIn[month - 1];
}

// Forces the date into 1970..2038 without carrying over. The day comes last because its limit
// depends on the corrected year and month: 2023-02-31 becomes 2023-02-28.
void clampDate(int& year, int& month, int& day)
{
    if (year < 1970) {
        year = 1970;
    } else if (year > 2038) {
        year = 2038;
    }
    if (month < 1) {
        month = 1;
    } else if (month > 12) {
        month = 12;
    }
    if (day <= 0) {
        day = 1;
    } else if (day > monthLength(year, month)) {
        day = monthLength(year, month);
    }
}

void clampTime(int& hour, int& minute, int& second)
{
    if (hour < 0) {
        hour = 0;
    } else if (hour > 23) {
        // An hour past the end means the end of the day, so 24:10:05 becomes 23:59:59. A minute
        // that is too large is cut alone: 10:75:20 becomes 10:59:20.
        hour = 23;
        minute = 59;
        second = 59;
    }
    if (minute < 0) {
        minute = 0;
    } else if (minute > 59) {
        minute = 59;
    }
    if (second < 0) {
        second = 0;
    } else if (second > 59) {
        second = 59;
    }
}

// Separator, 12-hour clock and date order derived from a format text.
void deriveSettings(const char* text, char& separator, bool& hour12, int& dateFormat, bool logErrors)
{
    const std::string f = text ? text : "";
    // Only one separator is kept: a dot anywhere wins over a slash, and a slash over a dash.
    if (f.find('.') != std::string::npos) {
        separator = '.';
    } else if (f.find('/') != std::string::npos) {
        separator = '/';
    } else {
        separator = '-';
        if (f.find('-') == std::string::npos && logErrors) {
            VZ_LOG(2, kSource, "setFormat separator is invalid,set default separator: - \n");
        }
    }
    hour12 = f.find('h') != std::string::npos;
    // A missing letter gets the position just past the end, so it sorts after those present:
    // "MM-dd" gives M 0, d 3, y 5 and therefore order 1.
    auto pos = [&](char c) {
        const size_t p = f.find(c);
        return p == std::string::npos ? f.size() : p;
    };
    const size_t y = pos('y'), m = pos('M'), d = pos('d');
    // Order 0 is year-month-day, 1 is month-day-year and 2 is day-month-year. Two missing letters
    // tie, which fails the strict comparisons and falls back to 0.
    if (y < m && m < d) {
        dateFormat = 0;
    } else if (m < d && d < y) {
        dateFormat = 1;
    } else if (d < m && m < y) {
        dateFormat = 2;
    } else {
        dateFormat = 0;
        if (logErrors) {
            VZ_LOG(2, kSource, "setFormat dateFormat is invalid,set default separator: ymd \n");
        }
    }
}

// Appends to a bounded buffer.
struct Out {
    char* buf;
    size_t size;
    size_t len = 0;
    void put(char c)
    {
        // Keeps one byte for the terminator and drops what doesn't fit. The text stays terminated
        // after each character, provided the caller terminated the empty buffer first.
        if (len + 1 < size) {
            buf[len++] = c;
            buf[len] = '\0';
        }
    }
    void put(const char* s)
    {
        while (*s) {
            put(*s++);
        }
    }
    void trimBlanks()
    {
        while (len > 0 && buf[len - 1] == ' ') {
            buf[--len] = '\0';
        }
    }
};

// Writes one or two digits and the terminator, so out needs three bytes. The value 7 gives "07"
// when two is set and "7" otherwise; 12 gives "12" either way.
void twoOrOne(char* out, int value, bool two)
{
    if (two || value >= 10) {
        out[0] = char('0' + (value / 10) % 10);
        out[1] = char('0' + value % 10);
        out[2] = '\0';
    } else {
        out[0] = char('0' + value % 10);
        out[1] = '\0';
    }
}

} // namespace

// The range that the built-in clock setters accept; values outside are moved to the nearer end. It
// is narrower than the 1970..2038 of clampDate.
CTime CTime::minTime(2000, 1, 1, 0, 0, 0);
CTime CTime::maxTime(2038, 1, 1, 0, 0, 0);

bool CTime::isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Returns 0 for Sunday to 6 for Saturday. A common year moves the weekday on by one and each leap
// year by one more. For 1970-01-01 the sum is 1970 + 0 - 1970 + 0 + 1 + 3 = 4, a Thursday.
int CTime::dayOfWeek(int year, int month, int day)
{
    int w = year + (year - 1968) / 4 - 1970 + kDaysBefore[month - 1] + day + 3;
    // The division already counts this year's leap day, which in January and February has not come
    // yet.
    if (isLeapYear(year) && month <= 2) {
        w -= 1;
    }
    return ((w % 7) + 7) % 7;
}

// Whole days with 1970-01-01 as 0. For 2000-03-01: 30 * 365 + 8 leap days + 59 + 1 - 1 = 11017.
// Leap years are counted as every fourth year, which holds up to 2099.
int64_t CTime::daysSince1970(int year, int month, int day)
{
    int64_t days = int64_t(year - 1970) * 365 + (year - 1968) / 4 + kDaysBefore[month - 1] + day - 1;
    if (isLeapYear(year) && month <= 2) {
        days -= 1;
    }
    return days;
}

// Inverse of daysSince1970. It guesses the year as if all years had 365 days, then takes out the
// leap days that fell before it. Day 11016 gives year 2000, rest 66, 7 leap days, so day-of-year
// 59: February 29.
void CTime::dateFromDays(int64_t days, int& year, int& month, int& day)
{
    year = int(days / 365 + 1970);
    int rest = int(days % 365);
    const int leaps = (year - 1969) / 4;
    // The guess is one year too far when the rest can't cover the leap days. Day 10956 gives 2000
    // with rest 6 < 7, so it becomes 1999 with rest 371 and day-of-year 364: December 31.
    if (rest < leaps) {
        year -= 1;
        rest += isLeapYear(year) ? 366 : 365;
    }
    int doy = rest - leaps;
    const bool leap = isLeapYear(year);
    if (leap && doy == 59) {
        month = 2;
        day = 29;
        return;
    }
    // After February 29 the day number is moved back by one to fit the common-year table.
    if (leap && doy > 59) {
        doy -= 1;
    }
    month = 1;
    for (int m = 11; m >= 0; --m) {
        if (kDaysBefore[m] <= doy) {
            month = m + 1;
            break;
        }
    }
    day = doy - kDaysBefore[month - 1] + 1;
}

// Leaves an all-zero date, which is not a valid calendar day; conversions to seconds clamp it to
// 1970-01-01.
CTime::CTime() : SystemTime{0, 0, 0, 0, 0, 0, 0, -1} {}

CTime::CTime(int y, int mo, int d, int h, int mi, int s) : SystemTime{y, mo, d, 0, h, mi, s, -1}
{
    normalize();
}

CTime::CTime(uint64_t seconds) : CTime()
{
    breakTime(seconds);
}

// With local set, the seconds are UTC and get shifted to the local zone; otherwise they are split
// as they are.
CTime::CTime(uint64_t seconds, bool local) : CTime()
{
    if (local) {
        breakTime(seconds);
    } else {
        breakTimeRaw(int64_t(seconds));
    }
}

// Copies the fields unchecked, so values out of range stay until normalize or a conversion deals
// with them.
CTime::CTime(SystemTime const& t) : SystemTime(t) {}

void CTime::normalize()
{
    // The date has to be clamped before dayOfWeek, which indexes a table by month.
    clampDate(year, month, day);
    wday = dayOfWeek(year, month, day);
    clampTime(hour, minute, second);
}

// Seconds since 1970 on the clock the fields are written in, with no zone applied. It clamps
// copies, so the argument keeps its values.
uint64_t CTime::timeToSeconds(SystemTime const& t)
{
    int y = t.year, mo = t.month, d = t.day, h = t.hour, mi = t.minute, s = t.second;
    clampDate(y, mo, d);
    clampTime(h, mi, s);
    return uint64_t(daysSince1970(y, mo, d) * 86400 + h * 3600 + mi * 60 + s);
}

uint64_t CTime::makeTime() const
{
    // The offset is positive west of UTC, so adding it turns local into UTC: at UTC+8 it is
    // -28800, and 08:00 local becomes 00:00.
    return uint64_t(int64_t(timeToSeconds(*this)) + getTimeZone());
}

// Splits seconds into fields without any zone shift; negative input becomes 1970-01-01 00:00:00.
// For example 90061 is one day plus 3661 seconds: 1970-01-02 01:01:01.
void CTime::breakTimeRaw(int64_t t)
{
    if (t < 0) {
        t = 0;
    }
    const int64_t days = t / 86400;
    const int64_t rest = t % 86400;
    dateFromDays(days, year, month, day);
    hour = int(rest / 3600);
    minute = int((rest % 3600) / 60);
    second = int(rest % 60);
    wday = dayOfWeek(year, month, day);
}

void CTime::breakTime(uint64_t seconds)
{
    breakTimeRaw(int64_t(seconds) - getTimeZone());
}

CTime CTime::operator+(int64_t seconds) const
{
    CTime r(*this);
    r += seconds;
    return r;
}

CTime CTime::operator-(int64_t seconds) const
{
    CTime r(*this);
    r -= seconds;
    return r;
}

// Works on the local seconds and carries through all fields, so 23:59:59 plus 1 is 00:00:00 of the
// next day. No zone or daylight saving change enters into it.
CTime& CTime::operator+=(int64_t seconds)
{
    breakTimeRaw(int64_t(timeToSeconds(*this)) + seconds);
    return *this;
}

CTime& CTime::operator-=(int64_t seconds)
{
    breakTimeRaw(int64_t(timeToSeconds(*this)) - seconds);
    return *this;
}

int64_t CTime::operator-(CTime const& rhs) const
{
    return int64_t(timeToSeconds(*this)) - int64_t(timeToSeconds(rhs));
}

namespace {
// Compares the fields as stored, year first, ignoring wday and isdst. Nothing is clamped here,
// unlike in the subtraction: a default CTime is less than 1970-01-01 00:00:00 although their
// difference is 0.
int compareFields(SystemTime const& a, SystemTime const& b)
{
    const int32_t fa[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t fb[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (fa[i] != fb[i]) {
            return fa[i] < fb[i] ? -1 : 1;
        }
    }
    return 0;
}
} // namespace

bool CTime::operator==(CTime const& rhs) const { return compareFields(*this, rhs) == 0; }
bool CTime::operator!=(CTime const& rhs) const { return compareFields(*this, rhs) != 0; }
bool CTime::operator<(CTime const& rhs) const { return compareFields(*this, rhs) < 0; }
bool CTime::operator>(CTime const& rhs) const { return compareFields(*this, rhs) > 0; }
bool CTime::operator<=(CTime const& rhs) const { return compareFields(*this, rhs) <= 0; }
bool CTime::operator>=(CTime const& rhs) const { return compareFields(*this, rhs) >= 0; }

void CTime::format(char* buffer, size_t size, const char* fmt, int flags) const
{
    if (buffer == nullptr || size == 0) {
        VZ_LOG(2, kSource, "buf is NULL!!\n");
        return;
    }
    buffer[0] = '\0';
    // Declared outside the locked block because fmt may point into it until formatTime returns.
    flex_string defaultFormat;
    char separator;
    bool hour12;
    int dateFormat;
    {
        FormatSettings& s = formatSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        defaultFormat = s.format;
        separator = s.separator;
        hour12 = s.hour12;
        dateFormat = s.dateFormat;
    }
    if (fmt == nullptr) {
        fmt = defaultFormat.c_str();
    }
    // Without flags, the order, separator and clock come from the settings even when fmt is given:
    // by default "MM/dd/yyyy" prints 2024-05-06.
    Detail::formatTime(*this, buffer, size, fmt, flags, separator, hour12, dateFormat);
}

namespace Detail {
void formatTime(SystemTime const& tv, char* buffer, size_t size, const char* fmt, int flags, char separator,
                bool hour12, int dateFormat)
{
    if (buffer == nullptr || size == 0 || fmt == nullptr) {
        return;
    }
    buffer[0] = '\0';
    const int year = tv.year, month = tv.month, day = tv.day, hour = tv.hour, minute = tv.minute,
              second = tv.second;
    // The two flags take the date order and the 12-hour choice from fmt instead of from the
    // caller's values.
    if (flags & CTime::fmtDateOrder) {
        char sepUnused;
        bool h12Unused;
        deriveSettings(fmt, sepUnused, h12Unused, dateFormat, true);
    }
    if (flags & CTime::fmt12Hour) {
        hour12 = std::strchr(fmt, 'h') != nullptr;
    }
    // Letters are counted over the whole format, because the date parts are built before the walk
    // and may be printed where another part's letter stands.
    int ny = 0, nM = 0, nd = 0;
    for (const char* p = fmt; *p; ++p) {
        ny += *p == 'y';
        nM += *p == 'M';
        nd += *p == 'd';
    }
    char yearText[8] = "";
    if (ny >= 3) {
        yearText[0] = char('0' + (year / 1000) % 10);
        yearText[1] = char('0' + (year / 100) % 10);
        yearText[2] = char('0' + (year / 10) % 10);
        yearText[3] = char('0' + year % 10);
        yearText[4] = '\0';
    } else if (ny >= 1) {
        twoOrOne(yearText, year % 100, true);
    }
    char monthText[4] = "";
    if (nM > 0) {
        twoOrOne(monthText, month, nM >= 2);
    }
    char dayText[4] = "";
    if (nd > 0) {
        twoOrOne(dayText, day, nd >= 2);
    }
    const char* order[3];
    if (dateFormat == 1) {
        order[0] = monthText, order[1] = dayText, order[2] = yearText;
    } else if (dateFormat == 2) {
        order[0] = dayText, order[1] = monthText, order[2] = yearText;
    } else {
        order[0] = yearText, order[1] = monthText, order[2] = dayText;
    }
    // Closes the gap left by a part that the format lacks: "MM-dd" in order 0 starts as empty,
    // month, day and becomes month, day, empty.
    if (order[0][0] == '\0') {
        order[0] = order[1];
        order[1] = order[2];
        order[2] = "";
    } else if (order[1][0] == '\0') {
        order[1] = order[2];
        order[2] = "";
    }
    int shownHour = hour;
    // On the 12-hour clock 0 shows as 12 and 13 as 1, while 12 stays.
    if (hour12) {
        if (shownHour == 0) {
            shownHour = 12;
        } else if (shownHour > 12) {
            shownHour -= 12;
        }
    }
    Out out{buffer, size};
    int nextDate = 0;
    for (const char* p = fmt; *p;) {
        const char c = *p;
        const char* q = p;
        // H and h form one run and print the same; which clock is used was settled above.
        if (c == 'H' || c == 'h') {
            while (*q == 'H' || *q == 'h') {
                ++q;
            }
        } else {
            while (*q == c) {
                ++q;
            }
        }
        const size_t run = size_t(q - p);
        char digits[4];
        switch (c) {
        case '-':
        case '.':
        case '/':
            for (size_t i = 0; i < run; ++i) {
                out.put((flags & CTime::fmtKeepSeparator) ? c : separator);
            }
            break;
        case 'H':
        case 'h':
            twoOrOne(digits, shownHour, run > 1);
            out.put(digits);
            break;
        case 'y':
        case 'M':
        case 'd':
            // The runs of y, M and d are only places: the first prints the first part of the
            // order, whichever letter it uses. A fourth run prints nothing.
            if (nextDate < 3) {
                out.put(order[nextDate]);
            }
            ++nextDate;
            break;
        case 'm':
            twoOrOne(digits, minute, run > 1);
            out.put(digits);
            break;
        case 's':
            twoOrOne(digits, second, run > 1);
            out.put(digits);
            break;
        case 't':
            // Uses the unconverted hour, so noon is PM and midnight AM. On the 24-hour clock the
            // marker vanishes together with the blanks before it: "HH:mm tt" gives "14:05".
            if (hour12) {
                out.put(hour < 12 ? "AM" : "PM");
            } else {
                out.trimBlanks();
            }
            break;
        default:
            for (size_t i = 0; i < run; ++i) {
                out.put(c);
            }
            break;
        }
        p = q;
    }
}

} // namespace Detail

void CTime::format(char* buffer, const char* fmt, int flags) const
{
    const size_t length = fmt ? std::strlen(fmt) : formatSettings().format.size();
    // The real buffer size is unknown here, so the caller must provide room for this bound: a
    // format of 19 characters allows 64 + 57 = 121 bytes.
    format(buffer, 64 + 3 * length, fmt, flags);
}

flex_string CTime::toString(const char* fmt, int flags) const
{
    // Longer results are cut at 255 characters.
    char buffer[256];
    format(buffer, sizeof(buffer), fmt, flags);
    return flex_string(buffer);
}

// Reads six numbers separated by anything that isn't a digit. The format only decides the order of
// the first three and whether AM or PM is required; the last three are hour, minute and second. On
// failure the date and time fields become 0.
bool CTime::parse(const char* text, const char* fmt, int /*flags*/)
{
    flex_string defaultFormat;
    if (fmt == nullptr) {
        defaultFormat = getFormat();
        fmt = defaultFormat.c_str();
    }
    const char* t = text ? text : "";
    int numbers[6] = {0};
    int count = 0;
    const char* p = t;
    while (count < 6 && *p) {
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Stops taking digits once the value has nine, so it fits an int; the remaining digits
            // are still skipped.
            if (value < 100000000L) {
                value = value * 10 + (*p - '0');
            }
            ++p;
        }
        numbers[count++] = int(value);
        while (*p && !std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
        }
    }
    const std::string f = fmt;
    auto pos = [&](char c) {
        const size_t q = f.find(c);
        return q == std::string::npos ? f.size() : q;
    };
    const size_t y = pos('y'), m = pos('M'), d = pos('d');
    bool ok = true;
    if (y < m && m < d) {
        year = numbers[0], month = numbers[1], day = numbers[2];
    } else if (m < d && d < y) {
        month = numbers[0], day = numbers[1], year = numbers[2];
    } else if (d < m && m < y) {
        day = numbers[0], month = numbers[1], year = numbers[2];
    }
    hour = numbers[3];
    minute = numbers[4];
    second = numbers[5];
    if (count < 6) {
        VZ_LOG_THIS(2, kSource, "CTime parser input information is not enough.\n");
        // With an h in the format the text must say AM or PM and the hour must be below 13. Then 1
        // PM becomes 13, 12 PM stays 12 and 12 AM becomes 0.
        ok = false;
    } else if (f.find('h') != std::string::npos) {
        if (hour >= 13) {
            VZ_LOG_THIS(2, kSource, "CTime parser input hour format is not accord with real value format.\n");
            ok = false;
        } else if (std::strstr(t, "PM")) {
            if (hour != 12) {
                hour += 12;
            }
        } else if (std::strstr(t, "AM")) {
            if (hour == 12) {
                hour = 0;
            }
        } else {
            VZ_LOG_THIS(2, kSource, "12 hours time point is unclear.\n");
            ok = false;
        }
    }
    if (!ok) {
        year = month = day = hour = minute = second = 0;
        return false;
    }
    // Numbers out of range are clamped rather than refused: month 13 is read as 12.
    normalize();
    return true;
}

CTime CTime::getCurrentTime()
{
    const SystemTimeEx now = getCurrentTimeEx();
    CTime t;
    t.year = now.year;
    t.month = now.month;
    t.day = now.day;
    t.wday = now.wday;
    t.hour = now.hour;
    t.minute = now.minute;
    t.second = now.second;
    t.isdst = -1;
    return t;
}

CTime CTime::getCurTimeForPrint()
{
    return getCurrentTime();
}

// Reads the system clock directly, so a source given to setLocalTimeSource has no effect here.
uint64_t CTime::getCurrentUTCtime()
{
    return uint64_t(std::time(nullptr));
}

uint64_t CTime::getCurrentUTCMilliSecond()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec / 1000000L);
}

void CTime::setCurrentTime(CTime const& t, int tolerance)
{
    // Rebuilding the value clamps the fields before any hook sees them.
    const CTime copy(t.year, t.month, t.day, t.hour, t.minute, t.second);
    SetTimeHook hook;
    {
        Hooks& h = hooks();
        // The hook is copied so it runs without the lock and may itself attach another one.
        std::lock_guard<std::mutex> guard(h.hookLock);
        hook = h.hook;
    }
    if (!hook.empty()) {
        hook(copy, tolerance);
    }
}

// The hook returns nothing, so the result is read from the last error: either of the two codes
// tested below means failure.
bool CTime::setCurrentTimeEx(CTime const& t, int tolerance)
{
    // A failure left from an earlier call must not be reported for this one.
    setLastError(0);
    setCurrentTime(t, tolerance);
    const int e = getLastError();
    return e != 0x1000000E && e != 0x1000000F;
}

bool CTime::setCurrentTime(SystemTimeEx const& t, int tolerance)
{
    SystemTimeEx ex{};
    ex.year = t.year;
    ex.month = t.month;
    ex.day = t.day;
    // The month is checked first because dayOfWeek uses it as an index. The other fields go to the
    // hook as given; the built-in one clamps them.
    ex.wday = (t.month >= 1 && t.month <= 12) ? dayOfWeek(t.year, t.month, t.day) : 0;
    ex.hour = t.hour;
    ex.minute = t.minute;
    ex.second = t.second;
    ex.millisecond = t.millisecond;
    setLastError(0);
    SetTimeHookEx hook;
    {
        Hooks& h = hooks();
        std::lock_guard<std::mutex> guard(h.hookLock);
        hook = h.hookEx;
    }
    if (!hook.empty()) {
        hook(ex, tolerance);
    }
    const int e = getLastError();
    return e != 0x1000000E && e != 0x1000000F;
}

// Serves the CTime overload only; the SystemTimeEx overload has its own hook. The former hook is
// returned so the caller can put it back, and an empty one makes setting the time do nothing.
CTime::SetTimeHook CTime::attachSetCurrentTimeHook(SetTimeHook hook)
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.hookLock);
    SetTimeHook old = h.hook;
    h.hook = hook;
    return old;
}

CTime::SetTimeHookEx CTime::attachSetCurrentTimeHookEx(SetTimeHookEx hook)
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.hookLock);
    SetTimeHookEx old = h.hookEx;
    h.hookEx = hook;
    return old;
}

// Procs run in the order attached, and one attached twice runs twice.
bool CTime::attachModifyProc(ModifyProc proc)
{
    Hooks& h = hooks();
    TGuard<CMutex> guard(h.procLock);
    h.procs.push_back(proc);
    return true;
}

// Null brings back the default setter. The previous one is returned for restoring later.
CTime::SystemClockSetter CTime::setSystemClockSetter(SystemClockSetter setter)
{
    return g_clockSetter.exchange(setter ? setter : &defaultClockSetter, std::memory_order_acq_rel);
}

void CTime::setFormatString(const char* fmt)
{
    char separator;
    bool hour12;
    int dateFormat;
    // Derived before the lock is taken, so logging a bad format doesn't hold up formatting
    // threads. The four fields are then stored under one lock, so readers get a matching set.
    deriveSettings(fmt ? fmt : "", separator, hour12, dateFormat, true);
    FormatSettings& s = formatSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.format = fmt ? fmt : "";
    s.separator = separator;
    s.hour12 = hour12;
    s.dateFormat = dateFormat;
}

void CTime::setFormat(flex_string const& fmt)
{
    setFormatString(fmt.c_str());
}

flex_string CTime::getFormat()
{
    FormatSettings& s = formatSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.format;
}

int CTime::getDateFormat()
{
    FormatSettings& s = formatSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dateFormat;
}

bool CTime::get12Hour()
{
    FormatSettings& s = formatSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.hour12;
}

char CTime::getSeparator()
{
    FormatSettings& s = formatSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.separator;
}

// Accepts 12 hours behind to 14 hours ahead of UTC. The value only serves getUTCForEmbed;
// getTimeZone keeps using the system's zone.
bool CTime::setTimeZone(int seconds)
{
    if (seconds < -43200 || seconds > 50400) {
        return false;
    }
    g_configuredZone.store(seconds);
    return true;
}

// Seconds west of UTC from the C library, without daylight saving: the opposite sign to
// setTimeZone and the table.
long CTime::getTimeZone()
{
    if (!g_zoneInUse.load(std::memory_order_relaxed)) {
        return 0;
    }
    static std::once_flag once;
    // The library's timezone variable is only filled in after tzset.
    std::call_once(once, [] { tzset(); });
    return timezone;
}

int CTime::getTimeZonefromTable(int index)
{
    if (index < 0 || index > 35) {
        VZ_LOG(2, kSource, "CTime::getTimeZonefromTable, zoneIndex error : %d\n", index);
        return 0;
    }
    return kZoneTable[index];
}

bool CTime::setDst(bool dst)
{
    g_dst.store(dst ? 1 : 0);
    return true;
}

int CTime::getDst()
{
    return g_dst.load();
}

int CTime::disableTimezone()
{
    g_zoneInUse.store(false);
    return 0;
}

// Needs both setTimeZone and setDst to have been called; otherwise it returns false and leaves out
// untouched. With zone 3600 and dst 1, 14:00 local minus one hour for each gives 12:00 UTC.
bool CTime::getUTCForEmbed(UTCTimeDef& out)
{
    const int zone = g_configuredZone.load();
    const int dst = g_dst.load();
    if (zone == kZoneNotSet || dst == -1) {
        return false;
    }
    int64_t utc = int64_t(timeToSeconds(getCurrentTime())) - zone;
    if (dst == 1) {
        utc -= 3600;
    }
    out.utc = uint64_t(utc);
    out.zone = zone;
    out.dst = dst;
    return true;
}

} // namespace Vuzaz
} // namespace Tarvo
