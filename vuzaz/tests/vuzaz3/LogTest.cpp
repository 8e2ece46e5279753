/*
 * Checks the logger from the level filter and prefix through formatting, attached printers and
 * module statistics to file output with its three ways of limiting size. The fixture replaces the
 * local clock with g_now, so prefixes and archive names can be compared exactly and a test can
 * move to another day by changing it. Settings are global to the process and are mostly driven by
 * command words, as a program's arguments would be. Each test therefore starts and ends with a
 * reset, and file tests set the path before logging.
 */
#include "TestSupport.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace LogTest_cpp {
using namespace coretest;
namespace V = Tarvo::Vuzaz;
namespace fs = std::filesystem;

namespace {

// Appears in the prefix as 14:07:09, with 2024-03-05 and 45 milliseconds added on request. It is
// shared by the whole file, so SetUp restores it after a test has changed the day.
V::SystemTimeEx g_now{2024, 3, 5, 2, 14, 7, 9, 45, {0, 0, 0, 0}};
void fixedNow(V::SystemTimeEx& out)
{
    out = g_now;
}

void command(std::vector<const char*> words)
{
    // The const_cast only fits the argv-style parameter; the words have to stay alive for the
    // duration of the call.
    V::setLogFilter(int(words.size()), const_cast<char**>(words.data()));
}

std::string tid()
{
    // Gives the id of the calling thread, so an expected prefix only matches lines logged from
    // that same thread.
    return std::to_string(V::CThread::getCurrentThreadID());
}

std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare whole listings.
    std::sort(names.begin(), names.end());
    return names;
}

void setMtime(const std::string& path, time_t when)
{
    // Sets access and modification time to the same second.
    struct utimbuf times{when, when};
    utime(path.c_str(), &times);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetLog();
        // The previous source is kept so that TearDown can put it back for tests outside this
        // fixture.
        m_oldSource = V::CTime::setLocalTimeSource(&fixedNow);
        g_now = V::SystemTimeEx{2024, 3, 5, 2, 14, 7, 9, 45, {0, 0, 0, 0}};
        V::PrintOptions o{};
        // Colour stays off so that expected strings need no colour codes.
        o.noColor = true;
        V::setPrintOptions(o);
    }
    void TearDown() override
    {
        resetLog();
        V::logCleanup();
        V::CTime::setLocalTimeSource(m_oldSource);
    }
    V::CTime::LocalTimeSource m_oldSource = nullptr;
};

} // namespace

TEST_F(LogTest, DefaultLevelAndPrefixByteForByte)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    // Info lies above threshold 3, so nothing is printed and the result is 0.
    EXPECT_EQ(V::logInfo("hidden\n"), 0);
    EXPECT_TRUE(capture.all().empty());
    // The prefix cuts the path to H265ESParser, while the same path passed as a message argument
    // must come through whole.
    const int n = V::logFilter(3, "MOD", "Src\\ESParse\\H265ESParser", "klplay::CRecorder::Write", 12, "1.2",
                               "[%s:%d] tid:%d, hello %s\n", "Src\\ESParse\\H265ESParser", 12, 7, "world");
    const std::string expected = "14:07:09|[MOD] [ver:1.2] warn H265ESParser klplay::CRecorder::Write 12 tid:" + tid() +
                                 " [Src\\ESParse\\H265ESParser:12] tid:7, hello world\n";
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], expected);
    // The result counts prefix and message together.
    EXPECT_EQ(n, int(expected.size()));
    // A null version prints empty; unix paths are cut the same way.
    capture.clear();
    V::logFilter(2, "M", "/src/tools/File.cpp", "f", 3, nullptr, "x\n");
    EXPECT_EQ(capture.all(), "14:07:09|[M] [ver:] error File.cpp f 3 tid:" + tid() + " x\n");
    // Level-only entry points: module "Unknown", no file or line.
    capture.clear();
    V::logWarn("w %d\n", 5);
    // File, function and line are absent, which leaves two spaces between the level and the thread
    // id.
    EXPECT_EQ(capture.all(), "14:07:09|[Unknown] [ver:] warn  tid:" + tid() + " w 5\n");
}

