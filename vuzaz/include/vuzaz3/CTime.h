// Calendar time to the second: conversion to and from seconds since 1970, comparison and
// second arithmetic, formatting and parsing, setting the system clock through a
// replaceable hook, time zones; and the clock readings.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/SystemTime.h"
#include "vuzaz3/TFunction.h"
#include "vuzaz3/flex_string.h"

#include <cstddef>
#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CTime : public SystemTime {
public:
    enum DateFormat {
        ymd = 0,
        mdy = 1,
        dmy = 2,
    };

    // format flags
    enum {
        fmtKeepSeparator = 1, // print each separator as written
        fmtDateOrder = 2,     // date order from the format itself
        fmt12Hour = 4,        // 12-hour clock from the format itself
    };

    struct UTCTimeDef {
        uint64_t utc;  // UTC seconds since 1970
        int32_t zone;  // seconds east of UTC
        int32_t dst;   // daylight-saving flag
    };
    static_assert(sizeof(UTCTimeDef) == 16, "UTCTimeDef is 16 bytes");

    typedef TFunction2<void, CTime const&, int> SetTimeHook;
    typedef TFunction2<void, SystemTimeEx const&, int> SetTimeHookEx;
    typedef TFunction1<bool, SystemTime> ModifyProc;

    CTime();
    CTime(int year, int month, int day, int hour, int minute, int second);
    explicit CTime(uint64_t seconds);
    CTime(uint64_t seconds, bool local);
    CTime(SystemTime const& t);
    CTime(CTime const&) = default;
    CTime& operator=(CTime const&) = default;

    uint64_t makeTime() const;
    void breakTime(uint64_t seconds);

    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);
    int64_t operator-(CTime const& rhs) const;

    bool operator==(CTime const& rhs) const;
    bool operator!=(CTime const& rhs) const;
    bool operator<(CTime const& rhs) const;
    bool operator>(CTime const& rhs) const;
    bool operator<=(CTime const& rhs) const;
    bool operator>=(CTime const& rhs) const;

    // Writes the text into buffer, at most size - 1 characters and a terminating NUL.
    // A null format uses the default format.
    void format(char* buffer, size_t size, const char* format = nullptr, int flags = 0) const;
    // Unsized form for callers of the older interface: the buffer must hold 64 characters
    // plus 3 for each character of the format.
    void format(char* buffer, const char* format = nullptr, int flags = 0) const;
    flex_string toString(const char* format = nullptr, int flags = 0) const;
    bool parse(const char* text, const char* format = nullptr, int flags = 0);

    // current time
    static CTime getCurrentTime();
    static CTime getCurTimeForPrint();
    static SystemTimeEx getCurrentTimeEx();
    static uint64_t getCurrentMilliSecond();
    static uint64_t getCurrentMicroSecond();
    static uint64_t getCurrentUTCtime();
    static uint64_t getCurrentUTCMilliSecond();
    static uint64_t timeToSeconds(SystemTime const& t);

    // setting the clock
    static void setCurrentTime(CTime const& t, int tolerance);
    static bool setCurrentTimeEx(CTime const& t, int tolerance);
    static bool setCurrentTime(SystemTimeEx const& t, int tolerance);
    static SetTimeHook attachSetCurrentTimeHook(SetTimeHook hook);
    static SetTimeHookEx attachSetCurrentTimeHookEx(SetTimeHookEx hook);
    static bool attachModifyProc(ModifyProc proc);

    // The operating-system clock setter used by the built-in hooks (settimeofday by
    // default). Returns true on success. Tests replace it.
    typedef bool (*SystemClockSetter)(SystemTimeEx const& localTime);
    static SystemClockSetter setSystemClockSetter(SystemClockSetter setter);
    // The source of the current local time (the operating system's clock by default).
    // Tests replace it to run in virtual time; null restores the default.
    typedef void (*LocalTimeSource)(SystemTimeEx& now);
    static LocalTimeSource setLocalTimeSource(LocalTimeSource source);

    // format settings
    static void setFormatString(const char* format);
    static void setFormat(flex_string const& format);
    static flex_string getFormat();
    static int getDateFormat();
    static bool get12Hour();
    static char getSeparator();

    // time zones
    static bool setTimeZone(int seconds);
    static long getTimeZone();
    static int getTimeZonefromTable(int index);
    static bool setDst(bool dst);
    static int getDst();
    static int disableTimezone();
    static bool getUTCForEmbed(UTCTimeDef& out);

    static CTime minTime;
    static CTime maxTime;

    // calendar helpers (exposed for the older interface and tests)
    static bool isLeapYear(int year);
    static int dayOfWeek(int year, int month, int day);
    static int64_t daysSince1970(int year, int month, int day);
    static void dateFromDays(int64_t days, int& year, int& month, int& day);

private:
    void normalize();
    void breakTimeRaw(int64_t seconds);
};

} // namespace Vuzaz
} // namespace Tarvo
