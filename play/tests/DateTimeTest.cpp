// Calendar fields and absolute seconds in the local time zone, checked against the
// system's `date`.
#include "Common/CDateTime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace DateTimeTest_cpp {
namespace {

using test::ZoneScope;

// Seconds of a local time as `date` computes them in the zone.
long long DateSeconds(const char* zone, const char* text)
{
    const std::string command = std::string("TZ=") + zone + " date -d '" + text + "' +%s 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    long long value = -1;
    if (std::fscanf(p, "%lld", &value) != 1) {
        value = -1;
    }
    pclose(p);
    return value;
}

TEST(DateTimeTest, MakeTimeAgreesWithDateInTwoZones)
{
    const struct {
        int y, mo, d, h, mi, s;
        const char* text;
    } cases[] = {
        {2019, 12, 31, 23, 59, 59, "2019-12-31 23:59:59"},
        {2020, 3, 29, 1, 30, 0, "2020-03-29 01:30:00"},
        {2020, 3, 29, 3, 30, 0, "2020-03-29 03:30:00"},
        {2020, 10, 25, 12, 0, 0, "2020-10-25 12:00:00"},
        {2037, 5, 1, 12, 0, 0, "2037-05-01 12:00:00"},
        {1970, 1, 2, 0, 0, 0, "1970-01-02 00:00:00"},
    };
    for (const char* zone : {"Asia/Shanghai", "Europe/Berlin"}) {
        ZoneScope scope(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            const long long expected = DateSeconds(zone, c.text);
            if (expected < 0) {
                GTEST_SKIP() << "date is not available";
            }
            EXPECT_EQ((long long)MakeTime(c.y, c.mo, c.d, c.h, c.mi, c.s), expected);
            int32_t back[7];
            TimeToDateTime(back, MakeTime(c.y, c.mo, c.d, c.h, c.mi, c.s));
            EXPECT_EQ(back[0], c.y);
            EXPECT_EQ(back[1], c.mo);
            EXPECT_EQ(back[2], c.d);
            EXPECT_EQ(back[3], c.h);
            EXPECT_EQ(back[4], c.mi);
            EXPECT_EQ(back[5], c.s);
            EXPECT_EQ(back[6], 0);
        }
    }
}

TEST(DateTimeTest, TheSpringGapInBerlinFollowsTheSystem)
{
    ZoneScope scope("Europe/Berlin");
    // 02:30 does not exist on 2020-03-29: the system normalises it one way or the
    // other, to 01:30 or 03:30 of that day.
    const uint32_t gap = MakeTime(2020, 3, 29, 2, 30, 0);
    const long long before = DateSeconds("Europe/Berlin", "2020-03-29 01:30:00");
    const long long after = DateSeconds("Europe/Berlin", "2020-03-29 03:30:00");
    if (before < 0) {
        GTEST_SKIP() << "date is not available";
    }
    EXPECT_TRUE((long long)gap == before || (long long)gap == after) << gap;
    EXPECT_LE((long long)gap, after);
    int32_t back[7];
    TimeToDateTime(back, gap);
    EXPECT_EQ(back[2], 29);
    EXPECT_TRUE(back[3] == 1 || back[3] == 3) << back[3];
}

TEST(DateTimeTest, YearsAfter2037AreTakenAs2037)
{
    ZoneScope scope("Asia/Shanghai");
    EXPECT_EQ(MakeTime(2040, 5, 1, 12, 0, 0), MakeTime(2037, 5, 1, 12, 0, 0));
    EXPECT_NE(MakeTime(2037, 5, 1, 12, 0, 0), 0u);
}

TEST(DateTimeTest, NothingAtOrBefore1970)
{
    ZoneScope scope("Asia/Shanghai");
    EXPECT_EQ(MakeTime(0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(MakeTime(1969, 12, 31, 23, 0, 0), 0u);
    EXPECT_EQ(MakeTime(1970, 1, 1, 8, 0, 0), 0u);   // exactly 0 UTC in Shanghai
    EXPECT_EQ(MakeTime(1970, 1, 1, 8, 0, 1), 1u);
}

TEST(DateTimeTest, OutOfRangeFieldsAreNormalised)
{
    ZoneScope scope("Europe/Berlin");
    EXPECT_EQ(MakeTime(2020, 2, 30, 0, 0, 0), MakeTime(2020, 3, 1, 0, 0, 0));
    CDateTime d(2020, 2, 30, 0, 0, 0);
    EXPECT_EQ(d.ToTime(), int64_t(MakeTime(2020, 3, 1, 0, 0, 0)));
    CDateTime back(d.ToTime());
    EXPECT_EQ(back.GetMonth(), 3);
    EXPECT_EQ(back.GetDay(), 1);
}

// Fields straight from damaged streams: extreme values give a bounded answer without
// overflowing on the way (the sanitizer builds check the arithmetic).
TEST(DateTimeTest, ExtremeFieldsStayBounded)
{
    ZoneScope scope("Asia/Shanghai");
    const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    EXPECT_EQ(MakeTime(kMin, kMin, kMin, kMin, kMin, kMin), 0u);
    EXPECT_EQ(MakeTime(kMax, 1, 1, 0, 0, 0), MakeTime(2037, 1, 1, 0, 0, 0));
    EXPECT_GE(CDateTime(kMax, kMax, kMax, kMax, kMax, kMax).ToTime(), -1);
    EXPECT_EQ(MakeTime(2020, kMin, 1, 0, 0, 0), 0u);
}

} // namespace
}  // namespace DateTimeTest_cpp
} // namespace klplay