TEST_F(LogTest, OptionsShapeThePrefix)
{
    LogCapture capture;
    V::PrintOptions o{};
    o.noColor = true;
    o.showDate = true;
    o.showMilliseconds = true;
    o.keyedFields = true;
    V::setPrintOptions(o);
    V::logFilter(4 - 1, "MOD", "a\\b.cpp", "fn", 9, "v1", "msg\n");
    // Keyed fields pad "warn" to the five characters of "error".
    EXPECT_EQ(capture.all(), "|T:2024-03-05 14:07:09: 45|M:MOD|V:v1|L:warn |F:b.cpp|f:fn|l:9|t:" + tid() + "|m:msg\n");

    capture.clear();
    V::PrintOptions hidden{};
    hidden.noColor = hidden.hideTime = hidden.hideModule = hidden.hideLevel = hidden.hideThread = true;
    hidden.hideVersion = hidden.hideFunction = hidden.hideFile = hidden.hideLine = true;
    V::setPrintOptions(hidden);
    V::logFilter(3, "MOD", "f", "fn", 9, "v1", "bare\n");
    // With every prefix field hidden, only the message is left.
    EXPECT_EQ(capture.all(), "bare\n");
    V::PrintOptions back{};
    EXPECT_EQ(V::getPrintOptions(&back), 0);
    EXPECT_TRUE(back.hideLine);
    EXPECT_FALSE(back.showDate);
    EXPECT_EQ(Vuzaz_getPrintOption()[8], 1);

    // The command words set the same flags.
    command({"-logtime", "on"});
    command({"-logthread", "ON"});
    // The flags mean "hide", so the word "on" clears one to 0 and "off" sets it to 1; the word is
    // accepted in either case.
    EXPECT_EQ(Vuzaz_getPrintOption()[0], 0);
    EXPECT_EQ(Vuzaz_getPrintOption()[4], 0);
    command({"-logversion", "off"});
    EXPECT_EQ(Vuzaz_getPrintOption()[5], 1);
}

// The formats below are checked on purpose, nulls and all.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"
namespace {

// The message part of one warn line against snprintf's text for the same format and values.
template <class... A>
void expectFormattedAsSnprintf(const char* format, A... values)
{
    // A capture per call keeps exactly one line to compare.
    LogCapture capture;
    const std::string prefix = "14:07:09|[Unknown] [ver:] warn  tid:" + tid() + " ";
    V::logWarn(format, values...);
    // The expected text is cut at 511 characters, so formats added here must produce less than
    // that.
    char want[512];
    std::snprintf(want, sizeof(want), format, values...);
    EXPECT_EQ(capture.all(), prefix + want) << format;
}

} // namespace

