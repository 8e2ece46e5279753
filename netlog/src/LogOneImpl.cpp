/*
 * Writes trace lines to a size-limited log file, to standard output, or both, depending on the
 * call and the strategy. A call first stores a source location and level in the calling thread's
 * record, then the line writers prepare the file, filter by level, format the message and put a
 * time, process, thread and location prefix before it. The file is opened at the first line that
 * needs it and rotated into numbered copies before a line when it has reached its limit. The
 * thread records and the file are shared and used under ListLock(), which is recursive because the
 * methods holding it call one another.
 */
#include "LogOneImpl.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "NetLogGlobals.h"
#include "WideFormat.h"
#include "platform/ProgramPaths.h"

namespace NET_LOG_PRIVATE {

namespace {

constexpr size_t kMessageBytes = 51200;   // a message holds at most 51199 characters
// Limit for log paths and for source file names; longer ones are cut, not refused.
constexpr size_t kPathChars = 259;

// The kernel's thread number, used both as the key of the thread's record and as the T: part of a
// line.
uint32_t ThreadId()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

// A level outside the four gives an empty name, so the line shows "[]" instead of being dropped.
const char* LevelName(int level)
{
    switch (level) {
    case E_LOG_ERROR: return "Error";
    case E_LOG_WARNING: return "Warning";
    case E_LOG_INFO: return "Info";
    case E_LOG_DEBUG: return "Debug";
    default: return "";
    }
}

std::string ModuleFolder()
{
    return vqr::platform::writableDataFolder();
}

}  // namespace

// Local time with milliseconds. tm counts years from 1900 and months from 0, hence the additions;
// 6000000 nanoseconds become ".006".
std::string LogOneImpl::TimeText()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(ts.tv_nsec / 1000000));
    return buf;
}

// Splits a configured path into a directory ending in '/' and a file name, and creates the
// directory. With the base "/a/b", "x.log" gives "/a/b/", "../log/x.log" gives "/a/log/", and
// "/v/x.log" ignores the base.
void LogOneImpl::ResolvePath(const std::string& rawPath, const std::string& baseFolder,
                             std::string& directory, std::string& fileName)
{
    directory.clear();
    fileName.clear();
    std::string path = rawPath.substr(0, kPathChars);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string base = baseFolder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A root base becomes empty, so that appending "/" and a name does not give a double slash.
    if (base == "/") base.clear();

    const size_t slash = path.rfind('/');
    if (!path.empty() && path.front() == '/') {
        // Absolute path.
        fileName = path.substr(slash + 1);
        // For a file directly under the root, such as "/x.log", this is empty; no directory is
        // created then, and the last line of the method turns it into "/".
        directory = path.substr(0, slash);
    } else if (slash == std::string::npos) {
        directory = base + "/";
        fileName = path;
    } else {
        fileName = path.substr(slash + 1);
        const std::string d = path.substr(0, slash);
        // Tests baseFolder, not base: base is also empty for the root folder "/", and there the
        // parts must still be resolved.
        if (baseFolder.empty()) {
            directory = d;
        } else {
            // Walks the folder parts from the base, skipping empty ones and ".", and dropping the
            // last level at "..". From "/a/b", "../.." leaves an empty text, which stands for the
            // root; a third ".." then ends the walk in "/a/b/Log/".
            std::string resolved = base;
            bool fellBack = false;
            size_t pos = 0;
            while (pos <= d.size()) {
                size_t next = d.find('/', pos);
                if (next == std::string::npos) next = d.size();
                const std::string token = d.substr(pos, next - pos);
                pos = next + 1;
                if (token.empty() || token == ".") continue;
                if (token == "..") {
                    if (resolved.empty()) {
                        // Above the file system's root: the program's own Log folder.
                        directory = base + "/Log/";
                        fellBack = true;
                        break;
                    }
                    resolved.erase(resolved.rfind('/'));
                    continue;
                }
                resolved += "/" + token;
            }
            if (!fellBack) directory = resolved + "/";
        }
    }

    // Create the directory level by level.
    if (!directory.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        // An error alone does not change the folder: if the directory is there after all, it is
        // used. Otherwise the log moves to MyLog.log in the base's Log folder, for which a single
        // level is created.
        if (ec && !std::filesystem::is_directory(directory)) {
            directory = base + "/Log/";
            ::mkdir(directory.c_str(), 0777);
            fileName = "MyLog.log";
        }
    }
    if (directory.empty() || directory.back() != '/') directory += '/';
}

