// The process-wide log: filter, prefix, console and printers, statistics, setLogFilter.
#include "vuzaz3/LogFilter.h"

#include "../Internal.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/TGuard.h"
#include "KeepForProcess.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace Tarvo {
namespace Vuzaz {

namespace {

// Indexed by level. The names carry their own trailing blank, and levels 0 and 7 print no name.
const char* const kLevelNames[8] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug ", ""};
// Console attributes (blue 1, green 2, red 4) by level.
const int kLevelAttributes[8] = {0, 5, 4, 6, 2, 7, 3, 0};

// The playback library compiles its own copy of this code with VUZAZ_PLAY_BUILD: its
// print level starts at info and its debug lines are written as trace lines.
#ifdef VUZAZ_PLAY_BUILD
std::atomic<int> g_printLevel{4};
#else
// Highest level that is still printed: at 3, fatal, error and warn lines pass and info, trace and
// debug are dropped.
std::atomic<int> g_printLevel{3};
#endif
std::atomic<int> g_moduleSwitch{2}; // 0 all off, 1 per-module table, 2 all on
std::atomic<bool> g_statisticsOn{false};

// Line state shared by all threads.
std::atomic<bool> g_atLineStart{true};
// False while a colour has been set and not yet taken back; Vuzaz_resetcolor uses it to write the
// reset once.
std::atomic<bool> g_colorResetDone{true};

// The print option flags, shared with the C layer (Vuzaz_getPrintOption). Bytes 0 to 12
// are read and written one at a time, atomically.
char g_printOptions[32] = {0};

bool optionFlag(int index)
{
    // Atomic access through atomic_ref lets the storage stay a plain char array, which the C layer
    // can hand out as a pointer.
    return std::atomic_ref<char>(g_printOptions[index]).load(std::memory_order_relaxed) != 0;
}
void setOptionFlag(int index, bool on)
{
    std::atomic_ref<char>(g_printOptions[index]).store(on ? 1 : 0, std::memory_order_relaxed);
}

// Positions in g_printOptions and also in the bytes of PrintOptions, which setPrintOptions and
// getPrintOptions copy by index. Reordering one without the other would switch the wrong fields.
// Zero is the default for each flag, so the optHide fields start visible and the optShow ones
// hidden.
enum {
    optHideTime = 0,
    optNoColor,
    optHideModule,
    optHideLevel,
    optHideThread,
    optHideVersion,
    optHideFunction,
    optHideFile,
    optHideLine,
    optShowDate,
    optShowMilliseconds,
    optKeyedFields,
    optNoFile,
    optCount
};

// The settings that need more than a word: created on first use, never destroyed, so that
// logging from other libraries' exit handlers stays safe.
struct LogState {
    // Each group of settings has its own lock, so a change to the module table doesn't hold up
    // printers or statistics.
    std::mutex moduleLock;
    std::map<std::string, bool> modules;

    std::mutex printerLock;
    TFunction1<void, char const*> printer;

    CMutex attachLock;
    std::list<TFunction1<bool, char const*>> attached;