TEST_F(LogTest, MessagesFormatAsSnprintfDoes)
{
    // Conversions formatted without vsnprintf, at their extremes.
    expectFormattedAsSnprintf("%d %i %d %i|\n", INT_MIN, INT_MAX, 0, -1);
    expectFormattedAsSnprintf("%u %x %X %u\n", UINT_MAX, 0xDEADBEEFu, 0xABCDEFu, 0u);
    expectFormattedAsSnprintf("%ld %lu %lx %lX\n", LONG_MIN, ULONG_MAX, 0x7FFFFFFFFFFFFFFFl, 0x1Fl);
    expectFormattedAsSnprintf("%lld %llu %llx %lli\n", LLONG_MIN, ULLONG_MAX, 1ll << 40, -7ll);
    expectFormattedAsSnprintf("%zu %zd %zx\n", size_t(-1), ssize_t(-5), size_t(255));
    // %c keeps only the low byte, so 0x1FF prints as 0xFF; the two bytes of the UTF-8 letter must
    // pass unchanged.
    expectFormattedAsSnprintf("%c%c%%%s%s|%s\n", 'a', 0x1FF, "", "text", "\xC3\xA9");
    expectFormattedAsSnprintf("no conversions at all\n");
    // Anything else is vsnprintf's: flags, widths, precisions, other conversions, null text.
    expectFormattedAsSnprintf("%5d|%-4s|%05.1f|%+d|%#x|%.2s\n", 42, "ab", 3.14159, 3, 255u, "xyz");
    // The length modifiers narrow the values: 70000 becomes 70000 - 65536 = 4464 as a short, and
    // 300 becomes 300 - 256 = 44 as an unsigned char.
    expectFormattedAsSnprintf("%hd %hhu %o %e %g %p\n", 70000, 300, 8u, 1e10, 0.5, static_cast<void*>(nullptr));
    expectFormattedAsSnprintf("%s %d\n", static_cast<const char*>(nullptr), 1);
    // Each star takes an int from the arguments before the value itself: width 6 for 12, then
    // precision 2, which leaves "ab" of "abcdef".
    expectFormattedAsSnprintf("%*d|%.*s|%jd|%td\n", 6, 12, 2, "abcdef", intmax_t(-9), ptrdiff_t(4));
    expectFormattedAsSnprintf("%d %s %ld\n", 1, "mixed with", 2l);
}
#pragma GCC diagnostic pop

TEST_F(LogTest, MessagesAtTheLineLimitAreCutAsBefore)
{
    LogCapture capture;
    const std::string prefix = "14:07:09|[Unknown] [ver:] warn  tid:" + tid() + " ";
    const int room = 8191 - int(prefix.size());  // characters that fit after the prefix
    for (int extra : {-1, 0, 1, 2}) {
        capture.clear();
        // The 3 accounts for "12\n", so the full line is 8191 + extra characters. With extra 1 the
        // newline is lost, with 2 also the digit before it.
        const std::string body(size_t(room + extra - 3), 'q');
        const int n = V::logWarn("%s%d\n", body.c_str(), 12);
        const std::string full = prefix + body + "12\n";
        // substr stops at the end of a shorter string, so the case that fits needs no branch.
        const std::string want = full.substr(0, 8191);
        EXPECT_EQ(n, int(want.size())) << extra;
        EXPECT_EQ(capture.all(), want) << extra;
    }
    // A cut line ends the line: the next one has its prefix.
    capture.clear();
    V::logWarn("after\n");
    EXPECT_EQ(capture.all(), prefix + "after\n");
}

TEST_F(LogTest, UnfinishedLineJoinsTheNext)
{
    LogCapture capture;
    V::logWarn("part one, ");
    // The call before ended without a newline, so this text continues that line and gets no
    // prefix; the third call starts a fresh one.
    V::logWarn("part two\n");
    V::logWarn("next\n");
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 9), "14:07:09|");
    EXPECT_EQ(lines[1], "part two\n");
    EXPECT_EQ(lines[2].substr(0, 9), "14:07:09|");
}

TEST_F(LogTest, LongLinesAreCutAndEndTheLine)
{
    LogCapture capture;
    const std::string big(9000, 'z');
    const int n = V::logWarn("%s", big.c_str());
    // The result is the number of characters kept, not the 9000 or more asked for.
    EXPECT_EQ(n, 8191);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].size(), 8191u);
    V::logWarn("after\n");
    // The cut text has no newline, yet the line counts as finished; otherwise this one would lack
    // its prefix.
    EXPECT_EQ(capture.lines()[1].substr(0, 9), "14:07:09|");
}

