/*
 * Writes the SeekHead and pads it with a Void to kRegionSize, so that it can be rewritten in place
 * once the positions are known.
 */
#include "mkvpacket/MetaseekBox.h"

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

namespace {
uint32_t putSeek(uint8_t* d, uint32_t id, uint64_t pos) {
    // Positions take 4 bytes, 8 once a file passes 4 GiB.
    uint32_t posBytes = CBasicatom::UintLength(pos, 4) > 4 ? 8 : 4;
    uint32_t n = CBasicatom::PutId(d, 0x4DBB);
    // The ID element takes 2 + 1 + 4 = 7 bytes, the position element 2 + 1 + posBytes.
    n += CBasicatom::PutSize(d + n, 7 + 3 + posBytes);
    n += CBasicatom::PutUint(d + n, 0x53AB, id, 4);
    n += CBasicatom::PutUint(d + n, 0x53AC, pos, posBytes);
    return n;
}
}  // namespace

uint32_t CMetaseekBox::WriteContent(uint8_t* d) {
    uint32_t n = putSeek(d, 0x1549A966, m_info);
    n += putSeek(d + n, 0x1654AE6B, m_tracks);
    n += putSeek(d + n, 0x1C53BB6B, m_cues);
    return n;
}

uint32_t CMetaseekBox::WriteElement(uint8_t* d) {
    // An entry takes 17 bytes, or 21 with an 8-byte position, so three need at most 63.
    uint8_t seeks[64];
    uint32_t s = WriteContent(seeks);
    uint32_t n = PutId(d, 0x114D9B74);
    n += PutSize(d + n, s);
    std::memcpy(d + n, seeks, s);
    n += s;
    // The Void fills the rest of the region.
    uint32_t voidData = kRegionSize - n - 9;
    // The 9 is this ID and its 8-byte size; with 4-byte positions n is 56 and the fill 435.
    d[n++] = 0xEC;
    n += PutSize8(d + n, voidData);
    std::memset(d + n, 0, voidData);
    return n + voidData;
}

}  // namespace FrameWrap
}  // namespace Tarvo
