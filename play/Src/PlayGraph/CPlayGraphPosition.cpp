// The graph's speed, position, time, stream input and query operations: which of the
// file source, the stream source and the play method answers depends on the source mode
// and on whether the file's index is built.
#include "PlayGraph/CPlayGraph.h"

#include "Common/CDateTime.h"
#include "Common/MessageDispatcher.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "SF_Platform/SFLastError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace klplay {

namespace {

// Rounds to the nearest second, except that a non-zero time below one second counts as 1: 300
// gives 1, 1499 gives 1, 1500 gives 2. The 64-bit sum keeps values near the 32-bit limit from
// wrapping when 500 is added.
uint32_t RoundToSeconds(uint32_t ms)
{
    if (ms > 0 && ms < 1000) {
        return 1;
    }
    return uint32_t((uint64_t(ms) + 500) / 1000);
}

// The unsigned number is read as signed, so the 0xFFFFFFFF that CurrentEntry presets becomes -1
// and means that no frame number is known.
bool HasFrameNum(const SF_INDEX_INFO& e)
{
    return int32_t(e.nFrameNum) >= 0;
}

void ToKeyFramePos(const SF_INDEX_INFO& e, SF_KEYFRAME_POS* out)
{
    out->nFilePos = int64_t(e.filePos);
    out->nFrameLen = int32_t(e.stFrameInfo.nFrameLen);
    out->nFrameNum = int32_t(e.nFrameNum);
    out->nFrameTime = int32_t(e.nPlayTimeMs);
}

} // namespace

// Presets an empty entry with an invalid frame number before it asks the play method. The callers
// here ignore the result and test the frame number instead.
int CPlayGraph::CurrentEntry(SF_INDEX_INFO* entry)
{
    std::memset(entry, 0, sizeof(*entry));
    entry->nFrameNum = 0xFFFFFFFFu;
    if (!m_pPlayMethod->GetCurrentIndex(entry)) {
        return 0;
    }
    return 1;
}

// ---- speed ----

int CPlayGraph::SetPlaySpeed(float speed)
{
    // The range is 1/64 to 64. Written as a negated test, it also refuses NaN, for which both
    // comparisons are false.
    if (!(speed >= 0.015625f && speed <= 64.0f)) {
        SFSetLastError(12);
        return 0;
    }
    m_fSpeed.store(speed);
    m_pPlayMethod->SetPlaySpeed(speed);
    // Outside roughly 0.8 to 1.5 times normal speed the audio renderer is reset, unless the source
    // is a real stream: 2.0 resets it, 1.5 does not.
    if ((speed < 0.799999f || speed > 1.500001f) && !IsRealStream()) {
        m_pAudioRender->Reset();
    }
    SF_LOG(5, "SetPlaySpeed %f\n", double(speed));
    return 1;
}

// Doubles the stored speed. At 64 the result of 128 is refused by SetPlaySpeed with error 12, and
// the old speed stays.
int CPlayGraph::Fast()
{
    return SetPlaySpeed(m_fSpeed.load() * 2.0f);
}

int CPlayGraph::Slow()
{
    return SetPlaySpeed(m_fSpeed.load() / 2.0f);
}

// Turns a wanted frame rate into a speed relative to the current one: 50 on a 25 frame source
// gives 2.0. Without a known frame rate there is nothing to divide by, so it fails with error 36.
int CPlayGraph::ChangeRate(int rate)
{
    const int current = m_nFrameRate.load();
    if (current <= 0) {
        SFSetLastError(36);
        return 0;
    }
    return SetPlaySpeed(float(rate) / float(current));
}

int CPlayGraph::SetPlayMethod(int start, int slow, int fast, int failed)
{
    // The thresholds must be ordered: start from 0 up to fast, slow below fast, and fast below
    // failed. A failed value of 0 or less is allowed and switches off the limit that InputData
    // checks. The upper bounds also keep start and fast within an int after the multiplication by
    // 1000.
    const bool consistent = start >= 0 && start <= 100000 && start <= fast && fast >= 0 && fast <= 200000 &&
                            slow < fast && (failed <= 0 || failed > fast) && (failed <= 0 || slow < failed);
    if (!IsRealStream()) {
        SFSetLastError(14);
        return 0;
    }
    if (!consistent) {
        SFSetLastError(2);
        return 0;
    }
    // A start time above the stored one holds the output back. In mode 0 InputData switches it on
    // again once the stream delay reaches the new start time. The comparison needs the old value,
    // so it comes before the stores below.
    if (int64_t(start) * 1000 > m_nStartTime.load()) {
        m_pNetSource->SetOutputEnable(0);
    }
    // Compared before the new value is stored; afterwards the two would be equal and the change
    // would go unnoticed.
    if (m_nFastTime.load() != fast * 1000) {
        m_bFastChanged.store(1);
    }
    m_nStartTime.store(start * 1000);
    m_nSlowTime.store(slow * 1000);
    m_nFastTime.store(fast * 1000);
    m_nFailedTime.store(failed * 1000);
    return 1;
}