    CMutex statisticsLock;
    std::map<std::string, LogModuleInfo> statistics;
};

LogState& state()
{
    static LogState* s = KeepForProcess(new LogState);
    return *s;
}

// The console of the log is standard error (the debugger output's place on Linux):
// standard output belongs to the program, never to a library's diagnostics.
FILE* console()
{
    return stderr;
}

bool consoleIsTerminal()
{
    // Asked once and kept; redirecting standard error later does not change the answer.
    static const bool tty = isatty(STDERR_FILENO) != 0;
    return tty;
}

// Writes the ANSI code for an attribute, and nothing when standard error is not a terminal, so
// redirected output stays free of escape codes. A warn line has attribute 6 (red 4 plus green 2),
// which selects code 33, yellow.
void setConsoleColor(int attribute)
{
    if (!consoleIsTerminal()) {
        return;
    }
    static const char* const kAnsi[8] = {"\033[0m", "\033[34m", "\033[32m", "\033[36m",
                                         "\033[31m", "\033[35m", "\033[33m", "\033[37m"};
    // Pushes out text still buffered, so it keeps the colour it was written in.
    std::fflush(Tarvo::Vuzaz::console());
    std::fputs(kAnsi[attribute & 7], console());
}

// The table counts only while the switch is 1. A module that isn't listed is allowed, so turning
// one module off leaves the others on.
bool moduleAllowed(const char* module)
{
    if (g_moduleSwitch.load(std::memory_order_relaxed) != 1 || module == nullptr) {
        return true;
    }
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.moduleLock);
    auto it = s.modules.find(module);
    return it == s.modules.end() || it->second;
}

// Returns a pointer into the given string, past its last separator: src/log/a.cpp gives a.cpp. A
// separator at the very end is not cut at, so the result of a non-empty path is never empty.
const char* cutFile(const char* file)
{
    if (file == nullptr) {
        return "";
    }
    const char* cut = file;
    for (const char* p = file; *p; ++p) {
        if ((*p == '\\' || *p == '/') && p[1] != '\0') {
            cut = p + 1;
        }
    }
    return cut;
}

// Adds the length of the whole line, prefix included, to the module's byte total. Lines without a
// module name are not counted.
void addStatistics(const char* module, int length)
{
    if (!g_statisticsOn.load(std::memory_order_relaxed) || module == nullptr || *module == '\0') {
        return;
    }
    LogState& s = state();
    TGuard<CMutex> guard(s.statisticsLock);
    auto it = s.statistics.find(module);
    if (it == s.statistics.end()) {
        s.statistics[module] = LogModuleInfo{uint64_t(length), 0};
    } else {
        const uint64_t sum = it->second.bytes + uint64_t(length);
        // The total stops at the largest 32-bit value instead of wrapping round.
        it->second.bytes = std::min<uint64_t>(sum, 4294967295ull);
    }
}

// Sends a line to the printer that was set, or to the console if there is none, and then to each
// attached proc, whose result is ignored. The functors are copied under their locks and called
// after release, so a printer may itself call setLogPrinter or attachPrint without deadlock.
void dispatch(const char* line, int level)
{
    LogState& s = state();
    TFunction1<void, char const*> printer;
    {
        std::lock_guard<std::mutex> guard(s.printerLock);
        printer = s.printer;
    }
    if (printer.empty()) {
        Vuzaz_print(level, line);
    } else {
        printer(line);
    }
    std::list<TFunction1<bool, char const*>> copy;
    {
        TGuard<CMutex> guard(s.attachLock);
        if (s.attached.empty()) {
            return;  // no list to copy for every line
        }
        copy = s.attached;
    }
    for (auto& proc : copy) {
        proc(line);
    }
}

// Formats the message straight into `out` (room bytes, room > 1) for the conversions log
// lines use most: %s, %c, %%, and %d %i %u %x %X with no length or with l, ll or z. Gives
// the length written (NUL added), or -1 for anything else (flags, widths, precisions, other
// conversions, a null string) and for a message that does not fit: vsnprintf then formats
// it from the start, so the result is always vsnprintf's.
int quickFormat(char* out, int room, const char* format, va_list args)
{
    char* o = out;
    char* const last = out + room - 1;  // where the NUL goes at the latest
    const char* f = format;
    for (;;) {
        const char* pct = std::strchr(f, '%');
        const size_t plain = pct ? size_t(pct - f) : std::strlen(f);
        // last is kept for the NUL, so with a room of 8 at most 7 characters fit; one more gives
        // up and leaves the cutting to vsnprintf.
        if (plain > size_t(last - o)) {
            return -1;
        }
        std::memcpy(o, f, plain);
        o += plain;
        if (!pct) {
            break;
        }
        f = pct + 1;
        int size = 0;  // 0 int, 1 long, 2 long long, 3 size_t
        if (*f == 'l') {
            // Steps over one l or two, so that the argument is later fetched with exactly the type
            // the caller passed.
            size = (f[1] == 'l') ? 2 : 1;
            f += size;
        } else if (*f == 'z') {
            size = 3;
            ++f;
        }
        // A lone % at the end of the format yields the NUL here, which falls to the default case
        // and returns before f is read again.
        const char conversion = *f++;
        char digits[24];
        const char* text = nullptr;
        size_t length = 0;
        switch (conversion) {
        case '%':
        case 'c':
            if (size != 0) {
                return -1;
            }
            digits[0] = conversion == '%' ? '%' : char(static_cast<unsigned char>(va_arg(args, int)));
            text = digits;
            length = 1;
            break;
        case 's':
            if (size != 0) {
                return -1;
            }
            text = va_arg(args, const char*);
            if (!text) {
                return -1;
            }
            length = std::strlen(text);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long u;
            bool negative = false;
            if (conversion == 'd' || conversion == 'i') {
                long long v;
                switch (size) {
                case 0: v = va_arg(args, int); break;
                case 1: v = va_arg(args, long); break;
                case 2: v = va_arg(args, long long); break;
                default: v = va_arg(args, ssize_t); break;
                }
                negative = v < 0;
                // Negating in unsigned arithmetic also works for the smallest long long, whose
                // positive value doesn't fit the signed type.
                u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            } else {
                switch (size) {
                case 0: u = va_arg(args, unsigned int); break;
                case 1: u = va_arg(args, unsigned long); break;
                case 2: u = va_arg(args, unsigned long long); break;
                default: u = va_arg(args, size_t); break;
                }
            }
            // Digits come out lowest first, so they are written backwards from the end of the
            // buffer: for -42 it receives 2, then 4, then the sign. The 24 bytes are enough for
            // the 20 digits of the largest 64-bit value.
            char* end = digits + sizeof(digits);
            char* d = end;
            if (conversion == 'x' || conversion == 'X') {
                const char* hex = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                do {
                    *--d = hex[u & 15];
                    u >>= 4;
                } while (u);
            } else {
                do {
                    *--d = char('0' + u % 10);
                    u /= 10;
                } while (u);
            }
            if (negative) {
                *--d = '-';
            }
            text = d;
            length = size_t(end - d);
            break;
        }
        default:
            return -1;
        }
        if (length > size_t(last - o)) {
            return -1;
        }
        std::memcpy(o, text, length);
        o += length;
    }
    *o = '\0';
    return int(o - out);
}

