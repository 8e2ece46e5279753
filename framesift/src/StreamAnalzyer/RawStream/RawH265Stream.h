// Raw H.265 byte stream (Annex B) cut into access units.
#pragma once

#include <cstdint>

#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawH265Stream : public CStreamParseBase, public CFrameHelper {
public:
    static constexpr int kMaxPicture = 32 * 1024 * 1024;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 23; }
    // Delivers the picture still open at the end of the input.
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    bool IsFrameHead(uint32_t window) override { return window == 1 || (window >> 8) == 1; }
    bool IsNextFrameHead(uint32_t window) override { return (window & 0xFFFFFF) == 1; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    // NAL unit types before the first slice of an access unit that open the next one.
    static bool StartsAccessUnit(int type)
    {
        return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    }

private:
    void Deliver(CLogicData* data, int s, int e);

    CH265ESParser m_parser;
    int32_t m_frameCounter = 0;
    int m_resume = 0;
    int m_frameStart = -1;  // -1: no head seen yet
    bool m_pictureOpen = false;
    int m_lastShift = 0;
};

} // namespace FrameSift
} // namespace Tarvo
