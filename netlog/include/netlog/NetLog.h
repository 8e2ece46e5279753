// Trace log: leveled, size-limited, rotating log files with per-thread source locations.
//
// The library is built as a static PIC archive and linked into each module that keeps a
// trace log of its own (the desktop program and the device link library). Each module's
// copy has its own active writer; only the seven NET_LOG_PRIVATE entry points below carry
// default visibility, so a shared library that links the archive exports them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define NETLOG_API __attribute__((visibility("default")))

// Enumeration of line levels: a line is written when its level is at most the print level.
enum E_LOG_LEVEL : int32_t {
    E_LOG_ERROR = 0,
    E_LOG_WARNING = 1,
    E_LOG_INFO = 2,
    E_LOG_DEBUG = 3,
};

// Print strategies.
enum : int32_t {
    LOG_STRATEGY_FILE = 1,
    LOG_STRATEGY_STDOUT = 2,
};

// Configuration of a log; clear the whole record before filling it.
struct LogOneConfig {
    char path[260];        // the log file's path; empty: the module's default path
    uint32_t maxSizeKB;    // size limit in kilobytes; 0: 10240
    uint32_t fileCount;    // numbered copies kept; 0: 2
    int32_t strategy;      // 1 file, 2 standard output; anything else: 1
    uint8_t spare[256];    // zero, not read
};
static_assert(sizeof(LogOneConfig) == 528, "LogOneConfig keeps its 528-byte layout");

namespace NET_LOG_PRIVATE {

// A log writer. Texts of the wide operations are UTF-16; in a wide format "%s" and "%ls"
// take a UTF-16 string (const char16_t*), "%S" and "%hs" a UTF-8 string.
class LogOne {
public:
    virtual void TraceHex(int code, const void* data, int length) = 0;
    virtual void TraceOutAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                              const char16_t* format, va_list& args) = 0;
    virtual void TraceOutAll(E_LOG_LEVEL level, int code, const char* file, int line,
                             const char* format, va_list& args) = 0;
    virtual void TraceAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                           const char16_t* format, ...) = 0;
    virtual void TraceAll(E_LOG_LEVEL level, int code, const char* file, int line,
                          const char* format, ...) __attribute__((format(printf, 6, 7))) = 0;
    virtual void TraceOutW(int reserved, int code, const char16_t* format, va_list& args) = 0;
    virtual void TraceW(int code, const char16_t* format, ...) = 0;
    virtual void TraceOut(int reserved, int code, const char* format, va_list& args) = 0;
    virtual void Trace(int code, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void TraceFunction(int code, bool enter) = 0;
    virtual void TraceFunctionAt(int code, const char* file, int line, bool enter) = 0;
    virtual ~LogOne() = default;
    virtual void Disable() = 0;
    virtual void Enable() = 0;
    virtual void SetMaxSizeKB(int kilobytes) = 0;
    virtual void SetFileCount(int count) = 0;
    virtual void SetPrintLevel(E_LOG_LEVEL level) = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetPrintStrategy(int strategy) = 0;
    virtual void SetLocation(const char* file, int line, E_LOG_LEVEL level) = 0;
};

// The seven exported entry points. Each forwards to the module's active writer under the
// module's global lock, and does nothing without one.
NETLOG_API void LogOne_SetFileCount(int count);
NETLOG_API void LogOne_SetMaxSizeKB(int kilobytes);
NETLOG_API void LogOne_SetPrintLevel(E_LOG_LEVEL level);
NETLOG_API void LogOne_SetPrintStrategy(int strategy);
NETLOG_API void LogOneTraceOutAll(E_LOG_LEVEL level, int code, const char* file, int line,
                                  const char* format, va_list& args);
NETLOG_API void LogOneTraceOutAllW(E_LOG_LEVEL level, int code, const char* file, int line,
                                   const char16_t* format, va_list& args);
NETLOG_API void LogOneTraceOutW(int code, const char16_t* format, va_list& args);

// Module-internal entry points (hidden).
// Opens the log (replacing the active writer); nullptr when no writer could be made.
LogOne* LogOne_Open(const LogOneConfig* config);
void LogOne_Close();
void LogOneTraceOut(int code, const char* format, va_list& args);
void LogOneTraceHex(int code, const void* data, int length);
void LogOne_SetLocation(const char* file, int line, E_LOG_LEVEL level);
void LogOne_CloseNamed(const char* name);
void LogOne_CloseNamedW(const char16_t* name);
// Number of writers the module's instance list holds.
int LogOne_InstanceCount();

// The default path of this module's log when a configuration names none. A module sets it
// once before opening its log ("./sdk_log/VQRlinker.log" unless set).
void LogOne_SetDefaultPath(const char* path);
const char* LogOne_DefaultPath();

// Writes an enter line when constructed and a leave line when destroyed (print level 3),
// both with the given source file and line, through whatever writer is active at the time.
class FunctionTrace {
public:
    FunctionTrace(const char* file, int line);
    virtual ~FunctionTrace();
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

private:
    struct Record;
    Record* m_pRecord;
};

}  // namespace NET_LOG_PRIVATE

// The C-style layer through which the desktop program logs: store the location, then print.
// 0 opened as asked; -1 null config; -2 defaults opened instead; -3 nothing could be opened.
int NetLogOpen(const LogOneConfig* config);
int NetLogClose();
void NetLogSetLocation(const char* file, int line, int level);
void NetLogPrintf(unsigned code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NetLogPrintHex(unsigned code, const void* data, int length);

// Convenience: one line at a level from the current source location.
#define NETLOG_AT(level, ...)                                   \
    do {                                                        \
        NetLogSetLocation(__FILE__, __LINE__, (level));         \
        NetLogPrintf(0, __VA_ARGS__);                           \
    } while (0)
#define NETLOG_FUNCTION() NET_LOG_PRIVATE::FunctionTrace netlogFunctionTrace_(__FILE__, __LINE__)
