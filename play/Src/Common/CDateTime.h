// Local calendar time and absolute seconds since 1970, both ways; years after 2037 are
// taken as 2037 so that the seconds fit a signed 32-bit count.
#pragma once

#include <cstdint>

namespace klplay {

class CDateTime {
public:
    CDateTime() = default;
    CDateTime(int year, int month, int day, int hour, int minute, int second)
        : m_nYear(year), m_nMonth(month), m_nDay(day), m_nHour(hour), m_nMinute(minute), m_nSecond(second)
    {
    }
    explicit CDateTime(int64_t seconds);

    int GetYear() const { return m_nYear; }
    int GetMonth() const { return m_nMonth; }
    int GetDay() const { return m_nDay; }
    int GetHour() const { return m_nHour; }
    int GetMinute() const { return m_nMinute; }
    int GetSecond() const { return m_nSecond; }

    // The absolute seconds of the fields (-1 when they cannot be converted).
    int64_t ToTime() const;

private:
    int m_nYear = 0;
    int m_nMonth = 0;
    int m_nDay = 0;
    int m_nHour = 0;
    int m_nMinute = 0;
    int m_nSecond = 0;
};

// Absolute seconds, or 0 when the fields cannot be converted or lie at or before 1970.
uint32_t MakeTime(int year, int month, int day, int hour, int minute, int second);
// Seven values: year, month, day, hour, minute, second, 0.
void TimeToDateTime(int32_t* out, int64_t seconds);

} // namespace klplay
