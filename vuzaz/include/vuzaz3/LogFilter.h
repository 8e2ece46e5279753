// The process-wide log: level and module filter, line prefix, console/printer output,
// attached printers, the log file and per-module statistics.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/SystemTime.h"
#include "vuzaz3/TFunction.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Tarvo {
namespace Vuzaz {

// Declares the logging calls, the settings behind them and a second set of entry points with C
// linkage; the only types here are plain data. Levels rise with verbosity, from 0 for none through
// 1 for fatal to 6 for debug, and functions take them as plain int, so the signatures do not hold
// a caller to this range. Output can be handed to callers through functors, options travel as one
// fixed-size struct, and statistics come back per module name.
enum LogLevel {
    logLevelNone = 0,
    logLevelFatal = 1,
    logLevelError = 2,
    logLevelWarn = 3,
    logLevelInfo = 4,
    logLevelTrace = 5,
    logLevelDebug = 6,
};

// 32 bytes: 13 flag bytes, the rest reserved.
struct PrintOptions {
    bool hideTime;
    bool noColor;
    bool hideModule;
    bool hideLevel;
    bool hideThread;
    bool hideVersion;
    bool hideFunction;
    bool hideFile;
    bool hideLine;
    bool showDate;
    bool showMilliseconds;
    bool keyedFields;
    bool noFile;
    // Thirteen one-byte flags plus these 19 bytes make 32. A new flag has to take its byte from
    // here, or the assertion below stops the build.
    char reserved[19];
};
// The struct is passed by value and filled through a pointer across the library boundary, so both
// sides must agree on its size.
static_assert(sizeof(PrintOptions) == 32, "PrintOptions is 32 bytes");

struct LogModuleInfo {
    uint64_t bytes;    // bytes of all lines logged under the module
    uint64_t reserved; // stays 0
};

// The attribute counts parameters from 1: format is the 7th and its arguments start at the 8th.
// Adding or removing a parameter before format means changing both numbers.
INFRACORE_EXPORT int logFilter(int level, const char* module, const char* file, const char* function,
                               int line, const char* version, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
INFRACORE_EXPORT int logLibName(int level, const char* libName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
INFRACORE_EXPORT int logFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

INFRACORE_EXPORT void dumpHex(unsigned char* data, unsigned int length);

INFRACORE_EXPORT void setPrintLogLevel(int level);
INFRACORE_EXPORT int getPrintLogLevel();
INFRACORE_EXPORT void setPrintOptions(PrintOptions options);
INFRACORE_EXPORT int getPrintOptions(PrintOptions* options);
// A functor bound to a member function holds a bare object pointer, so that object must outlive
// every call made through it.
INFRACORE_EXPORT int setLogPrinter(TFunction1<void, char const*> printer);
INFRACORE_EXPORT bool attachPrint(TFunction1<bool, char const*> proc);
INFRACORE_EXPORT bool detachPrint(TFunction1<bool, char const*> proc);
INFRACORE_EXPORT void setLogFilter(int argc, char** argv);
// The map is returned by value, so the caller owns its result and can walk it without holding
// anything of the log.
INFRACORE_EXPORT std::map<std::string, LogModuleInfo> getLogStatistics();
INFRACORE_EXPORT void logCleanup();

} // namespace Vuzaz
} // namespace Tarvo

// The C layer: prefix building and console printing for C callers.
extern "C" {
INFRACORE_EXPORT int Vuzaz_logFilter(int level, const char* module, const char* file,
                                     const char* function, int line, const char* version,
                                     const char* format, ...) __attribute__((format(printf, 7, 8)));
INFRACORE_EXPORT int Vuzaz_logOptionControl(char* buffer, size_t n, int level, const char* module,
                                            const char* file, const char* function, int line,
                                            const char* version, Tarvo::Vuzaz::SystemTimeEx* time);
INFRACORE_EXPORT int Vuzaz_print(int level, const char* text);
INFRACORE_EXPORT void Vuzaz_resetcolor(void);
INFRACORE_EXPORT char* Vuzaz_getPrintOption(void);
}
