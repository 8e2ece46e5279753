// An OpenDML standard index ('ix00' / 'ix01') of one stream in one RIFF segment.
#pragma once

#include <cstdint>

#include "tool/FWBuffer.h"

namespace Tarvo {
namespace FrameWrap {

class CAviStdIndex {
public:
    // fourcc 'ix00' or 'ix01', chunkId '00dc' or '01wb'.
    CAviStdIndex(const char* fourcc, const char* chunkId);

    void SetBaseOffset(uint64_t base) { m_base = base; }
    void SetIds(const char* fourcc, const char* chunkId);
    // offset: of the chunk data from the base; bit 31 of size marks a non-key frame.
    int Add(uint32_t offset, uint32_t size);
    uint32_t Entries() const { return m_entries; }
    // The chunk with its 8-byte header.
    uint32_t ChunkSize() const { return 8 + 24 + 8 * m_entries; }
    // Serialises the whole chunk into the buffer (reset first).
    int Serialise(CFWBuffer& out) const;

private:
    char m_fourcc[4];
    char m_chunkId[4];
    uint64_t m_base = 0;
    uint32_t m_entries = 0;
    CFWBuffer m_list;
};

}  // namespace FrameWrap
}  // namespace Tarvo
