// The foundation's diagnostics never reach standard output: the log's console is standard
// error, and normal events (the end of a file, a worker that ended) are trace lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "vuzaz3/CLfsFile.h"
#include "vuzaz3/LogFilter.h"

// This file's own names, apart from the other test sources built with it.
namespace QuietConsoleTest_cpp {
namespace V = Tarvo::Vuzaz;
using coretest::LogCapture;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Standard output and standard error redirected into files for the object's life.
class ConsoleCapture {
public:
    // The saved duplicates keep the real console reachable while descriptors 1 and 2 point at the
    // files. The redirection works on descriptors, so output written below stdio is captured too.
    ConsoleCapture() : m_out(tempName("out")), m_err(tempName("err"))
    {
        // Text buffered before the capture must leave for the old destination now, or a later
        // flush would put it into the capture files.
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = dup(STDOUT_FILENO);
        m_savedErr = dup(STDERR_FILENO);
        redirect(STDOUT_FILENO, m_out);
        redirect(STDERR_FILENO, m_err);
    }
    ~ConsoleCapture() { restore(); }
    void restore()
    {
        // m_savedOut doubles as the "still redirected" flag. A test calls restore() early to read
        // the files and the destructor calls it again; the second call finds -1 and returns.
        if (m_savedOut < 0) {
            return;
        }
        // What stdio still buffers belongs to the capture, so it has to reach the files before the
        // descriptors are switched back.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_savedOut, STDOUT_FILENO);
        dup2(m_savedErr, STDERR_FILENO);
        close(m_savedOut);
        close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    std::string out() const { return slurp(m_out); }
    std::string err() const { return slurp(m_err); }

private:
    static std::string tempName(const char* what)
    {
        // The process ID keeps test processes that share a working directory from writing to each
        // other's files.
        return "vz_console_" + std::to_string(getpid()) + "_" + what + ".txt";
    }
    static void redirect(int fd, const std::string& path)
    {
        int f = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(f, fd);
        // After dup2 the target descriptor refers to the open file by itself, so this extra one
        // can go.
        close(f);
    }
    std::string m_out, m_err;
    int m_savedOut = -1, m_savedErr = -1;
};

} // namespace

TEST(QuietConsole, LogLinesGoToStandardErrorOnly)
{
    coretest::resetLog();
    const int saved = V::getPrintLogLevel();
    V::setPrintLogLevel(6);
    ConsoleCapture console;
    V::logWarn("a warning line\n");
    V::logDebug("a debug line\n");
    V::logFilter(2, "Module", "file.cpp", "fn", 7, "1.0", "a module line %d\n", 42);
    Vuzaz_logFilter(2, "Module", "file.cpp", "fn", 7, "1.0", "a C layer line\n");
    // Restoring before the expectations flushes the text to the files and lets gtest report
    // failures on the real console.
    console.restore();
    V::setPrintLogLevel(saved);
    EXPECT_EQ(console.out(), "");
    const std::string err = console.err();
    for (const char* text : {"a warning line", "a debug line", "a module line 42", "a C layer line"}) {
        EXPECT_NE(err.find(text), std::string::npos) << text << " missing from the console:\n" << err;
    }
    EXPECT_EQ(err.find("\033["), std::string::npos) << "no colour codes when the console is not a terminal";
}

TEST(QuietConsole, EndOfFileIsNoWarning)
{
    const std::string path = "vz_eof_" + std::to_string(getpid()) + ".bin";
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(1000, 'x');
    }
    struct Case {
        int level;
        bool traced;
    };
    for (Case c : {Case{3, false}, Case{5, true}}) {
        // Built before the level changes, so its destructor brings back the level from before each
        // round.
        LogCapture capture;
        V::setPrintLogLevel(c.level);
        V::CLfsFile f;
        ASSERT_TRUE(f.open(path.c_str()));
        char buffer[4096];
        // The 1000-byte file is smaller than the 4096-byte buffer: the first read comes back short
        // with 1000 and the second returns 0, which is the plain end of the file.
        EXPECT_EQ(f.read(buffer, sizeof buffer), 1000);
        EXPECT_EQ(f.read(buffer, sizeof buffer), 0);
        f.close();
        EXPECT_FALSE(capture.contains("error")) << capture.all();
        EXPECT_EQ(capture.contains("fread stopped"), c.traced) << "level " << c.level << ": " << capture.all();
    }
    std::remove(path.c_str());
}
}  // namespace QuietConsoleTest_cpp
