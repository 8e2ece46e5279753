// Which of the file source, the stream source and the play method answers depends on the
// source mode and on whether the file's index is built.
#include "PlayGraph/CGraphPosition.h"

#include "Common/PropertyKeys.h"
#include "Common/CDateTime.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"
#include "VideoDecode/IVideoDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace klplay {

namespace {

// Converts milliseconds to whole seconds, rounding to the nearest: 1499 gives 1 and 1500 gives 2.
// The sum is made in 64 bits so that a value near the top of the 32-bit range does not wrap when
// 500 is added.
uint32_t RoundToSeconds(uint32_t ms)
{
    // A started second counts as one: 300 ms would round down to 0, which callers could not tell
    // from nothing at all. Only 0 itself gives 0.
    if (ms > 0 && ms < 1000) {
        return 1;
    }
    return uint32_t((uint64_t(ms) + 500) / 1000);
}

// CurrentEntry presets the number to 0xFFFFFFFF, which reads as -1 here, so an entry the play
// method did not fill counts as having no frame number.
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

// The entry is put into a known empty state before the play method is asked. Callers in this class
// therefore ignore the result and test the frame number instead, with HasFrameNum or a signed
// comparison.
int CGraphPosition::CurrentEntry(SF_INDEX_INFO* entry)
{
    std::memset(entry, 0, sizeof(*entry));
    entry->nFrameNum = 0xFFFFFFFFu;
    if (!m_graph.GetPlayMethod()->GetCurrentIndex(entry)) {
        return 0;
    }
    return 1;
}

// ---- speed ----

int CGraphPosition::SetPlaySpeed(float speed)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The limits are 1/64 and 64, both exact in a float.
    if (!(speed >= 0.015625f && speed <= 64.0f)) {
        SFSetLastError(kErrorSpeedRange);
        return 0;
    }
    m_graph.KeepPlaySpeed(speed);
    m_graph.GetPlayMethod()->SetPlaySpeed(speed);
    // The bounds lie just outside 0.8 and 1.5, so those two speeds themselves do not reset the
    // audio in spite of float rounding. Speed 2.0 on a file resets it, 1.0 does not, and a real
    // stream is left alone at any speed.
    if ((speed < 0.799999f || speed > 1.500001f) && !m_graph.IsRealStream()) {
        m_graph.GetAudioRender()->Reset();
    }
    SF_LOG(5, "SetPlaySpeed %f\n", double(speed));
    return 1;
}

// Doubling goes through the range check of SetPlaySpeed: from 64 the result would be 128, which is
// refused with the range error and leaves the speed as it was.
int CGraphPosition::Fast()
{
    return SetPlaySpeed(m_graph.GetPlaySpeed() * 2.0f);
}

// The counterpart of Fast, with the limit at the other end: from 1/64 the half is refused. Halving
// and doubling are exact in a float, so one undoes the other.
int CGraphPosition::Slow()
{
    return SetPlaySpeed(m_graph.GetPlaySpeed() / 2.0f);
}

// Turns a wanted frame rate into a speed relative to the current one: 50 asked for at a current 25
// gives speed 2.0. The check for a positive current rate also guards the division, and a rate of 0
// or less fails later in the range check of SetPlaySpeed.
int CGraphPosition::ChangeRate(int rate)
{
    const int current = m_graph.GetCurrentFrameRate();
    if (current <= 0) {
        SFSetLastError(kErrorNoFrameRate);
        return 0;
    }
    return SetPlaySpeed(float(rate) / float(current));
}

// ---- stepping and direction ----

