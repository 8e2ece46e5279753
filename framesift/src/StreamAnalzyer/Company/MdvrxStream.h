// MDVRX streams: "00dc" (168-byte header, I) and "01dc" (64-byte header, P) chunks.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CMdvrxStream : public CStreamParseBase, public CVendorVideo {
public:
    int GetStreamType() override { return 137; }
    bool IsFrameHead(uint32_t w) override { return w == 0x30306463u || w == 0x30316463u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x30306463u || w == 0x30316463u || w == 0x30337762u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

private:
    FrameSearch m_search;
};

} // namespace FrameSift
} // namespace Tarvo
