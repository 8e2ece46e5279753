// STAR streams, marker form: frames separated by FF FF FF FF and a kind byte 01 or 03,
// whose H.264 units each carry a 32-bit length in front of their start code.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CStarStreamEx : public CStreamParseBase, public CFrameHelper {
public:
    ~CStarStreamEx() override;
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 152; }
    bool IsFrameHead(uint32_t w) override { return w == 0xFFFFFFFFu; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x46474746u; }
    // `record->framedatalen` holds the frame's length when called.
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT*) override
    {
        if (m_sink) m_sink->OnFrame(record, nullptr);
    }
    void BeginParse() override { m_copies.FreeAll(); }
    // Appends the payload's H.264 units, each with its start code, to the join buffer.
    void ParseN264(const uint8_t* payload, int length);

private:
    CFSBuffer m_join;
    CFSDataList m_copies;
    CH264ESParser* m_parser = nullptr;
    int32_t m_videoSeq = 1;
    bool m_openHeld = false;  // the held data begins at the open frame's marker
    int64_t m_resumeAbs = 0;  // stream position where the marker search goes on
};

} // namespace FrameSift
} // namespace Tarvo
