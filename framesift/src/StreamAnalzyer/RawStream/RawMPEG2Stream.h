// Raw MPEG-2 video stream: a frame runs from a sequence, group or picture header through
// its picture to the next such header.
#pragma once

#include "StreamAnalzyer/RawStream/RawCutStream.h"
#include "ESParse/MPEG2ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CRawMPEG2Stream : public CRawCutStream {
public:
    int GetStreamType() override { return 25; }
    bool IsFrameHead(uint32_t w) override { return w == 0x100 || w == 0x1B3 || w == 0x1B8; }
    bool IsNextFrameHead(uint32_t w) override { return IsFrameHead(w); }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

protected:
    int MinBytes() const override { return 100; }
    void BeginFrame(uint32_t head) override { m_pictureSeen = head == 0x100; }
    bool IsFrameEnd(uint32_t w, int) override
    {
        if (!m_pictureSeen) {
            if (w == 0x100) m_pictureSeen = true;
            return false;
        }
        return IsFrameHead(w);
    }

private:
    CMPEG2ESParser m_parser;
    int32_t m_frameCounter = 0;
    bool m_pictureSeen = false;
};

} // namespace FrameSift
} // namespace Tarvo
