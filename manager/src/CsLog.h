#pragma once
// The program's trace log: every source file logs through these macros, which store the
// location and print one line through the trace log library (levels 0 Error, 1 Warning,
// 2 Info, 3 Debug).
#include <cstdarg>

enum CsLogLevel { CsLogError = 0, CsLogWarning = 1, CsLogInfo = 2, CsLogDebug = 3 };

// Opens the program's trace log at the given path (null: the library's default path)
// with 10240 KB and 2 files, strategy file. Returns the library's result (0 opened).
int CsLogOpen(const char* pStrLogPath);
void CsLogClose();
void CsLogWrite(const char* file, int line, int level, int code, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define CSLOG(level, code, ...) CsLogWrite(__FILE_NAME__, __LINE__, (level), (code), __VA_ARGS__)
#define CSLOG_INFO(...) CSLOG(CsLogInfo, 0, __VA_ARGS__)
#define CSLOG_ERROR(...) CSLOG(CsLogError, 0, __VA_ARGS__)