TEST_F(LogTest, ModuleSwitchAndTable)
{
    LogCapture capture;
    command({"-logmodule", "Noisy", "off"});
    // A module that is switched off returns 0, the same result as a line above the level.
    EXPECT_EQ(V::logFilter(3, "Noisy", "", "f", 1, "", "dropped\n"), 0);
    EXPECT_GT(V::logFilter(3, "Other", "", "f", 1, "", "kept\n"), 0);
    EXPECT_GT(V::logWarn("level entry ignores the table\n"), 0);
    EXPECT_FALSE(capture.contains("dropped"));
    EXPECT_TRUE(capture.contains("kept"));
    // The console is standard error.
    testing::internal::CaptureStderr();
    // Noisy is still switched off here, but the C entry point prints regardless.
    EXPECT_GT(Vuzaz_logFilter(3, "Noisy", "a\\b", "f", 1, "v", "c layer\n"), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("c layer\n"), std::string::npos);
    EXPECT_FALSE(capture.contains("c layer")); // console only

    // Without a module name the word applies to all modules.
    command({"-logmodule", "off"});
    EXPECT_EQ(V::logFilter(3, "Other", "", "f", 1, "", "all off\n"), 0);
    command({"-logmodule", "on"});
    // Switching everything on also overrides the earlier "off" given to Noisy by name.
    EXPECT_GT(V::logFilter(3, "Noisy", "", "f", 1, "", "all on\n"), 0);
    // Level 7 is outside the accepted range, so the line is dropped with result 0.
    EXPECT_EQ(V::logLibName(7, "Lib", "bad level\n"), 0);
    EXPECT_GT(V::logLibName(2, "Lib", "lib line\n"), 0);
    EXPECT_TRUE(capture.contains("[Lib] "));
}

TEST_F(LogTest, AttachedPrintersSeeEveryLine)
{
    struct Sink {
        std::vector<std::string> seen;
        bool take(char const* line)
        {
            // Copies the text into a std::string, so nothing depends on the pointer after the call
            // returns.
            seen.emplace_back(line);
            return true;
        }
    } a, b;
    LogCapture capture;
    const V::TFunction1<bool, char const*> fa(&Sink::take, &a), fb(&Sink::take, &b);
    EXPECT_TRUE(V::attachPrint(fa));
    // The same member on the same object counts as already attached; fb differs only in its object
    // and is accepted.
    EXPECT_FALSE(V::attachPrint(fa));
    EXPECT_TRUE(V::attachPrint(fb));
    V::logError("one\n");
    EXPECT_TRUE(V::detachPrint(fa));
    EXPECT_FALSE(V::detachPrint(fa));
    V::logError("two\n");
    // The sinks are locals of this test, so both have to be detached before it returns.
    EXPECT_TRUE(V::detachPrint(fb));
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 2u);
    EXPECT_EQ(capture.lines().size(), 2u);
}

TEST_F(LogTest, DumpHexRows)
{
    LogCapture capture;
    V::setPrintLogLevel(5);
    V::PrintOptions bare{};
    bare.noColor = bare.hideTime = bare.hideModule = bare.hideLevel = bare.hideThread = true;
    bare.hideVersion = bare.hideFunction = true;
    V::setPrintOptions(bare);
    unsigned char data[20];
    for (int i = 0; i < 20; ++i) {
        // The first 16 bytes run from 0x41 to 0x50, which are printable. The last four start at
        // 0x7F + 16 = 0x8F and should show as dots.
        data[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : 0x7F + i);
    }
    V::dumpHex(data, 20);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    char addr[32];
    std::snprintf(addr, sizeof(addr), "%p: ", static_cast<void*>(data));
    EXPECT_EQ(lines[0], std::string(addr) +
                            "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP\n");
    // Each row begins with the address of its own first byte, 16 further on than the row before.
    std::snprintf(addr, sizeof(addr), "%p: ", static_cast<void*>(data + 16));
    // Four bytes are present, so 12 missing ones at three characters each are filled with blanks
    // to keep the text column aligned.
    EXPECT_EQ(lines[1], std::string(addr) + "8f 90 91 92 " + std::string(12 * 3, ' ') + "  ....\n");
}