void CPlayGraph::GetPlayMethodTimes(int* start, int* slow, int* fast, int* failed) const
{
    *start = m_nStartTime.load();
    *slow = m_nSlowTime.load();
    *fast = m_nFastTime.load();
    *failed = m_nFailedTime.load();
}

// Level 3 gives start 120, slow 0, fast 120, failed 960. Level 0 uses 1 instead of 0, because
// SetPlayMethod requires slow to be below fast. A negative level gives a negative start and is
// refused there.
int CPlayGraph::AdjustFluency(int level)
{
    const int n = level == 0 ? 1 : 40 * level;
    return SetPlayMethod(n, 0, n, 8 * n);
}

// The pairs 0/0 and 1/1 select fixed presets; other pairs are taken as start and fast times, with
// the failed limit at eight times the threshold. So 100 and 300 become 100, 0, 300, 2400, while a
// threshold of 0 with another delay is refused.
int CPlayGraph::SetDelayTime(int delay, int threshold)
{
    if (delay == 0 && threshold == 0) {
        return SetPlayMethod(120, 0, 240, 1920);
    }
    if (delay == 1 && threshold == 1) {
        return SetPlayMethod(0, 0, 240, 1920);
    }
    return SetPlayMethod(delay, 0, threshold, 8 * threshold);
}

int CPlayGraph::SetCacheMode(int mode)
{
    m_pNetSource->SetCacheMode(mode);
    return 1;
}

int CPlayGraph::SetCacheStrategy(float a, float b, float c, float d, float e)
{
    m_pNetSource->SetCacheStrategy(a, b, c, d, e);
    return 1;
}

int CPlayGraph::SetAudioPlayMethod(int clearTime)
{
    m_pPlayMethod->SetAudioDelayLimit(clearTime);
    return 1;
}

int CPlayGraph::SetAVSyncType(int type)
{
    // On ports 99 and 100 a real stream keeps its sync type: the request returns 0 and does not
    // reach the play method.
    if (IsRealStream() && (m_nPort == 99 || m_nPort == 100)) {
        return 0;
    }
    return m_pPlayMethod->SetAVSyncType(type);
}

int CPlayGraph::GetAudioFrameCount()
{
    return m_pNetSource->GetAudioFrameCount();
}

// ---- stream input ----

int CPlayGraph::InputData(const uint8_t* bytes, int length)
{
    if (bytes == nullptr || length <= 0) {
        SFSetLastError(2);
        return 0;
    }
    const uint64_t now = CSFSystem::SFGetMicroseconds();
    const uint64_t last = m_nLastInputTime.load();
    // The first input has no predecessor, and a clock that has not moved forward would make the
    // unsigned difference wrap, so neither case posts an interval.
    if (last != 0 && last < now) {
        MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, 1, int64_t(now - last), length);
    }
    m_nLastInputTime.store(now);
    const int mode = m_nSourceMode.load();
    // In mode 0 the limit is on buffered time, counting both what the source holds and what the
    // play method has queued. A failed time given as 1920 is stored as 1920000, so delays of
    // 1500000 and 500000 together exceed it and the block is refused.
    if (mode == 0) {
        const int64_t streamDelay = m_pNetSource->GetBufferedVideoTime();
        const int64_t playDelay = m_pPlayMethod->GetQueuedVideoTime();
        const int failed = m_nFailedTime.load();
        if (failed > 0 && streamDelay + playDelay > failed) {
            SF_LOG(3, "inputdata failed. port:%d, nStreamDelayTime:%d, nPlayDelayTime:%d, m_nFailedTime:%d\n",
                   m_nPort, int(streamDelay), int(playDelay), failed);
            SFSetLastError(40);
            // Output is switched on even though the block is refused, so that a held-back source
            // can drain. If it stayed off, the delay might not fall and later blocks would be
            // refused too.
            m_pNetSource->SetOutputEnable(1);
            return 0;
        }
    } else {
        m_pNetSource->SetOutputEnable(1);
        // In the other modes the limit is the source's buffer size, not time. Only what is already
        // held is compared here; the length of the new block is not added.
        const int held = m_pNetSource->GetSourceBufferRemain();
        const int size = m_pNetSource->GetBufferSize();
        if (held >= size) {
            SFSetLastError(40);
            SF_LOG(3, "inputdata failed. port:%d, buffersize:%d, maxbuffersize:%d\n", m_nPort, held, size);
            return 0;
        }
    }
    const int r = m_pNetSource->InputData(bytes, length);
    if (mode == 0) {
        // The delay is measured after the block has gone in. At or above the start time output
        // goes on, at 0 or below it goes off, and between the two it stays as it was, which
        // prevents constant switching. With a start time of 120000, a delay of 50000 changes
        // nothing. A start time of 0 with a delay of 0 takes the first branch and keeps output on.
        const int64_t d = StreamDelay();
        if (d >= m_nStartTime.load()) {
            m_pNetSource->SetOutputEnable(1);
        } else if (d <= 0) {
            m_pNetSource->SetOutputEnable(0);
        }
    }
    return r;
}

