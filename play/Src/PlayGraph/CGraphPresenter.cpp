/*
 * Presents decoded pictures, decides which frames to drop at high speed, and paces a live stream
 * by how much video is buffered. ThrowFrame picks a drop rule from the large-picture adjust mode;
 * for hardware modes ThrowFrameDetail keeps a drop budget per key-frame group, and
 * ThrowDeepAdaption uses its result to thin out what is shown. InputData gates the source's output
 * by buffered time, while OnPlayVideo adjusts the play speed after each picture, both using the
 * thresholds set by SetPlayMethod. Those thresholds are held in microseconds although callers pass
 * milliseconds. The adaption state is shared through m_adaptionLock and a few atomics.
 */
#include "PlayGraph/CGraphPresenter.h"

#include "Common/FrameTypes.h"
#include "Common/Frame.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"

#include <cmath>

namespace klplay {

namespace {

// These four subtypes survive when ThrowFrame keeps key frames only, and each one starts a new
// group in ThrowFrameDetail.
bool IsVideoKey(const SF_FRAME_INFO& f)
{
    return f.nFrameSubType == kSubTypeI || f.nFrameSubType == kSubTypeRefI || f.nFrameSubType == kSubTypeRefP ||
           f.nFrameSubType == kSubTypeRefI2;
}

} // namespace

CGraphPresenter::CGraphPresenter(CPlayGraph& graph) : m_graph(graph)
{
    ResetAdaption();
}

// ---- presentation ----

int CGraphPresenter::OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip)
{
    CCallbackScope scope(m_graph.GetPort());
    CCallBackManager* callbacks = m_graph.GetCallBackManager();
    if (m_graph.IsReleased()) {
        return 0;
    }
    SF_LOG(6, "OnPlayVideo port:%d, bThrow:%d, nFrameID:%d, \n", m_graph.GetPort(), skip,
           frame ? int(frame->nFrameID) : -1);
    const uint64_t now = CSFSystem::SFGetMicroseconds();
    const uint64_t last = m_nLastShowTime.load();
    // A zero means no picture has been shown since the last stop, so there is no interval to
    // report.
    if (last != 0 && last < now) {
        MessageDispatcher::Instance()->PostStatisticMessage(m_graph.GetPort(), 5, int64_t(now - last),
                                                            frame ? frame->nFrameID : 0);
    }
    m_nLastShowTime.store(now);
    // The encode check also runs for skipped frames, so a change is noticed even when its first
    // picture isn't shown.
    if (frame) {
        callbacks->CheckEncodeChange(frame);
    }
    if (!skip && picture != nullptr) {
        SF_YUV_FRAME shown[2];
        // The return value is the number of views filled in; the second one goes to the callback
        // only when there is more than one.
        const int views = m_graph.PresentPicture(picture, frame, shown);
        if (views > 0) {
            callbacks->OnPresentedPicture(frame, &shown[0], views > 1 ? &shown[1] : nullptr, int(StreamDelay() / 1000));
        }
    }
    // Pacing runs for skipped pictures too, because the buffered time changes whether or not they
    // are drawn.
    ChangeRealStreamPlaySpeed();
    return 1;
}

int CGraphPresenter::OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int flag)
{
    CCallbackScope scope(m_graph.GetPort());
    if (picture == nullptr || m_graph.IsReleased()) {
        return 0;
    }
    SF_YUV_FRAME shown[2];
    const int views = m_graph.PresentPicture(picture, frame, shown);
    // Only pictures in memory reach the callback here, and a nonzero flag suppresses it. Unlike
    // OnPlayVideo, this path posts no show statistic and leaves the play speed alone.
    if (picture->nFrameType == kPictureMemory && flag == 0) {
        m_graph.GetCallBackManager()->OnPresentedPicture(frame, &shown[0], views > 1 ? &shown[1] : nullptr,
                                                         int(StreamDelay() / 1000));
    }
    return 1;
}

int CGraphPresenter::ReleasePicture(SF_YUV_FRAME* picture, int flag)
{
    return m_graph.GetVideoDecode()->ReleaseBuffer(picture, flag);
}

// ---- frame rate and intervals ----