// Builds and outputs one line. full: every output stage (false: console only).
int emitLine(int level, const char* module, const char* file, const char* function, int line,
             const char* version, bool full, const char* format, va_list args)
{
    // Prefix, message and NUL share these 8192 bytes; a longer line is cut to 8191 characters.
    char buffer[8192];
    SystemTimeEx now;
    // Fills in now even when it returns no prefix, as it does in the middle of a line, so the file
    // stage below always has a time for its rotation.
    int prefix = Vuzaz_logOptionControl(buffer, sizeof(buffer), level, module, file, function, line,
                                        version, &now);
    if (prefix < 0) {
        prefix = 0;
    }
    const int room = int(sizeof(buffer)) - prefix;
    bool cut = false;
    int length = prefix;
    if (room > 1 && format) {
        // quickFormat may consume arguments before it gives up; the copy keeps args untouched for
        // vsnprintf to start from the first one.
        va_list quickArgs;
        va_copy(quickArgs, args);
        int n = quickFormat(buffer + prefix, room, format, quickArgs);
        va_end(quickArgs);
        if (n < 0) {
            n = std::vsnprintf(buffer + prefix, size_t(room), format, args);
        }
        // vsnprintf returns the length the full text would have had, so a value of room or more
        // means that the end was lost.
        if (n >= room) {
            cut = true;
            length = int(sizeof(buffer)) - 1;
        } else if (n > 0) {
            length = prefix + n;
        }
    } else {
        cut = room <= 1;
        buffer[std::min<int>(prefix, int(sizeof(buffer)) - 1)] = '\0';
        length = std::min<int>(prefix, int(sizeof(buffer)) - 1);
    }
    buffer[length] = '\0';
    // Tells the next call whether to begin with a prefix. A cut line counts as ended, because a
    // newline at its end was lost with the rest. This must be stored before Vuzaz_resetcolor,
    // which reads it.
    g_atLineStart.store(cut || (length > 0 && buffer[length - 1] == '\n'), std::memory_order_relaxed);

    if (!full) {
        Vuzaz_print(level, buffer);
        Vuzaz_resetcolor();
        return length;
    }
    dispatch(buffer, level);
    Vuzaz_resetcolor();
    if (!optionFlag(optNoFile)) {
        // Gets the same time as the prefix, so a line stamped just before midnight is filed under
        // the day it shows.
        Detail::logFileWrite(buffer, length, now);
    }
    addStatistics(module, length);
    return length;
}

