// Finding the start code prefix 00 00 01 of elementary streams in a span of bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace Tarvo {
namespace FrameSift {

// The first position c >= from where 00 00 01 begins with c + 3 <= end; -1 when none.
// Each 01 byte (found with memchr) is checked for the two zero bytes in front of it, so
// most bytes are looked at only by memchr.
inline int FindStartCode(const uint8_t* p, int from, int end)
{
    if (!p || from < 0) return -1;
    int k = from + 2;  // where the 01 byte may be
    while (k < end) {
        const void* one = std::memchr(p + k, 1, static_cast<size_t>(end - k));
        if (!one) return -1;
        const int at = static_cast<int>(static_cast<const uint8_t*>(one) - p);
        if (p[at - 1] == 0 && p[at - 2] == 0) return at - 2;
        k = at + 1;
    }
    return -1;
}

} // namespace FrameSift
} // namespace Tarvo
