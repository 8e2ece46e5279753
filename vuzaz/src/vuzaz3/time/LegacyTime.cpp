// The previous generation's global-namespace calendar time: conversions through the C
// library's local time, so out-of-range fields roll over instead of being clamped.
#include "vuzaz3/legacy/CTime.h"

#include "../Internal.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTime.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Keeps the global CTime working on top of the newer one. Conversion, arithmetic and comparison go
// through mktime and localtime_r, while formatting, the current time, setting the clock and
// sleeping are handed to the newer classes. The format settings here are separate from the newer
// ones and are guarded by one lock.
const char* const kSource = "src/vuzaz3/legacytime";

std::mutex& settingsLock()
{
    // Never deleted, so the settings can still be read while static objects are destroyed.
    static std::mutex* m = new std::mutex;
    return *m;
}

} // namespace

std::string CTime::m_format = "yyyy-MM-dd HH:mm:ss";
char CTime::m_dateSeparator = '-';
bool CTime::m_12hour = false;
int CTime::m_dateFormat = 0;
// The fourth value is the weekday, not the hour: 6 is Saturday and 5 is Friday, and both times are
// midnight.
CTime CTime::minTime(Tarvo::Vuzaz::SystemTime{2000, 1, 1, 6, 0, 0, 0, -1});
CTime CTime::maxTime(Tarvo::Vuzaz::SystemTime{2038, 1, 1, 5, 0, 0, 0, -1});

CTime::CTime() : Tarvo::Vuzaz::SystemTime{0, 0, 0, 0, 0, 0, 0, -1} {}

CTime::CTime(int y, int mo, int d, int h, int mi, int s) : Tarvo::Vuzaz::SystemTime{y, mo, d, 0, h, mi, s, -1}
{
    // Going to seconds and back rolls fields over and fills in the weekday: 2023-02-31 becomes
    // 2023-03-03.
    breakTime(makeTime());
}

CTime::CTime(uint64_t seconds) : CTime()
{
    breakTime(seconds);
}

CTime::CTime(Tarvo::Vuzaz::SystemTime const& t) : Tarvo::Vuzaz::SystemTime(t) {}

uint64_t CTime::makeTime() const
{
    struct tm tmv;
    std::memset(&tmv, 0, sizeof(tmv));
    tmv.tm_sec = second;
    tmv.tm_min = minute;
    tmv.tm_hour = hour;
    tmv.tm_mday = day;
    tmv.tm_mon = month - 1;
    tmv.tm_year = year - 1900;
    // Tells mktime to read the fields as standard time.
    tmv.tm_isdst = 0;
    const time_t t = mktime(&tmv);
    // Covers both a failed conversion and times before 1970, so such values all count as 0.
    return t < 0 ? 0 : uint64_t(t);
}