// Shared body of the logFatal to logDebug families. Only the print level filters here, and the
// line number -1 makes the prefix leave out file and line.
int levelLog(int level, const char* format, va_list args)
{
    if (level > g_printLevel.load(std::memory_order_relaxed)) {
        return 0;
    }
    return emitLine(level, "Unknown", "", "", -1, "", true, format, args);
}

// Any word other than on, in either case, counts as off, and so does null.
bool valueOn(const char* value)
{
    return value != nullptr && strcasecmp(value, "on") == 0;
}

void printUsage()
{
    std::printf("logfilter command usage:\n");
    std::printf("logfilter -loglevel [levelnum](0-no printlevel, 1-fatal, 2-error, 3-warn, 4-info, 5-trace, 6-debug): set log level\n");
    std::printf("logfilter -logmodule [modulename] [on/off] #turn module's log on/off\n");
    std::printf("logfilter -logmodule [on/off] #turn ALL module's log on/off\n");
    std::printf("logfilter -logpath [logpath/] #logger module's log to logpath or cancel logger(by set path to )\n");
    std::printf("logfilter -logmodulestatistics  [on/off] #turn ALL module's logstatistics func on/off\n");
    std::printf("logfiter -logsize [logsize] #log file max size limited to logsize Kbytes\n");
    std::printf("logfiter -logsavesetting bysize [logsize] [maxnumber]#(logsize-log will save as a new file if log's size reaches to logsize),(maxnumber-total log file)\n");
    std::printf("logfiter -logsavesetting byday [on/off] [maxnumber] #(on-log will save as a new file if date changes),(maxnumber-total log file)\n");
    std::printf("logfiter -logsavesetting none #log file save in the old way\n");
}

// Text that is no positive number gives 0, which the file stage takes as no limit; 100 gives
// 102400. The product is a long long, so sizes above 2 GB don't overflow.
long long kilobytes(const char* text)
{
    const long long k = std::atoi(text);
    return k > 0 ? k * 1024 : 0;
}

} // namespace

