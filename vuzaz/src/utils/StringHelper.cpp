/*
 * Formats, copies and appends C strings within a caller-given buffer size, and converts addresses
 * between dotted text and a 32-bit value whose top byte is the first part. Formatting comes in two
 * kinds: the replaceable snprintf pointer starts at the strict formatter, while snprintf_x
 * terminates whatever fits and clamps its result. ipToString builds on snprintf_x, so long text is
 * cut the same way.
 */
#include "utils/StringHelper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

namespace {

// The raw bounded formatter: the result is cut to size characters; when it fills the
// buffer exactly it is left unterminated, and when it does not fit at all -1 is returned.
int rawSnprintf(char* dst, unsigned int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* tmp = nullptr;
    int n = vasprintf(&tmp, format, args);
    va_end(args);
    // On failure the contents of tmp are undefined, so this path must not free it.
    if (n < 0)
        return -1;
    int result;
    // With size 4, "abc" returns 3 and is terminated, "abcd" returns 4 with no terminator, and
    // "abcde" stores "abcd" and returns -1.
    if (static_cast<unsigned int>(n) < size) {
        std::memcpy(dst, tmp, size_t(n) + 1);
        result = n;
    } else if (static_cast<unsigned int>(n) == size) {
        std::memcpy(dst, tmp, size_t(n));
        result = n;
    } else {
        if (size)
            std::memcpy(dst, tmp, size);
        result = -1;
    }
    free(tmp);
    return result;
}

int caseCompare(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

} // namespace

int (*snprintf)(char* dst, unsigned int size, const char* format, ...) = &rawSnprintf;
int (*stricmp)(const char* a, const char* b) = &caseCompare;

unsigned int strncpy(char* dst, unsigned int size, const char* src, unsigned int count)
{
    if (!dst || size == 0)
        return 0;
    // One byte is kept for the terminator; size is non-zero here, so the subtraction cannot wrap.
    unsigned int limit = size - 1 < count ? size - 1 : count;
    unsigned int n = 0;
    if (src) {
        while (n < limit && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
    return n;
}

unsigned int strncat(char* dst, unsigned int size, const char* src, unsigned int count)
{
    if (!dst || size == 0)
        return 0;
    // strnlen stops at size, so an unterminated dst is not read past its end.
    size_t used = strnlen(dst, size);
    if (used >= size) {
        // Not a terminated string shorter than the buffer: terminate it and append nothing.
        dst[size - 1] = '\0';
        return 0;
    }
    unsigned int room = size - static_cast<unsigned int>(used) - 1;
    unsigned int take = room < count ? room : count;
    unsigned int i = 0;
    if (src) {
        for (; i < take && src[i] != '\0'; ++i)
            dst[used + i] = src[i];
    }
    dst[used + i] = '\0';
    dst[size - 1] = '\0';
    return take;
}

int snprintf_x(char* dst, unsigned int size, const char* format, ...)
{
    if (!dst || size == 0)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(dst, size, format, args);
    va_end(args);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf reports the length the full text needed: six characters into size 4 give n = 6,
    // and 3 is returned.
    if (static_cast<unsigned int>(n) >= size) {
        dst[size - 1] = '\0';
        return static_cast<int>(size - 1);
    }
    return n;
}

char* ipToString(IpAddress ip, char* dst, unsigned int size)
{
    snprintf_x(dst, size, "%d.%d.%d.%d", int((ip.value >> 24) & 0xFF), int((ip.value >> 16) & 0xFF),
               int((ip.value >> 8) & 0xFF), int(ip.value & 0xFF));
    return dst;
}

IpAddress stringToIp(const char* text)
{
    int n[4] = {0, 0, 0, 0};
    int got = text ? std::sscanf(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) : 0;
    if (got < 0)
        got = 0;
    // A short parse is logged but still converted, with missing parts left at zero: "10.1" gives
    // 0x0A010000.
    if (got < 4)
        Tarvo::Vuzaz::logWarn("param str %s is invalid\n", text ? text : "(null)");
    IpAddress ip;
    ip.value = (uint32_t(n[0] & 0xFF) << 24) | (uint32_t(n[1] & 0xFF) << 16) |
               (uint32_t(n[2] & 0xFF) << 8) | uint32_t(n[3] & 0xFF);
    return ip;
}

} // namespace Utils
} // namespace Tarvo
