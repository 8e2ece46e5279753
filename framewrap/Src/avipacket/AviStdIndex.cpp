/*
 * Builds one stream's standard index in memory. Entries collect as little-endian offset and size
 * pairs in a growing list, and are counted only once stored. Serialising puts a 32-byte header,
 * with the current count and 64-bit base, in front of them.
 */
#include "avipacket/AviStdIndex.h"

#include <cstring>

#include "avipacket/AviOutput.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

CAviStdIndex::CAviStdIndex(const char* fourcc, const char* chunkId) {
    std::memcpy(m_fourcc, fourcc, 4);
    std::memcpy(m_chunkId, chunkId, 4);
    m_list.Init(4096);
}

void CAviStdIndex::SetIds(const char* fourcc, const char* chunkId) {
    std::memcpy(m_fourcc, fourcc, 4);
    std::memcpy(m_chunkId, chunkId, 4);
}

int CAviStdIndex::Add(uint32_t offset, uint32_t size) {
    uint8_t e[8];
    put_le32(e, offset);
    put_le32(e + 4, size);
    int rc = m_list.Write(e, 8);
    if (rc == 0) ++m_entries;
    return rc;
}

int CAviStdIndex::Serialise(CFWBuffer& out) const {
    uint8_t h[32];
    put_fourcc(h, m_fourcc);
    // The size field leaves out the FourCC and itself: three entries give 24 + 24 = 48, in a chunk
    // of 56 bytes.
    put_le32(h + 4, 24 + 8 * m_entries);
    put_le16(h + 8, 2);
    h[10] = 0;  // bIndexSubType
    h[11] = 1;  // bIndexType: index of chunks
    put_le32(h + 12, m_entries);
    put_fourcc(h + 16, m_chunkId);
    put_le64(h + 20, static_cast<uint32_t>(m_base), static_cast<uint32_t>(m_base >> 32));
    put_le32(h + 28, 0);
    out.Reset();
    int rc = out.Write(h, sizeof h);
    if (rc == 0 && m_list.size) rc = out.Write(m_list.data, m_list.size);
    return rc;
}

}  // namespace FrameWrap
}  // namespace Tarvo