int CGraphPosition::OneByOne()
{
    m_graph.Pause(1);
    CPlayMethod* method = m_graph.GetPlayMethod();
    // The count is taken before the step is asked for, so the loop at the end sees a new picture
    // even when the timer shows it in between.
    const uint64_t shown = method->ShownPictures();
    bool restarted = false;
    if (m_graph.IsFile()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (HasFrameNum(current)) {
            uint32_t n = current.nFrameNum;
            // While playing, the step goes to the number after the current one, for instance from
            // 10 to 11. At the end marker the number is kept, since there is nothing further to
            // read.
            const bool atEnd = method->IsEndMarker() != 0;
            if (!atEnd) {
                ++n;
            }
            // The number is held to the total only when the source knows a total; with 0 or less
            // it goes on as it is.
            const int total = m_graph.GetFileSource()->GetTotalFrames();
            if (total > 0 && n > uint32_t(total)) {
                n = uint32_t(total);
            }
            // The decoder and the queue turn first: a frame the source reads forward is
            // then neither dropped as the old direction's nor decoded by the backward
            // decoder, which the turn would close before the next frame.
            m_graph.GetVideoDecode()->SetInt32(kKeyPlayDirection, 0);
            method->SetDirection(0);
            // Forward reading already queues the next frame; after backward play or the
            // end of the file the source must read on from n, and the picture it reads
            // first is the step's (the seek's own single picture).
            if (atEnd || m_graph.GetFileSource()->GetPlayDirection() != 0) {
                method->SetStepCount(1);
                m_graph.GetFileSource()->RestartReading(0, int(n), int(current.stFrameInfo.nFrameID));
                // The restart comes with its own step count of one, so StepOne is left out for it
                // below.
                restarted = true;
            }
        }
    }
    m_graph.GetAudioRender()->Reset();
    if (!restarted) {
        method->StepOne();
    }
    // The step is set: the picture taken for it shows it, here or on the timer. The call
    // waits a little for it so that it mostly returns with the picture shown.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (method->ShownPictures() != shown) {
            return 1;
        }
        // At most five rounds of 10 ms, so the call waits about 50 ms. It returns 1 even when no
        // new picture was seen by then, because the step remains set and the timer can still show
        // it.
        CSFSystem::SFSleep(10);
        method->ShowStepPicture();
    }
    return 1;
}

// Steps one picture back, for files only. Unlike OneByOne it reports failure when the picture does
// not come in time. The graph is then still paused and turned to backward play, as nothing is
// undone.
int CGraphPosition::OneByOneBack()
{
    if (!m_graph.IsFile()) {
        return 0;
    }
    SF_INDEX_INFO current;
    CurrentEntry(&current);
    // The signed test covers two cases: -1, no current picture, and 0, the first frame, which has
    // nothing before it. It stands before the pause so that a refused step leaves playback
    // running.
    if (int32_t(current.nFrameNum) <= 0) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    m_graph.Pause(1);
    // Read before anything is turned, as the wait at the end compares against this count.
    const uint64_t shown = m_graph.GetPlayMethod()->ShownPictures();
    m_graph.GetVideoDecode()->SetInt32(kKeyPlayDirection, 1);
    int n = int(current.nFrameNum);
    // Normally the target is the frame before the current one, 119 from 120. At the end marker the
    // current number itself is the target.
    if (!m_graph.GetPlayMethod()->IsEndMarker()) {
        n = n > 0 ? n - 1 : 0;
    }
    // The decoder and the play method are turned before the source, the same order as in OneByOne,
    // so that the first frame read backward meets both already set to that direction.
    m_graph.GetPlayMethod()->SetDirection(1);
    m_graph.GetFileSource()->SetPlayDirection(1, n, int(current.stFrameInfo.nFrameID));
    m_graph.GetAudioRender()->Reset();
    // The picture comes when the group before it is read and decoded backward, which
    // takes what it takes on a busy machine: the step waits for it, not for a time.
    if (m_graph.GetPlayMethod()->WaitOneFrameSince(shown, kBackStepGuardMs)) {
        return 1;
    }
    SFSetLastError(kErrorNoPicture);
    return 0;
}

// Returns -1 when the direction cannot be changed. A file needs a built index and a current
// picture to turn at, and hands back the source's result; a stream turns only if the net source
// accepts it, and gives 1.
int CGraphPosition::SetPlayDirection(int direction)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    IVideoDecodeFront* decoder = m_graph.GetVideoDecode();
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    const int mode = m_graph.GetSourceMode();
    if (mode == 2) {
        if (!fileSource->IsIndexReady()) {
            SFSetLastError(kErrorNoIndex);
            return -1;
        }
        // The source turns at a particular frame, given by number and id, so without a numbered
        // current entry there is no point to turn at. The check comes before any part is changed.
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (!HasFrameNum(current)) {
            SFSetLastError(kErrorNoPicture);
            return -1;
        }
        decoder->SetInt32(kKeyPlayDirection, direction);
        method->SetDirection(direction);
        return fileSource->SetPlayDirection(direction, int(current.nFrameNum), int(current.stFrameInfo.nFrameID));
    }
    // The net source is asked first. If it refuses, the decoder, the play method and the stored
    // direction keep their state and the call ends in -1.
    if (mode == 1 && m_graph.GetNetSource()->SetPlayDirection(direction) > 0) {
        SF_FRAME_INFO last;
        if (method->GetLastShownFrameInfo(&last)) {
            // The mask drops the top bit, so the stored stamp is never negative: 0x80000005 is
            // kept as 5. That keeps it apart from the -1 that ResetBuffer stores.
            m_nBackwardStamp.store(int32_t(last.nTimeStamp & 0x7FFFFFFF));
        }
        m_nStreamDirection.store(direction);
        decoder->SetInt32(kKeyPlayDirection, direction);
        method->SetDirection(direction);
        // Cleared once the decoder and the play method have the new direction, so that pictures
        // queued for the old one are not played on.
        method->Clear();
        return 1;
    }
    return -1;
}

