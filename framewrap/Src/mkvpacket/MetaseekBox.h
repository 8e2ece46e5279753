// The Matroska SeekHead with its three Seek entries (Info, Tracks, Cues), followed by a
// Void so that both always fill 500 bytes.
#pragma once

#include "mkvpacket/Basicatom.h"

namespace Tarvo {
namespace FrameWrap {

class CMetaseekBox : public CBasicatom {
public:
    static constexpr uint32_t kRegionSize = 500;

    // Positions relative to the segment data start.
    void SetPositions(uint64_t info, uint64_t tracks, uint64_t cues) {
        m_info = info;
        m_tracks = tracks;
        m_cues = cues;
    }
    uint32_t WriteElement(uint8_t* d) override;
    uint64_t GetSize() const override { return kRegionSize; }
    uint32_t WriteContent(uint8_t* d) override;

private:
    uint64_t m_info = 0, m_tracks = 0, m_cues = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
