// Raw H.264 byte stream (Annex B) cut into access units.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/PictureClock.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawH264Stream : public CStreamParseBase, public CFrameHelper {
public:
    // A picture that grows past this without ending is given up.
    static constexpr int kMaxPicture = 32 * 1024 * 1024;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 22; }
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    bool IsFrameHead(uint32_t window) override { return window == 1; }
    bool IsNextFrameHead(uint32_t window) override { return window == 1; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    // A stream read on its own (not inside a container that times it): its pictures are
    // timed from their picture order counts.
    void TimePictures() { m_timed = true; }

private:
    void Deliver(CLogicData* data, int s, int e, int valid);
    void ParseNal(CLogicData* data, int end);

    CH264ESParser m_parser;
    int32_t m_frameCounter = 0;
    int32_t m_width = 0, m_height = 0, m_rate = 0;
    int m_resume = 0;
    int m_frameStart = 0;
    int m_nalStart = 0;
    int m_prevNalType = 0;
    bool m_started = false;
    int m_audPos = -1;  // access unit delimiter seen last before the stream started
    int m_pendingFields = 0;
    int m_lastSliceField = 0;
    uint32_t m_lastFrameNum = 0;
    bool m_repeatedField = false;
    bool m_frameNumChanged = false;
    std::vector<uint32_t> m_sliceTypes;
    bool m_timed = false;
    CRawPictureTimer m_timer{4};
};

} // namespace FrameSift
} // namespace Tarvo
