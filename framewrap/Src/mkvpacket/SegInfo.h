// The Matroska Info element: timecode scale, date and the muxing and writing apps.
#pragma once

#include "mkvpacket/Basicatom.h"

namespace Tarvo {
namespace FrameWrap {

class CSegInfo : public CBasicatom {
public:
    static constexpr uint32_t kElementSize = 62;

    // Nanoseconds since 2001-01-01 UTC.
    void SetDate(int64_t ns) { m_date = ns; }
    uint32_t WriteElement(uint8_t* d) override;
    uint64_t GetSize() const override { return kElementSize; }

private:
    int64_t m_date = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