// ---- stepping and direction ----

int CPlayGraph::OneByOne()
{
    Pause(1);
    // The count is taken before the source is moved or the direction changed. The attempts below
    // are measured against it, so a picture that appears in the meantime counts as this step.
    const uint64_t shown = m_pPlayMethod->ShownPictures();
    if (IsFile()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        // Without a frame number there is no target to read from, so the play method just shows
        // one frame.
        if (!HasFrameNum(current)) {
            m_pAudioRender->Reset();
            return m_pPlayMethod->ShowOneFrame();
        }
        uint32_t n = current.nFrameNum;
        // The target is the frame after the current one, but at the end marker it is the current
        // number itself. From 41 it is 42; from 500 in a file of 500 it would be 501 and is
        // limited to 500.
        const bool atEnd = m_pPlayMethod->IsEndMarker() != 0;
        if (!atEnd) {
            ++n;
        }
        const int total = m_pFileSource->GetTotalFrames();
        if (total > 0 && n > uint32_t(total)) {
            n = uint32_t(total);
        }
        // Forward reading already queues the next frame; after backward play or the end
        // of the file the source must read on from n.
        if (atEnd || m_pFileSource->GetPlayDirection() != 0) {
            m_pFileSource->RestartReading(0, int(n), int(current.stFrameInfo.nFrameID));
        }
        m_pPlayMethod->SetDirection(0);
        // The decoder is given the same direction as the play method: 0 here, 1 in OneByOneBack,
        // and the caller's value in SetPlayDirection.
        m_pVideoDecode->SetInt32(0x486, 0);
    }
    m_pAudioRender->Reset();
    // The next picture may not be ready yet, so the step is tried five times with a short sleep
    // after each miss. The call returns 1 even when none of them succeeds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_pPlayMethod->ShowOneFrameSince(shown)) {
            return 1;
        }
        CSFSystem::SFSleep(10);
    }
    // The picture may have come during the last sleep: a step then would show one more.
    m_pPlayMethod->StepUnlessShownSince(shown);
    return 1;
}

int CPlayGraph::OneByOneBack()
{
    if (!IsFile()) {
        return 0;
    }
    SF_INDEX_INFO current;
    CurrentEntry(&current);
    // The signed test catches both frame 0, which has nothing before it, and an unknown number,
    // which reads as -1. It comes before Pause, so a refused step leaves playback as it was.
    if (int32_t(current.nFrameNum) <= 0) {
        SFSetLastError(15);
        return 0;
    }
    Pause(1);
    const uint64_t shown = m_pPlayMethod->ShownPictures();
    m_pVideoDecode->SetInt32(0x486, 1);
    // From frame 100 the target is 99. At the end marker it stays 100.
    int n = int(current.nFrameNum);
    if (!m_pPlayMethod->IsEndMarker()) {
        n = n > 0 ? n - 1 : 0;
    }
    m_pFileSource->SetPlayDirection(1, n, int(current.stFrameInfo.nFrameID));
    m_pPlayMethod->SetDirection(1);
    m_pAudioRender->Reset();
    // The wait is much longer than for a forward step, 100 tries with sleeps of 20 against 5 with
    // sleeps of 10, and running out of tries is reported as a failure with error 15.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_pPlayMethod->ShowOneFrameSince(shown)) {
            return 1;
        }
        CSFSystem::SFSleep(20);
    }
    SFSetLastError(15);
    return 0;
}

