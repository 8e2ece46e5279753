/*
 * Formats a diagnostic line, cut at 2047 characters, and passes it to an atomically swapped sink;
 * a sink just replaced may still receive a line already in progress.
 */
#include "GmPrint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace klplay {

namespace {

void StdoutSink(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

std::atomic<GmPrintSink> g_sink{nullptr};

} // namespace

void GmPrintf(const char* format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    GmPrintSink sink = g_sink.load();
    (sink ? sink : StdoutSink)(line);
}

GmPrintSink SetGmPrintSink(GmPrintSink sink) { return g_sink.exchange(sink); }

} // namespace klplay
