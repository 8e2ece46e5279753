/*
 * Writes a cluster's opening and its SimpleBlocks from the block given to SetBlock. WriteId
 * restarts the content count, WriteContent remembers the block's length, and AddWritten must
 * follow it so that GetSize includes the block.
 */
#include "mkvpacket/Clusters.h"

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

uint32_t CClusters::WriteId(uint8_t* d) {
    uint32_t n = PutId(d, kClusterId);
    n += PutSize8(d + n, kTimecodeSize);
    n += PutUint(d + n, 0xE7, m_block ? m_block->clusterTimecode : 0, 4);
    m_contentSize = 0;
    m_lastWritten = 0;
    return n;
}

// ID, size, then four bytes for track, timecode and flags: 100 bytes of data make 1 + 1 + 4 + 100
// = 106.
uint64_t CClusters::BlockSize(uint64_t n) { return 1 + SizeLength(n + 4) + 4 + n; }

uint32_t CClusters::WriteContent(uint8_t* d) {
    m_lastWritten = 0;
    if (!m_block) return 0;
    uint32_t n = PutId(d, 0xA3);
    n += PutSize(d + n, static_cast<uint64_t>(m_block->length) + 4);
    d[n++] = static_cast<uint8_t>(0x80 | m_block->track);
    uint16_t tc = static_cast<uint16_t>(m_block->timecode);
    d[n++] = static_cast<uint8_t>(tc >> 8);
    d[n++] = static_cast<uint8_t>(tc);
    d[n++] = m_block->flags;
    if (m_block->length) std::memcpy(d + n, m_block->data, m_block->length);
    n += m_block->length;
    m_lastWritten = n;
    return n;
}

}  // namespace FrameWrap
}  // namespace Tarvo
