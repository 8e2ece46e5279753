/*
 * Writes one RIFF segment: headers with provisional sizes, then media chunks one after another,
 * and at the end the indexes and the corrected sizes. WriteChunk and Close both append at m_start
 * + m_byteCount, so that counter must grow by exactly what was sent. Index entries gather in
 * memory until Close, after which no chunk may follow.
 */
#include "avipacket/AviSegment.h"

#include <cstring>

#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

// An 'AVIX' segment starts counting at 24: 12 bytes of RIFF header plus 12 of movi list header.
// The first segment leaves room for the header list ahead of its movi list.
CAviSegment::CAviSegment(bool first, uint64_t start, AviOutputFn fn, void* user)
    : m_first(first),
      m_start(start),
      m_output(fn),
      m_user(user),
      m_byteCount(first ? kFirstMoviPosition + 12 : 24),
      m_moviListPosition(first ? kFirstMoviPosition : start + 12) {
    uint64_t base = m_moviListPosition + 8;  // the 'movi' FourCC
    m_videoIndex.SetBaseOffset(base);
    m_audioIndex.SetBaseOffset(base);
    if (first) m_idx1.Init(4096);
    m_chunk.Init(16384);
}

void CAviSegment::Open() { PatchHeaders(); }

// RIFF sizes count everything after their size field; a segment's indexes count in
// its RIFF size and the standard indexes in its movi list too.
void CAviSegment::PatchHeaders() {
    uint8_t h[12];
    put_fourcc(h, "RIFF");
    uint64_t riff = m_byteCount - 8;
    put_le32(h + 4, static_cast<uint32_t>(riff));
    put_fourcc(h + 8, m_first ? "AVI " : "AVIX");
    Out(h, 12, m_start);
    put_fourcc(h, "LIST");
    put_le32(h + 4, static_cast<uint32_t>(m_moviSize));
    put_fourcc(h + 8, "movi");
    Out(h, 12, m_moviListPosition);
}

void CAviSegment::SetStreamOrder(const CAviHdrlList& hdrl) {
    std::memcpy(m_videoId, hdrl.ChunkId(true), 4);
    std::memcpy(m_audioId, hdrl.ChunkId(false), 4);
    m_videoIndex.SetIds(hdrl.IndexId(true), m_videoId);
    m_audioIndex.SetIds(hdrl.IndexId(false), m_audioId);
}

int CAviSegment::WriteChunk(bool video, const uint8_t* data, uint32_t length, bool key) {
    uint8_t head[8];
    put_fourcc(head, video ? m_videoId : m_audioId);
    put_le32(head + 4, length);
    // Chunks take an even number of bytes: 5 data bytes are followed by one zero and advance the
    // counters by 14, while the size field still says 5.
    uint32_t padded = length + (length & 1);
    m_chunk.Reset();
    if (m_chunk.Write(head, 8) != 0 || m_chunk.Write(data, length) != 0) return 4;
    if (length & 1) {
        uint8_t zero = 0;
        if (m_chunk.Write(&zero, 1) != 0) return 4;
    }
    // Index entries first, so that a failure leaves no chunk without its entry.
    CAviStdIndex& index = video ? m_videoIndex : m_audioIndex;
    uint32_t indexSize = length | (video && !key ? 0x80000000u : 0);
    // The two indexes point at different places: with m_moviOffset at 100, the standard index
    // stores 108, the chunk's data, and idx1 stores 100, its header.
    if (index.Add(static_cast<uint32_t>(m_moviOffset + 8), indexSize) != 0) return 4;
    if (m_first) {
        uint8_t e[16];
        put_fourcc(e, video ? m_videoId : m_audioId);
        put_le32(e + 4, (!video || key) ? 0x10 : 0);
        put_le32(e + 8, static_cast<uint32_t>(m_moviOffset));
        put_le32(e + 12, length);
        if (m_idx1.Write(e, 16) != 0) return 4;
    }
    Out(m_chunk.data, m_chunk.size, m_start + m_byteCount);
    m_byteCount += 8 + padded;
    m_moviOffset += 8 + padded;
    m_moviSize += 8 + padded;
    return 0;
}

int CAviSegment::Close(CAviHdrlList& hdrl, bool withStdIndex) {
    if (m_closed) return 0;
    m_closed = true;
    int rc = 0;
    // Standard indexes lie inside the movi list, so they also grow m_moviSize and must be written
    // before idx1, which follows that list. A failure is kept in rc and the rest goes on, so the
    // sizes still get patched.
    if (withStdIndex) {
        for (CAviStdIndex* index : {&m_videoIndex, &m_audioIndex}) {
            if (index->Entries() == 0) continue;
            if (index->Serialise(m_chunk) != 0) {
                rc = 4;
                continue;
            }
            uint64_t at = m_start + m_byteCount;
            Out(m_chunk.data, m_chunk.size, at);
            m_byteCount += m_chunk.size;
            m_moviSize += m_chunk.size;
            if (!hdrl.AddSuperIndexEntry(index == &m_videoIndex, at, index->ChunkSize(), index->Entries()))
                rc = 3;
        }
    }
    if (m_first) {
        uint8_t h[8];
        put_fourcc(h, "idx1");
        put_le32(h + 4, m_idx1.size);
        Out(h, 8, m_start + m_byteCount);
        m_byteCount += 8;
        if (m_idx1.size) Out(m_idx1.data, m_idx1.size, m_start + m_byteCount);
        m_byteCount += m_idx1.size;
    }
    // Comes last, because both sizes are final only now.
    PatchHeaders();
    return rc;
}

}  // namespace FrameWrap
}  // namespace Tarvo