void CTime::breakTime(uint64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm tmv;
    // If the conversion fails, the fields keep their old values.
    if (localtime_r(&t, &tmv) == nullptr) {
        return;
    }
    year = tmv.tm_year + 1900;
    month = tmv.tm_mon + 1;
    day = tmv.tm_mday;
    wday = tmv.tm_wday;
    hour = tmv.tm_hour;
    minute = tmv.tm_min;
    second = tmv.tm_sec;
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

CTime& CTime::operator+=(int64_t seconds)
{
    // The sum is formed as a signed number because seconds may be negative.
    breakTime(uint64_t(int64_t(makeTime()) + seconds));
    return *this;
}

CTime& CTime::operator-=(int64_t seconds)
{
    breakTime(uint64_t(int64_t(makeTime()) - seconds));
    return *this;
}

int64_t CTime::operator-(CTime const& rhs) const
{
    return int64_t(makeTime()) - int64_t(rhs.makeTime());
}

// Comparisons use the seconds, so different spellings of one moment are equal: 01:60:00 equals
// 02:00:00. Times before 1970 all compare equal.
bool CTime::operator==(CTime const& rhs) const { return makeTime() == rhs.makeTime(); }
bool CTime::operator!=(CTime const& rhs) const { return makeTime() != rhs.makeTime(); }
bool CTime::operator<(CTime const& rhs) const { return makeTime() < rhs.makeTime(); }
bool CTime::operator>(CTime const& rhs) const { return makeTime() > rhs.makeTime(); }
bool CTime::operator<=(CTime const& rhs) const { return makeTime() <= rhs.makeTime(); }
bool CTime::operator>=(CTime const& rhs) const { return makeTime() >= rhs.makeTime(); }

void CTime::format(char* buffer, size_t size, const char* fmt) const
{
    // Unlike the newer class, null does not select the stored format; it is logged and the buffer
    // is left as it was.
    if (fmt == nullptr) {
        VZ_LOG(2, kSource, "format is NULL!!\n");
        return;
    }
    if (buffer == nullptr || size == 0) {
        VZ_LOG(2, kSource, "buf is NULL!!\n");
        return;
    }
    char separator;
    bool hour12;
    int dateFormat;
    {
        std::lock_guard<std::mutex> guard(settingsLock());
        separator = m_dateSeparator;
        hour12 = m_12hour;
        // setFormat with numbers stores any order value, so everything but 0 and 1 is treated as 2
        // here.
        dateFormat = (m_dateFormat == 0 || m_dateFormat == 1) ? m_dateFormat : 2;
    }
    // With no flags, fmt doesn't decide the date order, the separator or the clock; the settings
    // copied above do.
    Tarvo::Vuzaz::Detail::formatTime(*this, buffer, size, fmt, 0, separator, hour12, dateFormat);
}

void CTime::format(char* buffer, const char* fmt) const
{
    // The caller's buffer must have room for this bound, as its real size isn't known.
    format(buffer, fmt ? 64 + 3 * std::strlen(fmt) : 64, fmt);
}

CTime CTime::getCurrentTime()
{
    // The cast picks the constructor that copies the fields, avoiding a trip through mktime.
    return CTime(static_cast<Tarvo::Vuzaz::SystemTime const&>(Tarvo::Vuzaz::CTime::getCurrentTime()));
}

void CTime::setCurrentTime(CTime const& t, int tolerance)
{
    // The newer constructor clamps instead of rolling over, and a failure isn't reported to the
    // caller.
    Tarvo::Vuzaz::CTime::setCurrentTime(
        Tarvo::Vuzaz::CTime(t.year, t.month, t.day, t.hour, t.minute, t.second), tolerance);
}

uint64_t CTime::getCurrentMilliSecond()
{
    return Tarvo::Vuzaz::CTime::getCurrentMilliSecond();
}

uint64_t CTime::getCurrentMicroSecond()
{
    return Tarvo::Vuzaz::CTime::getCurrentMicroSecond();
}

void CTime::sleep(int milliseconds)
{
    Tarvo::Vuzaz::CThread::sleep(milliseconds);
}

// Derives separator, clock and order from the text, with a dot winning over a slash: "MM/dd/yyyy"
// gives '/', the 24-hour clock and order 1. An unclear order becomes 0.
void CTime::setFormat(std::string const& f)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    m_format = f;
    m_dateSeparator = f.find('.') != std::string::npos ? '.' : (f.find('/') != std::string::npos ? '/' : '-');
    m_12hour = f.find('h') != std::string::npos;
    auto pos = [&](char c) {
        const size_t p = f.find(c);
        return p == std::string::npos ? f.size() : p;
    };
    const size_t y = pos('y'), m = pos('M'), d = pos('d');
    m_dateFormat = (m < d && d < y) ? 1 : ((d < m && m < y) ? 2 : 0);
}

// Separator codes are 0 for a dot, 1 for a dash and 2 for a slash; the clock is 0 for 24 hours and
// 1 for 12. Other codes keep the current setting. The text in m_format is not changed.
void CTime::setFormat(int dateFormat, int dateSeparator, int timeFormat)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    m_dateFormat = dateFormat;
    if (dateSeparator == 0) {
        m_dateSeparator = '.';
    } else if (dateSeparator == 1) {
        m_dateSeparator = '-';
    } else if (dateSeparator == 2) {
        m_dateSeparator = '/';
    }
    if (timeFormat == 0) {
        m_12hour = false;
    } else if (timeFormat == 1) {
        m_12hour = true;
    }
}

int CTime::getTimeFormat()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return m_12hour ? 1 : 0;
}

// Returns the same codes that setFormat takes, with a dot falling under the default.
int CTime::getDateSeparator()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    switch (m_dateSeparator) {
    case '-':
        return 1;
    case '/':
        return 2;
    default:
        return 0;
    }
}

char CTime::getSpliter()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return m_dateSeparator;
}

std::string CTime::getFormat()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return m_format;
}

int CTime::getDateFormat()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return m_dateFormat;
}

bool CTime::get12Hour()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return m_12hour;
}