// Failure is -1 here, not 0. In mode 2 the file needs a ready index and a known current frame to
// turn from; in mode 1 the stream source must accept the direction first, and a refusal leaves
// decoder and play method unchanged. Other modes cannot change direction.
int CPlayGraph::SetPlayDirection(int direction)
{
    const int mode = m_nSourceMode.load();
    if (mode == 2) {
        if (!m_pFileSource->IsIndexReady()) {
            SFSetLastError(16);
            return -1;
        }
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (!HasFrameNum(current)) {
            SFSetLastError(15);
            return -1;
        }
        // Decoder and play method are switched before the file source, so that frames read in the
        // new order meet the new direction.
        m_pVideoDecode->SetInt32(0x486, direction);
        m_pPlayMethod->SetDirection(direction);
        return m_pFileSource->SetPlayDirection(direction, int(current.nFrameNum), int(current.stFrameInfo.nFrameID));
    }
    if (mode == 1 && m_pNetSource->SetPlayDirection(direction) > 0) {
        SF_FRAME_INFO last;
        if (m_pPlayMethod->GetLastShownFrameInfo(&last)) {
            // Clearing the top bit keeps the stamp from being negative, so it cannot be confused
            // with the -1 that ResetBuffer stores. If no picture has been shown, the earlier stamp
            // remains.
            m_nBackwardStamp.store(int32_t(last.nTimeStamp & 0x7FFFFFFF));
        }
        m_nStreamDirection.store(direction);
        m_pVideoDecode->SetInt32(0x486, direction);
        m_pPlayMethod->SetDirection(direction);
        // Entries queued for the old direction are dropped, since they would be out of order in
        // the new one.
        m_pPlayMethod->Clear();
        return 1;
    }
    return -1;
}

// ---- position ----

int CPlayGraph::SetPlayPos(float fraction)
{
    if (!IsFile()) {
        SFSetLastError(13);
        return 0;
    }
    if (m_pFileSource->IsRawAudio()) {
        return m_pFileSource->SeekRawAudio(uint32_t(double(fraction) * m_pFileSource->GetRawAudioTotalTime()));
    }
    // Half of a file of 120 seconds sets 60000. GetFileTime returns whole seconds, so the value is
    // based on the rounded length.
    m_pPlayMethod->SetPlayedTimeMs(int64_t(double(fraction) * GetFileTime() * 1000.0));
    m_pFileSource->SetPlayPos(double(fraction));
    if (m_pFileSource->IsIndexReady()) {
        const int total = m_pFileSource->GetTotalFrames();
        if (total <= 0) {
            SFSetLastError(16);
            return 0;
        }
        // At the very end the last frame is counted from total - 1: with 500 frames, 0.5 gives 250
        // and 1.0 gives 499. The small tolerance absorbs float rounding.
        const bool atEnd = std::fabs(fraction - 1.0f) <= 0.000001f;
        m_pPlayMethod->SetCurrentFrameNum(int(double(fraction) * (atEnd ? total - 1 : total)));
        m_pPlayMethod->SetStepCount(1);
        m_pPlayMethod->Clear();
        return 1;
    }
    // The source has already been given the position, so the result is 1 without an index as well.
    // Error 16 records that no frame number could be set.
    SFSetLastError(16);
    return 1;
}

// Uses the best measure available: played time over total time for raw audio, the current entry's
// play time over the file time when its frame number is known, and otherwise the byte position
// over the file size. A total of 0 gives 0 instead of a division.
float CPlayGraph::GetPlayPos()
{
    if (!IsFile()) {
        SFSetLastError(13);
        return 0.0f;
    }
    if (m_pFileSource->IsRawAudio()) {
        // The time of the last audio block played, not of the file's first one.
        const uint32_t total = m_pFileSource->GetRawAudioTotalTime();
        uint32_t played = 0;
        if (total == 0 || !m_pPlayMethod->GetLastAudioPlayTime(&played)) {
            return 0.0f;
        }
        return float(std::min(1.0, double(played) / total));
    }
    SF_INDEX_INFO current;
    CurrentEntry(&current);
    if (HasFrameNum(current)) {
        const uint32_t total = m_pFileSource->GetFileTotalTime();
        return total == 0 ? 0.0f : float(double(current.nPlayTimeMs) / total);
    }
    uint64_t size = 0;
    if (!m_pFileSource->GetFileSize(&size) || size == 0) {
        SFSetLastError(18);
        return 0.0f;
    }
    return float(double(current.filePos) / double(size));
}

uint32_t CPlayGraph::GetFileTime()
{
    return RoundToSeconds(m_pFileSource->GetFileTotalTime());
}

uint32_t CPlayGraph::GetPlayedTime()
{
    return RoundToSeconds(GetPlayedTimeEx());
}

