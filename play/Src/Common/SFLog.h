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

#define SF_LOG(level, format, ...)                                                                     \
    do {                                                                                               \
        if ((level) <= ::Tarvo::Vuzaz::getPrintLogLevel() ||                                           \
            ((level) == 6 && ::Tarvo::Vuzaz::getPrintLogLevel() >= 5)) {                               \
            char sfFunction_[160];                                                                     \
            char sfSource_[96];                                                                        \
            ::Tarvo::Vuzaz::logFilter((level), "VIDCORE", ::klplay::SFSourceName(__FILE__, sfSource_, 96), \
                                      ::klplay::SFFunctionName(__PRETTY_FUNCTION__, sfFunction_, 160),  \
                                      __LINE__, "", " tid:%d, " format,                                \
                                      int(::klplay::CSFSystem::SFGetCurrentThreadId()), ##__VA_ARGS__); \
        }                                                                                              \
    } while (0)
