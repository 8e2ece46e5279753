// LVFF streams: AVI-like "00dc" chunks of video with a 16-byte header.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CLvffStream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 134; }
    bool IsFrameHead(uint32_t w) override { return w == 0x30306463u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x30306463u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
};

} // namespace FrameSift
} // namespace Tarvo
