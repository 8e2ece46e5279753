/*
 * Serialises the segment's metadata into the caller's buffer as one fixed-length element.
 */
#include "mkvpacket/SegInfo.h"

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

uint32_t CSegInfo::WriteElement(uint8_t* d) {
    static const char kApp[] = "Lavf55.33.100";
    uint32_t n = PutId(d, 0x1549A966);
    // The total is 12 + 7 + 11 + 16 + 16 = 62 bytes, so changing kApp's length means changing
    // kElementSize.
    n += PutSize8(d + n, kElementSize - 12);
    n += PutUint(d + n, 0x2AD7B1, 1000000, 3);
    n += PutUint(d + n, 0x4461, static_cast<uint64_t>(m_date), 8);
    n += PutBytes(d + n, 0x4D80, kApp, sizeof kApp - 1);
    n += PutBytes(d + n, 0x5741, kApp, sizeof kApp - 1);
    return n;
}

}  // namespace FrameWrap
}  // namespace Tarvo
