#include "CsLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#if defined(VQR_HAVE_NETLOG)
#include "netlog/NetLog.h"
#endif

#if defined(VQR_HAVE_NETLOG)

int CsLogOpen(const char* pStrLogPath)
{
    LogOneConfig config;
    std::memset(&config, 0, sizeof(config));
    const char* path = pStrLogPath ? pStrLogPath : "./sdk_log/VQRlinker.log";
    std::strncpy(config.path, path, sizeof(config.path) - 1);
    config.maxSizeKB = 10240;
    config.fileCount = 2;
    config.strategy = 1;
    return NetLogOpen(&config);
}

void CsLogClose()
{
    NetLogClose();
}

void CsLogWrite(const char* file, int line, int level, int code, const char* fmt, ...)
{
    char text[4096];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    NetLogSetLocation(file, line, level);
    NetLogPrintf(static_cast<unsigned>(code), "%s", text);
}

#else

// Without the trace log library: a plain appending file, enough to follow a run.
namespace {
std::mutex g_logMutex;
FILE* g_logFile = nullptr;
}

int CsLogOpen(const char* pStrLogPath)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFile) std::fclose(g_logFile);
    g_logFile = std::fopen(pStrLogPath ? pStrLogPath : "./sdk_log/VQRlinker.log", "a");
    return g_logFile ? 0 : -3;
}

void CsLogClose()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFile) std::fclose(g_logFile);
    g_logFile = nullptr;
}

void CsLogWrite(const char* file, int line, int level, int code, const char* fmt, ...)
{
    static const char* const kLevels[] = {"Error", "Warning", "Info", "Debug"};
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (!g_logFile) return;
    va_list args;
    va_start(args, fmt);
    std::fprintf(g_logFile, "[%s][%s:%d][%d] ", (level >= 0 && level <= 3) ? kLevels[level] : "?", file, line, code);
    std::vfprintf(g_logFile, fmt, args);
    std::fputc('\n', g_logFile);
    std::fflush(g_logFile);
    va_end(args);
}

#endif
