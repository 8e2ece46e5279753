// The previous generation's calendar time, in the global namespace: the same fields and
// operations, its own format settings, conversions through the C library's local time.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/SystemTime.h"

#include <cstdint>
#include <string>

// Adds arithmetic, comparison, text output and clock access to the calendar fields inherited from
// SystemTime. makeTime() and breakTime() go between those fields and one unsigned count of
// seconds, the kind of count the explicit constructor takes. The format settings are static, so
// they are shared by the whole program rather than kept in each value.
class INFRACORE_EXPORT CTime : public Tarvo::Vuzaz::SystemTime {
public:
    CTime();
    CTime(int year, int month, int day, int hour, int minute, int second);
    // Explicit, so a bare number does not turn into a CTime unasked.
    explicit CTime(uint64_t seconds);
    CTime(Tarvo::Vuzaz::SystemTime const& t);

    uint64_t makeTime() const;
    void breakTime(uint64_t seconds);

    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);
    // The signed result leaves room for a negative difference when rhs is the later time.
    int64_t operator-(CTime const& rhs) const;
    bool operator==(CTime const& rhs) const;
    bool operator!=(CTime const& rhs) const;
    bool operator<(CTime const& rhs) const;
    bool operator>(CTime const& rhs) const;
    bool operator<=(CTime const& rhs) const;
    bool operator>=(CTime const& rhs) const;

    void format(char* buffer, size_t size, const char* format) const;
    // No size is passed, so the caller must provide room for the whole text.
    void format(char* buffer, const char* format) const;

    static CTime getCurrentTime();
    static void setCurrentTime(CTime const& t, int tolerance);
    static uint64_t getCurrentMilliSecond();
    static uint64_t getCurrentMicroSecond();
    static void sleep(int milliseconds);

    static void setFormat(std::string const& format);
    static void setFormat(int dateFormat, int dateSeparator, int timeFormat);
    static int getTimeFormat();
    static int getDateSeparator();
    static char getSpliter();
    static std::string getFormat();
    static int getDateFormat();
    static bool get12Hour();

    static std::string m_format;
    static char m_dateSeparator;
    static bool m_12hour;
    static int m_dateFormat;
    static CTime minTime;
    static CTime maxTime;
};