// Raw audio reports the time of the last block played, an indexed file the time of its current
// frame, and all else the play method's own clock. The raw audio case does not fall through: a
// time of 0 is returned with error 1 set.
uint32_t CPlayGraph::GetPlayedTimeEx()
{
    if (IsFile() && m_pFileSource->IsRawAudio()) {
        uint32_t t = 0;
        m_pPlayMethod->GetLastAudioPlayTime(&t);
        if (t == 0) {
            SFSetLastError(1);
        }
        return t;
    }
    if (IsFile() && m_pFileSource->IsIndexReady()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (HasFrameNum(current)) {
            // After SetPlayedTimeEx the frame found may not lie exactly on the requested time. If
            // 5000 was asked for and the frame is at 4960, 5000 is reported while that frame stays
            // current. A stored request of 0 counts as none.
            if (current.nPlayTimeMs == m_nSubstPlayed.load() && m_nSubstReported.load() != 0) {
                return m_nSubstReported.load();
            }
            return current.nPlayTimeMs;
        }
    }
    return uint32_t(m_pPlayMethod->GetPlayedTimeMs());
}

// Mode 0 cannot seek and returns 0. Mode 1 only sets the played time in the play method, while a
// file is really moved: raw audio directly, an indexed file by time, and a file without an index
// by its position.
int CPlayGraph::SetPlayedTimeEx(uint32_t ms)
{
    const int mode = m_nSourceMode.load();
    if (mode == 0) {
        return 0;
    }
    if (mode == 2 && m_pFileSource->IsRawAudio()) {
        return m_pFileSource->SeekRawAudio(ms) >= 0 ? 1 : 0;
    }
    if (mode == 1) {
        m_pPlayMethod->SetPlayedTimeMs(ms);
        return 1;
    }
    if (!m_pFileSource->IsIndexReady()) {
        const uint32_t t = GetFileTime();
        // The time becomes a fraction of the file's length: 30000 in a file of 120 seconds gives
        // 0.25. A length of 0 is refused before the division.
        return t > 0 ? SetPlayPos(float(double(ms) / (double(t) * 1000.0))) : 0;
    }
    if (m_pFileSource->SeekByTime(ms) < 0) {
        return 0;
    }
    SF_INDEX_INFO current;
    // The entry is read after the seek, and its time is stored with the requested one as the pair
    // that GetPlayedTimeEx looks up.
    CurrentEntry(&current);
    if (HasFrameNum(current)) {
        m_nSubstPlayed.store(current.nPlayTimeMs);
        m_nSubstReported.store(ms);
    }
    m_pPlayMethod->SetStepCount(1);
    return 1;
}

// Takes the number from the play method's current index entry, whereas GetCurrentFrameNum takes it
// from the last entry shown. Both fall back to the play method's own number when there is no index
// or no valid entry.
uint32_t CPlayGraph::GetPlayedFrames()
{
    if (IsFile() && m_pFileSource->IsIndexReady()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (HasFrameNum(current)) {
            return current.nFrameNum;
        }
    }
    return uint32_t(m_pPlayMethod->GetCurrentFrameNum());
}

uint32_t CPlayGraph::GetCurrentFrameNum()
{
    if (IsFile() && m_pFileSource->IsIndexReady()) {
        SF_PLAY_ENTRY shown;
        if (m_pPlayMethod->GetLastShownEntry(&shown) && int32_t(shown.stIndex.nFrameNum) >= 0) {
            return shown.stIndex.nFrameNum;
        }
    }
    return uint32_t(m_pPlayMethod->GetCurrentFrameNum());
}

int CPlayGraph::GetFileTotalFrames()
{
    return m_pFileSource->GetTotalFrames();
}

int CPlayGraph::SetCurrentFrameNum(int frameNum)
{
    if (!IsFile()) {
        SFSetLastError(13);
        return 0;
    }
    return m_pFileSource->SeekByFrameNum(uint32_t(frameNum)) >= 0 ? 1 : 0;
}

// An exact rate of practically 0 means that none is set, and the whole-number rate is used
// instead.
float CPlayGraph::GetCurrentFrameRateEx() const
{
    const float exact = m_fFrameRate.load();
    return std::fabs(exact) <= 0.000001f ? float(m_nFrameRate.load()) : exact;
}

int CPlayGraph::GetRealFrameBitRate(double* rate)
{
    if (rate == nullptr) {
        SFSetLastError(2);
        return 0;
    }
    *rate = m_pPlayMethod->GetBitRate();
    return 1;
}