TEST_F(LogTest, StatisticsPerModule)
{
    LogCapture capture;
    command({"-logmodulestatistics", "on"});
    const int a = V::logFilter(3, "StatA", "", "f", 1, "", "1234\n");
    const int b = V::logFilter(3, "StatA", "", "f", 1, "", "12\n");
    V::logFilter(3, "StatB", "", "f", 1, "", "x\n");
    V::logFilter(3, "", "", "f", 1, "", "no module\n");
    const auto stats = V::getLogStatistics();
    ASSERT_EQ(stats.count("StatA"), 1u);
    // Bytes are the sum of the returned lengths, so the prefix is counted too.
    EXPECT_EQ(stats.at("StatA").bytes, uint64_t(a + b));
    EXPECT_EQ(stats.at("StatA").reserved, 0u);
    // A line with an empty module name is printed but gets no entry.
    EXPECT_EQ(stats.count(""), 0u);
    command({"-logmodulestatistics", "off"});
    V::logFilter(3, "StatC", "", "f", 1, "", "x\n");
    EXPECT_EQ(V::getLogStatistics().count("StatC"), 0u);
}

TEST_F(LogTest, CommandWordsWithoutValuesAreHarmless)
{
    const int level = V::getPrintLogLevel();
    command({"-loglevel"});
    command({"-logpath"});
    command({"-logsavesetting", "byday"});
    // bysize needs a size and a count; with just one of them the word must be ignored rather than
    // read past the end.
    command({"-logsavesetting", "bysize", "1"});
    command({"-logmodule"});
    command({"-unknown", "x"});
    EXPECT_EQ(V::getPrintLogLevel(), level);
    command({"-loglevel", "6"});
    EXPECT_EQ(V::getPrintLogLevel(), 6);
    // The usage text goes to standard output, while log lines go to standard error.
    testing::internal::CaptureStdout();
    V::setLogFilter(0, nullptr);
    command({"-h"});
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_EQ(usage.find("logfilter command usage:\n"), 0u);
    // The spelling "logfiter" is part of the expected output. The search starts at offset 100,
    // past the heading.
    EXPECT_NE(usage.find("logfiter -logsavesetting none #log file save in the old way\n", 100), std::string::npos);
}

TEST_F(LogTest, FileOutputNeedsAPath)
{
    TempDir dir;
    LogCapture capture;
    V::logWarn("no file yet\n");
    EXPECT_TRUE(listDir(dir.path()).empty());

    testing::internal::CaptureStderr();
    // A trailing slash leaves no file name, so the path is refused with a message and file output
    // stays off.
    command({"-logpath", (dir.path() + "/").c_str()});
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("logDir is invalid"), std::string::npos);
    V::logWarn("still no file\n");
    EXPECT_TRUE(listDir(dir.path()).empty());

    const std::string path = dir.file("run.log");
    command({"-logpath", path.c_str()});
    V::logWarn("first\n");
    V::logWarn("second\n");
    const std::string content = readFile(path);
    EXPECT_EQ(content, "14:07:09|[Unknown] [ver:] warn  tid:" + tid() + " first\n" +
                           "14:07:09|[Unknown] [ver:] warn  tid:" + tid() + " second\n");
    // noFile keeps lines out of the file only.
    V::PrintOptions o{};
    o.noColor = o.noFile = true;
    V::setPrintOptions(o);
    V::logWarn("console only\n");
    EXPECT_EQ(readFile(path), content);
    EXPECT_TRUE(capture.contains("console only"));
    // After a clean-up the next line reopens and appends.
    o.noFile = false;
    V::setPrintOptions(o);
    V::logCleanup();
    V::logWarn("third\n");
    // Finding the old last line directly followed by a new prefix shows that the file was appended
    // to, not emptied.
    EXPECT_NE(readFile(path).find("second\n14:07:09"), std::string::npos);
}

