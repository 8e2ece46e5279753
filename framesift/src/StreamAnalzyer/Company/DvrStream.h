// DVR streams: 16-byte headers with the payload length, video only.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

// Recognises DVR frames by their four-byte head and reports them as stream type 139, with the
// frame layout left to the methods in the source file.
class CDvrStream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 139; }
    bool IsFrameHead(uint32_t w) override { return w == 0x10000902u || w == 0x90000902u; }
    // Wider than IsFrameHead: 0x11000902 and 0x11100902 also count as what may follow a frame,
    // though neither starts one here.
    bool IsNextFrameHead(uint32_t w) override { return w == 0x10000902u || w == 0x11000902u || w == 0x11100902u || w == 0x90000902u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* record) override;
};

} // namespace FrameSift
} // namespace Tarvo