LogOneImpl::LogOneImpl(int strategy)
    : m_strategy(strategy)
{
    Record();
}

// Without a base folder, relative paths start at the program's writable data folder. The file
// itself is not opened here; PrepareFile does that at a line.
LogOneImpl::LogOneImpl(const char* path, int strategy, const std::string& baseFolder)
    : m_strategy(strategy)
{
    ResolvePath(path ? path : "", baseFolder.empty() ? ModuleFolder() : baseFolder, m_directory,
                m_fileName);
    Record();
}

// Takes the lock under which lines are written, so a line in progress is finished before the file
// closes.
LogOneImpl::~LogOneImpl()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

// Finds the calling thread's record, creating it at first use. Callers must handle nullptr, which
// is returned when memory runs out; the line is then skipped.
LogOneImpl::ThreadRecord* LogOneImpl::Record()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    try {
        return &m_threads[ThreadId()];
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Insert node failed!\n");
        return nullptr;
    }
}

// Opens the live file for appending, so earlier lines are kept, and writes a begin line. If the
// name cannot be opened, m_fileName changes to MyLog.log in the same folder and stays so for later
// opens and rotations.
void LogOneImpl::Open()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    m_needOpen = false;
    std::string full = m_directory + m_fileName;
    m_file = std::fopen(full.c_str(), "ab+");
    if (!m_file) {
        m_fileName = "MyLog.log";
        full = m_directory + m_fileName;
        m_file = std::fopen(full.c_str(), "ab+");
    }
    if (!m_file) {
        // Try again at the next line: one failed open does not end file logging.
        m_needOpen = true;
        return;
    }
    std::fprintf(m_file, "%s%s\r\n", "Begin Time:", TimeText().c_str());
    std::fflush(m_file);
}

// Rotates the live file once it has reached the limit. The size is tested before a line is
// written, so the file can pass the limit by its last line: with a limit of 1024 bytes, a file of
// 1000 still takes the next line whole.
void LogOneImpl::CheckSize()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (!m_file) return;
    std::fseek(m_file, 0, SEEK_END);
    const int64_t size = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    if (size < m_maxSize || size < m_retryRotateAt) return;

    if (std::fclose(m_file) != 0)
        std::fprintf(stderr, "fclose failed code[%d] string[%s]\n", errno, std::strerror(errno));
    m_file = nullptr;   // never written again, whether the close worked or not

    // Copies are numbered in a ring: with a count of 2, copy 1 is followed by 2 and 2 by 1, which
    // overwrites the oldest. The number goes before the name, as in "2_x.log".
    int index = m_fileIndex + 1;
    if (index > m_fileCount) index = 1;
    const std::string live = m_directory + m_fileName;
    const std::string copy = m_directory + std::to_string(index) + "_" + m_fileName;
    std::error_code ec;
    std::filesystem::copy_file(live, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        // Keep the live file rather than lose its lines; try again once it has grown more.
        m_retryRotateAt = size + std::max<int64_t>(m_maxSize / 8, 4096);
        m_file = std::fopen(live.c_str(), "ab+");
        if (!m_file) m_needOpen = true;
        return;
    }
    m_fileIndex = index;
    m_retryRotateAt = 0;
    // Opening with "w" empties the live file, whose lines are now in the copy. It must come after
    // the copy has succeeded, or the lines would be lost.
    if (FILE* f = std::fopen(live.c_str(), "w")) {
        if (std::fclose(f) != 0)
            std::fprintf(stderr, "fclose faild code[%d] string[%s]\n", errno, std::strerror(errno));
    }
    m_needOpen = true;
    // Reopens at once, so the line that caused the rotation goes into the new file.
    Open();
}

