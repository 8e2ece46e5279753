// Diagnostics of the decoder. Every message goes to standard output through one
// replaceable hook, so tests can capture them.
#pragma once

#include <cstdarg>

using SVAC_PrintHook = void (*)(const char* text);

// Formats and prints one message (printf rules) through the current hook.
void svac_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Installs a hook; null restores printing to standard output. Returns the previous one.
SVAC_PrintHook svac_set_print_hook(SVAC_PrintHook hook);

// Base name of a source path, for the consistency-check message.
constexpr const char* svac_file_name(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

// Consistency check: prints "<cond> failed at <file>:<line>." and carries on.
#define SVAC_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond))                                                                      \
            svac_print("%s failed at %s:%d.\n", #cond, svac_file_name(__FILE__), __LINE__); \
    } while (0)
// The same for a condition whose text is given explicitly.
#define SVAC_CHECK_TEXT(cond, text)                                                       \
    do {                                                                                  \
        if (!(cond))                                                                      \
            svac_print("%s failed at %s:%d.\n", text, svac_file_name(__FILE__), __LINE__); \
    } while (0)