// ---- position ----

int CGraphPosition::SetPlayPos(float fraction)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0;
    }
    if (fileSource->IsRawAudio()) {
        // The total is in milliseconds, the unit in which SetPlayedTimeEx seeks raw audio too:
        // 0.25 of 60000 seeks to 15000.
        return fileSource->SeekRawAudio(uint32_t(double(fraction) * fileSource->GetRawAudioTotalTime()));
    }
    // Works from the length in whole seconds: half of a file of 90400 ms counts as half of 90 s,
    // 45000 ms. It is set before the index is looked at because GetPlayedTimeEx falls back on this
    // value when there is no index.
    method->SetPlayedTimeMs(int64_t(double(fraction) * GetFileTime() * 1000.0));
    if (fileSource->IsIndexReady()) {
        const int total = fileSource->GetTotalFrames();
        if (total <= 0) {
            fileSource->SetPlayPos(double(fraction));
            SFSetLastError(kErrorNoIndex);
            return 0;
        }
        // At the very end the last frame is meant: with 100 frames, 1.0 gives 99 where the plain
        // product would give 100, one past the last. Half way gives 50. The tolerance takes in a
        // fraction that is off by rounding.
        const bool atEnd = std::fabs(fraction - 1.0f) <= 0.000001f;
        method->SetCurrentFrameNum(int(double(fraction) * (atEnd ? total - 1 : total)));
        // Cleared before the source seeks: a clear after it could drain the target's
        // picture, and the step would show the one after it.
        method->Clear();
        method->SetStepCount(1);
        fileSource->SetPlayPos(double(fraction));
        return 1;
    }
    // Without an index the seek is still handed to the source and the call returns 1, although the
    // error code is set to tell that no index was there. Callers must go by the result, not by the
    // error code.
    fileSource->SetPlayPos(double(fraction));
    SFSetLastError(kErrorNoIndex);
    return 1;
}

float CGraphPosition::GetPlayPos()
{
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0.0f;
    }
    if (fileSource->IsRawAudio()) {
        // The time of the last audio block played, not of the file's first one.
        const uint32_t total = fileSource->GetRawAudioTotalTime();
        uint32_t played = 0;
        // A total of 0 is ruled out first, which also guards the division below.
        if (total == 0 || !m_graph.GetPlayMethod()->GetLastAudioPlayTime(&played)) {
            return 0.0f;
        }
        // Held to 1.0, as the time of the last block may pass the stated total.
        return float(std::min(1.0, double(played) / total));
    }
    SF_INDEX_INFO current;
    CurrentEntry(&current);
    if (HasFrameNum(current)) {
        // The position is a share of time, not of frames: a picture at 30000 ms in a file of
        // 120000 ms gives 0.25. An unknown length gives 0 instead of a division by zero.
        const uint32_t total = fileSource->GetFileTotalTime();
        return total == 0 ? 0.0f : float(double(current.nPlayTimeMs) / total);
    }
    // Without a frame number the position is estimated from bytes, the entry's file offset over
    // the file size. If there is no current entry at all the offset is still 0, and so is the
    // answer.
    uint64_t size = 0;
    if (!fileSource->GetFileSize(&size) || size == 0) {
        SFSetLastError(kErrorNoFileTime);
        return 0.0f;
    }
    return float(double(current.filePos) / double(size));
}

uint32_t CGraphPosition::GetFileTime()
{
    return RoundToSeconds(m_graph.GetFileSource()->GetFileTotalTime());
}

