// DALI streams: frames behind 55 AA AA 55 heads, with inline "DALI264"/"DALIMP4" markers
// choosing between the 24-byte (H.264) and 16-byte (MPEG-4) headers.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CDaliStream : public CStreamParseBase, public CVendorVideo {
public:
    CDaliStream();
    int GetStreamType() override { return 133; }
    bool IsFrameHead(uint32_t w) override { return w == 0x55AAAA55u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x55AAAA55u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT*) override
    {
        AfterFrameCheck(this, data, start, record);
    }
    void SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* record) override;
    int TakeMarker(CLogicData* data, int start) override;

    bool IsMpeg4Variant() const { return m_mp4; }

private:
    bool m_mp4 = false;  // a new analyzer reads the 24-byte header
};

} // namespace FrameSift
} // namespace Tarvo