int CGraphPresenter::UpdateFrameRate(SF_FRAME_INFO* frame)
{
    // A missing rate becomes 25 in the caller's frame itself, which also keeps the division below
    // from hitting zero.
    if (frame->nFrameRate == 0) {
        frame->nFrameRate = 25;
    }
    m_graph.KeepFrameRate(frame->nFrameRate);
    m_graph.KeepExactFrameRate(frame->fFrameRate);
    // The exact rate wins over the rounded one when it is set. The result is microseconds per
    // frame: 25 gives 40000.
    if (std::fabs(frame->fFrameRate) > 0.000001f) {
        return int(1e6 / frame->fFrameRate);
    }
    return 1000000 / frame->nFrameRate;
}

int CGraphPresenter::GetFrameInterval(SF_FRAME_INFO* frame)
{
    int interval = UpdateFrameRate(frame);
    const int mode = m_graph.GetSourceMode();
    const int adjust = m_graph.GetLargePicAdjust();
    // Gaps in the frame numbers lengthen a picture's time only in forward play: backward,
    // frames arrive group by group against the numbering.
    if ((mode == 1 || mode == 2) && m_bFrameGapCorrection.load() && adjust != 3 && adjust != 4 &&
        m_graph.GetPlayMethod()->GetDirection() == 0) {
        // A gap of 3 at 25 frames per second turns 40000 into 120000 microseconds, so the picture
        // fills the time of the missing ones. Gaps of 1000 or more are taken as a jump in
        // numbering and ignored.
        const uint32_t gap = m_graph.FramePath().FrameGap(frame);
        if (gap > 1 && gap < 1000) {
            interval *= int(gap);
        }
    }
    return interval;
}

// ---- adaption ----

void CGraphPresenter::ResetAdaption()
{
    // The mutex is not recursive, so a caller must not already hold it.
    std::lock_guard<std::mutex> guard(m_adaptionLock);
    Adaption& a = m_adaption;
    a.fLastSpeed = 0.0f;
    a.nDropBudget = 0;
    a.nMustShowA.store(0);
    a.nMustShowB.store(0);
    a.nStartTime = a.nNowTime = a.nStreamTimeBase = a.nStreamTime = 0;
    a.nLastMustShowTime.store(0);
    a.bDropping.store(0);
    a.nGopFrameCount = a.nGopSize = a.nPrevGopSize = 0;
}

// Returns 1 to drop the frame and -1 to keep it. Every path sets the play method's frame skipping
// flag to match, except in source mode 0, where nothing is dropped and the flag is left as it was.
int CGraphPresenter::ThrowFrame(const SF_FRAME_INFO* frame)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (m_graph.GetSourceMode() == 0) {
        return -1;
    }
    const int adjust = m_graph.GetLargePicAdjust();
    if (adjust == 0) {
        method->SetFrameSkipping(0);
        return -1;
    }
    const float speed = m_graph.GetPlaySpeed();
    const int rate = frame->nFrameRate == 0 ? 25 : frame->nFrameRate;
    const float load = float(rate) * speed;
    if (adjust == 1) {
        // A 1920x1080 picture has exactly 2073600 pixels and so counts as large. At 25 frames per
        // second it keeps every frame at speed 4 (load 100) but falls through to dropping at speed
        // 8 (load 200).
        const bool small = uint32_t(frame->nWidth) * frame->nHeight < 2073600u;
        if ((small && load <= 485.0f) || (!small && load <= 125.0f)) {
            method->SetFrameSkipping(0);
            return -1;
        }
    } else if (adjust == 3 || adjust == 4) {
        return ThrowFrameHardware(frame, speed, rate);
    }
    method->SetFrameSkipping(1);
    if (frame->nFrameSubType == kSubTypeJpeg) {
        // Keeps one frame number in c: 25 frames per second at speed 8 gives a load of 200, so c
        // is 5 and numbers divisible by 5 stay.
        const int c = int(load) / 50 + 1;
        if (frame->nFrameID % uint32_t(c) == 0) {
            return -1;
        }
        // If numbers are missing, the multiples of c may never arrive, so a frame more than c past
        // the last checked one is kept as well.
        const uint32_t last = m_graph.FramePath().LastCheckedFrameSeq();
        return last != CCheckFrame::kNone && frame->nFrameID - last <= uint32_t(c) ? 1 : -1;
    }
    // Other frames depend on earlier ones, so only key frames can be decoded alone once frames are
    // dropped.
    return IsVideoKey(*frame) ? -1 : 1;
}

