// Whether a video frame can be decoded: a sane record and a seen reference (plain
// streams by sequence, scalable streams by temporal level), and the frame-gap estimate
// of the index builder.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class CCheckFrame {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    CCheckFrame() { Reset(1); }

    void Reset(int resetKeyFrame);
    // 1 when the frame may be decoded, -1 when not.
    int CheckFrame(const SF_FRAME_INFO* frame, int update);
    int CheckNormal(const SF_FRAME_INFO* frame);
    int CheckSvc(const SF_FRAME_INFO* frame);
    void UpdateLastFrame(const SF_FRAME_INFO* frame, int flag);
    uint32_t GetFrameGap(const SF_FRAME_INFO* frame);

    uint32_t m_nLastFrameSeq;
    uint32_t m_nIFrameIndex;
    uint32_t m_nLastBaseSeq;
    uint32_t m_nSpare;
    uint32_t m_nKeyHistory[3];
    uint32_t m_nKeyInterval;
    uint32_t m_nLastKeyDistance;
    uint32_t m_nGapFactor;
    uint32_t m_nLastShownSeq;
};

} // namespace klplay
