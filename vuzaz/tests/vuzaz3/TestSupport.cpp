/*
 * Captures log lines in memory, puts the log back to known settings, and handles temporary folders
 * and small files for the tests. The capture installs a static printer that appends to one
 * process-wide list under a lock, because worker threads log while the test thread reads. That
 * list is shared by all captures and emptied when one is built, so captures are meant to be used
 * one at a time.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace coretest {

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
} // namespace

// The level is remembered here and put back by the destructor, so a test may change it freely once
// its capture exists.
LogCapture::LogCapture() : m_savedLevel(Tarvo::Vuzaz::getPrintLogLevel())
{
    clear();
    Tarvo::Vuzaz::setLogPrinter(Tarvo::Vuzaz::TFunction1<void, char const*>(&LogCapture::print));
}

LogCapture::~LogCapture()
{
    Tarvo::Vuzaz::setLogPrinter(Tarvo::Vuzaz::TFunction1<void, char const*>());
    Tarvo::Vuzaz::setPrintLogLevel(m_savedLevel);
}

void LogCapture::print(char const* line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.emplace_back(line);
}

std::vector<std::string> LogCapture::lines()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    return g_lines;
}

std::string LogCapture::all()
{
    std::string text;
    for (const std::string& l : lines()) {
        // Nothing is put between the lines, so a search through contains() can also match across
        // the end of one line and the start of the next.
        text += l;
    }
    return text;
}

bool LogCapture::contains(const std::string& text)
{
    return all().find(text) != std::string::npos;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}

namespace {
void discard(char const*) {}
} // namespace

void resetLog()
{
    using namespace Tarvo::Vuzaz;
    setPrintLogLevel(3);
    PrintOptions options{};
    setPrintOptions(options);
    const char* moduleOn[] = {"-logmodule", "on"};
    setLogFilter(2, const_cast<char**>(moduleOn));
    const char* noPath[] = {"-logpath", ""};
    setLogFilter(2, const_cast<char**>(noPath));
    const char* oldWay[] = {"-logsavesetting", "none"};
    setLogFilter(2, const_cast<char**>(oldWay));
    const char* noSize[] = {"-logsize", "0"};
    setLogFilter(2, const_cast<char**>(noSize));
    const char* noStats[] = {"-logmodulestatistics", "off"};
    setLogFilter(2, const_cast<char**>(noStats));
    // End any unfinished line so the next one gets its prefix.
    setLogPrinter(TFunction1<void, char const*>(&discard));
    logFilter(0, "Unknown", "", "", -1, "", "%s", "\n");
    setLogPrinter(TFunction1<void, char const*>());
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/vuzaz-test-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array.
    const char* dir = mkdtemp(tmpl);
    m_path = dir ? dir : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace coretest
