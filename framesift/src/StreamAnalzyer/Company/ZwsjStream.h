// ZWSJ streams: frames between heads "JV", 0 and any fourth byte; video only.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CZwsjStream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 142; }
    bool IsFrameHead(uint32_t w) override { return (w & 0xFFFFFF00u) == 0x4A560000u; }
    bool IsNextFrameHead(uint32_t w) override { return (w & 0xFFFFFF00u) == 0x4A560000u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

private:
    FrameSearch m_search;
};

} // namespace FrameSift
} // namespace Tarvo
