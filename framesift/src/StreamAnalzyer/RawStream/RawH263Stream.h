// Raw H.263 video stream cut at picture start codes.
#pragma once

#include "StreamAnalzyer/RawStream/RawCutStream.h"
#include "ESParse/H263ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CRawH263Stream : public CRawCutStream {
public:
    int GetStreamType() override { return 29; }
    // The mask leaves the low ten bits free, so the 22-bit start code matches with any bits behind
    // it: 0x000083FF is a head, while 0x00008400 carries a non-zero group number and is not.
    bool IsFrameHead(uint32_t window) override { return (window & 0xFFFFFC00u) == 0x00008000u; }
    bool IsNextFrameHead(uint32_t window) override { return IsFrameHead(window); }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

protected:
    int MinBytes() const override { return 5; }
    void BeginFrame(uint32_t) override {}
    // The next picture start code is the end, so BeginFrame has no state to reset.
    bool IsFrameEnd(uint32_t window, int) override { return IsFrameHead(window); }

private:
    CH263ESParser m_parser;
    int32_t m_frameCounter = 0;
};

} // namespace FrameSift
} // namespace Tarvo
