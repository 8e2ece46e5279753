/*
 * Formats each message into a 512-byte stack buffer, cutting longer text, then passes it to the
 * atomically held hook or to stdout.
 */
#include "print.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<SVAC_PrintHook> g_hook{nullptr};
}

SVAC_PrintHook svac_set_print_hook(SVAC_PrintHook hook)
{
    return g_hook.exchange(hook);
}

void svac_print(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    SVAC_PrintHook hook = g_hook.load();
    if (hook)
        hook(text);
    else
        std::fputs(text, stdout);
}