// Must run before Location, which looks at m_file to decide whether there is anywhere to write.
void LogOneImpl::PrepareFile()
{
    if (m_strategy != LOG_STRATEGY_FILE) return;
    if (m_file) CheckSize();
    else if (m_needOpen) Open();
}

std::string LogOneImpl::Location(const std::string& file, int line) const
{
    const bool toFile = m_file && (m_strategy & LOG_STRATEGY_FILE);
    if (!toFile && !(m_strategy & LOG_STRATEGY_STDOUT)) return std::string();
    std::string base = file.substr(0, kPathChars);
    std::replace(base.begin(), base.end(), '\\', '/');
    if (const size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
    if (base.empty()) return std::string();
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "[%s][P:%u/T:%u]", TimeText().c_str(),
                  static_cast<unsigned>(::getpid()), ThreadId());
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    return std::string(prefix) + "[" + base + ":" + std::to_string(line) + "]";
}

// Formats and writes a UTF-8 line at the location and level last stored for this thread. Nothing
// is written when the thread has no location or its level is above the print level: a debug line
// (3) is dropped at print level 2.
void LogOneImpl::NarrowLine(int code, const char* format, va_list& args)
{
    if (m_disabled || !format) return;
    PrepareFile();
    ThreadRecord* rec = Record();
    if (!rec) return;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (!rec->hasFile || rec->level > m_printLevel) return;
    std::vector<char> message(kMessageBytes);
    va_list copy;
    // Formatting uses up a va_list, and args is the caller's own by reference, so a copy is used
    // and the caller's stays where it was.
    va_copy(copy, args);
    const int n = std::vsnprintf(message.data(), message.size(), format, copy);
    va_end(copy);
    // After a formatting error the buffer's content is not relied on; the line is still written,
    // with an empty message.
    if (n < 0) message[0] = 0;
    const std::string location = Location(rec->file, rec->line);
    if (location.empty()) return;
    const char* name = LevelName(rec->level);
    if (m_file && (m_strategy & LOG_STRATEGY_FILE)) {
        std::fprintf(m_file, "%s[%s][%x] %s%s", location.c_str(), name, unsigned(code),
                     message.data(), "\r\n");
        // Flushed after each line, so that what was logged is out of the program's buffer if it
        // ends abruptly.
        std::fflush(m_file);
    }
    if (m_strategy & LOG_STRATEGY_STDOUT) {
        std::printf("%s[%s][%x]%s\n", location.c_str(), name, unsigned(code), message.data());
        std::fflush(stdout);
    }
}

void LogOneImpl::WideLine(int code, const char16_t* format, va_list& args)
{
    if (m_disabled || !format) return;
    PrepareFile();
    ThreadRecord* rec = Record();
    if (!rec) return;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (!rec->hasFile || rec->level > m_printLevel) return;
    va_list copy;
    va_copy(copy, args);
    // The limit leaves one byte below kMessageBytes, the same 51199 that vsnprintf allows in
    // NarrowLine.
    const std::string message = FormatWide(format, copy, kMessageBytes - 1);
    va_end(copy);
    const std::string location = Location(rec->file, rec->line);
    if (location.empty()) return;
    if (m_file) {
        std::fprintf(m_file, "%s[%s][%x] %s%s", location.c_str(), LevelName(rec->level),
                     unsigned(code), message.c_str(), "\r\n");
        std::fflush(m_file);
    }
}

// Writes an Enter or Leave line, which requires print level 3 whatever level the thread has
// stored. A given file and line are used for this line alone; with a null file the thread's stored
// location serves.
void LogOneImpl::FunctionLine(int code, const std::string* file, int line, bool enter)
{
    if (m_disabled) return;
    PrepareFile();
    ThreadRecord* rec = Record();
    if (!rec) return;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (m_printLevel < E_LOG_DEBUG) return;
    if (!file && !rec->hasFile) return;
    const std::string location = Location(file ? *file : rec->file, file ? line : rec->line);
    if (location.empty() || !m_file || !(m_strategy & LOG_STRATEGY_FILE)) return;
    std::fprintf(m_file, "%s[%s][%x]%s", location.c_str(), enter ? "Enter" : "Leave",
                 unsigned(code), "\r\n");
    std::fflush(m_file);
}

