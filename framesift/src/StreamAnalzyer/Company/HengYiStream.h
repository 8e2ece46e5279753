// HENGYI streams: a 19-byte stream header (00 00 01 C6) with the frame and sample rates,
// then frames behind 22-byte headers (00 00 01 C7), video and audio.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CHengYiStream : public CStreamParseBase, public CVendorVideo {
public:
    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 129; }
    bool IsFrameHead(uint32_t w) override { return w == 0x000001C7u; }
    bool IsNextFrameHead(uint32_t w) override { return w == 0x000001C7u; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT*) override
    {
        AfterFrameCheck(this, data, start, record);
    }
    // Looks for the stream header or the first frame head; false until one is found.
    bool ReadStreamHeader(CLogicData* data);

private:
    bool m_started = false;
    int32_t m_frameRate = 0;
    int32_t m_sampleRate = 0;
};

} // namespace FrameSift
} // namespace Tarvo