int CGraphPresenter::ThrowFrameHardware(const SF_FRAME_INFO* frame, float speed, int rate)
{
    m_graph.GetPlayMethod()->SetFrameSkipping(0);
    const float load = speed * float(rate);
    if (m_graph.GetVideoDecode()->GetDecodeEngine() == 3) {
        m_graph.KeepFrameRate(rate);
        // For this engine adaptive dropping applies only inside a window: 25 frames per second at
        // speed 16 (load 400) enters it, speed 8 does not.
        if (speed <= 8.9f || load <= 250.0f || speed >= 20.0f || load >= 600.0f) {
            return -1;
        }
        return ThrowFrameDetail(frame);
    }
    // 1280x720 is exactly 921600 pixels and so gets the stricter limits. At speed 4 and 25 frames
    // per second it goes on to ThrowFrameDetail, while a smaller picture still keeps every frame.
    const bool small = uint32_t(frame->nWidth) * frame->nHeight < 921600u;
    const float speedLimit = small ? 4.01f : 2.01f;
    const float loadLimit = small ? 120.0f : 60.0f;
    if (speed <= speedLimit || load <= loadLimit) {
        // The lock is confined to this branch because ThrowFrameDetail takes the same mutex.
        std::lock_guard<std::mutex> guard(m_adaptionLock);
        m_adaption.fLastSpeed = speed;
        m_adaption.bDropping = 0;
        return -1;
    }
    return ThrowFrameDetail(frame);
}

