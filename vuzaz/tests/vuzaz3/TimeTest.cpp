/*
 * Checks calendar conversion, clamping, formatting, parsing, clock setting and zone settings of
 * the time classes, mostly by walking tables of inputs and expected results. Seconds since the
 * epoch are compared with an included reference table, once in UTC and once eight hours east of
 * it. The clock setting test swaps in functions that record or refuse the new time, and reads a
 * fixed local time from a file-level variable. The settings under test belong to the whole
 * process, so scope objects or explicit calls put the format, the TZ variable, the setter, the
 * time source and the hook back afterwards.
 */
#include "TestSupport.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/legacy/CTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <ctime>
#include <string>
#include <vector>

using namespace coretest;
namespace V = Tarvo::Vuzaz;

namespace {

// One known instant: its UTC calendar fields, the weekday counted from Sunday as 0, and the same
// instant in seconds since the epoch.
struct Reference {
    int year, month, day, hour, minute, second, wday;
    long long utc;
};

const Reference kReference[] = {
#include "data/calendar_reference.inc"
};

// Switches the process's time zone for one test.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // The value is copied into m_old before setenv runs, because the pointer from getenv may
        // no longer be valid once the environment changes.
        const char* old = std::getenv("TZ");
        // Keeps an unset TZ apart from an empty one: the destructor removes the variable in the
        // first case and writes the empty string back in the second.
        m_had = old != nullptr;
        if (old) {
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // The C library's zone data follows a changed TZ only after tzset, so both constructor and
        // destructor call it after touching the variable.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Formats into a fixed buffer and returns a string, so expected texts here must stay below 128
// characters. A null format selects the process-wide one.
std::string fmt(const V::CTime& t, const char* format, int flags = 0)
{
    char buffer[128];
    t.format(buffer, sizeof(buffer), format, flags);
    return buffer;
}

// The time source is installed as a plain function pointer and cannot carry state, so the time it
// reports lives here. Set it before any call that reads the local time.
V::SystemTimeEx g_fakeNow;
void fakeLocalTime(V::SystemTimeEx& now)
{
    now = g_fakeNow;
}

// Times handed to recordClock, in call order. They outlast a test, so a test that counts them has
// to clear the vector first.
std::vector<V::SystemTimeEx> g_clockSets;
bool recordClock(V::SystemTimeEx const& t)
{
    g_clockSets.push_back(t);
    return true;
}
bool refuseClock(V::SystemTimeEx const&)
{
    return false;
}

std::vector<V::SystemTime> g_modified;
bool onModified(V::SystemTime t)
{
    g_modified.push_back(t);
    return true;
}

// Restores the process-wide format after a test changes it.
struct FormatScope {
    // Writes back a fixed default, not the format found on entry. Tests that pass a null format
    // rely on exactly this string being in force.
    ~FormatScope() { V::CTime::setFormatString("yyyy-MM-dd HH:mm:ss"); }
};

} // namespace

TEST(CTimeCalendar, MatchesPythonUtc)
{
    // With local time equal to UTC, the local conversions timeToSeconds and makeTime can be
    // compared directly with the reference seconds.
    ZoneScope zone("UTC");
    // Guards against an empty or shortened table, with which the loop below would pass while
    // checking little or nothing.
    ASSERT_GT(sizeof(kReference) / sizeof(kReference[0]), 3000u);
    for (const Reference& r : kReference) {
        V::CTime t(r.year, r.month, r.day, r.hour, r.minute, r.second);
        ASSERT_EQ(t.wday, r.wday) << r.year << "-" << r.month << "-" << r.day;
        ASSERT_EQ((long long)V::CTime::timeToSeconds(t), r.utc) << r.year << "-" << r.month << "-" << r.day;
        ASSERT_EQ((long long)t.makeTime(), r.utc);
        // The way back: the seconds must rebuild the same fields. The weekday gets its own check
        // because equality ignores it.
        const V::CTime back((uint64_t)r.utc);
        ASSERT_EQ(back, t) << r.utc;
        ASSERT_EQ(back.wday, r.wday);
    }
}

TEST(CTimeCalendar, MatchesPythonShanghai)
{
    ZoneScope zone("Asia/Shanghai");
    // The sign is seconds west of UTC, so eight hours east reads as -28800. setTimeZone, tested
    // further down, takes the opposite sign.
    ASSERT_EQ(V::CTime::getTimeZone(), -28800);
    for (const Reference& r : kReference) {
        // The local fields of instant utc - 8 h are the reference's fields.
        if (r.utc < 28800) {
            // Taking eight hours from an earlier instant gives a negative number, which would wrap
            // to a huge value in the cast to uint64_t.
            continue;
        }
        const V::CTime local((uint64_t)(r.utc - 28800));
        ASSERT_EQ(local.year, r.year) << r.utc;
        ASSERT_EQ(local.month, r.month);
        ASSERT_EQ(local.day, r.day);
        ASSERT_EQ(local.hour, r.hour);
        ASSERT_EQ(local.wday, r.wday);
        ASSERT_EQ((long long)local.makeTime(), r.utc - 28800);
        // Without the zone the same seconds give the UTC fields.
        const V::CTime utc((uint64_t)r.utc, false);
        ASSERT_EQ(utc.day, r.day);
        ASSERT_EQ(utc.hour, r.hour);
    }
}

TEST(CTimeCalendar, ClampingTable)
{
    const struct {
        int in[6];
        int out[6];
        int wday;
    } table[] = {
        {{2023, 2, 30, 25, 70, -5}, {2023, 2, 28, 23, 59, 59}, 2},
        {{2024, 2, 29, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}, 4},
        {{1969, 13, 0, -1, -1, 60}, {1970, 12, 1, 0, 0, 59}, 2},
        {{2040, 4, 31, 12, 30, 30}, {2038, 4, 30, 12, 30, 30}, 5},
        {{2000, 0, 15, 23, 60, 0}, {2000, 1, 15, 23, 59, 0}, 6},
    };
    for (const auto& row : table) {
        // Each field is limited on its own and nothing carries over. The day limit follows the
        // clamped year and month: 30 February 2023 becomes the 28th, while 29 February 2024 stays.
        // Out of range low values differ by field: hour -1 and minute -1 give 0, but second -5
        // gives 59. The expected weekday belongs to the clamped date.
        const V::CTime t(row.in[0], row.in[1], row.in[2], row.in[3], row.in[4], row.in[5]);
        const int got[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(got[i], row.out[i]) << "field " << i << " of " << row.in[0] << "-" << row.in[1];
        }
        EXPECT_EQ(t.wday, row.wday);
    }
    // The year alone is clamped in timeToSeconds; the value itself is unchanged.
    V::SystemTime early{1969, 12, 31, 0, 0, 0, 0, -1};
    // Month and day survive the year clamp: 1969-12-31 counts as 1970-12-31, not as the first day
    // of the range.
    EXPECT_EQ(V::CTime::timeToSeconds(early), V::CTime::timeToSeconds(V::CTime(1970, 12, 31, 0, 0, 0)));
    EXPECT_EQ(early.year, 1969);
    V::SystemTime late{2040, 6, 1, 0, 0, 0, 0, -1};
    EXPECT_EQ(V::CTime::timeToSeconds(late), V::CTime::timeToSeconds(V::CTime(2038, 6, 1, 0, 0, 0)));
}

TEST(CTimeCalendar, ArithmeticAndOrder)
{
    ZoneScope zone("UTC");
    const V::CTime t(2024, 2, 28, 23, 59, 30);
    // 30 + 31 seconds pass midnight by one second, and as 2024 is a leap year the result is 29
    // February. One more day then leads to 1 March.
    EXPECT_EQ(t + 31, V::CTime(2024, 2, 29, 0, 0, 1));
    EXPECT_EQ(t + 86400 + 31, V::CTime(2024, 3, 1, 0, 0, 1));
    EXPECT_EQ((t + 3600) - t, 3600);
    V::CTime u = t;
    u -= 60;
    EXPECT_EQ(u, V::CTime(2024, 2, 28, 23, 58, 30));
    EXPECT_LT(u, t);
    EXPECT_GT(t, u);
    EXPECT_LE(t, t);
    EXPECT_NE(t, u);
    // wday and isdst do not take part in equality.
    V::CTime w = t;
    w.wday = 0;
    w.isdst = 1;
    EXPECT_EQ(w, t);
}

TEST(CTimeFormat, FormatTable)
{
    FormatScope restore;
    const V::CTime t(2024, 3, 5, 9, 7, 9);
    const V::CTime pm(2024, 3, 5, 14, 7, 9);
    const V::CTime midnight(2024, 3, 5, 0, 5, 0);
    // Without fmtKeepSeparator the pattern's date separator is replaced by the process-wide one,
    // so '/' prints as '-'. Without fmt12Hour the "tt" mark is dropped together with the space
    // before it. In 12-hour output hour 0 prints as 12 and hour 14 as 2.
    const struct {
        const V::CTime* value;
        const char* format;
        int flags;
        const char* expected;
    } table[] = {
        {&t, nullptr, 0, "2024-03-05 09:07:09"},
        {&t, "yy/M/d H:m:s", 0, "24-3-5 9:7:9"},
        {&t, "yy/M/d H:m:s", V::CTime::fmtKeepSeparator, "24/3/5 9:7:9"},
        {&pm, "h:mm tt", V::CTime::fmt12Hour, "2:07 PM"},
        {&midnight, "hh:mm tt", V::CTime::fmt12Hour, "12:05 AM"},
        {&t, "HH:mm tt", 0, "09:07"},
        {&t, "dd.MM.yyyy", V::CTime::fmtDateOrder | V::CTime::fmtKeepSeparator, "05.03.2024"},
        {&t, "MM/dd/yyyy", V::CTime::fmtDateOrder, "03-05-2024"},
        {&t, "yyyy", 0, "2024"},
        {&t, "MM-dd", 0, "03-05"},
        {&pm, "H:mm:ss.", V::CTime::fmtKeepSeparator, "14:07:09."},
    };
    for (const auto& row : table) {
        EXPECT_EQ(fmt(*row.value, row.format, row.flags), row.expected) << (row.format ? row.format : "(default)");
    }
    // A small buffer is never overrun.
    char small[6];
    std::memset(small, 'Z', sizeof(small));
    // The size counts the terminator: 5 leaves room for "2024" and its zero byte. The sixth byte
    // is not offered to format and must keep its fill value.
    t.format(small, 5, nullptr, 0);
    EXPECT_STREQ(small, "2024");
    EXPECT_EQ(small[5], 'Z');
}

TEST(CTimeFormat, SettingsFromFormatString)
{
    FormatScope restore;
    LogCapture capture;
    V::CTime::setFormatString("dd.MM.yyyy HH:mm:ss");
    EXPECT_EQ(V::CTime::getSeparator(), '.');
    // The date order codes seen in this test are 0 for year first, 1 for month first and 2 for day
    // first.
    EXPECT_EQ(V::CTime::getDateFormat(), 2);
    EXPECT_FALSE(V::CTime::get12Hour());
    EXPECT_EQ(fmt(V::CTime(2024, 3, 5, 9, 7, 9), nullptr), "05.03.2024 09:07:09");
    // The date order setting applies to any format.
    EXPECT_EQ(fmt(V::CTime(2024, 3, 5, 9, 7, 9), "yyyy-MM-dd"), "05.03.2024");

    V::CTime::setFormatString("MM/dd/yyyy hh:mm:ss tt");
    EXPECT_EQ(V::CTime::getSeparator(), '/');
    EXPECT_EQ(V::CTime::getDateFormat(), 1);
    EXPECT_TRUE(V::CTime::get12Hour());
    EXPECT_EQ(fmt(V::CTime(2024, 3, 5, 14, 7, 9), nullptr), "03/05/2024 02:07:09 PM");

    // Drops earlier log lines, so that the message found below can only come from the next call.
    capture.clear();
    V::CTime::setFormatString("HH:mm");
    // "HH:mm" has no date part to take a separator from, so '-' is used, the order returns to 0
    // and the problem is logged.
    EXPECT_EQ(V::CTime::getSeparator(), '-');
    EXPECT_TRUE(capture.contains("setFormat separator is invalid"));
    EXPECT_EQ(V::CTime::getDateFormat(), 0);
    V::CTime::setFormatString(nullptr);
    EXPECT_EQ(V::CTime::getFormat(), "");
}

TEST(CTimeFormat, ParseTable)
{
    LogCapture capture;
    V::CTime t;
    EXPECT_TRUE(t.parse("2024-03-05 02:07:09 PM", "yyyy-MM-dd hh:mm:ss tt"));
    // The PM mark adds twelve hours, 2 to 14, while 12 AM below becomes hour 0.
    EXPECT_EQ(t, V::CTime(2024, 3, 5, 14, 7, 9));
    EXPECT_TRUE(t.parse("2024-03-05 12:07:09 AM", "yyyy-MM-dd hh:mm:ss tt"));
    EXPECT_EQ(t.hour, 0);
    EXPECT_TRUE(t.parse("05/03/2024 23:59:60", "dd/MM/yyyy HH:mm:ss"));
    // Parsed values are clamped like constructor arguments: second 60 ends as 59 and does not roll
    // into the next day.
    EXPECT_EQ(t, V::CTime(2024, 3, 5, 23, 59, 59));
    EXPECT_EQ(t.wday, 2);
    EXPECT_TRUE(t.parse("03.05.2024 1:2:3", "MM.dd.yyyy H:m:s"));
    EXPECT_EQ(t, V::CTime(2024, 3, 5, 1, 2, 3));

    EXPECT_FALSE(t.parse("2024-03-05 02:07:09", "yyyy-MM-dd hh:mm:ss tt"));
    EXPECT_TRUE(capture.contains("12 hours time point is unclear."));
    // A failed parse clears the object: the date read just before is gone, so callers cannot go on
    // using the old value after a false return.
    EXPECT_EQ(t.year, 0);
    EXPECT_EQ(t.hour, 0);
    EXPECT_FALSE(t.parse("2024-03-05", "yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(capture.contains("CTime parser input information is not enough."));
    EXPECT_FALSE(t.parse("2024-03-05 13:00:00 PM", "yyyy-MM-dd hh:mm:ss tt"));
    EXPECT_TRUE(capture.contains("hour format is not accord"));
    EXPECT_FALSE(t.parse(nullptr, "yyyy"));
    // Huge numbers do not overflow.
    EXPECT_TRUE(t.parse("99999999999999999999-1-1 0:0:0", "yyyy-MM-dd HH:mm:ss"));
    // The year has twenty digits, more than 64 bits can hold, and still ends at the upper limit of
    // 2038.
    EXPECT_EQ(t.year, 2038);
}

TEST(CTimeClock, SettingGoesThroughTheReplaceableSetter)
{
    g_clockSets.clear();
    g_modified.clear();
    const V::CTime::SystemClockSetter old = V::CTime::setSystemClockSetter(&recordClock);
    // The fourth value is the weekday, so this is Tuesday 5 March 2024, 12:00:00.
    g_fakeNow = V::SystemTimeEx{2024, 3, 5, 2, 12, 0, 0, 0, {0, 0, 0, 0}};
    const V::CTime::LocalTimeSource oldSource = V::CTime::setLocalTimeSource(&fakeLocalTime);
    LogCapture capture;
    V::setPrintLogLevel(4);

    // Within the tolerance: nothing happens.
    EXPECT_TRUE(V::CTime::setCurrentTimeEx(V::CTime(2024, 3, 5, 12, 0, 3), 5));
    // The request is three seconds ahead of the fake local time and the tolerance is five, so the
    // call succeeds without reaching the setter.
    EXPECT_TRUE(g_clockSets.empty());

    // Out of range values are bounded to 2000-01-01 and set.
    EXPECT_TRUE(V::CTime::setCurrentTimeEx(V::CTime(1990, 6, 1, 1, 2, 3), 5));
    ASSERT_EQ(g_clockSets.size(), 1u);
    EXPECT_EQ(g_clockSets[0].year, 2000);
    EXPECT_EQ(g_clockSets[0].month, 1);
    EXPECT_EQ(g_clockSets[0].hour, 0);
    // This message needs a process with no modify procedure attached yet, which is why
    // attachModifyProc comes only after it.
    EXPECT_TRUE(capture.contains("CTime::setCurrentTime() success without callback function\n"));

    V::CTime::attachModifyProc(V::CTime::ModifyProc(&onModified));
    V::SystemTimeEx ex{2025, 7, 9, 0, 8, 30, 15, 250, {0, 0, 0, 0}};
    EXPECT_TRUE(V::CTime::setCurrentTime(ex, 0));
    ASSERT_EQ(g_clockSets.size(), 2u);
    EXPECT_EQ(g_clockSets[1].millisecond, 250);
    ASSERT_EQ(g_modified.size(), 1u);
    EXPECT_EQ(g_modified[0].year, 2025);
    // The weekday is worked out from the date: the input carried 0, but 9 July 2025 is a
    // Wednesday.
    EXPECT_EQ(g_modified[0].wday, 3);

    // A refused clock: last error 0x1000000E, no procedures.
    V::CTime::setSystemClockSetter(&refuseClock);
    EXPECT_FALSE(V::CTime::setCurrentTimeEx(V::CTime(2030, 1, 1, 0, 0, 0), 0));
    EXPECT_EQ(V::getLastError(), 0x1000000E);
    // The count is still the one from the earlier success, so the refused change was not
    // announced.
    EXPECT_EQ(g_modified.size(), 1u);
    // A later success is not reported as the earlier failure.
    V::CTime::setSystemClockSetter(&recordClock);
    EXPECT_TRUE(V::CTime::setCurrentTimeEx(V::CTime(2030, 1, 1, 0, 0, 0), 0));

    V::CTime::setSystemClockSetter(old);
    V::CTime::setLocalTimeSource(oldSource);
}

TEST(CTimeClock, HookReplacement)
{
    struct Hook {
        V::CTime last;
        int lastTolerance = 0;
        void set(V::CTime const& t, int tolerance)
        {
            last = t;
            lastTolerance = tolerance;
        }
    } hook;
    const V::CTime::SetTimeHook previous =
        V::CTime::attachSetCurrentTimeHook(V::CTime::SetTimeHook(&Hook::set, &hook));
    V::CTime::setCurrentTime(V::CTime(2024, 13, 40, 1, 2, 3), 9);
    // The CTime constructor has already limited month 13 and day 40, so the hook receives 31
    // December.
    EXPECT_EQ(hook.last, V::CTime(2024, 12, 31, 1, 2, 3));
    EXPECT_EQ(hook.lastTolerance, 9);
    // The hook points to a local object, so it must be detached before this function returns.
    V::CTime::attachSetCurrentTimeHook(previous);
}

TEST(CTimeClock, MonotonicReadings)
{
    uint64_t last = V::CTime::getCurrentMilliSecond();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = V::CTime::getCurrentMilliSecond();
        // Many readings fall within the same millisecond, so equal values are allowed and only a
        // step back fails.
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t a = V::CTime::getCurrentMicroSecond();
    const uint64_t b = V::CTime::getCurrentMicroSecond();
    EXPECT_GE(b, a);
    const V::SystemTimeEx now = V::CTime::getCurrentTimeEx();
    EXPECT_GE(now.year, 2024);
    EXPECT_LT(now.millisecond, 1000);
    EXPECT_EQ(now.reserved[0] | now.reserved[1] | now.reserved[2] | now.reserved[3], 0);
    const uint64_t utc = V::CTime::getCurrentUTCtime();
    // The two clocks are read one after the other and may fall on either side of a second
    // boundary, hence the margin.
    EXPECT_LE(std::llabs((long long)utc - (long long)std::time(nullptr)), 2);
}

TEST(CTimeZone, SettingsAndTable)
{
    LogCapture capture;
    V::CTime::UTCTimeDef out{};
    // Needs a process in which neither zone nor daylight saving has been set; getUTCForEmbed
    // succeeds only once both are.
    EXPECT_FALSE(V::CTime::getUTCForEmbed(out));
    // The two refused values lie one second beyond 12 hours west (-43200) and 14 hours east
    // (50400).
    EXPECT_FALSE(V::CTime::setTimeZone(-43201));
    EXPECT_FALSE(V::CTime::setTimeZone(50401));
    EXPECT_TRUE(V::CTime::setTimeZone(28800));
    EXPECT_FALSE(V::CTime::getUTCForEmbed(out)); // daylight saving not set yet
    EXPECT_EQ(V::CTime::getDst(), -1);
    EXPECT_TRUE(V::CTime::setDst(true));
    g_fakeNow = V::SystemTimeEx{2024, 3, 5, 2, 8, 0, 0, 0, {0, 0, 0, 0}};
    const V::CTime::LocalTimeSource oldSource = V::CTime::setLocalTimeSource(&fakeLocalTime);
    ASSERT_TRUE(V::CTime::getUTCForEmbed(out));
    V::CTime::setLocalTimeSource(oldSource);
    // Local time is 08:00. Taking off the zone's 28800 seconds gives 00:00, and daylight saving
    // takes off another 3600.
    EXPECT_EQ((long long)out.utc, (long long)V::CTime::timeToSeconds(V::CTime(2024, 3, 5, 0, 0, 0)) - 3600);
    EXPECT_EQ(out.zone, 28800);
    EXPECT_EQ(out.dst, 1);

    EXPECT_EQ(V::CTime::getTimeZonefromTable(0), 0);
    EXPECT_EQ(V::CTime::getTimeZonefromTable(9), 20700);
    EXPECT_EQ(V::CTime::getTimeZonefromTable(33), -16200);
    EXPECT_EQ(V::CTime::getTimeZonefromTable(35), 50400);
    // Index 36 lies past the last entry. The 0 it returns is also the valid result for index 0, so
    // only the log line tells them apart.
    EXPECT_EQ(V::CTime::getTimeZonefromTable(36), 0);
    EXPECT_TRUE(capture.contains("zoneIndex error : 36"));
}

TEST(LegacyCTime, RollsOverWhereTheNewClassClamps)
{
    ZoneScope zone("UTC");
    const ::CTime t(2023, 13, 1, 0, 0, 0);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 1);
    const ::CTime u(2024, 2, 30, 0, 0, 0);
    // February 2024 has 29 days, so day 30 runs one day over into 1 March. The newer class would
    // stop at the 29th.
    EXPECT_EQ(u.month, 3);
    EXPECT_EQ(u.day, 1);
    EXPECT_EQ((t + 86400) - t, 86400);
    EXPECT_LT(t, u);
    char buffer[64];
    ::CTime::setFormat(2, 0, 1);
    ::CTime(2024, 3, 5, 14, 7, 9).format(buffer, sizeof(buffer), "yyyy-MM-dd hh:mm:ss tt");
    // The settings win over the pattern: order 2 puts the day first, separator code 0 prints '.',
    // and time format 1 selects the 12-hour clock.
    EXPECT_STREQ(buffer, "05.03.2024 02:07:09 PM");
    EXPECT_EQ(::CTime::getDateSeparator(), 0);
    EXPECT_EQ(::CTime::getTimeFormat(), 1);
    ::CTime::setFormat(std::string("yyyy-MM-dd HH:mm:ss"));
    // Given a string, setFormat derives separator and order from the pattern, replacing the codes
    // set above.
    EXPECT_EQ(::CTime::getSpliter(), '-');
    EXPECT_EQ(::CTime::getDateFormat(), 0);
    ::CTime(2024, 3, 5, 14, 7, 9).format(buffer, sizeof(buffer), "yyyy-MM-dd HH:mm:ss");
    EXPECT_STREQ(buffer, "2024-03-05 14:07:09");
}

TEST(CTimeFormat, HostileTextsAndFormatsNeverOverrun)
{
    LogCapture capture;
    // The fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
    std::mt19937 rng(777);
    const char alphabet[] = "yMdHhmst-./: 0123456789APM%\\";
    for (int i = 0; i < 20000; ++i) {
        std::string text, format;
        const size_t tl = rng() % 40, fl = rng() % 40;
        for (size_t k = 0; k < tl; ++k) {
            // About half the characters come from the format alphabet, so that some texts get deep
            // into the parser; the rest are arbitrary bytes. A zero byte among them ends the text
            // early, since parse receives a C string.
            text += char(rng() % 2 ? alphabet[rng() % (sizeof(alphabet) - 1)] : char(rng() % 256));
        }
        for (size_t k = 0; k < fl; ++k) {
            format += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        V::CTime t;
        // Either result is acceptable for random input, but a successful parse must leave year and
        // month within the clamped range.
        if (t.parse(text.c_str(), format.c_str())) {
            ASSERT_GE(t.year, 1970);
            ASSERT_LE(t.year, 2038);
            ASSERT_GE(t.month, 1);
            ASSERT_LE(t.month, 12);
        }
        char out[16];
        const size_t size = 1 + rng() % sizeof(out);
        std::memset(out, 'Z', sizeof(out));
        t.format(out, size, format.c_str(), int(rng() % 8));
        // Holds only if format wrote a terminator inside the given size, even when that size is 1.
        // The loop after it checks that the bytes beyond are untouched.
        ASSERT_LT(std::strlen(out), size);
        for (size_t k = size; k < sizeof(out); ++k) {
            ASSERT_EQ(out[k], 'Z');
        }
        // The unsized form is bounded by the format's length.
        std::vector<char> big(64 + 3 * format.size() + 1, 'Z');
        // This form is given no size. The last byte of the vector is the guard: a format of 10
        // characters has 64 + 30 = 94 bytes in front of it.
        t.format(big.data(), format.c_str(), 0);
        ASSERT_EQ(big.back(), 'Z');
    }
}
