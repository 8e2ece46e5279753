/*
 * Formats each message on the stack, so the text a sink receives is valid only during its call.
 */
#include "svac2dec_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<svac2dec_sink_fn> g_sink{nullptr};
}

void svac2dec_log(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 511 characters.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Loaded once, so a concurrent swap cannot null the pointer between test and call.
    svac2dec_sink_fn sink = g_sink.load();
    if (sink) {
        sink(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

void svac2dec_check_failed(const char* expr, const char* file, int line) {
    svac2dec_log("KL_SVAC2DEC:%s failed at %s:%d.\n", expr, file, line);
}

svac2dec_sink_fn svac2dec_set_sink(svac2dec_sink_fn sink) { return g_sink.exchange(sink); }
