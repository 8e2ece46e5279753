// KAER streams: every frame cut into blocks with 16-byte headers (frame number, tick,
// kind, length, 00 00 00 01); the blocks of one frame are joined and the frame rate is
// estimated from the hundredths-of-a-second tick.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CKaerStream : public CStreamParseBase, public CFrameHelper {
public:
    CKaerStream();
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 148; }
    bool IsFrameHead(uint32_t) override { return false; }
    bool IsNextFrameHead(uint32_t) override { return false; }
    // Builds the joined frame whose first block header is at `start`.
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}

    int32_t EstimatedRate() const { return m_estimate; }

private:
    void DeliverOpen(CLogicData* data);
    void CloseOpen();

    CFSBuffer m_raw;
    CFSBuffer m_payload;
    CFSDataList m_copies;
    CH264ESParser m_parser;
    bool m_open = false;
    int m_frameStart = 0;
    int m_resumeWalk = 0;  // where the walk goes on in the held data of an open frame
    uint8_t m_prev[16];
    uint8_t m_prevVideoFirst[16];
    bool m_videoSeen = false;
    int32_t m_videoSeq = 1, m_audioSeq = 1;
    int32_t m_tickSum = 0, m_frameCount = 0, m_estimate = 0;
};

} // namespace FrameSift
} // namespace Tarvo
