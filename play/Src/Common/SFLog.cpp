#include "Common/SFLog.h"

#include <cstring>

namespace klplay {

const char* SFFunctionName(const char* pretty, char* buffer, int size)
{
    if (pretty == nullptr || buffer == nullptr || size <= 1) {
        return "";
    }
    // The name ends at the '(' of the argument list; it starts after the last space
    // before it (the return type), unless that space lies inside template brackets.
    const char* open = std::strchr(pretty, '(');
    const char* end = open ? open : pretty + std::strlen(pretty);
    const char* start = pretty;
    int depth = 0;
    for (const char* p = end; p > pretty; --p) {
        const char c = p[-1];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = p;
            break;
        }
    }
    int n = int(end - start);
    if (n >= size) {
        n = size - 1;
    }
    std::memcpy(buffer, start, size_t(n));
    buffer[n] = '\0';
    return buffer;
}

const char* SFSourceName(const char* file, char* buffer, int size)
{
    if (file == nullptr || buffer == nullptr || size <= 1) {
        return "";
    }
    const char* src = std::strstr(file, "/Src/");
    const char* start = src ? src + 1 : file;
    const char* dot = std::strrchr(start, '.');
    int n = dot ? int(dot - start) : int(std::strlen(start));
    if (n >= size) {
        n = size - 1;
    }
    std::memcpy(buffer, start, size_t(n));
    buffer[n] = '\0';
    return buffer;
}

} // namespace klplay
