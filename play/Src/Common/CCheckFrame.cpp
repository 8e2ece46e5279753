/*
 * Judges from frame numbers whether a video frame's references have been seen, and estimates the
 * step between shown frames. CheckFrame screens the record, hands it to CheckSvc or CheckNormal
 * and, if asked, has UpdateLastFrame store the number that the next check compares with. While
 * m_nIFrameIndex is kNone, video frames are refused until a key frame arrives. GetFrameGap
 * measures from the last shown number, which UpdateLastFrame sets, so its answers depend on those
 * updates.
 */
#include "Common/CCheckFrame.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

namespace klplay {

void CCheckFrame::Reset(int resetKeyFrame)
{
    m_nLastFrameSeq = kNone;
    if (resetKeyFrame) {
        m_nIFrameIndex = kNone;
    }
    m_nLastBaseSeq = kNone;
    m_nSpare = 0;
    m_nKeyHistory[0] = m_nKeyHistory[1] = m_nKeyHistory[2] = kNone;
    m_nKeyInterval = 0;
    m_nLastKeyDistance = 0;
    m_nGapFactor = 1;
    m_nLastShownSeq = kNone;
}

int CCheckFrame::CheckFrame(const SF_FRAME_INFO* frame, int update)
{
    if (frame == nullptr || frame->nFrameValid != 0) {
        SF_LOG(4, "CheckFrame Failed. nFrameID:%d, nFrameValid:%d\n", frame ? int(frame->nFrameID) : -1,
               frame ? int(frame->nFrameValid) : -1);
        return -1;
    }
    if (frame->nFrameBodyLen == 0 || frame->pFrameBodyData == nullptr) {
        SF_LOG(4, "nFrameBodyLen is:%d, pFrameBodyData:%p\n", int(frame->nFrameBodyLen),
               static_cast<const void*>(frame->pFrameBodyData));
        return -1;
    }
    if (frame->nFrameType != kFrameVideo) {
        return 1;
    }
    if (frame->nWidth == 0 || frame->nHeight == 0) {
        SF_LOG(4, "CheckFrame Failed. nWidth or nHeight is zero\n");
        return -1;
    }
    const int result = IsSvcFrame(frame) ? CheckSvc(frame) : CheckNormal(frame);
    // Without `update` the accepted number is not stored, but the checks themselves may still
    // change the key, base and last numbers.
    if (result > 0 && update) {
        UpdateLastFrame(frame, 0);
    }
    return result;
}

int CCheckFrame::CheckNormal(const SF_FRAME_INFO* frame)
{
    if (IsKeyFrame(frame)) {
        m_nIFrameIndex = frame->nFrameID;
        return 1;
    }
    if (m_nIFrameIndex == kNone) {
        return -1;
    }
    // Such a frame refers to the key frame and not to its predecessor, so a gap before it does no
    // harm.
    if (frame->nFrameSubType == kSubTypeRefP) {
        if (frame->nRefFrameID == 0 || frame->nRefFrameID == m_nIFrameIndex) {
            return 1;
        }
        SF_LOG(4, "CheckFrame Failed. nRefFrameID:%d, m_nIFrameIndex:%d\n", int(frame->nRefFrameID),
               int(m_nIFrameIndex));
        return -1;
    }
    // After 41 only 42 passes. If 43 comes instead, it is refused and 41 stays the last number, so
    // 44 fails too. After a reset, kNone + 1 wraps to 0.
    if (frame->nFrameID == m_nLastFrameSeq + 1) {
        return 1;
    }
    SF_LOG(4, "CheckFrame Failed. nFrameID:%d, nLastFrameSeq:%d\n", int(frame->nFrameID), int(m_nLastFrameSeq));
    return -1;
}

int CCheckFrame::CheckSvc(const SF_FRAME_INFO* frame)
{
    const uint32_t levels = frame->nSvcAllLevels;
    // The distance from one base frame to the next: 4 for three levels, 8 for four. Other level
    // counts than 1 to 32 get no real limit, as the shift would be undefined.
    const uint32_t limit = levels >= 1 && levels <= 32 ? (1u << (levels - 1)) : 0xFFFFFFFFu;
    const uint32_t seq = frame->nFrameID;
    if (IsKeyFrame(frame)) {
        m_nIFrameIndex = seq;
    }
    if (m_nIFrameIndex == kNone) {
        return -1;
    }
    if (frame->nSvcLevelOrder == 0) {
        m_nLastBaseSeq = seq;
        if (m_nLastFrameSeq != kNone && frame->nFrameSubType == kSubTypeP) {
            // A number behind the last one wraps to a huge distance and is refused as well.
            // Clearing the key index then blocks everything up to the next key frame.
            if (seq - m_nLastFrameSeq > limit) {
                m_nIFrameIndex = kNone;
                return -1;
            }
            return 1;
        }
        return 1;
    }
    if (seq - m_nLastBaseSeq >= limit) {
        m_nIFrameIndex = kNone;
        return -1;
    }
    if (levels == 3) {
        // With base 8, frame 11 is refused unless 10 was the last. It is still stored, so that
        // base 12 follows without a gap.
        if (seq - m_nLastFrameSeq >= 2 && seq - m_nLastBaseSeq == 3) {
            m_nLastFrameSeq = seq;
            return -1;
        }
        return 1;
    }
    if (levels == 4) {
        if (frame->nFrameType == kFrameVideo && !(seq > m_nLastFrameSeq) && frame->nFrameSubType != kSubTypeI) {
            return -1;
        }
        const uint32_t fromBase = seq - m_nLastBaseSeq;
        if (seq - m_nLastFrameSeq >= 2 && (fromBase == 3 || fromBase == 7)) {
            m_nLastFrameSeq = seq;
            return -1;
        }
        // With base 8 and last 9, frame 13 is refused because 12 was missed. Storing 15 makes the
        // test above refuse 14 and 15 too, unless they are of subtype I, and base 16 then follows
        // directly.
        if (seq - m_nLastFrameSeq >= 2 && fromBase >= 5 && m_nLastFrameSeq - m_nLastBaseSeq != 4) {
            m_nLastFrameSeq = m_nLastBaseSeq + 7;
            return -1;
        }
        return 1;
    }
    return 1;
}

void CCheckFrame::UpdateLastFrame(const SF_FRAME_INFO* frame, int flag)
{
    if (frame == nullptr) {
        return;
    }
    m_nLastFrameSeq = frame->nFrameID;
    if (!flag && frame->nFrameSubType != kSubTypeRefI2) {
        m_nLastShownSeq = frame->nFrameID;
    }
}

uint32_t CCheckFrame::GetFrameGap(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr || m_nLastShownSeq == kNone) {
        if (frame != nullptr && (frame->nFrameSubType == kSubTypeI || frame->nFrameSubType == kSubTypeRefI)) {
            m_nKeyHistory[0] = frame->nFrameID;
        }
        return 1;
    }
    const uint32_t seq = frame->nFrameID;
    const int sub = frame->nFrameSubType;
    const bool after = seq > m_nLastShownSeq;
    const uint32_t distance = after ? seq - m_nLastShownSeq : m_nLastShownSeq - seq;
    const bool keyLike = sub == kSubTypeI || sub == kSubTypeRefI || sub == kSubTypeRefP;
    if (keyLike) {
        if (sub == kSubTypeRefI || sub == kSubTypeRefP) {
            m_nGapFactor = 3;
        }
        if (m_nKeyHistory[0] != kNone) {
            const uint32_t k = seq > m_nKeyHistory[0] ? seq - m_nKeyHistory[0] : m_nKeyHistory[0] - seq;
            // An interval counts only when seen twice running: keys at 0, 25 and 50 set it to 25
            // at the third.
            if (k == m_nLastKeyDistance) {
                m_nKeyInterval = k;
            } else {
                m_nLastKeyDistance = k;
            }
        }
        m_nKeyHistory[2] = m_nKeyHistory[1];
        m_nKeyHistory[1] = m_nKeyHistory[0];
        m_nKeyHistory[0] = seq;
    }
    if (sub == kSubTypeJpeg) {
        m_nKeyInterval = 20;
    }
    if (m_nKeyInterval != 0) {
        if (distance <= m_nKeyInterval && after) {
            return distance;
        }
        // The number ran backwards at a key-like frame. The history was shifted above, so entry 2
        // is the key two before this one, and its lead over the last shown frame serves as the
        // gap.
        if (keyLike && !after && m_nKeyHistory[2] != kNone && m_nKeyHistory[2] > m_nLastShownSeq &&
            m_nKeyHistory[2] - m_nLastShownSeq <= m_nKeyInterval * m_nGapFactor) {
            return m_nKeyHistory[2] - m_nLastShownSeq;
        }
        return 1;
    }
    // With no interval known, steps up to 60 are believed once a key has been seen; anything else
    // counts as 1.
    if (distance <= 60 && m_nKeyHistory[0] != kNone && after) {
        return distance;
    }
    return 1;
}

} // namespace klplay