// Whole seconds of GetPlayedTimeEx, so the first 999 ms already read as 1.
uint32_t CGraphPosition::GetPlayedTime()
{
    return RoundToSeconds(GetPlayedTimeEx());
}

// Milliseconds played, from the best source at hand: the last audio block for raw audio, the
// current picture's index entry when the index is ready, else the play method's own counter.
uint32_t CGraphPosition::GetPlayedTimeEx()
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (m_graph.IsFile() && fileSource->IsRawAudio()) {
        uint32_t t = 0;
        method->GetLastAudioPlayTime(&t);
        // Time 0 and no block played look alike here; both return 0 with the error code set.
        if (t == 0) {
            SFSetLastError(kErrorFailed);
        }
        return t;
    }
    if (m_graph.IsFile() && fileSource->IsIndexReady()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (HasFrameNum(current)) {
            // After a time seek the caller reads back the time it asked for, not that of the frame
            // it landed on. If 5010 was asked for and the frame lies at 5000, 5010 is reported
            // while that frame is current; the next one, at 5040, reports its own time. A stored 0
            // means no substitute, so a seek to 0 reports the frame's time.
            if (current.nPlayTimeMs == m_nSubstPlayed.load() && m_nSubstReported.load() != 0) {
                return m_nSubstReported.load();
            }
            return current.nPlayTimeMs;
        }
    }
    return uint32_t(method->GetPlayedTimeMs());
}

int CGraphPosition::SetPlayedTimeEx(uint32_t ms)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    const int mode = m_graph.GetSourceMode();
    if (mode == 0) {
        return 0;
    }
    if (mode == 2 && fileSource->IsRawAudio()) {
        return fileSource->SeekRawAudio(ms) >= 0 ? 1 : 0;
    }
    // For a stream nothing is sought; only the play method's time is set.
    if (mode == 1) {
        method->SetPlayedTimeMs(ms);
        return 1;
    }
    if (!fileSource->IsIndexReady()) {
        // Without an index the time becomes a fraction of the length in whole seconds: 30000 ms in
        // a file of 120 s gives 0.25. A length of 0 fails here, before the division.
        const uint32_t t = GetFileTime();
        return t > 0 ? SetPlayPos(float(double(ms) / (double(t) * 1000.0))) : 0;
    }
    // The step is set before the seek is asked for: set after it, it could outlive the
    // seek's own step and show a second picture past the target.
    method->SetStepCount(1);
    if (fileSource->SeekByTime(ms) < 0) {
        return 0;
    }
    // The frame current right after the seek is paired with the time asked for, and
    // GetPlayedTimeEx uses the pair. Without a frame number the previous pair stays.
    SF_INDEX_INFO current;
    CurrentEntry(&current);
    if (HasFrameNum(current)) {
        m_nSubstPlayed.store(current.nPlayTimeMs);
        m_nSubstReported.store(ms);
    }
    return 1;
}

// The index entry's number is preferred, as it is the frame's place in the file; without it the
// play method's counter answers.
uint32_t CGraphPosition::GetPlayedFrames()
{
    if (m_graph.IsFile() && m_graph.GetFileSource()->IsIndexReady()) {
        SF_INDEX_INFO current;
        CurrentEntry(&current);
        if (HasFrameNum(current)) {
            return current.nFrameNum;
        }
    }
    return uint32_t(m_graph.GetPlayMethod()->GetCurrentFrameNum());
}

// Differs from GetPlayedFrames in that it takes the entry last shown, not the current one. An
// entry without a number falls through to the counter.
uint32_t CGraphPosition::GetCurrentFrameNum()
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (m_graph.IsFile() && m_graph.GetFileSource()->IsIndexReady()) {
        SF_PLAY_ENTRY shown;
        if (method->GetLastShownEntry(&shown) && int32_t(shown.stIndex.nFrameNum) >= 0) {
            return shown.stIndex.nFrameNum;
        }
    }
    return uint32_t(method->GetCurrentFrameNum());
}

int CGraphPosition::GetFileTotalFrames()
{
    return m_graph.GetFileSource()->GetTotalFrames();
}

int CGraphPosition::SetCurrentFrameNum(int frameNum)
{
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0;
    }
    return m_graph.GetFileSource()->SeekByFrameNum(uint32_t(frameNum)) >= 0 ? 1 : 0;
}

