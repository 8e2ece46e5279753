// HUANGHE streams: 44-byte headers with picture size, rate and time; video only.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CHuangHeStream : public CStreamParseBase, public CVendorVideo, public CFrameHelper {
public:
    int GetStreamType() override { return 130; }
    bool IsFrameHead(uint32_t w) override { return w == 0x0000010Bu || w == 0x0000010Eu; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x0000010Bu || w == 0x0000010Eu; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
};

} // namespace FrameSift
} // namespace Tarvo