// Applies the filters from cheap to costly: the level and the global switch are plain atomic
// loads, and the module table with its lock is consulted after both have passed. Returns the
// length of the line, or 0 if it was filtered out.
int logFilter(int level, const char* module, const char* file, const char* function, int line,
              const char* version, const char* format, ...)
{
#ifdef VUZAZ_PLAY_BUILD
    if (level == 6) {
        // Done before the level test, so debug lines in this build pass or fail as trace lines.
        level = 5;
    }
#endif
    if (level > g_printLevel.load(std::memory_order_relaxed) ||
        g_moduleSwitch.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    if (!moduleAllowed(module)) {
        return 0;
    }
    const char* shownVersion = (version != nullptr && !optionFlag(optHideVersion)) ? version : "";
    va_list args;
    va_start(args, format);
    const int n = emitLine(level, module, cutFile(file), function, line, shownVersion, true, format, args);
    va_end(args);
    return n;
}

int logLibName(int level, const char* libName, const char* format, ...)
{
    // Levels outside 1 to 6 are dropped, so each line written here has a level name. The module
    // table is not consulted.
    if (level < 1 || level > 6 || level > g_printLevel.load(std::memory_order_relaxed)) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = emitLine(level, libName, "", "", -1, "", true, format, args);
    va_end(args);
    return n;
}

// Defines a variadic function that packs its arguments into a va_list for levelLog, since a C
// variadic function can't pass its ... on directly.
#define VZ_LEVEL_FUNCTION(name, level)                                                            \
    int name(const char* format, ...)                                                             \
    {                                                                                             \
        va_list args;                                                                             \
        va_start(args, format);                                                                   \
        const int n = levelLog(level, format, args);                                              \
        va_end(args);                                                                             \
        return n;                                                                                 \
    }
VZ_LEVEL_FUNCTION(logFatal, 1)
VZ_LEVEL_FUNCTION(logError, 2)
VZ_LEVEL_FUNCTION(logWarn, 3)
VZ_LEVEL_FUNCTION(logInfo, 4)
VZ_LEVEL_FUNCTION(logTrace, 5)
VZ_LEVEL_FUNCTION(logDebug, 6)

void dumpHex(unsigned char* data, unsigned int length)
{
    if (data == nullptr) {
        return;
    }
    // Other bytes become a dot, so that control characters can't break up the row.
    auto printable = [](unsigned char c) { return (c >= 32 && c <= 122) ? char(c) : '.'; };
    unsigned int rows = 0;
    unsigned int offset = 0;
    // Handles full rows of 16 bytes; the remainder gets its own row below. 40 bytes make two full
    // rows and one of 8.
    for (; offset + 16 <= length; offset += 16) {
        char row[128];
        int n = std::snprintf(row, sizeof(row), "%p: ", static_cast<void*>(data + offset));
        for (int i = 0; i < 16; ++i) {
            n += std::snprintf(row + n, sizeof(row) - size_t(n), "%02x ", data[offset + i]);
        }
        n += std::snprintf(row + n, sizeof(row) - size_t(n), "  ");
        for (int i = 0; i < 16; ++i) {
            row[n++] = printable(data[offset + i]);
        }
        row[n++] = '\n';
        row[n] = '\0';
        // The row goes in as an argument, not as the format, because its text column may contain a
        // percent sign. Rows are trace lines, so the dump shows only from print level 5 up.
        logTrace("%s", row);
        // A blank line after each 32 rows, that is after each 512 bytes.
        if (++rows % 32 == 0) {
            logTrace("\n");
        }
    }
    if (offset < length) {
        char row[128];
        int n = std::snprintf(row, sizeof(row), "%p: ", static_cast<void*>(data + offset));
        const unsigned int rest = length - offset;
        for (unsigned int i = 0; i < 16; ++i) {
            // Missing bytes are filled with three blanks each, which keeps the text column in line
            // with the full rows.
            n += std::snprintf(row + n, sizeof(row) - size_t(n), i < rest ? "%02x " : "   ",
                               i < rest ? data[offset + i] : 0);
        }
        n += std::snprintf(row + n, sizeof(row) - size_t(n), "  ");
        for (unsigned int i = 0; i < rest; ++i) {
            row[n++] = printable(data[offset + i]);
        }
        row[n++] = '\n';
        row[n] = '\0';
        logTrace("%s", row);
    }
}

void setPrintLogLevel(int level)
{
    g_printLevel.store(level, std::memory_order_relaxed);
}

int getPrintLogLevel()
{
    return g_printLevel.load(std::memory_order_relaxed);
}

// Reads the structure as bytes, so its leading members must be one byte each and in the order of
// the opt enum. Flags are stored one by one, so a line logged at the same time may see a mix of
// old and new.
void setPrintOptions(PrintOptions options)
{
    const char* bytes = reinterpret_cast<const char*>(&options);
    for (int i = 0; i < optCount; ++i) {
        setOptionFlag(i, bytes[i] != 0);
    }
}

int getPrintOptions(PrintOptions* options)
{
    if (options) {
        // Clears bytes beyond the known flags too, so the caller never gets leftovers.
        std::memset(options, 0, sizeof(*options));
        char* bytes = reinterpret_cast<char*>(options);
        for (int i = 0; i < optCount; ++i) {
            bytes[i] = optionFlag(i) ? 1 : 0;
        }
    }
    return 0;
}

// An empty functor brings back the console output, because dispatch falls back to Vuzaz_print for
// it.
int setLogPrinter(TFunction1<void, char const*> printer)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.printerLock);
    s.printer = printer;
    return 0;
}

// Refuses a proc that is already in the list, so none gets a line twice. The list lock is released
// before the file lock is taken, so the two are never held together here.
bool attachPrint(TFunction1<bool, char const*> proc)
{
    LogState& s = state();
    {
        TGuard<CMutex> guard(s.attachLock);
        if (std::find(s.attached.begin(), s.attached.end(), proc) != s.attached.end()) {
            return false;
        }
        s.attached.push_back(proc);
    }
    // Returns only once no file write is in progress.
    Detail::logFileLock();
    Detail::logFileUnlock();
    return true;
}

