// XGZT streams: packets of a 72-byte header ("AAAAAAAA", 64-bit payload length), the
// payload and a trailer FF FF FF FF; the H.264 payloads are joined into pictures.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CXGZTStream : public CStreamParseBase {
public:
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 157; }
    bool IsFrameHead(uint32_t w) override { return w == 0x41414141u; }
    bool IsNextFrameHead(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return false; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}

private:
    void DeliverJoined(bool damaged);

    CH264ESParser m_parser;
    CFSBuffer m_join;
    CFSDataList m_copies;
    int32_t m_videoSeq = 1;
};

} // namespace FrameSift
} // namespace Tarvo