// An exact rate within a millionth of zero counts as unknown, and the whole-number rate is given
// in its place: exact 0 with a rate of 25 returns 25.0.
float CGraphPosition::GetCurrentFrameRateEx() const
{
    const float exact = m_graph.GetExactFrameRate();
    return std::fabs(exact) <= 0.000001f ? float(m_graph.GetCurrentFrameRate()) : exact;
}

int CGraphPosition::GetRealFrameBitRate(double* rate)
{
    if (rate == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    *rate = m_graph.GetPlayMethod()->GetBitRate();
    return 1;
}

// Looks up a key frame by the value, whose meaning the type decides in the file source; `next`
// selects the source's search for the following one. The record is written only when a frame was
// found.
int CGraphPosition::GetKeyFramePos(uint32_t value, uint32_t type, SF_KEYFRAME_POS* out, int next)
{
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0;
    }
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof(e));
    const int r =
        next ? fileSource->GetNextKeyFramePos(value, int(type), &e) : fileSource->GetKeyFramePos(value, int(type), &e);
    if (r <= 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    ToKeyFramePos(e, out);
    return 1;
}

// The time is both input and output: on success it is overwritten with the time of the key frame
// found, so a caller that needs the time it asked for must keep a copy. On failure both the time
// and the record are left untouched.
int CGraphPosition::GetKeyFramePosByAbsTime(uint16_t* systemTime, SF_KEYFRAME_POS* out, int next)
{
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (systemTime == nullptr || out == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0;
    }
    if (!fileSource->IsIndexReady()) {
        SFSetLastError(kErrorNoIndex);
        return 0;
    }
    // The words follow the Windows SYSTEMTIME layout, where word 2 is the day of the week. That is
    // why the day is taken from word 3, and why word 2 is skipped here and in the write-back.
    const uint32_t t =
        MakeTime(systemTime[0], systemTime[1], systemTime[3], systemTime[4], systemTime[5], systemTime[6]);
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof(e));
    const int r = next ? fileSource->GetNextKeyFramePosByAbsTime(t, &e) : fileSource->GetKeyFramePosByAbsTime(t, &e);
    if (r <= 0) {
        SFSetLastError(kErrorFailed);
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

// Takes six values in the order year, month, day, hour, minute, second, without the weekday gap of
// GetKeyFramePosByAbsTime. Only the date part is checked here, and a refusal sets no error code.
int CGraphPosition::SetPlayedAbsTime(const int32_t* d)
{
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (!m_graph.IsFile() || d == nullptr || d[0] == 0 || d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31) {
        return 0;
    }
    if (fileSource->IsIndexReady()) {
        // Set before the seek for the same reason as in SetPlayedTimeEx.
        m_graph.GetPlayMethod()->SetStepCount(1);
        return fileSource->SeekByAbsTime(d) < 0 ? 0 : 1;
    }
    uint32_t start = 0, end = 0;
    const uint32_t t = MakeTime(d[0], d[1], d[2], d[3], d[4], d[5]);
    // Without an index the time is placed linearly within the file's time range: 1900 in a range
    // from 1000 to 4600 gives 900 / 3600, a fraction of 0.25. Requiring the end to be after the
    // start guards the division, and a time outside the range is refused.
    if (fileSource->GetFileTimeRange(&start, &end) > 0 && end > start && t >= start && t <= end) {
        return SetPlayPos(float(double(t - start) / double(end - start)));
    }
    return 0;
}

// The bare seek: no check of the source mode or the date, and the source's own result is returned
// instead of 1 or 0, so callers must test for a negative value.
int CGraphPosition::SeekToAbsTime(const int32_t* d)
{
    m_graph.GetPlayMethod()->SetStepCount(1);
    return m_graph.GetFileSource()->SeekByAbsTime(d);
}

int CGraphPosition::SetPlayPosByFileOffset(uint64_t offset)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    // Tested first, so that an offset outside the file leaves the queued pictures and the step
    // count alone.
    if (!fileSource->IsFileOffsetInside(offset)) {
        return 0;
    }
    // As the time seek: cleared and stepped before the source is asked to seek. A clear
    // after it could throw away the target's picture, already queued by the reader.
    if (fileSource->IsIndexReady()) {
        method->Clear();
        method->SetStepCount(1);
    }
    return fileSource->SetPlayPosByFileOffset(offset);
}

