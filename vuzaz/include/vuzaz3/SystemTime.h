// The broken-down time records of the library.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

struct SystemTime {
    int32_t year;   // full year, e.g. 2024
    int32_t month;  // 1-12
    int32_t day;    // 1-31
    int32_t wday;   // 0-6, 0 = Sunday
    int32_t hour;   // 0-23
    int32_t minute; // 0-59
    int32_t second; // 0-59
    int32_t isdst;  // -1: not determined
};
static_assert(sizeof(SystemTime) == 32, "SystemTime is eight 32-bit integers");

struct SystemTimeEx {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t wday;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond; // 0-999
    int32_t reserved[4]; // written as 0, never read
};
static_assert(sizeof(SystemTimeEx) == 48, "SystemTimeEx is twelve 32-bit integers");

} // namespace Vuzaz
} // namespace Tarvo
