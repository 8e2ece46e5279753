// One RIFF segment of an AVI file: the first ('AVI ', with the header list and idx1)
// or a later OpenDML one ('AVIX'). Chunks are appended to its movi list, each with a
// standard-index entry; closing writes the indexes and patches the segment's sizes.
#pragma once

#include <cstdint>

#include "avipacket/AviHdrlList.h"
#include "avipacket/AviOutput.h"
#include "avipacket/AviStdIndex.h"
#include "tool/FWBuffer.h"

namespace Tarvo {
namespace FrameWrap {

class CAviSegment {
public:
    static constexpr uint32_t kFirstMoviPosition = 12 + CAviHdrlList::kListSize;  // 4116

    // first: the 'AVI ' segment at 0; else an 'AVIX' segment at `start`.
    CAviSegment(bool first, uint64_t start, AviOutputFn fn, void* user);

    // Writes the segment's opening headers ('AVI ': RIFF and movi; the header list is
    // the caller's, at 12).
    void Open();
    // Stream numbers of the chunks, from the header list's order of streams.
    void SetStreamOrder(const CAviHdrlList& hdrl);
    // Appends one chunk; 0, or 4 when an index cannot grow.
    int WriteChunk(bool video, const uint8_t* data, uint32_t length, bool key);
    // Writes the standard indexes (when `withStdIndex`), idx1 for the first segment,
    // patches the headers, and enters the standard indexes in the super indexes.
    int Close(CAviHdrlList& hdrl, bool withStdIndex);

    uint64_t ByteCount() const { return m_byteCount; }
    uint64_t End() const { return m_start + m_byteCount; }
    bool First() const { return m_first; }

private:
    uint64_t Out(const uint8_t* data, uint32_t length, uint64_t position) {
        return m_output ? m_output(m_user, data, length, position) : length;
    }
    void PatchHeaders();

    bool m_first;
    uint64_t m_start;
    AviOutputFn m_output;
    void* m_user;
    uint64_t m_byteCount;
    uint64_t m_moviOffset = 4;  // from the 'movi' FourCC
    uint64_t m_moviSize = 4;
    uint64_t m_moviListPosition;
    CAviStdIndex m_videoIndex{"ix00", "00dc"};
    CAviStdIndex m_audioIndex{"ix01", "01wb"};
    char m_videoId[5] = "00dc";
    char m_audioId[5] = "01wb";
    CFWBuffer m_idx1;
    CFWBuffer m_chunk;
    bool m_closed = false;
};

}  // namespace FrameWrap
}  // namespace Tarvo