bool detachPrint(TFunction1<bool, char const*> proc)
{
    LogState& s = state();
    TGuard<CMutex> guard(s.attachLock);
    auto it = std::find(s.attached.begin(), s.attached.end(), proc);
    if (it == s.attached.end()) {
        return false;
    }
    s.attached.erase(it);
    return true;
}

// Runs one command: argv[0] is the option word and the rest are its values. No words, or -h alone,
// prints the usage. Unknown options and wrong word counts for -logsavesetting are ignored without
// a message.
void setLogFilter(int argc, char** argv)
{
    if (argc < 0 || (argc > 0 && argv == nullptr)) {
        return;
    }
    if (argc == 0 || (argc == 1 && argv[0] && std::strcmp(argv[0], "-h") == 0)) {
        printUsage();
        return;
    }
    // Checks each word up front, so the branches below can use any of them without a null test.
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            return;
        }
    }
    const std::string command = argv[0];
    // A command whose value word is missing changes nothing.
    if (argc < 2) {
        return;
    }
    const char* value = argv[1];
    if (command == "-loglevel") {
        // A word that is no number gives 0, which silences levels 1 to 6.
        g_printLevel.store(std::atoi(value), std::memory_order_relaxed);
    } else if (command == "-logmodule") {
        if (argc >= 3) {
            LogState& s = state();
            {
                std::lock_guard<std::mutex> guard(s.moduleLock);
                // The entry goes in before the switch turns to the table, so no thread can use the
                // table without it.
                s.modules[value] = valueOn(argv[2]);
            }
            g_moduleSwitch.store(1, std::memory_order_relaxed);
        } else {
            // With a single word the switch applies to all modules: off silences them and any
            // other word turns them on. Table entries are kept but not consulted until the next
            // per-module command.
            g_moduleSwitch.store(strcasecmp(value, "off") == 0 ? 0 : 2, std::memory_order_relaxed);
        }
    } else if (command == "-logtime") {
        // The flags say hide while the commands say show, hence the negation: -logtime on stores
        // 0.
        setOptionFlag(optHideTime, !valueOn(value));
    } else if (command == "-logthread") {
        setOptionFlag(optHideThread, !valueOn(value));
    } else if (command == "-logversion") {
        setOptionFlag(optHideVersion, !valueOn(value));
    } else if (command == "-logfunction") {
        setOptionFlag(optHideFunction, !valueOn(value));
    } else if (command == "-logpath") {
        // An empty word turns file logging off.
        Detail::logFileSetPath(value);
    } else if (command == "-logsize") {
        Detail::logFileSetSizeLimit(kilobytes(value));
    } else if (command == "-logmodulestatistics") {
        if (argc == 2) {
            g_statisticsOn.store(valueOn(value), std::memory_order_relaxed);
        }
    } else if (command == "-logsavesetting") {
        if (argc == 2 && strcasecmp(value, "none") == 0) {
            Detail::logFileSetOldWay();
        } else if (argc == 4 && strcasecmp(value, "byday") == 0) {
            // Counts below 1, or text that is no number, become 0, which keeps all archives.
            const int n = std::atoi(argv[3]);
            Detail::logFileSetByDay(valueOn(argv[2]), n >= 1 ? n : 0);
        } else if (argc == 4 && strcasecmp(value, "bysize") == 0) {
            const int n = std::atoi(argv[3]);
            Detail::logFileSetBySize(kilobytes(argv[2]), n >= 1 ? n : 0);
        }
    }
}

// Returns a copy made under the lock, which the caller can walk through while logging goes on.
std::map<std::string, LogModuleInfo> getLogStatistics()
{
    LogState& s = state();
    TGuard<CMutex> guard(s.statisticsLock);
    return s.statistics;
}

// Closes the log file only. Settings and printers stay, and a later line opens the file again.
void logCleanup()
{
    Detail::logFileClose();
}

