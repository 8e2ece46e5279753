/*
 * Tests LogOneImpl through its results: log files written into a temporary folder and read back,
 * captured standard output, and the folders and names that ResolvePath returns. A log file starts
 * with a "Begin Time" header, so the expected line counts are one more than the number of trace
 * lines. Some tests close the writer by ending an inner block before they read; others read while
 * it is still open and so also need each line to reach the file at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "LogOneImpl.h"
#include "TestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace LogOneImplTest_cpp {
using namespace NET_LOG_PRIVATE;
using netlog_test::CrLfLines;
using netlog_test::ReadFile;
using netlog_test::TempDir;
namespace {

// Matches text against a pattern in which 'D' stands for one digit and '+' for one or more
// digits; every other character stands for itself.
bool Shaped(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        // Both wildcards are ordinary characters in a pattern, so a text holding a capital D, such
        // as "[Debug]", cannot be matched literally and is looked up with find instead. The '+'
        // takes as many digits as it can and never gives one back: "+7" does not match "17".
        if (c == 'D' || c == '+') {
            if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t]))) return false;
            ++t;
            if (c == '+')
                while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
        } else {
            if (t >= text.size() || text[t] != c) return false;
            ++t;
        }
    }
    // The whole text must be used up, so trailing characters fail the match.
    return t == text.size();
}

const std::string kTime = "DDDD-DD-DD DD:DD:DD.DDD";
// Built from kTime, which must stay above it: globals in one source file are initialised in the
// order they are defined.
const std::string kStamp = "[" + kTime + "][P:+/T:+]";

}  // namespace

// Pins down the header and the full line layout: time, process and thread, the file name without
// its folders, level name, code in hex and message. The inner block destroys the writer before the
// file is read.
TEST(LogOneImpl, FileLineFormatAndHeader)
{
    TempDir dir;
    const std::string path = dir / "app.log";
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        w.TraceAll(E_LOG_INFO, 0, "src/some/main.cpp", 42, "started %d", 7);
        w.TraceAll(E_LOG_ERROR, -3, "C:\\win\\path\\file.cpp", 9, "%s", "bad");
        w.TraceAll(E_LOG_WARNING, 0x1f, "w.cpp", 1, "warn");
        // A level outside the named ones must still give a line, with the level name left empty.
        w.TraceAll(static_cast<E_LOG_LEVEL>(-1), 0, "odd.cpp", 2, "odd level");
    }
    const auto lines = CrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(Shaped(lines[0], "Begin Time:" + kTime))
        << lines[0];
    EXPECT_TRUE(Shaped(lines[1], kStamp + "[main.cpp:42][Info][0] started 7"))
        << lines[1];
    // Backslash paths are cut at the last separator too; negative codes in two's complement.
    EXPECT_TRUE(Shaped(lines[2], kStamp + "[file.cpp:9][Error][fffffffd] bad"))
        << lines[2];
    EXPECT_TRUE(Shaped(lines[3], kStamp + "[w.cpp:1][Warning][1f] warn"));
    EXPECT_TRUE(Shaped(lines[4], kStamp + "[odd.cpp:2][][0] odd level"));
    // Every line ends in CR LF, the file included.
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// Of the nine calls that could write, four are expected to: two are dropped for having no
// location, two by the level and one for its empty file name. The header makes five lines.
TEST(LogOneImpl, LevelFilterAndThreadsWithoutLocation)
{
    TempDir dir;
    const std::string path = dir / "lv.log";
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        w.SetPrintLevel(E_LOG_INFO);
        w.Trace(0, "no location yet");                       // this thread never stored one
        // The join finishes this thread before the main one goes on, so the writer is used by one
        // thread at a time.
        std::thread([&] { w.Trace(0, "other thread without location"); }).join();
        w.TraceAll(E_LOG_DEBUG, 0, "a.cpp", 1, "debug hidden");
        w.TraceAll(E_LOG_INFO, 0, "a.cpp", 2, "info shown");
        w.TraceFunctionAt(0, "a.cpp", 3, true);                 // needs level 3
        w.SetPrintLevel(E_LOG_DEBUG);
        w.TraceAll(E_LOG_DEBUG, 0, "a.cpp", 4, "debug shown");
        w.TraceFunctionAt(0, "b.cpp", 5, true);
        w.TraceFunction(0, false);                              // record's file and line: a.cpp:4
        w.TraceFunctionAt(0, "", 6, true);                      // empty file: nothing
    }
    const auto lines = CrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find("[a.cpp:2][Info][0] info shown"), std::string::npos);
    EXPECT_NE(lines[2].find("[a.cpp:4][Debug][0] debug shown"), std::string::npos);
    EXPECT_TRUE(Shaped(lines[3], kStamp + "[b.cpp:5][Enter][0]")) << lines[3];
    // The leave line shows a.cpp:4, not b.cpp:5, so TraceFunctionAt must leave the thread's stored
    // location alone.
    EXPECT_TRUE(Shaped(lines[4], kStamp + "[a.cpp:4][Leave][0]")) << lines[4];
}

// The worker stores its location after the main thread did and is joined before the trace. If the
// location were shared, the worker's would be the latest and would show up in the line.
TEST(LogOneImpl, LocationsArePerThread)
{
    TempDir dir;
    const std::string path = dir / "thr.log";
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        w.SetLocation("main.cpp", 10, E_LOG_INFO);
        std::thread([&] { w.SetLocation("worker.cpp", 20, E_LOG_ERROR); }).join();
        w.Trace(0, "from main");
    }
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[main.cpp:10][Info][0] from main"), std::string::npos);
    EXPECT_EQ(text.find("worker.cpp"), std::string::npos);
}

TEST(LogOneImpl, StoredLocationOutlivesTheCallersText)
{
    TempDir dir;
    const std::string path = dir / "copy.log";
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        {
            std::string transient = "transient_source.cpp";
            w.SetLocation(transient.c_str(), 77, E_LOG_INFO);
            // Overwritten with the same length and then destroyed at the end of the block. A
            // writer that kept only the pointer could not print the name below.
            transient.assign(transient.size(), 'Z');   // the caller reuses its buffer
        }
        w.Trace(0, "after");
    }
    EXPECT_NE(ReadFile(path).find("[transient_source.cpp:77][Info][0] after"), std::string::npos);
}

TEST(LogOneImpl, HexDumpShowsAtMost256Bytes)
{
    TempDir dir;
    const std::string path = dir / "hex.log";
    // The values run 0 to 255 and then start again, so the last dumped byte shows where the dump
    // stopped.
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        w.SetLocation("h.cpp", 1, E_LOG_INFO);
        w.TraceHex(0, data.data(), int(data.size()));
        w.TraceHex(0, nullptr, 5);
        w.TraceHex(0, data.data(), 0);
    }
    const auto lines = CrLfLines(ReadFile(path));
    // One header and one dump: the null pointer and the zero length must not write even an empty
    // line.
    ASSERT_EQ(lines.size(), 2u);
    const std::string& line = lines[1];
    const size_t start = line.find("[0] ") + 4;
    const std::string dump = line.substr(start);
    // Each byte takes two digits and a space, so 256 bytes make 768 characters. The last group
    // starts at 765 and is FF, the value at index 255.
    EXPECT_EQ(dump.size(), 768u);
    EXPECT_EQ(dump.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(dump.substr(765), "FF ");
}

TEST(LogOneImpl, WideLinesAreUtf8)
{
    TempDir dir;
    const std::string path = dir / "wide.log";
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        // Here %s takes UTF-16 and %S narrow text, the reverse of the usual reading for a narrow
        // format.
        w.TraceAllW(E_LOG_INFO, 5, "wide.cpp", 3, u"\u8bbe\u5907 %s:%d %S", u"\u5317\u4eac", 8, "narrow");
        w.TraceW(0, u"second %s", u"line");
    }
    const auto lines = CrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("[wide.cpp:3][Info][5] \xe8\xae\xbe\xe5\xa4\x87 \xe5\x8c\x97\xe4\xba\xac:8 narrow"),
              std::string::npos);
    // TraceW is given no location, so this line reuses the one stored by the TraceAllW call before
    // it.
    EXPECT_NE(lines[2].find("[wide.cpp:3][Info][0] second line"), std::string::npos);
}

TEST(LogOneImpl, LongMessagesAreCut)
{
    TempDir dir;
    const std::string path = dir / "long.log";
    const std::string big(70000, 'q');
    {
        LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
        w.SetMaxSizeKB(1024);
        w.TraceAll(E_LOG_INFO, 0, "l.cpp", 1, "%s", big.c_str());
    }
    const auto lines = CrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    // Only the message is measured, from behind the code field. Of 70000 characters, 51199 are
    // kept.
    EXPECT_EQ(lines[1].size() - (lines[1].find("[0] ") + 4), 51199u);
}

// On standard output there is no space before the message and the line ends in a bare LF, unlike
// in a file. As the whole capture must match, this also proves that the wide line printed nothing.
TEST(LogOneImpl, StandardOutputStrategy)
{
    LogOneImpl w(LOG_STRATEGY_STDOUT);
    testing::internal::CaptureStdout();
    w.TraceAll(E_LOG_WARNING, 0x10, "out.cpp", 12, "to stdout");
    w.TraceAllW(E_LOG_WARNING, 0, "out.cpp", 13, u"wide never on stdout");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Shaped(out, kStamp + "[out.cpp:12][Warning][10]to stdout\n")) << out;
}

TEST(LogOneImpl, RotationCopiesInTurnAndStartsAFreshFile)
{
    TempDir dir;
    const std::string path = dir / "rot.log";
    LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
    w.SetMaxSizeKB(1);
    w.SetFileCount(2);
    w.SetFileCount(0);   // ignored
    EXPECT_EQ(w.FileCount(), 2);
    w.SetLocation("r.cpp", 1, E_LOG_INFO);
    const std::string payload(200, 'p');
    std::vector<int> indexes;
    // Each line is over 200 bytes against a limit of 1 KB, so 40 lines force several rotations.
    // Only changes of the index are recorded.
    for (int i = 0; i < 40; ++i) {
        w.Trace(i, "%s", payload.c_str());
        if (indexes.empty() || indexes.back() != w.FileIndex()) indexes.push_back(w.FileIndex());
    }
    // Copies 1, 2, 1, 2, ... in turn.
    ASSERT_GE(indexes.size(), 4u);
    // The first entry is 0, from before any rotation, and is skipped. From there i = 1, 2, 3
    // expects 1, 2, 1.
    for (size_t i = 1; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], (int(i) - 1) % 2 + 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "1_rot.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "2_rot.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "3_rot.log"));
    for (const std::string& f : {path, dir / "1_rot.log", dir / "2_rot.log"}) {
        const std::string text = ReadFile(f);
        EXPECT_EQ(text.rfind("Begin Time:", 0), 0u) << f;
        // The limit is checked before a line is written, so a file may pass it by about one line;
        // 300 bytes leave room for that.
        EXPECT_LE(text.size(), 1024u + 300u) << f;
    }
}

// Covers the boundary itself: a file of exactly 1024 bytes already counts as full.
TEST(LogOneImpl, FileAtExactlyTheLimitRotatesBeforeTheNextLine)
{
    TempDir dir;
    const std::string path = dir / "exact.log";
    LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
    w.SetLocation("e.cpp", 1, E_LOG_INFO);
    w.Trace(0, "first");   // opens the file and writes the header
    // Taken while the writer is open, so the header and first line must already be in the file, or
    // the padding would miss the limit.
    const auto size = std::filesystem::file_size(path);
    // Pad the file to exactly the 1 KB limit.
    {
        // Written through a second handle, so bytes the writer did not write itself must count
        // towards the limit too.
        std::ofstream pad(path, std::ios::app | std::ios::binary);
        pad << std::string(1024 - size, 'x');
    }
    // Lowered only after padding, so the next trace is the first one to meet the full file.
    w.SetMaxSizeKB(1);
    w.Trace(0, "second");
    EXPECT_EQ(w.FileIndex(), 1);
    const std::string copy = ReadFile(dir / "1_exact.log");
    EXPECT_EQ(copy.size(), 1024u);
    const auto lines = CrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Begin Time:", 0), 0u);
    EXPECT_NE(lines[1].find("second"), std::string::npos);
}

TEST(LogOneImpl, FailedRotationCopyKeepsTheLiveFile)
{
    TempDir dir;
    const std::string path = dir / "keep.log";
    // A folder where the copy should go makes the copy fail.
    std::filesystem::create_directories(dir / "1_keep.log/blocker");
    LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
    w.SetMaxSizeKB(1);
    w.SetLocation("k.cpp", 1, E_LOG_INFO);
    // Twelve lines of more than 150 bytes pass the 1 KB limit, so a rotation is due while the copy
    // is still blocked.
    for (int i = 0; i < 12; ++i) w.Trace(i, "line %d %s", i, std::string(150, 'k').c_str());
    const std::string text = ReadFile(path);
    // Every line is still there, in one file.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(text.find("line " + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_EQ(w.FileIndex(), 0);
    // Once the copy can be made, rotation resumes.
    std::filesystem::remove_all(dir / "1_keep.log");
    // Another 3000 bytes and more, because a new attempt is not made at every line but waits until
    // the file has grown further.
    for (int i = 0; i < 10; ++i) w.Trace(i, "%s", std::string(300, 'm').c_str());
    EXPECT_GE(w.FileIndex(), 1);
    // The last line written while the copy was blocked must be found in the copy, so it was
    // carried over and not dropped.
    EXPECT_NE(ReadFile(dir / "1_keep.log").find("line 11 "), std::string::npos);
}

// With both names taken by folders, no file can be opened and the first line is dropped, not
// queued. Freeing only the fallback name lets the next line open that file, and FileName then
// reports the fallback.
TEST(LogOneImpl, FailedOpenIsRetriedAtTheNextLine)
{
    TempDir dir;
    const std::string path = dir / "busy.log";
    std::filesystem::create_directories(dir / "busy.log");      // the name is taken by a folder
    std::filesystem::create_directories(dir / "MyLog.log");     // and so is the fallback name
    LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
    w.SetLocation("o.cpp", 1, E_LOG_INFO);
    w.Trace(0, "lost");
    EXPECT_FALSE(w.HasFile());
    std::filesystem::remove_all(dir / "MyLog.log");
    w.Trace(0, "kept");
    EXPECT_TRUE(w.HasFile());
    EXPECT_EQ(w.FileName(), "MyLog.log");
    const std::string text = ReadFile(dir / "MyLog.log");
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("lost"), std::string::npos);
}

TEST(LogOneImpl, WriterWithoutFileSwitchedToFileUsesFallbackName)
{
    TempDir dir;
    const auto old = std::filesystem::current_path();
    // The writer has no path of its own, so its fallback file lands in the current folder. That is
    // moved to the temporary folder for the test and set back afterwards, as it is shared by the
    // whole process.
    std::filesystem::current_path(dir.str());
    {
        LogOneImpl w(LOG_STRATEGY_STDOUT);
        w.SetPrintStrategy(LOG_STRATEGY_FILE);
        w.SetLocation("c.cpp", 1, E_LOG_INFO);
        w.Trace(0, "into cwd");
    }
    std::filesystem::current_path(old);
    EXPECT_NE(ReadFile(dir / "MyLog.log").find("into cwd"), std::string::npos);
}

// A line traced while disabled is lost for good: enabling again does not bring it back, and the
// lines before and after it are in the same file.
TEST(LogOneImpl, DisableStopsWritingWithoutClosing)
{
    TempDir dir;
    const std::string path = dir / "dis.log";
    LogOneImpl w(path.c_str(), LOG_STRATEGY_FILE);
    w.SetLocation("d.cpp", 1, E_LOG_INFO);
    w.Trace(0, "one");
    w.Disable();
    w.Trace(0, "two");
    w.Enable();
    w.Trace(0, "three");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("one"), std::string::npos);
    EXPECT_EQ(text.find("two"), std::string::npos);
    EXPECT_NE(text.find("three"), std::string::npos);
}

// Relative paths are taken from the base folder, absolute ones stand alone, and backslashes count
// as separators. ResolvePath also creates the folder it returns, which the is_directory checks
// rely on.
TEST(LogOneImplPath, Resolution)
{
    TempDir root;
    const std::string base = root / "opt/prog";
    std::filesystem::create_directories(base);
    struct Case {
        std::string path, dir, name;
    } cases[] = {
        {"./logs/app.log", base + "/logs/", "app.log"},
        {".\\run_log\\VQRlinker.log", base + "/run_log/", "VQRlinker.log"},
        {"../app.log", root / "opt/", "app.log"},
        {"plain.log", base + "/", "plain.log"},
        {root / "abs/dir/a.log", root / "abs/dir/", "a.log"},
    };
    for (auto& c : cases) {
        std::string d, n;
        LogOneImpl::ResolvePath(c.path, base, d, n);
        EXPECT_EQ(d, c.dir) << c.path;
        EXPECT_EQ(n, c.name) << c.path;
        EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
    }
    // "." is skipped and ".." removes the component before it.
    std::string d, n;
    LogOneImpl::ResolvePath("logs/./deep/../x.log", base, d, n);
    EXPECT_EQ(d, base + "/logs/");
    EXPECT_EQ(n, "x.log");
    // More ".." than the base has levels: the base's Log folder.
    std::string up;
    // Sixty steps up are meant to be more than the temporary base folder has levels. The file name
    // is kept in this case.
    for (int i = 0; i < 60; ++i) up += "../";
    LogOneImpl::ResolvePath(up + "x.log", base, d, n);
    EXPECT_EQ(d, base + "/Log/");
    EXPECT_EQ(n, "x.log");
    // A folder that cannot be made: the base's Log folder and the fallback name.
    { std::ofstream f(root / "afile"); f << "x"; }
    // A regular file stands where a folder is needed, so the folder cannot be made. Unlike the
    // case above, the file name is replaced as well.
    LogOneImpl::ResolvePath(root / "afile/sub/y.log", base, d, n);
    EXPECT_EQ(d, base + "/Log/");
    EXPECT_EQ(n, "MyLog.log");
    EXPECT_TRUE(std::filesystem::is_directory(d));
}
}  // namespace LogOneImplTest_cpp
