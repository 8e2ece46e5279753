/*
 * Checks kl_time values: the day count, conversion to and from seconds since 2000, arithmetic,
 * ordering, and the current time taken from a replaceable clock. The first three tests are pure
 * calculation. The last one changes the process's time zone and the library's clock, and has to
 * put both back for the tests that run after it.
 */
#include "klfs/klfs.h"

#include <gtest/gtest.h>

using namespace klplay;

TEST(KlfsTime, DayNumbers)
{
    // Days count from 2000-01-01 as 0. For 2004-03-01 that is 1461 for four years plus 31 + 29, so
    // 1521; a month and day of 0 count like 1 January.
    struct Case {
        kl_time t;
        uint32_t days;
    } cases[] = {
        {kl_make_time(0, 1, 1, 0, 0, 0), 0},    {kl_make_time(1, 1, 1, 0, 0, 0), 366},
        {kl_make_time(4, 3, 1, 0, 0, 0), 1521}, {kl_make_time(0, 12, 31, 0, 0, 0), 365},
        {kl_make_time(4, 0, 0, 0, 0, 0), 1461}, {kl_make_time(4, 1, 1, 0, 0, 0), 1461},
        {kl_make_time(26, 12, 14, 0, 0, 0), 9844},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kl_time_days(c.t), c.days) << std::hex << c.t;
    }
}

TEST(KlfsTime, SecondsRoundTripAndBoundaries)
{
    EXPECT_EQ(kl_seconds_to_time(kl_time_to_seconds(kl_make_time(0, 2, 29, 23, 59, 59)) + 1),
              kl_make_time(0, 3, 1, 0, 0, 0));
    EXPECT_EQ(kl_seconds_to_time(365 * 86400u), kl_make_time(0, 12, 31, 0, 0, 0));
    EXPECT_EQ(kl_seconds_to_time((366 + 365) * 86400u), kl_make_time(2, 1, 1, 0, 0, 0));
    // Every day of 2000-2030 converts back to itself.
    for (uint32_t day = 0; day < 31 * 366; day += 1) {
        // 3723 seconds is 01:02:03, so hour, minute and second are all non-zero in the round trip.
        uint32_t s = day * 86400u + 3723;
        kl_time t = kl_seconds_to_time(s);
        ASSERT_EQ(kl_time_to_seconds(t), s) << day;
    }
    kl_time a = kl_make_time(10, 1, 1, 0, 0, 10);
    kl_time b = kl_make_time(9, 12, 31, 0, 0, 10);
    EXPECT_EQ(kl_time_diff(a, b), 86400);
    EXPECT_EQ(kl_time_diff(b, a), -86400);
    EXPECT_EQ(kl_time_add(a, -86400), b);
    EXPECT_EQ(kl_time_add(kl_make_time(1, 3, 1, 0, 0, 0), -1), kl_make_time(1, 2, 28, 23, 59, 59));
}

TEST(KlfsTime, CompareAndRange)
{
    EXPECT_EQ(kl_time_cmp(5, 5), 0);
    EXPECT_EQ(kl_time_cmp(kl_make_time(2, 1, 1, 0, 0, 0), kl_make_time(1, 12, 31, 23, 59, 59)), 1);
    EXPECT_EQ(kl_time_in_range(5, 6, 9), -1);
    EXPECT_EQ(kl_time_in_range(10, 6, 9), 1);
    EXPECT_EQ(kl_time_in_range(6, 6, 9), 0);
    EXPECT_EQ(kl_is_leap_year(0), 1);
    EXPECT_EQ(kl_is_leap_year(1), 0);
    EXPECT_EQ(kl_is_leap_year(4), 1);
}

TEST(KlfsTime, NowFollowsTheReplaceableClockInEachZone)
{
    const char* old = getenv("TZ");
    // A later setenv may invalidate the string getenv returned, so the old value is copied first.
    std::string saved = old ? old : "";
    // A kl_time holds local wall time: one instant is 15:14:13 in UTC and 23:14:13 eight hours
    // further east.
    struct Zone {
        const char* tz;
        kl_time expect;
    } zones[] = {{"UTC", kl_make_time(26, 12, 14, 15, 14, 13)}, {"Asia/Shanghai", kl_make_time(26, 12, 14, 23, 14, 13)}};
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        kl_clock c{};
        c.now = [] { return int64_t(1797261253); }; // 2026-12-14 15:14:13 UTC
        kl_set_clock(&c);
        kl_time t = 0;
        kl_time_now(&t);
        EXPECT_EQ(t, z.expect) << z.tz;
        EXPECT_EQ(kl_time_to_calendar(&t), 1797261253) << z.tz;
        kl_set_clock(nullptr);
    }
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