namespace Detail {
// Returns the characters really stored, unlike vsnprintf, which returns the length it wanted: ten
// characters into a buffer of 8 store 7 and return 7. The buffer ends in a NUL whenever size is
// not 0.
int safeFormat(char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n >= int(size) ? int(size) - 1 : n;
}
} // namespace Detail

} // namespace Vuzaz
} // namespace Tarvo

// Global-namespace entry points of the previous generation.
#define VZ_GLOBAL_LEVEL_FUNCTION(name, level)                                                     \
    INFRACORE_EXPORT int name(const char* format, ...)                                            \
    {                                                                                             \
        va_list args;                                                                             \
        va_start(args, format);                                                                   \
        const int n = Tarvo::Vuzaz::levelLogForGlobal(level, format, args);                       \
        va_end(args);                                                                             \
        return n;                                                                                 \
    }

namespace Tarvo {
namespace Vuzaz {
// Gives the global-namespace functions below a way in to levelLog, with the same filter and
// output.
int levelLogForGlobal(int level, const char* format, va_list args)
{
    return levelLog(level, format, args);
}
} // namespace Vuzaz
} // namespace Tarvo

VZ_GLOBAL_LEVEL_FUNCTION(logFatal, 1)
VZ_GLOBAL_LEVEL_FUNCTION(logError, 2)
VZ_GLOBAL_LEVEL_FUNCTION(logWarn, 3)
VZ_GLOBAL_LEVEL_FUNCTION(logInfo, 4)
VZ_GLOBAL_LEVEL_FUNCTION(logTrace, 5)
VZ_GLOBAL_LEVEL_FUNCTION(logDebug, 6)

// The C layer.
using Tarvo::Vuzaz::g_atLineStart;

