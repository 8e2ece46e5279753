// SANLI streams: 32-byte headers, video only.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

// BuildFrame sizes the frame from its header, and CheckFrame passes the result to AfterFrameCheck.
class CSanliStream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 143; }
    bool IsFrameHead(uint32_t w) override { return w == 0x000D5354u; }
    // Same word as IsFrameHead: a frame can be followed only by another of its kind.
    bool IsNextFrameHead(uint32_t w) override { return w == 0x000D5354u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
};

} // namespace FrameSift
} // namespace Tarvo