// Prints up to the first 256 bytes as hexadecimal, so 0x0A 0xFF becomes "0A FF ". It goes through
// Trace and so uses the thread's stored location and level.
void LogOneImpl::TraceHex(int code, const void* data, int length)
{
    if (!Alive() || !data || length <= 0) return;
    const int n = std::min(length, 256);
    // Unsigned on purpose: as a signed char, 0xFF would be widened to a negative int and no longer
    // print as two digits.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(size_t(n) * 3);
    char item[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, "%02X ", bytes[i]);
        text += item;
    }
    Trace(code, "%s", text.c_str());
}

void LogOneImpl::TraceOutAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                              const char16_t* format, va_list& args)
{
    if (!Alive()) return;
    SetLocation(file, line, level);
    WideLine(code, format, args);
}

void LogOneImpl::TraceOutAll(E_LOG_LEVEL level, int code, const char* file, int line,
                             const char* format, va_list& args)
{
    if (!Alive()) return;
    // The location stays stored after the line, so later Trace, TraceOut and TraceHex calls of
    // this thread use it too.
    SetLocation(file, line, level);
    NarrowLine(code, format, args);
}

void LogOneImpl::TraceAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                           const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceOutAllW(level, code, file, line, format, args);
    va_end(args);
}

void LogOneImpl::TraceAll(E_LOG_LEVEL level, int code, const char* file, int line,
                          const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceOutAll(level, code, file, line, format, args);
    va_end(args);
}

// The unnamed first parameter is ignored; level and location come from the thread's record.
void LogOneImpl::TraceOutW(int, int code, const char16_t* format, va_list& args)
{
    if (!Alive()) return;
    WideLine(code, format, args);
}

void LogOneImpl::TraceW(int code, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceOutW(0, code, format, args);
    va_end(args);
}

void LogOneImpl::TraceOut(int, int code, const char* format, va_list& args)
{
    if (!Alive()) return;
    NarrowLine(code, format, args);
}

void LogOneImpl::Trace(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceOut(0, code, format, args);
    va_end(args);
}

void LogOneImpl::TraceFunction(int code, bool enter)
{
    if (!Alive()) return;
    FunctionLine(code, nullptr, 0, enter);
}

void LogOneImpl::TraceFunctionAt(int code, const char* file, int line, bool enter)
{
    if (!Alive() || !file || !*file) return;
    const std::string f(file);
    FunctionLine(code, &f, line, enter);
}

void LogOneImpl::Disable() { m_disabled = true; }
void LogOneImpl::Enable() { m_disabled = false; }
// Widened before multiplying: 2097152 KB is 2147483648 bytes, one more than a 32-bit int holds.
void LogOneImpl::SetMaxSizeKB(int kilobytes) { m_maxSize = int64_t(kilobytes) * 1024; }
void LogOneImpl::SetFileCount(int count)
{
    // Zero and negative counts leave the earlier value, as the ring of copies starts at 1.
    if (count > 0) m_fileCount = count;
}
void LogOneImpl::SetPrintLevel(E_LOG_LEVEL level) { m_printLevel = level; }
void LogOneImpl::SetName(const char* name)
{
    m_name.assign(name ? name : "");
    if (m_name.size() > 255) m_name.resize(255);
}
void LogOneImpl::SetPrintStrategy(int strategy) { m_strategy = strategy; }

void LogOneImpl::SetLocation(const char* file, int line, E_LOG_LEVEL level)
{
    if (!Alive()) return;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    ThreadRecord* rec = Record();
    if (!rec) return;
    rec->line = line;
    rec->level = level;
    // Kept apart from the name, so that a null file silences the thread's lines until a location
    // with a file is stored.
    rec->hasFile = file != nullptr;
    rec->file = file ? file : "";
}

}  // namespace NET_LOG_PRIVATE