extern "C" {

// Builds the line prefix in buffer and returns its length without the NUL, or 0 in the middle of a
// line, so that a message printed in pieces gets one prefix. It also sets the console colour as a
// side effect, so the caller must print the text after this call.
int Vuzaz_logOptionControl(char* buffer, size_t n, int level, const char* module, const char* file,
                           const char* function, int line, const char* version,
                           Tarvo::Vuzaz::SystemTimeEx* time)
{
    using namespace Tarvo::Vuzaz;
    const SystemTimeEx now = CTime::getCurrentTimeEx();
    if (time) {
        *time = now;
    }
    if (buffer == nullptr || n == 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (!g_atLineStart.load(std::memory_order_relaxed)) {
        return 0;
    }
    // An unknown level is shown without a name and with attribute 0, and can't index past the
    // tables.
    const int lv = (level >= 0 && level <= 7) ? level : 0;
    // The prefix is put together character by character: one pass, no format parsing.
    size_t used = 0;
    auto text = [&](const char* t) {
        // Text that doesn't fit is cut, and one byte is held back for the closing NUL.
        const size_t room = n - 1 - used;  // used + 1 <= n always holds
        const size_t k = std::min(std::strlen(t), room);
        std::memcpy(buffer + used, t, k);
        used += k;
    };
    auto chr = [&](char c) {
        if (used + 1 < n) {
            buffer[used++] = c;
        }
    };
    // Decimal of v: at least `width` digits, padded with `pad` ('0' for %02d, ' ' for %3d).
    auto number = [&](long long v, int width, char pad) {
        char digits[24];
        int k = 0;
        const bool negative = v < 0;
        unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[k++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        // A zero-padded number has its sign before the padding, a blank-padded one after it: -5 at
        // width 3 gives -05 or, with blanks, the sign right before the 5. This matches printf.
        if (negative && pad == '0') {
            chr('-');
        }
        for (int w = k + (negative ? 1 : 0); w < width; ++w) {
            chr(pad);
        }
        if (negative && pad != '0') {
            chr('-');
        }
        // The digits were stored lowest first, so they are read back from the end.
        while (k) {
            chr(digits[--k]);
        }
    };
    // Keyed lines look like |T:12:30:05|M:app|V:1.0|L:warn |F:a.cpp|f:run|l:42|t:77|m: and plain
    // ones like 12:30:05|[app] [ver:1.0] warn a.cpp run 42 tid:77 before the message.
    const bool keyed = optionFlag(optKeyedFields);
    if (!optionFlag(optNoColor)) {
        // Goes straight to the console, not into buffer, so that files and printers get no escape
        // codes.
        setConsoleColor(kLevelAttributes[lv]);
        g_colorResetDone.store(false, std::memory_order_relaxed);
    }
    if (keyed) {
        text("|T:");
    }
    if (optionFlag(optShowDate)) {
        number(now.year, 4, '0');
        chr('-');
        number(now.month, 2, '0');
        chr('-');
        number(now.day, 2, '0');
        chr(' ');
    }
    if (!optionFlag(optHideTime)) {
        number(now.hour, 2, '0');
        chr(':');
        number(now.minute, 2, '0');
        chr(':');
        number(now.second, 2, '0');
        if (optionFlag(optShowMilliseconds)) {
            chr(':');
            number(now.millisecond, 3, ' ');
        }
        chr('|');
    }
    if (!optionFlag(optHideModule)) {
        text(keyed ? "M:" : "[");
        text(module ? module : "");
        text(keyed ? "|" : "] ");
    }
    if (!optionFlag(optHideVersion)) {
        text(keyed ? "V:" : "[ver:");
        text(version ? version : "");
        text(keyed ? "|" : "] ");
    }
    if (!optionFlag(optHideLevel)) {
        if (keyed) {
            text("L:");
        }
        text(kLevelNames[lv]);
        if (keyed) {
            chr('|');
        }
    }
    // Callers without a source position pass -1, which drops both the file and the line field.
    if (line > 0 && !optionFlag(optHideFile)) {
        text(keyed ? "F:" : "");
        text(file ? file : "");
        chr(keyed ? '|' : ' ');
    }
    if (!optionFlag(optHideFunction)) {
        text(keyed ? "f:" : "");
        text(function ? function : "");
        chr(keyed ? '|' : ' ');
    }
    if (line > 0 && !optionFlag(optHideLine)) {
        text(keyed ? "l:" : "");
        number(line, 0, ' ');
        chr(keyed ? '|' : ' ');
    }
    if (!optionFlag(optHideThread)) {
        text(keyed ? "t:" : "tid:");
        number(CThread::getCurrentThreadID(), 0, ' ');
        chr(keyed ? '|' : ' ');
    }
    if (keyed) {
        text("m:");
    }
    // used never exceeds n - 1, so the NUL fits even when the prefix was cut.
    buffer[used] = '\0';
    return int(used);
}

// Console-only variant for C callers: a set printer, attached procs, the log file and statistics
// are bypassed. It obeys the level and the all-off switch but doesn't look at the module table.
int Vuzaz_logFilter(int level, const char* module, const char* file, const char* function, int line,
                    const char* version, const char* format, ...)
{
    using namespace Tarvo::Vuzaz;
    if (level > g_printLevel.load(std::memory_order_relaxed) ||
        g_moduleSwitch.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = emitLine(level, module, cutFile(file), function, line, version, false, format, args);
    va_end(args);
    return n;
}

int Vuzaz_print(int /*level*/, const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    // fputs rather than fprintf, so percent signs in the finished line are not parsed again.
    return std::fputs(text, Tarvo::Vuzaz::console());
}

void Vuzaz_resetcolor(void)
{
    using namespace Tarvo::Vuzaz;
    // In the middle of a line the colour stays on, so the following pieces of the same line keep
    // it.
    if (!g_atLineStart.load(std::memory_order_relaxed)) {
        return;
    }
    // Returns early only if no colour is pending: one set before colours were turned off still has
    // to be taken back.
    if (optionFlag(optNoColor) && g_colorResetDone.load(std::memory_order_relaxed)) {
        return;
    }
    // The exchange lets just one of several threads write the reset code.
    if (!g_colorResetDone.exchange(true, std::memory_order_relaxed)) {
        setConsoleColor(0);
    }
    std::fflush(Tarvo::Vuzaz::console());
}

// Returns the live array, not a copy: a byte changed through the pointer affects the following
// lines. Only the first 13 of its 32 bytes carry flags.
char* Vuzaz_getPrintOption(void)
{
    return Tarvo::Vuzaz::g_printOptions;
}

} // extern "C"