TEST_F(LogTest, OldWayWithoutLimitKeepsEveryLine)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("plain.log");
    command({"-logpath", path.c_str()});
    // Zero switches the limit off, and the negative size further down must not empty the file
    // either.
    command({"-logsize", "0"});
    for (int i = 0; i < 5; ++i) {
        V::logWarn("line %d\n", i);
    }
    const std::string content = readFile(path);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(content.find("line " + std::to_string(i) + "\n"), std::string::npos);
    }
    command({"-logsize", "-3"});
    V::logWarn("line 5\n");
    EXPECT_NE(readFile(path).find("line 0\n"), std::string::npos);
}

TEST_F(LogTest, OldWayEmptiesTheFileAtItsLimit)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("small.log");
    command({"-logpath", path.c_str()});
    command({"-logsize", "1"}); // 1 KB
    const std::string chunk(600, 'a');
    V::logWarn("%s\n", chunk.c_str());
    // The first line is a little over 600 bytes, so the file is still below 1024 and this one is
    // appended, taking it past the limit.
    V::logWarn("%s\n", chunk.c_str());
    EXPECT_GT(readFile(path).size(), 1024u);
    // The limit is noticed on the next write: the file is emptied first, then receives only this
    // line.
    V::logWarn("fresh\n");
    const std::string content = readFile(path);
    EXPECT_LT(content.size(), 100u);
    EXPECT_NE(content.find("fresh\n"), std::string::npos);
    // This mode keeps no archives, so the old text is gone.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"small.log"});
}

TEST_F(LogTest, RotationBySizeNumbersArchivesAndPurges)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("app.log");
    command({"-logpath", path.c_str()});
    // Rotates at 1 KB and keeps 2 archives.
    command({"-logsavesetting", "bysize", "1", "2"});
    // More than 1024 characters, so a single line fills the file and the next one causes a
    // rotation.
    const std::string chunk(1100, 'b');
    time_t stamp = 1700000000;
    for (int i = 0; i < 4; ++i) {
        V::logWarn("%d %s\n", i, chunk.c_str());
        // Make the archives' ages distinct and ordered.
        for (const std::string& name : listDir(dir.path())) {
            if (name != "app.log") {
                setMtime(dir.file(name), stamp);
            }
        }
        stamp += 100;
        for (const std::string& name : listDir(dir.path())) {
            (void)name;
        }
    }
    // Lines 0..3 each fill the 1 KB limit: three rotations; at most 2 archives are kept.
    const std::vector<std::string> names = listDir(dir.path());
    EXPECT_EQ(names, (std::vector<std::string>{"app.log", "app.log_2024-03-05_1", "app.log_2024-03-05_2"}));
    EXPECT_EQ(readFile(dir.file("app.log")).substr(readFile(dir.file("app.log")).find("warn")), "warn  tid:" + tid() + " 3 " + chunk + "\n");
    EXPECT_NE(readFile(dir.file("app.log_2024-03-05_2")).find(" 2 bbb"), std::string::npos);
}

TEST_F(LogTest, RotationByDayArchivesUnderThePreviousDate)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("day.log");
    command({"-logpath", path.c_str()});
    command({"-logsavesetting", "byday", "on", "3"});
    time_t stamp = 1700000000;
    for (int day = 1; day <= 5; ++day) {
        // Moving the clock is what starts a rotation here; the file written so far is archived
        // under the day it belongs to.
        g_now.day = day;
        V::logWarn("day %d\n", day);
        for (const std::string& name : listDir(dir.path())) {
            if (name != "day.log") {
                struct stat st;
                // Archives fresh from the logger carry the real time, far beyond this bound. Only
                // those get an old stamp, 10 seconds apart, so each archive keeps its place in the
                // age order.
                if (stat(dir.file(name).c_str(), &st) == 0 && st.st_mtime > 1700000000 + 86400 * 365) {
                    setMtime(dir.file(name), stamp += 10);
                }
            }
        }
    }
    // Days 1..4 were archived as each next day began; the oldest (day 1) went at the fourth.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"day.log", "day.log_2024-03-02_0",
                                                             "day.log_2024-03-03_0", "day.log_2024-03-04_0"}));
    EXPECT_NE(readFile(dir.file("day.log_2024-03-03_0")).find("day 3\n"), std::string::npos);
    // The live file holds just the current day.
    EXPECT_NE(readFile(path).find("day 5\n"), std::string::npos);
    EXPECT_EQ(readFile(path).find("day 4"), std::string::npos);
}