int CGraphPosition::GetRefValue(uint8_t* buffer, uint32_t* size)
{
    if (!m_graph.IsFile()) {
        return 0;
    }
    return m_graph.GetFileSource()->GetRefValue(buffer, size);
}

int CGraphPosition::SetRefValue(const uint8_t* buffer, uint32_t size)
{
    return m_graph.GetFileSource()->SetRefValue(buffer, size);
}

int CGraphPosition::GetIRefValue(uint8_t* buffer, uint32_t* size)
{
    CFileStreamSource* fileSource = m_graph.GetFileSource();
    if (!m_graph.IsFile()) {
        SFSetLastError(kErrorNotFile);
        return 0;
    }
    if (!fileSource->IsIndexReady()) {
        SFSetLastError(kErrorNoIndex);
        return 0;
    }
    // A positive result is passed on unchanged, while 0 and negative ones are both turned into 0
    // with the error code set.
    const int r = fileSource->GetIRefValue(buffer, size);
    if (r <= 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    return r;
}

int CGraphPosition::SetPercentCallBack(uint32_t begin, uint32_t end)
{
    return m_graph.GetFileSource()->SetPercentTarget(begin, end);
}

// ---- buffers ----

int CGraphPosition::ResetBuffer(int type)
{
    switch (type) {
    case 1: m_graph.GetNetSource()->ResetBuffer(); return 1;
    // Accepted as a valid type, but nothing is cleared for it.
    case 2: return 1;
    case 3:
        m_graph.FramePath().DropNextPicture();
        m_graph.GetPlayMethod()->Clear();
        m_graph.FramePath().ResetCheck(1);
        // -1 marks that no stamp is held; SetPlayDirection cannot store it, since it masks the
        // sign bit away.
        m_nBackwardStamp.store(-1);
        return 1;
    case 4: m_graph.GetAudioRender()->Reset(); return 1;
    default: SFSetLastError(kErrorParameter); return 0;
    }
}

// Types 1 and 2 give the same figure, what remains in the stream source's buffer, while 3 and 4
// count queued pictures and sound blocks. An unknown type reads as 0 and, unlike in ResetBuffer,
// sets no error code.
uint32_t CGraphPosition::GetBufferValue(int type)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    switch (type) {
    case 1:
    case 2: return uint32_t(m_graph.GetNetSource()->GetSourceBufferRemain());
    case 3: return uint32_t(method->GetQueuedVideoCount());
    case 4: return uint32_t(method->GetQueuedAudioCount());
    default: return 0;
    }
}

uint32_t CGraphPosition::GetSourceBufferRemain()
{
    return uint32_t(m_graph.GetNetSource()->GetSourceBufferRemain());
}

int CGraphPosition::ResetSourceBuffer()
{
    m_graph.GetNetSource()->ResetBuffer();
    return 1;
}

int CGraphPosition::RefreshPlay()
{
    // The renderer is refreshed in any case; the result depends only on whether the play method
    // could refresh its picture.
    m_graph.GetVideoRender()->Refresh();
    if (!m_graph.GetPlayMethod()->Refresh()) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    return 1;
}

