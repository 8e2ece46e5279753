// The Matroska Tracks element: WriteId writes its ID, WriteContent one TrackEntry from
// the track description given last.
#pragma once

#include "mkvpacket/Basicatom.h"

namespace Tarvo {
namespace FrameWrap {

class CTracks : public CBasicatom {
public:
    static constexpr uint32_t kTracksId = 0x1654AE6B;

    void SetTrackInfo(const MkvTrackInfo* info) override { m_info = info; }
    void AddWritten() override { m_contentSize += m_lastWritten; }
    uint64_t GetSize() const override { return m_contentSize + 12; }
    uint32_t WriteId(uint8_t* d) override { return PutId(d, kTracksId); }
    uint32_t WriteContent(uint8_t* d) override;

private:
    const MkvTrackInfo* m_info = nullptr;
};

}  // namespace FrameWrap
}  // namespace Tarvo
