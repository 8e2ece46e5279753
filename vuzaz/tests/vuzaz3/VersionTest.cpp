/*
 * Checks how version records are built from text and how tables of include versions are compared.
 * Revision and date strings go into a constructor, and the parsed fields or the captured log text
 * are then compared with fixed values. Print options, log level and the application date are set
 * through static or free functions, so a value set in one test can outlast it.
 */
#include "TestSupport.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/legacy/CVersion.h"

#include <gtest/gtest.h>

using namespace coretest;
namespace V = Tarvo::Vuzaz;

TEST(CVersion, RevisionAndDateTexts)
{
    // Text before the first digits is skipped, so "Win32" gives 32; text without digits, empty
    // text and null all give 0.
    const struct {
        const char* svn;
        int expected;
    } svnTable[] = {
        {"38667", 38667}, {"$Rev: 1234 $", 1234}, {"$LastChangedRevision:77$", 77}, {"Win32", 32}, {"abc", 0}, {"", 0}, {nullptr, 0},
    };
    for (const auto& row : svnTable) {
        const V::CVersion v("Lib", 1, 3, 44, row.svn, "Mar 12 2019");
        EXPECT_EQ(v.svn, row.expected) << (row.svn ? row.svn : "(null)");
    }
    // The day is padded with a second space, as in __DATE__, and must still parse as 6.
    const V::CVersion v("FrameSift", 1, 3, 44, "38667", "Mar  6 2019");
    EXPECT_EQ(v.year, 2019);
    EXPECT_EQ(v.month, 3);
    EXPECT_EQ(v.day, 6);
    // An unknown month name yields 13, one past December.
    const V::CVersion bad("X", 1, 0, 0, "1", "Foo 12 2019");
    EXPECT_EQ(bad.month, 13);
    // The 40-character name is cut to its first 31 characters.
    const V::CVersion longName("0123456789012345678901234567890123456789", 1, 0, 0, "1", "Jan  1 2020");
    EXPECT_EQ(std::string(longName.name), "0123456789012345678901234567890");

    LogCapture capture;
    V::setPrintLogLevel(4);
    // Every optional prefix is switched off so that the whole captured line can be compared
    // exactly.
    V::PrintOptions bare{};
    bare.noColor = bare.hideTime = bare.hideModule = bare.hideLevel = bare.hideThread = bare.hideVersion = true;
    bare.hideFunction = true;
    V::setPrintOptions(bare);
    v.print();
    // Puts default options back before the assertion, so later output is not left bare.
    V::setPrintOptions(V::PrintOptions{});
    EXPECT_EQ(capture.all(), "[*] FrameSift 1.3.44.38667 Built in 2019/ 3/ 6 [*]\n");
}

TEST(CVersion, AppDateStartsAtMinTime)
{
    // These two checks need appDate to be untouched, so they must precede setAppDate.
    EXPECT_EQ(V::CVersion::appDate.year, 2000);
    EXPECT_EQ(V::CVersion::appDate.month, 1);
    V::CVersion::setAppDate("Dec 24 2023");
    EXPECT_EQ(V::CVersion::appDate.year, 2023);
    EXPECT_EQ(V::CVersion::appDate.month, 12);
    EXPECT_EQ(V::CVersion::appDate.day, 24);
    EXPECT_EQ(V::CVersion::appDate.hour, 0);
}

TEST(CVersion, LegacyRecord)
{
    LogCapture capture;
    V::setPrintLogLevel(4);
    // The leading :: selects the global class. Its constructor logs the message for "55M", so the
    // capture must already exist.
    const ::CVersion v("Old", 2, 1, 0, "$Rev: 55M $", "Feb 29 2024");
    EXPECT_EQ(v.svn, 55);
    EXPECT_EQ(v.month, 2);
    EXPECT_EQ(v.day, 29);
    EXPECT_TRUE(capture.contains("Some [Old] files are not commit to SVN server."));
    const ::CVersion plain("Old", 2, 1, 0, "812", "Feb 29 2024");
    EXPECT_EQ(plain.svn, 812);
}

TEST(CCheckIncludeVersion, MismatchFailsTheLaterTable)
{
    LogCapture capture;
    static const V::CCheckIncludeVersion::Pair first[] = {{"testkeyA", "3"}, {"onlyFirst", "1"}};
    static const V::CCheckIncludeVersion::Pair second[] = {{"testkeyA", "4"}, {"onlySecond", "9"}};
    static const V::CCheckIncludeVersion::Pair bad[] = {{"testkeyB", "x1"}};
    static const V::CCheckIncludeVersion::Pair agree[] = {{"testkeyA", "3"}};
    const V::CCheckIncludeVersion a("ModA", first, 2);
    EXPECT_TRUE(a.passed());
    // testkeyA is 4 here but 3 in ModA's table, and the table checked second is the one that
    // fails.
    const V::CCheckIncludeVersion b("ModB", second, 2);
    EXPECT_FALSE(b.passed());
    EXPECT_TRUE(capture.contains("check include version failed\n"));
    EXPECT_TRUE(capture.contains("ModA testkeyA 3\n"));
    EXPECT_TRUE(capture.contains("ModB testkeyA 4\n"));
    EXPECT_TRUE(capture.contains("check include version failed, assert\n"));
    capture.clear();
    // No other table here uses testkeyB, so the value "x1" itself causes the failure.
    const V::CCheckIncludeVersion c("ModC", bad, 1);
    EXPECT_FALSE(c.passed());
    EXPECT_TRUE(capture.contains("ModC version error\n"));
    // ModB's failing table is registered too, so agreeing with ModA still clashes with ModB.
    const V::CCheckIncludeVersion d("ModD", agree, 1);
    EXPECT_FALSE(d.passed());
}