// Compares the stream time passed since nStartTime with the clock time and, when play lags, drops
// the tail of each key-frame group. Key frames adjust the budget; the frames after them are
// dropped by it. Stream and start times are in microseconds, the budget in milliseconds.
int CGraphPresenter::ThrowFrameDetail(const SF_FRAME_INFO* frame)
{
    CNetStreamSource* netSource = m_graph.GetNetSource();
    std::lock_guard<std::mutex> guard(m_adaptionLock);
    Adaption& a = m_adaption;
    const float speed = m_graph.GetPlaySpeed();
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    // A changed speed makes the old measurement meaningless, so measuring starts over with no
    // dropping.
    if (std::fabs(speed - a.fLastSpeed) >= 0.1f) {
        a.nDropBudget = 0;
        a.fLastSpeed = speed;
        a.nStartTime = now;
        a.nStreamTimeBase = a.nStreamTime = 0;
        a.nGopFrameCount = 0;
        a.bDropping = 0;
    }
    // UpdateFrameRate may write a default rate into the frame, so it works on a copy.
    SF_FRAME_INFO copy = *frame;
    const int g = UpdateFrameRate(&copy);
    a.nStreamTime += g;
    const int64_t bufferSize = netSource->GetBufferSize();
    // With less than half the buffer filled, a lag may come from slow input, which dropping frames
    // would not cure.
    const bool fullBuffer = bufferSize > 0 && int64_t(netSource->GetSourceBufferRemain()) > bufferSize / 2;
    if (frame->nFrameSubType == kSubTypeJpeg) {
        a.nNowTime = now;
        const int64_t elapsed = (now - a.nStartTime) / 1000;
        const int64_t stream = (a.nStreamTime - a.nStreamTimeBase) / 1000;
        if (fullBuffer) {
            // Allows the clock time needed at three quarters of the set speed, plus 200 ms. At
            // speed 4, 6000 ms of stream may take 2200 ms before frames are dropped.
            const int64_t limit = int64_t(double(stream) / (double(speed) * 6 / 8)) + 200;
            if (elapsed > limit) {
                a.bDropping = 1;
                return 1;
            }
        }
        return -1;
    }
    if (!IsVideoKey(*frame)) {
        // Stays zero until the first key frame, so a partial group at the start isn't counted.
        if (a.nGopFrameCount > 0) {
            ++a.nGopFrameCount;
        }
        if (!a.bDropping) {
            return -1;
        }
        // Signed: a budget larger than the group's time drops the frame.
        const int64_t n = a.nGopFrameCount;
        // With 40000 microseconds per frame, a group of 50 and a budget of 120, 1880 ms are left.
        // The key frame counts as 1, so frames up to 47 are kept and 48 to 50 dropped. Dropping
        // only the tail leaves the kept frames' references within the group intact.
        const int64_t budgetLeft = int64_t(g) * a.nGopSize / 1000 - a.nDropBudget;
        if (budgetLeft >= int64_t(g) * n / 1000) {
            // True just for the last frame kept in the group, number 47 in that example.
            // ThrowDeepAdaption shows it; the previous pick stays in nMustShowB for a picture that
            // is still on its way.
            if (budgetLeft < int64_t(g) * (n + 1) / 1000) {
                a.nMustShowB.store(a.nMustShowA.load());
                a.nMustShowA.store(frame->nFrameID);
            }
            return -1;
        }
        return 1;
    }
    // A new group length must be seen twice in a row before it replaces nGopSize. After groups of
    // 50, a single group of 30 changes only nPrevGopSize.
    if (a.nGopSize > 0 || a.nPrevGopSize > 0) {
        if (a.nPrevGopSize == a.nGopFrameCount) {
            a.nGopSize = a.nGopFrameCount;
        } else {
            a.nPrevGopSize = a.nGopFrameCount;
        }
    } else {
        a.nGopSize = a.nPrevGopSize = a.nGopFrameCount;
    }
    a.nGopFrameCount = 1;
    a.nNowTime = now;
    const int64_t elapsed = (now - a.nStartTime) / 1000;
    // No judgement before a group length is known and more than 200 ms have passed, as a shorter
    // measurement would be too rough.
    if (a.nGopSize <= 0 || elapsed <= 200) {
        return -1;
    }
    const int64_t stream = (a.nStreamTime - a.nStreamTimeBase) / 1000;
    const double trueSpeed = double(stream) / double(elapsed);
    const int G = g / 1000;
    if (fullBuffer || m_graph.IsFile()) {
        // At speed 4 play counts as lagging below 3.0, or below 3.75 with decode engine 3.
        const double needed = double(speed) * (m_graph.GetVideoDecode()->GetDecodeEngine() == 3 ? 0.9375 : 0.75);
        if (trueSpeed < needed) {
            a.fLastSpeed = speed;
            // Each lag starts a new measurement, so the next key frames judge the effect of the
            // larger budget alone.
            a.nStartTime = a.nNowTime = now;
            a.nStreamTimeBase = a.nStreamTime = 0;
            a.bDropping = 1;
            if (a.nDropBudget == 0) {
                // The first budget is 3 frames' time at speed 4, 6 at speed 8 and 12 otherwise; at
                // 25 frames per second that is 120, 240 or 480 ms.
                a.nDropBudget = std::fabs(speed - 4.0f) <= 0.000001f ? g * 3 / 1000
                    : std::fabs(speed - 8.0f) <= 0.000001f           ? g * 6 / 1000
                                                                     : g * 12 / 1000;
                return -1;
            }
            // Each further lag drops one more frame per group. On reaching the whole group's time,
            // the subtraction at the end takes the step back, so the budget stops one frame short:
            // 1960 ms for 50 frames of 40 ms, which leaves just the key frame.
            a.nDropBudget += G;
            if (a.nDropBudget < g * a.nGopSize / 1000) {
                return -1;
            }
        } else if (a.nDropBudget < G) {
            a.bDropping = 0;
            return -1;
        }
    } else if (a.nDropBudget < G) {
        a.nDropBudget = 0;
        a.bDropping = 0;
        return -1;
    }
    // Play keeps up, so one frame per group is given back at each key frame until less than one
    // frame's budget remains and dropping ends.
    a.nDropBudget -= G;
    return -1;
}

// Returns 0 when it makes no decision and leaves skip untouched; returns 1 with skip set to 1 to
// hide the picture or 0 to show it. It takes no lock and relies on the atomics that
// ThrowFrameDetail stores.
int CGraphPresenter::ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip)
{
    if (!m_adaption.bDropping || frame == nullptr || skip == nullptr) {
        return 0;
    }
    int flag = 1;
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    // The first picture, key frames and the two marked frame numbers are shown.
    if (m_adaption.nLastMustShowTime.load() != 0 && !IsKeyFrame(frame)) {
        if (frame->nFrameID == m_adaption.nMustShowA || frame->nFrameID == m_adaption.nMustShowB) {
            flag = 0;
        }
    } else {
        flag = 0;
    }
    // Shows a picture anyway once more than 30 ms have passed since the last one shown, so the
    // display doesn't freeze between marked frames.
    if (now - m_adaption.nLastMustShowTime.load() > 30000) {
        flag = 0;
    }
    if (flag == 0) {
        m_adaption.nLastMustShowTime.store(now);
    }
    *skip = flag;
    return 1;
}

