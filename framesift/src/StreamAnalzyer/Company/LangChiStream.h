// LANGCHI streams: 88-byte headers (00 00 01 B3) with time, kind, lengths, codec tag and
// picture size; the payload is the last bytes of each frame.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CLangChiStream : public CStreamParseBase, public CVendorVideo, public CFrameHelper {
public:
    int GetStreamType() override { return 131; }
    bool IsFrameHead(uint32_t w) override { return w == 0x000001B3u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x000001B3u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT*) override
    {
        AfterFrameCheck(this, data, start, record);
    }
};

} // namespace FrameSift
} // namespace Tarvo
