// The playback library's log lines: module "VIDCORE", the source file and qualified
// function of the caller, and " tid:%d, " at the start of every message.
#pragma once

#include "SF_Platform/CSFSystem.h"
#include "vuzaz3/LogFilter.h"

namespace klplay {

// The qualified function name ("klplay::CPlayMethod::Start") from a pretty signature.
const char* SFFunctionName(const char* prettyFunction, char* buffer, int size);
// The source name the log shows: the path below "Src/" without its extension.
const char* SFSourceName(const char* file, char* buffer, int size);

} // namespace klplay

// The file a log line names; a file holding methods moved out of another may name that one,
// so that its log lines keep their source.
#define SF_LOG_FILE __FILE__

#define SF_LOG(level, format, ...)                                                                     \
    do {                                                                                               \
        if ((level) <= ::Tarvo::Vuzaz::getPrintLogLevel() ||                                           \
            ((level) == 6 && ::Tarvo::Vuzaz::getPrintLogLevel() >= 5)) {                               \
            char sfFunction_[160];                                                                     \
            char sfSource_[96];                                                                        \
            ::Tarvo::Vuzaz::logFilter((level), "VIDCORE", ::klplay::SFSourceName(SF_LOG_FILE, sfSource_, 96), \
                                      ::klplay::SFFunctionName(__PRETTY_FUNCTION__, sfFunction_, 160),  \
                                      __LINE__, "", " tid:%d, " format,                                \
                                      int(::klplay::CSFSystem::SFGetCurrentThreadId()), ##__VA_ARGS__); \
        }                                                                                              \
    } while (0)