int CPlayGraph::GetKeyFramePos(uint32_t value, uint32_t type, SF_KEYFRAME_POS* out, int next)
{
    if (!IsFile()) {
        SFSetLastError(13);
        return 0;
    }
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof(e));
    const int r = next ? m_pFileSource->GetNextKeyFramePos(value, int(type), &e)
                       : m_pFileSource->GetKeyFramePos(value, int(type), &e);
    if (r <= 0) {
        SFSetLastError(1);
        return 0;
    }
    ToKeyFramePos(e, out);
    return 1;
}

// The time array is both input and output. On success it is overwritten with the time of the key
// frame found, which can differ from the one asked for; on failure it is left alone. Element 2 is
// neither read nor written, so the day is in element 3.
int CPlayGraph::GetKeyFramePosByAbsTime(uint16_t* systemTime, SF_KEYFRAME_POS* out, int next)
{
    if (systemTime == nullptr || out == nullptr) {
        SFSetLastError(2);
        return 0;
    }
    if (!IsFile()) {
        SFSetLastError(13);
        return 0;
    }
    if (!m_pFileSource->IsIndexReady()) {
        SFSetLastError(16);
        return 0;
    }
    const uint32_t t = MakeTime(systemTime[0], systemTime[1], systemTime[3], systemTime[4], systemTime[5],
                                systemTime[6]);
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof(e));
    const int r = next ? m_pFileSource->GetNextKeyFramePosByAbsTime(t, &e)
                       : m_pFileSource->GetKeyFramePosByAbsTime(t, &e);
    if (r <= 0) {
        SFSetLastError(1);
        return 0;
    }
    std::memset(out, 0, sizeof(*out));
    ToKeyFramePos(e, out);
    const SF_FRAME_INFO& f = e.stFrameInfo;
    systemTime[0] = f.nYear;
    systemTime[1] = f.nMonth;
    systemTime[3] = f.nDay;
    systemTime[4] = f.nHour;
    systemTime[5] = f.nMinute;
    systemTime[6] = f.nSecond;
    return 1;
}

int CPlayGraph::SetPlayedAbsTime(const int32_t* d)
{
    // Year, month and day are checked here; the hour, minute and second are passed on as they are.
    if (!IsFile() || d == nullptr || d[0] == 0 || d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31) {
        return 0;
    }
    if (m_pFileSource->IsIndexReady()) {
        if (m_pFileSource->SeekByAbsTime(d) < 0) {
            return 0;
        }
        m_pPlayMethod->SetStepCount(1);
        return 1;
    }
    uint32_t start = 0, end = 0;
    const uint32_t t = MakeTime(d[0], d[1], d[2], d[3], d[4], d[5]);
    // Without an index the time is placed proportionally within the file's range: 900 seconds into
    // a range of 3600 gives 0.25. Requiring end above start keeps the divisor from being 0, and a
    // time outside the range is refused.
    if (m_pFileSource->GetFileTimeRange(&start, &end) > 0 && end > start && t >= start && t <= end) {
        return SetPlayPos(float(double(t - start) / double(end - start)));
    }
    return 0;
}

int CPlayGraph::SeekToAbsTime(const int32_t* d)
{
    const int r = m_pFileSource->SeekByAbsTime(d);
    m_pPlayMethod->SetStepCount(1);
    return r;
}

int CPlayGraph::SetPlayPosByFileOffset(uint64_t offset)
{
    const int r = m_pFileSource->SetPlayPosByFileOffset(offset);
    // The queue is cleared and a step requested only after a successful move with a ready index;
    // otherwise the play method is left as it was.
    if (r > 0 && m_pFileSource->IsIndexReady()) {
        m_pPlayMethod->SetStepCount(1);
        m_pPlayMethod->Clear();
    }
    return r;
}

int CPlayGraph::GetRefValue(uint8_t* buffer, uint32_t* size)
{
    if (!IsFile()) {
        return 0;
    }
    return m_pFileSource->GetRefValue(buffer, size);
}

int CPlayGraph::SetRefValue(const uint8_t* buffer, uint32_t size)
{
    return m_pFileSource->SetRefValue(buffer, size);
}

int CPlayGraph::GetIRefValue(uint8_t* buffer, uint32_t* size)
{
    if (!IsFile()) {
        SFSetLastError(13);
        return 0;
    }
    if (!m_pFileSource->IsIndexReady()) {
        SFSetLastError(16);
        return 0;
    }
    const int r = m_pFileSource->GetIRefValue(buffer, size);
    if (r <= 0) {
        SFSetLastError(1);
        return 0;
    }
    return r;
}

int CPlayGraph::SetPercentCallBack(uint32_t begin, uint32_t end)
{
    return m_pFileSource->SetPercentTarget(begin, end);
}

// ---- buffers ----