// ---- real-time stream pacing ----

int CGraphPresenter::SetPlayMethod(int start, int slow, int fast, int failed)
{
    // Requires start no later than fast, slow below fast, and a refusal limit above both. A limit
    // of zero or less turns refusal off in InputData.
    const bool consistent = start >= 0 && start <= 100000 && start <= fast && fast >= 0 && fast <= 200000 &&
        slow < fast && (failed <= 0 || failed > fast) && (failed <= 0 || slow < failed);
    if (!m_graph.IsRealStream()) {
        SFSetLastError(kErrorStreamMode);
        return 0;
    }
    if (!consistent) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // A higher start threshold holds the output back until InputData has buffered that much; it
    // must be compared before the old value is overwritten.
    if (int64_t(start) * 1000 > m_nStartTime.load()) {
        m_graph.GetNetSource()->SetOutputEnable(0);
    }
    if (m_nFastTime.load() != fast * 1000) {
        m_bFastChanged.store(1);
    }
    m_nStartTime.store(start * 1000);
    m_nSlowTime.store(slow * 1000);
    m_nFastTime.store(fast * 1000);
    m_nFailedTime.store(failed * 1000);
    return 1;
}

void CGraphPresenter::GetPlayMethodTimes(int* start, int* slow, int* fast, int* failed) const
{
    *start = m_nStartTime.load();
    *slow = m_nSlowTime.load();
    *fast = m_nFastTime.load();
    *failed = m_nFailedTime.load();
}

int CGraphPresenter::AdjustFluency(int level)
{
    // Level 3 gives a start and fast threshold of 120 ms and refuses input above 960 ms. Level 0
    // uses 1 ms, since a fast threshold of 0 would fail the check against slow.
    const int n = level == 0 ? 1 : 40 * level;
    return SetPlayMethod(n, 0, n, 8 * n);
}

int CGraphPresenter::SetDelayTime(int delay, int threshold)
{
    if (delay == 0 && threshold == 0) {
        return SetPlayMethod(120, 0, 240, 1920);
    }
    if (delay == 1 && threshold == 1) {
        // Start 0 with fast 240 is the pair ChangeRealStreamPlaySpeed recognises and plays at a
        // fixed speed of 4.
        return SetPlayMethod(0, 0, 240, 1920);
    }
    return SetPlayMethod(delay, 0, threshold, 8 * threshold);
}

int CGraphPresenter::InputData(const uint8_t* bytes, int length)
{
    CNetStreamSource* netSource = m_graph.GetNetSource();
    if (bytes == nullptr || length <= 0) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    const uint64_t now = CSFSystem::SFGetMicroseconds();
    const uint64_t last = m_nLastInputTime.load();
    if (last != 0 && last < now) {
        MessageDispatcher::Instance()->PostStatisticMessage(m_graph.GetPort(), 1, int64_t(now - last), length);
    }
    m_nLastInputTime.store(now);
    const int mode = m_graph.GetSourceMode();
    if (mode == 0) {
        const int64_t streamDelay = netSource->GetBufferedVideoTime();
        const int64_t playDelay = m_graph.GetPlayMethod()->GetQueuedVideoTime();
        const int failed = m_nFailedTime.load();
        // In mode 0 the limit is buffered time, in the other modes buffered bytes. A refusal
        // returns 0 without consuming the data.
        if (failed > 0 && streamDelay + playDelay > failed) {
            SF_LOG(3, "inputdata failed. port:%d, nStreamDelayTime:%d, nPlayDelayTime:%d, m_nFailedTime:%d\n",
                   m_graph.GetPort(), int(streamDelay), int(playDelay), failed);
            SFSetLastError(kErrorInputRefused);
            // Output is opened on refusal so the backlog can drain; if it stayed held, later input
            // would be refused as well.
            netSource->SetOutputEnable(1);
            return 0;
        }
    } else {
        netSource->SetOutputEnable(1);
        const int held = netSource->GetSourceBufferRemain();
        const int size = netSource->GetBufferSize();
        if (held >= size) {
            SFSetLastError(kErrorInputRefused);
            SF_LOG(3, "inputdata failed. port:%d, buffersize:%d, maxbuffersize:%d\n", m_graph.GetPort(), held, size);
            return 0;
        }
    }
    const int r = netSource->InputData(bytes, length);
    if (mode == 0) {
        const int64_t d = StreamDelay();
        // Output opens once the start threshold is reached and closes only when nothing is
        // buffered. In between it keeps its state, so it doesn't flip with each input.
        if (d >= m_nStartTime.load()) {
            netSource->SetOutputEnable(1);
        } else if (d <= 0) {
            netSource->SetOutputEnable(0);
        }
    }
    return r;
}

