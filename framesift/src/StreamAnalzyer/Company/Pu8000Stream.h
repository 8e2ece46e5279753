// PU8000 streams: 24-byte headers, video and audio.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

// Frames are cut by BuildFrame, which takes the size from the header.
class CPu8000Stream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 138; }
    // These byte values are common in ordinary data, so BuildFrame also wants a 1 in the next
    // little-endian word.
    bool IsFrameHead(uint32_t w) override { return w == 0x01000000u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x01000000u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Needs no search, since the header gives the length.
    bool FindFrameEnd(CLogicData*, int, FS_FRAME_RECORD*) override { return true; }
};

} // namespace FrameSift
} // namespace Tarvo