int CPlayGraph::ResetBuffer(int type)
{
    switch (type) {
    case 1: m_pNetSource->ResetBuffer(); return 1;
    // Type 2 is accepted but has nothing to clear, while an unknown type fails with error 2.
    case 2: return 1;
    case 3:
        m_bRefreshPending.store(1);
        m_pPlayMethod->Clear();
        {
            // The check frame has its own lock, held for this reset alone and released before the
            // stamp is set.
            CSFAutoMutexLock check(m_checkLock);
            m_checkFrame.Reset(1);
        }
        m_nBackwardStamp.store(-1);
        return 1;
    case 4: m_pAudioRender->Reset(); return 1;
    default: SFSetLastError(2); return 0;
    }
}

uint32_t CPlayGraph::GetBufferValue(int type)
{
    switch (type) {
    // Types 1 and 2 report the same figure, what the source still holds; types 3 and 4 report the
    // play method's queued video and audio.
    case 1:
    case 2: return uint32_t(m_pNetSource->GetSourceBufferRemain());
    case 3: return uint32_t(m_pPlayMethod->GetQueuedVideoCount());
    case 4: return uint32_t(m_pPlayMethod->GetQueuedAudioCount());
    default: return 0;
    }
}

uint32_t CPlayGraph::GetSourceBufferRemain()
{
    return uint32_t(m_pNetSource->GetSourceBufferRemain());
}

int CPlayGraph::ResetSourceBuffer()
{
    m_pNetSource->ResetBuffer();
    return 1;
}

int CPlayGraph::RefreshPlay()
{
    m_pVideoRender->Refresh();
    if (!m_pPlayMethod->Refresh()) {
        SFSetLastError(15);
        return 0;
    }
    return 1;
}

int CPlayGraph::GetPictureSize(int* width, int* height)
{
    if (width == nullptr || height == nullptr) {
        SFSetLastError(2);
        return 0;
    }
    return m_pPlayMethod->GetPictureSize(width, height);
}

// ---- typed queries ----

int CPlayGraph::QueryInfo(int type, char* buffer, int length, int* returned)
{
    if (type < 1 || type > 8) {
        SFSetLastError(2);
        return 0;
    }
    // The smallest buffer for each type, in bytes: six 32-bit values make 24 for types 1 and 3,
    // nine make 36 for type 5. Entry 0 is a filler, as types start at 1.
    static const int kNeeded[9] = {0, 24, 4, 24, 4, 36, 4, 4, 4};
    if (buffer == nullptr || length < kNeeded[type]) {
        // Only types 1 and 2 tell the caller the size they need when the buffer is missing or too
        // short.
        if (returned && (type == 1 || type == 2)) {
            *returned = kNeeded[type];
        }
        SFSetLastError(2);
        return 0;
    }
    // Answered before the frame lookup, because it does not depend on a picture having been shown.
    if (type == 7) {
        const uint32_t id = m_pPlayMethod->GetLastFrameId();
        std::memcpy(buffer, &id, 4);
        if (returned) {
            *returned = 4;
        }
        return 1;
    }
    SF_FRAME_INFO f;
    const bool have = m_pPlayMethod->GetLastShownFrameInfo(&f) != 0;
    int32_t v[9] = {};
    switch (type) {
    case 1:
        if (returned) {
            *returned = 24;
        }
        // Cleared first, so a caller that ignores the result finds zeros when no picture has been
        // shown.
        std::memset(buffer, 0, 24);
        if (!have) {
            return 0;
        }
        v[0] = f.nYear, v[1] = f.nMonth, v[2] = f.nDay, v[3] = f.nHour, v[4] = f.nMinute, v[5] = f.nSecond;
        std::memcpy(buffer, v, 24);
        return 1;
    case 2:
        if (returned) {
            *returned = 4;
        }
        if (!have) {
            return 0;
        }
        v[0] = f.nFrameRate;
        std::memcpy(buffer, v, 4);
        return 1;
    case 3: {
        std::memset(buffer, 0, 24);
        // Picture and sound are filled independently, and the missing one stays 0. The result
        // depends on the picture alone: with sound only, the audio values are delivered but 0 is
        // returned.
        if (have) {
            v[0] = f.nWidth, v[1] = f.nHeight, v[2] = f.nFrameRate;
        }
        SF_AUDIO_PCM pcm;
        if (m_pPlayMethod->GetLastAudio(&pcm)) {
            v[3] = pcm.nChannels, v[4] = pcm.nBitsPerSample, v[5] = pcm.nSamplesPerSec;
        }
        std::memcpy(buffer, v, 24);
        if (returned) {
            *returned = 24;
        }
        return have ? 1 : 0;
    }
    case 4:
        std::memset(buffer, 0, 4);
        if (!have) {
            return 0;
        }
        std::memcpy(buffer, &f.nFrameID, 4);
        return 1;
    case 5:
        if (!have) {
            return 0;
        }
        // Seconds come first here, the reverse of type 1. Year and month are stored as they are,
        // without the offsets of std::tm, and the last three values stay 0.
        v[0] = f.nSecond, v[1] = f.nMinute, v[2] = f.nHour, v[3] = f.nDay, v[4] = f.nMonth, v[5] = f.nYear;
        std::memcpy(buffer, v, 36);
        if (returned) {
            *returned = 36;
        }
        return 1;
    case 6: {
        if (!have) {
            return 0;
        }
        std::tm t{};
        // The year is capped because a signed 32-bit count of seconds runs out in January 2038:
        // 2040 is treated as 2037, which is 137 in tm_year. mktime reads the fields as local time.
        t.tm_year = (f.nYear > 2037 ? 2037 : f.nYear) - 1900;
        t.tm_mon = f.nMonth - 1;
        t.tm_mday = f.nDay;
        t.tm_hour = f.nHour;
        t.tm_min = f.nMinute;
        t.tm_sec = f.nSecond;
        t.tm_isdst = 0;
        const int32_t seconds = int32_t(std::mktime(&t));
        std::memcpy(buffer, &seconds, 4);
        if (returned) {
            *returned = 4;
        }
        return 1;
    }
    default: // 8
        if (!have) {
            return 0;
        }
        std::memcpy(buffer, &f.nTimeStamp, 4);
        if (returned) {
            *returned = 4;
        }
        return 1;
    }
}

