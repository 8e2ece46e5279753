// TDWY streams: video frames behind 32-byte headers (00 00 00 02), 48-byte records
// (00 01 16 00) and fixed 324-byte audio frames (00 01 A0 00).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CTdwyStream : public CStreamParseBase, public CVendorVideo {
public:
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 132; }
    bool IsFrameHead(uint32_t w) override { return w == 0x00000002u || w == 0x00011600u || w == 0x0001A000u; }
    bool IsNextFrameHead(uint32_t w) override { return IsFrameHead(w) || w == 0x46454F46u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT*) override
    {
        AfterFrameCheck(this, data, start, record);
    }
};

} // namespace FrameSift
} // namespace Tarvo
