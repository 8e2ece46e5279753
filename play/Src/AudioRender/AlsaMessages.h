// ALSA prints its own diagnostics on standard error; they go to the library's log instead,
// at trace level, so that a machine without a sound card keeps a quiet terminal.
#pragma once

#include "Common/SFLog.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace klplay {

inline void AlsaMessageToLog(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt != nullptr ? fmt : "", args);
    va_end(args);
    SF_LOG(5, "ALSA lib %s:%d:(%s) %s%s%s\n", file != nullptr ? file : "", line, function != nullptr ? function : "",
           text, err != 0 ? ": " : "", err != 0 ? snd_strerror(err) : "");
}

// Installs the handler once per process, before the first ALSA call of the library.
inline void RouteAlsaMessagesToLog()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaMessageToLog); });
}

} // namespace klplay