int CGraphPosition::GetPictureSize(int* width, int* height)
{
    if (width == nullptr || height == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return m_graph.GetPlayMethod()->GetPictureSize(width, height);
}

// ---- typed queries ----

int CGraphPosition::QueryInfo(int type, char* buffer, int length, int* returned)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (type < 1 || type > 8) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // Bytes required for each type, with the type as the index; entry 0 only fills the place below
    // type 1. Type 5 needs nine 32-bit values, so a buffer of 24 bytes is refused for it.
    static const int kNeeded[9] = {0, 24, 4, 24, 4, 36, 4, 4, 4};
    if (buffer == nullptr || length < kNeeded[type]) {
        // For types 1 and 2 a caller can learn the size by passing a null buffer: the call fails
        // but the needed size is given.
        if (returned && (type == 1 || type == 2)) {
            *returned = kNeeded[type];
        }
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // Answered before the shown picture is looked up, so it does not depend on there being one.
    if (type == 7) {
        const uint32_t id = method->GetLastFrameId();
        std::memcpy(buffer, &id, 4);
        if (returned) {
            *returned = 4;
        }
        return 1;
    }
    SF_FRAME_INFO f;
    const bool have = method->GetLastShownFrameInfo(&f) != 0;
    // Sized for the largest record and zeroed, so values that a type does not fill go out as 0.
    // The records are copied bytewise because the caller's buffer need not be aligned.
    int32_t v[9] = {};
    switch (type) {
    case 1:
        if (returned) {
            *returned = 24;
        }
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
    // Picture and sound are filled in independently. With sound but no picture the sound values
    // are still delivered, yet the call returns 0.
    case 3: {
        std::memset(buffer, 0, 24);
        if (have) {
            v[0] = f.nWidth, v[1] = f.nHeight, v[2] = f.nFrameRate;
        }
        SF_AUDIO_PCM pcm;
        if (method->GetLastAudio(&pcm)) {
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
        // The order is that of std::tm, seconds first, but the year is in full and the month
        // counts from 1. The last three of the nine values stay 0.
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
        // The seconds are returned in 32 signed bits, which run out in January 2038, so later
        // years are held to 2037: 2040 is converted as 2037, with month, day and time kept.
        t.tm_year = (f.nYear > 2037 ? 2037 : f.nYear) - 1900;
        t.tm_mon = f.nMonth - 1;
        t.tm_mday = f.nDay;
        t.tm_hour = f.nHour;
        t.tm_min = f.nMinute;
        t.tm_sec = f.nSecond;
        // The picture's time is read as local time without daylight saving.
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

// Returns 0 for a null record, 1 with a usable current time and -1 without one. The record is
// filled in for -1 too, so the pause, end and mode fields can be read then as well.
int CGraphPosition::GetPlayTimeInfo(SF_PLAY_TIME_INFO* info)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (info == nullptr) {
        return 0;
    }
    std::memset(info, 0, sizeof(*info));
    SF_FRAME_INFO f;
    SF_AUDIO_PCM pcm;
    // The picture on the screen: a seek's clear leaves it there until its own comes.
    if (method->GetOnScreenFrameInfo(&f)) {
        info->nCurTime = MakeTime(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
    } else if (method->GetLastAudio(&pcm)) {
        info->nCurTime = MakeTime(pcm.nYear, pcm.nMonth, pcm.nDay, pcm.nHour, pcm.nMinute, pcm.nSecond);
    } else {
        info->nCurTime = -1;
    }
    info->bPause = m_graph.IsPaused();
    info->bEnd = method->IsEndMarker();
    info->nSourceMode = m_graph.GetSourceMode();
    uint32_t start = 0, end = 0;
    if (m_graph.GetFileSource()->GetFileTimeRange(&start, &end) > 0 && (start != 0 || end != 0)) {
        info->nStartTime = start;
        info->nEndTime = end;
    } else {
        // With no known time range a range from 0 to 1 is given, so that the end still lies after
        // the start.
        info->nStartTime = 0;
        info->nEndTime = 1;
    }
    if (m_graph.IsFile()) {
        // The picture may be later than the end known so far; the end is then moved up to it, from
        // 1000 to 1003 for a current time of 1003. This has to come before the range check, which
        // would otherwise refuse such a picture.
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

void CGraphPosition::OnFileIndexCreated(int result)
{
    // The scope lives to the end of the method and so spans both callbacks. The index result is
    // reported first, then a progress of 1.0 whatever the result was, so that a progress display
    // reaches its end after a failure too.
    CCallbackScope scope(m_graph.GetPort());
    CCallBackManager* callbacks = m_graph.GetCallBackManager();
    callbacks->FireFileRef(result);
    callbacks->FireIndexProgress(1.0f);
}

void CGraphPosition::OnFileTimeDone(uint32_t start, uint32_t end)
{
    CCallbackScope scope(m_graph.GetPort());
    m_graph.GetCallBackManager()->FireFileTimeDone(start, end);
}

// Feeds the same progress callback that OnFileIndexCreated closes with 1.0.
void CGraphPosition::OnIndexProgress(double fraction)
{
    CCallbackScope scope(m_graph.GetPort());
    m_graph.GetCallBackManager()->FireIndexProgress(float(fraction));
}

void CGraphPosition::OnPercent(int percent)
{
    CCallbackScope scope(m_graph.GetPort());
    m_graph.GetCallBackManager()->FirePercent(percent);
}

} // namespace klplay
