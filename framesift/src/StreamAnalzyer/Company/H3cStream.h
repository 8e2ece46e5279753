// H3C streams: 24-byte headers (57 13 00 00); video comes in fragments joined up to the
// one marked last, audio one frame per packet.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CH3cStream : public CStreamParseBase {
public:
    CH3cStream();
    ~CH3cStream() override;
    int GetStreamType() override { return 135; }
    bool IsFrameHead(uint32_t w) override { return w == 0x57130000u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x58130000u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void BeginParse() override { m_copies.FreeAll(); }

private:
    CFSBuffer m_join;
    CFSDataList m_copies;
    CH264ESParser* m_parser = nullptr;
    int32_t m_videoSeq = 1, m_audioSeq = 1;
    bool m_last = false;
    int m_kind = -1;
};

} // namespace FrameSift
} // namespace Tarvo
