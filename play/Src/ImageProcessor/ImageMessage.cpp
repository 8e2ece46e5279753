/*
 * Formats messages and delivers them to one replaceable process-wide sink, with a single mutex
 * guarding both replacement and delivery.
 */
#include "ImageMessage.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace klplay {

namespace {
std::mutex g_sinkLock;
ImageMessageSink g_sink;
} // namespace

ImageMessageSink SetImageMessageSink(ImageMessageSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    ImageMessageSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

void ImageMessage(const char* format, ...)
{
    // Longer messages are cut to 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The sink runs under this non-recursive lock, so it must not call ImageMessage or
    // SetImageMessageSink.
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        g_sink(text);
    } else {
        fputs(text, stdout);
        fflush(stdout);
    }
}

} // namespace klplay
