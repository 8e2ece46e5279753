// DONGYANG streams: records of a 16-bit length, two bytes and one H.264 NAL unit with its
// start code; the units are joined into pictures.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CDongYangStream : public CStreamParseBase {
public:
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 153; }
    bool IsFrameHead(uint32_t w) override { return (w >> 8) == 1; }
    bool IsNextFrameHead(uint32_t w) override { return (w >> 8) == 1; }
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return false; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}

private:
    void DeliverJoined();

    CH264ESParser m_parser;
    CFSBuffer m_join;
    CFSDataList m_copies;
    int32_t m_videoSeq = 1;
};

} // namespace FrameSift
} // namespace Tarvo