// Video time still in the source plus the time queued for play, in microseconds; callers divide by
// 1000 for milliseconds.
int64_t CGraphPresenter::StreamDelay()
{
    return m_graph.GetNetSource()->GetBufferedVideoTime() + m_graph.GetPlayMethod()->GetQueuedVideoTime();
}

void CGraphPresenter::ChangeRealStreamPlaySpeed()
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (!method->CanChangeRealStreamSpeed()) {
        return;
    }
    if (m_nStartTime.load() == 0 && m_nFastTime.load() == 240000) {
        m_graph.Position().SetPlaySpeed(4.0f);
        return;
    }
    const int64_t a = FastThresholdForRate();
    // Replaces the refusal limit given to SetPlayMethod, so it follows a threshold raised for a
    // low frame rate.
    m_nFailedTime.store(int(8 * a));
    const int64_t total = StreamDelay();
    SF_LOG(5, "[VidCore statistic] port: %d, stream delay time: %d, play delay time: %d, total: %d\n",
           m_graph.GetPort(), int(m_graph.GetNetSource()->GetBufferedVideoTime()), int(method->GetQueuedVideoTime()),
           int(total));
    float speed = 1.0f;
    // With a threshold of 240 ms, more than 480 ms buffered plays at 1.5 and more than 240 at 1.2.
    if (total > 2 * a) {
        m_bSpeedHysteresis.store(1);
        speed = 1.5f;
    } else if (total > a) {
        m_bSpeedHysteresis.store(1);
        speed = 1.2f;
    } else if (total < m_nSlowTime.load()) {
        m_bSpeedHysteresis.store(0);
        // After speeding up, the faster speed holds until the delay falls to half the threshold,
        // 120 ms in that example. Without this the speed would flip around the threshold.
        speed = 0.8f;
    } else if (m_bSpeedHysteresis.load() && total > a / 2) {
        return;
    } else {
        m_bSpeedHysteresis.store(0);
    }
    m_graph.Position().SetPlaySpeed(speed);
}

int64_t CGraphPresenter::FastThresholdForRate()
{
    int64_t a = m_nFastTime.load();
    const float exact = m_graph.GetExactFrameRate();
    int64_t interval = 0;
    if (std::fabs(exact) > 0.000001f) {
        interval = int64_t(1e6 / exact);
    } else if (m_graph.GetCurrentFrameRate() > 0) {
        interval = 1000000 / m_graph.GetCurrentFrameRate();
    }
    // The threshold is at least one frame's time: with 1 ms set and 25 frames per second it
    // becomes 40 ms, so a single waiting frame doesn't count as lag.
    return interval > a ? interval : a;
}

void CGraphPresenter::ClearPlayMethodTimes()
{
    m_nStartTime.store(0);
    m_nSlowTime.store(0);
    m_nFastTime.store(0);
    m_nFailedTime.store(0);
}

void CGraphPresenter::OnStop()
{
    ResetAdaption();
    m_bFastChanged.store(0);
}

void CGraphPresenter::OnStopFinished()
{
    // Zero marks both times as unset, so the pause between stop and the next start isn't posted as
    // an input or show interval.
    m_nLastInputTime.store(0);
    m_nLastShowTime.store(0);
    m_bSpeedHysteresis.store(0);
}

} // namespace klplay
