// Bounded C-string helpers and IPv4 text conversion. Each string helper takes the size of
// the destination buffer and always leaves a terminated string.
#pragma once

#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {

// An IPv4 address; value holds a.b.c.d as a * 2^24 + b * 2^16 + c * 2^8 + d.
union IpAddress {
    uint32_t value;
    uint8_t bytes[4];
};

namespace Utils {

// Copies at most min(size - 1, count) characters; returns the resulting length.
INFRACORE_EXPORT unsigned int strncpy(char* dst, unsigned int size, const char* src, unsigned int count);
// Appends at most min(room, count) characters (room = size - strlen(dst) - 1); returns
// min(room, count).
INFRACORE_EXPORT unsigned int strncat(char* dst, unsigned int size, const char* src, unsigned int count);
// Formats into dst, cut to size - 1 characters and terminated; returns the resulting length.
INFRACORE_EXPORT int snprintf_x(char* dst, unsigned int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The raw bounded formatter: a result that fills the buffer is left unterminated, and one
// that does not fit gives -1.
extern INFRACORE_EXPORT int (*snprintf)(char* dst, unsigned int size, const char* format, ...);
// Case-insensitive comparison.
extern INFRACORE_EXPORT int (*stricmp)(const char* a, const char* b);

// "a.b.c.d" into dst; returns dst.
INFRACORE_EXPORT char* ipToString(IpAddress ip, char* dst, unsigned int size);
// Reads "a.b.c.d" (low 8 bits of each number); missing numbers count as 0 and are warned of.
INFRACORE_EXPORT IpAddress stringToIp(const char* text);

} // namespace Utils
} // namespace Tarvo