TEST_F(LogTest, RotatingModeArchivesAnExistingFileAtFirstWrite)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("old.log");
    writeFile(path, "from an earlier run\n");
    // Takes number 0 for this date, so the rotation has to move on to 1 instead of overwriting it.
    writeFile(dir.file("old.log_2024-03-05_0"), "earlier archive\n");
    command({"-logpath", path.c_str()});
    // With a count of 0 the existing archive is not purged.
    command({"-logsavesetting", "byday", "on", "0"});
    V::logWarn("new run\n");
    EXPECT_EQ(readFile(dir.file("old.log_2024-03-05_0")), "earlier archive\n");
    EXPECT_EQ(readFile(dir.file("old.log_2024-03-05_1")), "from an earlier run\n");
    EXPECT_NE(readFile(path).find("new run\n"), std::string::npos);
}

TEST_F(LogTest, BareNameIsWrittenBesideTheProgramsWorkingFolder)
{
    TempDir dir;
    LogCapture capture;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The working folder belongs to the whole process, so it is restored at the end, before the
    // temporary folder goes away.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    writeFile("run.log_2024-03-05_0", "existing archive\n");
    command({"-logpath", "run.log"});
    command({"-logsavesetting", "bysize", "1", "0"});
    // 1100 characters exceed the 1 KB limit, so the next line has to rotate the file first.
    V::logWarn("%s\n", std::string(1100, 'c').c_str());
    V::logWarn("after rotation\n");
    // Closes the log before its contents are read and the working folder changes back.
    V::logCleanup();
    // The folder is listed, so the existing archive keeps its number.
    EXPECT_EQ(readFile(dir.file("run.log_2024-03-05_0")), "existing archive\n");
    EXPECT_TRUE(exists(dir.file("run.log_2024-03-05_1")));
    EXPECT_NE(readFile(dir.file("run.log")).find("after rotation\n"), std::string::npos);
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(LogTest, ManyThreadsWriteWholeLines)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("threads.log");
    command({"-logpath", path.c_str()});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                V::logWarn("thread %d line %d\n", t, i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string content = readFile(path);
    // 4 threads times 200 lines gives 800 newlines in the file, and the capture must have received
    // the same number of lines.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 800);
    EXPECT_EQ(capture.lines().size(), 800u);
}

TEST_F(LogTest, RandomCommandWordsAreHarmless)
{
    LogCapture capture;
    // The list leaves out -logpath, so no random sequence can start writing files.
    const char* words[] = {"-loglevel", "-logmodule", "-logtime", "-logthread", "-logversion", "-logfunction",
                           "-logsize", "-logmodulestatistics", "-logsavesetting", "none", "byday", "bysize",
                           "on", "off", "ON", "3", "-1", "999999999999", "", "x"};
    std::mt19937 rng(99);
    // Usage text may be printed along the way; capturing it keeps the test output readable.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5000; ++i) {
        std::vector<const char*> argv;
        const int n = int(rng() % 5);
        for (int k = 0; k < n; ++k) {
            argv.push_back(words[rng() % (sizeof(words) / sizeof(words[0]))]);
        }
        V::setLogFilter(n, const_cast<char**>(argv.data()));
    }
    testing::internal::GetCapturedStdout();
    // The random words may have raised or lowered the level or switched modules off, so the
    // settings are reset before checking that a warning still gets through.
    resetLog();
    V::PrintOptions o{};
    o.noColor = true;
    V::setPrintOptions(o);
    LogCapture after;
    V::logWarn("still logging\n");
    EXPECT_TRUE(after.contains("still logging\n"));
}
}  // namespace LogTest_cpp
