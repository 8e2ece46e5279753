/*
 * Converts between absolute seconds and calendar fields through the C library, so results depend
 * on the process's time zone. ToTime and MakeTime share localToTime, while TimeToDateTime goes
 * through the CDateTime constructor.
 */
#include "Common/CDateTime.h"

#include <ctime>

namespace klplay {

namespace {

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Fields from streams and callers can be anything: they are bounded before the
// arithmetic below and mktime's normalisation, which would otherwise overflow.
int64_t localToTime(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_sec = Clamp(second, -1000000, 1000000);
    t.tm_min = Clamp(minute, -1000000, 1000000);
    t.tm_hour = Clamp(hour, -1000000, 1000000);
    t.tm_mday = Clamp(day, -1000000, 1000000);
    t.tm_mon = Clamp(month, -100000, 100000) - 1;
    // 2050 becomes 2037, stored as 137 because tm counts years from 1900.
    t.tm_year = Clamp(year, 0, 1900 + 137) - 1900;
    // -1 leaves it to mktime to find out whether daylight saving applies.
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

} // namespace

CDateTime::CDateTime(int64_t seconds)
{
    const time_t t = time_t(seconds);
    tm local{};
    // If the conversion fails, the fields keep their initial zeros.
    if (localtime_r(&t, &local) != nullptr) {
        m_nYear = local.tm_year + 1900;
        m_nMonth = local.tm_mon + 1;
        m_nDay = local.tm_mday;
        m_nHour = local.tm_hour;
        m_nMinute = local.tm_min;
        m_nSecond = local.tm_sec;
    }
}

int64_t CDateTime::ToTime() const
{
    return localToTime(m_nYear, m_nMonth, m_nDay, m_nHour, m_nMinute, m_nSecond);
}

uint32_t MakeTime(int year, int month, int day, int hour, int minute, int second)
{
    const int64_t t = localToTime(year, month, day, hour, minute, second);
    // This also catches mktime's -1 for failure, so 0 is the single answer for no usable time.
    if (t <= 0 || t > 0xFFFFFFFFll) {
        return 0;
    }
    return uint32_t(t);
}

void TimeToDateTime(int32_t* out, int64_t seconds)
{
    if (out == nullptr) {
        return;
    }
    const CDateTime d(seconds);
    out[0] = d.GetYear();
    out[1] = d.GetMonth();
    out[2] = d.GetDay();
    out[3] = d.GetHour();
    out[4] = d.GetMinute();
    out[5] = d.GetSecond();
    out[6] = 0;
}

} // namespace klplay