int CPlayGraph::GetPlayTimeInfo(SF_PLAY_TIME_INFO* info)
{
    if (info == nullptr) {
        return 0;
    }
    std::memset(info, 0, sizeof(*info));
    SF_FRAME_INFO f;
    SF_AUDIO_PCM pcm;
    // The shown picture's time has priority, the last sound block's time comes next, and -1 marks
    // that there is neither.
    if (m_pPlayMethod->GetLastShownFrameInfo(&f)) {
        info->nCurTime = MakeTime(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
    } else if (m_pPlayMethod->GetLastAudio(&pcm)) {
        info->nCurTime = MakeTime(pcm.nYear, pcm.nMonth, pcm.nDay, pcm.nHour, pcm.nMinute, pcm.nSecond);
    } else {
        info->nCurTime = -1;
    }
    info->bPause = m_bPaused.load();
    info->bEnd = m_pPlayMethod->IsEndMarker();
    info->nSourceMode = m_nSourceMode.load();
    uint32_t start = 0, end = 0;
    // A range that is missing or entirely 0 is replaced by 0 to 1, so the end still lies after the
    // start.
    if (m_pFileSource->GetFileTimeRange(&start, &end) > 0 && (start != 0 || end != 0)) {
        info->nStartTime = start;
        info->nEndTime = end;
    } else {
        info->nStartTime = 0;
        info->nEndTime = 1;
    }
    if (IsFile()) {
        // In a file, a current time past the end moves the end along: an end of 1000 with a
        // current time of 1003 becomes 1003. A current time before the start gives -1, with the
        // structure already filled in.
        if (info->nEndTime < info->nCurTime) {
            info->nEndTime = info->nCurTime;
        }
        if (info->nCurTime < info->nStartTime || info->nCurTime > info->nEndTime) {
            return -1;
        }
    }
    // Neither a shown picture nor played sound: no current time for any kind of source.
    return info->nCurTime < 0 ? -1 : 1;
}

// ---- index and progress events of the file source ----

void CPlayGraph::OnFileIndexCreated(int result)
{
    // The scope object has to exist before the first event is fired and lasts until the function
    // returns, so it spans both. The other event methods below follow the same order.
    CCallbackScope scope(m_nPort);
    m_pCallBack->FireFileRef(result);
    // Progress is reported as complete whatever the result was; the result itself goes out in the
    // event before it.
    m_pCallBack->FireIndexProgress(1.0f);
}

void CPlayGraph::OnFileTimeDone(uint32_t start, uint32_t end)
{
    CCallbackScope scope(m_nPort);
    m_pCallBack->FireFileTimeDone(start, end);
}

void CPlayGraph::OnIndexProgress(double fraction)
{
    CCallbackScope scope(m_nPort);
    m_pCallBack->FireIndexProgress(float(fraction));
}

void CPlayGraph::OnPercent(int percent)
{
    CCallbackScope scope(m_nPort);
    m_pCallBack->FirePercent(percent);
}

} // namespace klplay
