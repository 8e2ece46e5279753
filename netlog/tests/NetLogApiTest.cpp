/*
 * Drives the logging library through its exported calls and checks the outcome in the log files or
 * on the LogOneImpl behind the interface. A test builds a LogOneConfig for a path in the fixture's
 * temporary folder, opens it as the active writer, traces, and reads the file back. The active
 * writer and its settings are shared by the whole process, so the fixture closes the writer after
 * each test. A location, in contrast, belongs to the thread that set it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "LogOneImpl.h"
#include "TestUtil.h"
#include "netlog/NetLog.h"

// This file's own names, apart from the other test sources built with it.
namespace NetLogApiTest_cpp {
using namespace NET_LOG_PRIVATE;
using netlog_test::CrLfLines;
using netlog_test::ReadFile;
using netlog_test::TempDir;
namespace {

// Zeroing the struct and copying at most size - 1 bytes keeps `path` terminated; a longer path is
// cut. A size or count of 0 asks the library for its own default.
LogOneConfig Config(const std::string& path, uint32_t kb = 0, uint32_t count = 0, int32_t strategy = 1)
{
    LogOneConfig c;
    std::memset(&c, 0, sizeof c);
    std::strncpy(c.path, path.c_str(), sizeof c.path - 1);
    c.maxSizeKB = kb;
    c.fileCount = count;
    c.strategy = strategy;
    return c;
}

void TraceAll(E_LOG_LEVEL level, const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogOneTraceOutAll(level, 0, file, line, format, args);
    va_end(args);
}

void TraceW(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogOneTraceOutW(0, format, args);
    va_end(args);
}

class NetLogApi : public testing::Test {
protected:
    // Runs before `dir` is destroyed, so the writer is closed by the time its folder is removed,
    // even when an ASSERT ended the test early.
    void TearDown() override { NetLogClose(); }
    TempDir dir;
};

}  // namespace

TEST_F(NetLogApi, ConfigDefaultsAndValuesOutsideTheirRange)
{
    EXPECT_STREQ(LogOne_DefaultPath(), "./sdk_log/VQRlinker.log");
    LogOne_SetDefaultPath((dir / "default/d.log").c_str());
    // An empty path falls back to the default path, zeros to 10240 KB and 2 files, and the
    // out-of-range strategy 7 to LOG_STRATEGY_FILE.
    LogOneConfig c = Config("", 0, 0, 7);
    ASSERT_EQ(NetLogOpen(&c), 0);
    // Must come before the default path is put back, because the empty path is resolved at each
    // open.
    auto* w = dynamic_cast<LogOneImpl*>(LogOne_Open(&c));   // same defaults again
    LogOne_SetDefaultPath("./sdk_log/VQRlinker.log");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->MaxSize(), 10240 * 1024);
    EXPECT_EQ(w->FileCount(), 2);
    EXPECT_EQ(w->Strategy(), LOG_STRATEGY_FILE);
    EXPECT_EQ(w->PrintLevel(), E_LOG_INFO);
    EXPECT_EQ(w->FileName(), "d.log");   // the default in force at this open
    EXPECT_EQ(w->Directory(), dir / "default/");

    LogOneConfig d = Config(dir / "x.log", 3, 4, 2);
    w = dynamic_cast<LogOneImpl*>(LogOne_Open(&d));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->MaxSize(), 3 * 1024);
    EXPECT_EQ(w->FileCount(), 4);
    EXPECT_EQ(w->Strategy(), LOG_STRATEGY_STDOUT);
}

TEST_F(NetLogApi, OpenReplacesTheActiveWriterAndNullConfigKeepsIt)
{
    LogOneConfig a = Config(dir / "a.log");
    LogOneConfig b = Config(dir / "b.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    ASSERT_EQ(NetLogOpen(&b), 0);
    EXPECT_EQ(LogOne_InstanceCount(), 1);
    EXPECT_EQ(NetLogOpen(nullptr), -1);
    // Sets the file, line and level that the next NetLogPrintf on this thread puts in its prefix,
    // here "[api.cpp:5][Info][0]".
    NetLogSetLocation("api.cpp", 5, E_LOG_INFO);
    NetLogPrintf(0, "to b %d", 1);
    // ReadFile gives "" for a missing file as well as an empty one, so this holds whether or not
    // opening alone creates a.log.
    EXPECT_EQ(ReadFile(dir / "a.log"), "");
    EXPECT_NE(ReadFile(dir / "b.log").find("[api.cpp:5][Info][0] to b 1"), std::string::npos);
}

TEST_F(NetLogApi, NothingIsWrittenAfterClose)
{
    LogOneConfig a = Config(dir / "c.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    TraceAll(E_LOG_INFO, "c.cpp", 1, "open");
    EXPECT_EQ(NetLogClose(), 0);
    EXPECT_EQ(LogOne_InstanceCount(), 0);
    // With no active writer these calls must simply return; the text "closed" would show up below
    // if the old writer still took records.
    TraceAll(E_LOG_INFO, "c.cpp", 2, "closed");
    LogOne_SetPrintLevel(E_LOG_DEBUG);
    NetLogPrintHex(0, "ab", 2);
    const std::string text = ReadFile(dir / "c.log");
    EXPECT_NE(text.find("open"), std::string::npos);
    EXPECT_EQ(text.find("closed"), std::string::npos);
}

TEST_F(NetLogApi, PrintLevelThreeShowsDebugAndFunctionTraces)
{
    LogOneConfig a = Config(dir / "lvl.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    {
        // The inner block ends the trace while the level is still Info, so neither its enter nor
        // its leave line may reach the file.
        NET_LOG_PRIVATE::FunctionTrace t("ft.cpp", 10);   // level 2: no enter line
        TraceAll(E_LOG_DEBUG, "lvl.cpp", 1, "debug hidden");
    }
    LogOne_SetPrintLevel(E_LOG_DEBUG);
    {
        NET_LOG_PRIVATE::FunctionTrace t("ft.cpp", 20);
        TraceAll(E_LOG_DEBUG, "lvl.cpp", 2, "debug shown");
    }
    TraceW(u"after trace %s", u"w");   // the thread's location is the trace's, still valid
    const auto lines = CrLfLines(ReadFile(dir / "lvl.log"));
    // One leading line written by the library, then Enter, the debug text, Leave and the wide
    // trace: 1 + 4 = 5. The hidden block adds none.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find("[ft.cpp:20][Enter][0]"), std::string::npos);
    EXPECT_NE(lines[2].find("[lvl.cpp:2][Debug][0] debug shown"), std::string::npos);
    EXPECT_NE(lines[3].find("[ft.cpp:20][Leave][0]"), std::string::npos);
    EXPECT_NE(lines[4].find("[ft.cpp:20][Info][0] after trace w"), std::string::npos);
}

TEST_F(NetLogApi, FunctionTraceLeavesIntoTheWriterActiveAtItsEnd)
{
    LogOneConfig a = Config(dir / "first.log");
    LogOneConfig b = Config(dir / "second.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    LogOne_SetPrintLevel(E_LOG_DEBUG);
    {
        NET_LOG_PRIVATE::FunctionTrace t("swap.cpp", 3);
        ASSERT_EQ(NetLogOpen(&b), 0);
        // A newly opened writer starts at Info, which hides function traces, so the level has to
        // be raised again before `t` is destroyed at the end of the block.
        LogOne_SetPrintLevel(E_LOG_DEBUG);
    }
    EXPECT_NE(ReadFile(dir / "first.log").find("[swap.cpp:3][Enter]"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "first.log").find("Leave"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "second.log").find("[swap.cpp:3][Leave]"), std::string::npos);
}

TEST_F(NetLogApi, ExportedSettersReachTheActiveWriter)
{
    LogOneConfig a = Config(dir / "set.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    // The setters below take no handle; this pointer is only for reading back what they changed on
    // the active writer.
    auto* w = dynamic_cast<LogOneImpl*>(LogOne_Open(&a));
    ASSERT_NE(w, nullptr);
    LogOne_SetFileCount(5);
    LogOne_SetMaxSizeKB(7);
    LogOne_SetPrintStrategy(3);
    LogOne_SetPrintLevel(E_LOG_ERROR);
    EXPECT_EQ(w->FileCount(), 5);
    EXPECT_EQ(w->MaxSize(), 7 * 1024);
    EXPECT_EQ(w->Strategy(), 3);
    EXPECT_EQ(w->PrintLevel(), E_LOG_ERROR);
}

TEST_F(NetLogApi, CloseNamedRemovesThatWriter)
{
    const std::string path = dir / "named.log";
    LogOneConfig a = Config(path);
    ASSERT_EQ(NetLogOpen(&a), 0);
    // A writer is named by the path it was opened with, and an unknown name leaves the open one
    // alone.
    LogOne_CloseNamed("no-such-name");
    EXPECT_EQ(LogOne_InstanceCount(), 1);
    LogOne_CloseNamed(path.c_str());
    EXPECT_EQ(LogOne_InstanceCount(), 0);
    ASSERT_EQ(NetLogOpen(&a), 0);
    // Widens byte by byte, which yields the same name only while the path is ASCII.
    const std::u16string wide(path.begin(), path.end());
    LogOne_CloseNamedW(wide.c_str());
    EXPECT_EQ(LogOne_InstanceCount(), 0);
}

TEST_F(NetLogApi, ManyThreadsWriteWholeLines)
{
    LogOneConfig a = Config(dir / "mt.log");
    ASSERT_EQ(NetLogOpen(&a), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                NetLogSetLocation("mt.cpp", t, E_LOG_INFO);
                NetLogPrintf(0, "thread %d line %d", t, i);
            }
        });
    for (auto& th : threads) th.join();
    const auto lines = CrLfLines(ReadFile(dir / "mt.log"));
    // 8 threads of 200 lines plus the leading line make 1601; a lost, split or merged line changes
    // the count.
    ASSERT_EQ(lines.size(), 1u + 8 * 200);
    for (size_t i = 1; i < lines.size(); ++i) {
        // Each line names its own thread's location.
        const size_t at = lines[i].find("[mt.cpp:");
        ASSERT_NE(at, std::string::npos) << lines[i];
        // Skips the 8 characters of "[mt.cpp:"; atoi then stops at the ']'. The location's line
        // number is the thread's index, so a location leaking between threads would disagree with
        // the message text.
        const int t = std::atoi(lines[i].c_str() + at + 8);
        EXPECT_NE(lines[i].find("thread " + std::to_string(t) + " line"), std::string::npos) << lines[i];
    }
}
}  // namespace NetLogApiTest_cpp
