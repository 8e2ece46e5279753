/*
 * Passes the program's printf-style log lines to the trace log library, formatting each one in a
 * local buffer first.
 */
#include "CsLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "netlog/NetLog.h"


int CsLogOpen(const char* pStrLogPath)
{
    LogOneConfig config;
    std::memset(&config, 0, sizeof(config));
    const char* path = pStrLogPath ? pStrLogPath : "./sdk_log/VQRlinker.log";
    // The copy stops one byte short, so the zeroed last byte still terminates a path that is too
    // long.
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
    // The finished text goes through "%s" so that percent signs in it are not read as conversions.
    NetLogPrintf(static_cast<unsigned>(code), "%s", text);
}

