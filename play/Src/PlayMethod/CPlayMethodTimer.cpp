#include "PlayMethod/CPlayMethod.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "Common/SFLog.h"
#include "PlayMethod/CPlayMethodEntry.h"
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/CSFThread.h"
#include "SF_Platform/SFLastError.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace klplay {

namespace {

int64_t nowUs()
{
    return int64_t(CSFSystem::SFGetMicroseconds());
}

} // namespace

int CPlayMethod::OnTimer()
{
    struct TimerThread {
        bool previous = t_bTimerThread;
        TimerThread() { t_bTimerThread = true; }
        ~TimerThread() { t_bTimerThread = previous; }
    } scope;
    // Pictures another thread left on their way to the renderer go first.
    bool present = false;
    {
        CSFAutoMutexLock frame(m_frameLock);
        if (!m_presentations.empty() && !m_bPresenterBusy) {
            m_bPresenterBusy = present = true;
        }
    }
    if (present) {
        RunPresentations(0);
    }
    return m_nAVSyncType.load() == 1 ? TickByAudioClock() : TickByInterval();
}

int CPlayMethod::OnAudioTimer()
{
    return PlayAudioFrames(0);
}

int CPlayMethod::TickByInterval()
{
    int64_t now = nowUs();
    if (m_nNextDue == 0 || FarOff(now, m_nNextDue)) {
        m_nNextDue = now;
    }
    if (m_bRestartTiming.exchange(0)) {
        m_nNextDue = now;
    }
    int catchUp = 0;
    for (;;) {
        if (now < m_nNextDue) {
            return 0;
        }
        int64_t delay = 0;
        PlayOne(catchUp, &delay);
        now = nowUs();
        if (delay <= 0 || FarOff(now, m_nNextDue)) {
            m_nNextDue = now;
            return 0;
        }
        m_nNextDue += delay;
        if (m_bRestartTiming.load()) {
            return 0;
        }
        catchUp = 1;
    }
}

int CPlayMethod::TickByAudioClock()
{
    int64_t start = nowUs();
    if (m_nNextDue == 0 || FarOff(start, m_nNextDue)) {
        m_nNextDue = start;
    }
    if (start < m_nNextDue) {
        return 0;
    }
    int64_t delay = 8000;
    PlayOne(0, &delay);
    m_nNextDue = start + delay;
    int64_t lag = (nowUs() - start) - m_clock.GetNominalInterval();
    while (lag > 0) {
        start = nowUs();
        delay = 8000;
        PlayOne(1, &delay);
        if (delay < 0 || FarOff(nowUs(), m_nNextDue)) {
            break;
        }
        const int64_t spare = m_clock.GetNominalInterval() - (nowUs() - start);
        if (spare <= 0) {
            break;
        }
        lag -= spare;
    }
    return 0;
}

int CPlayMethod::PlayOne(int catchUp, int64_t* delay)
{
    bool empty;
    {
        CSFAutoMutexLock list(m_listLock);
        empty = m_pending.empty();
    }
    if (empty || m_bPause.load()) {
        if (m_nStepCount.load() > 0) {
            PlayNext(0, 1, delay, 0, kTakeStep);
        } else if (uint32_t(CSFSystem::SFGetTickCount() - m_nLastPresentTick.load()) >= 100) {
            ShowLastPicture(0);
        }
        return -1;
    }
    if (m_bResync.load() && !m_bPositionSet.load()) {
        m_bResync.store(0);
        if (m_nAVSyncType.load() == 1) {
            m_clock.Reset();
        }
    }
    return PlayNext(catchUp, 0, delay, 0);
}

int64_t CPlayMethod::BlockDurationUs(const SF_PLAY_ENTRY& e) const
{
    const int64_t factor = int64_t(e.stPcm.nSamplesPerSec) * e.stPcm.nBitsPerSample * e.stPcm.nChannels;
    if (factor <= 0) {
        return 0;
    }
    int64_t us = (int64_t(e.stPcm.nDataLen) * 8000 / factor) * 1000;
    if (e.stPcm.nChannelCount != 0 && (m_nTrackMask.load() & 3) == 3) {
        us /= e.stPcm.nChannelCount;
    }
    return us;
}

int CPlayMethod::PlayNext(int skip, int mute, int64_t* delay, int force, int take, const uint64_t* unlessShownSince)
{
    if (m_pGraph == nullptr) {
        return -1;
    }
    const int sync = m_nAVSyncType.load();
    StepEntries step;
    if (!force) {
        // A clear's drain (force) makes no picture the shown one and needs no order.
        step.order = std::unique_lock<std::mutex>(m_presentOrder);
    }
    // Judged under the order: a picture another thread took for a step is shown by now.
    if (unlessShownSince != nullptr &&
        (m_nShownPictures.load() != *unlessShownSince || m_nStepCount.load() > 0)) {
        return -1;
    }
    if (!CollectStep(skip, force, sync, delay, take, step)) {
        return -1;
    }
    int audioPresented = 0;
    for (SF_PLAY_ENTRY& e : step.entries) {
        if (e.nKind == 0) {
            if (!PresentVideoEntry(e, skip, force, sync, delay, step) && step.ownsStep &&
                step.clears == m_nClearCount.load()) {
                // Skipped (a picture of the old direction, say): the step waits for the next.
                // After a clear the step was the clear's caller's to ask for again.
                m_nStepCount.fetch_add(1);
            }
        } else if (e.nKind == 1) {
            if (step.order.owns_lock()) {
                step.order.unlock(); // the sound's callbacks may step the port
            }
            PresentAudioEntry(e, mute);
            ++audioPresented;
            if (step.audioPaces && delay) {
                *delay = BlockDurationUs(e) * audioPresented;
            }
        }
    }
    if (step.reportEnd) {
        if (step.order.owns_lock()) {
            step.order.unlock();
        }
        m_pGraph->OnFileEnd();
    }
    return 1;
}

bool CPlayMethod::CollectStep(int& skip, int force, int sync, int64_t* delay, int take, StepEntries& step)
{
    // The SVAC decoders' steps take their entries under the clear lock, so that a Clear
    // never splits a step's collection. Presentation runs without it: a display callback
    // may call back into the port, whose API thread runs Clear under the port lock. The
    // picture being presented is kept alive by the deferred release instead.
    const int decodeType = m_pGraph->GetDecodeType();
    std::optional<CSFAutoMutexLock> clear;
    if (decodeType == 11 || decodeType == 13) {
        clear.emplace(m_clearLock);
    }
    CSFAutoMutexLock list(m_listLock);
    if (m_pending.empty() || (take == kTakeStep && m_nStepCount.load() <= 0) ||
        (take == kTakePlaying && !force && m_bPause.load())) {
        return false;
    }
    step.clears = m_nClearCount.load();
    bool videoTaken = false;
    PendingIt it = m_pending.begin();
    while (it != m_pending.end()) {
        bool done = false;
        if (it->nKind == 0) {
            done = TakeVideoEntry(it, skip, force, sync, delay, videoTaken, step);
        } else if (it->nKind == 1) {
            done = TakeAudioEntry(it, force, videoTaken, step);
        } else {
            done = TakeEndMarker(it, force, step);
        }
        if (done) {
            break;
        }
    }
    return true;
}

bool CPlayMethod::TakeVideoEntry(PendingIt& it, int& skip, int force, int sync, int64_t* delay, bool& videoTaken,
                                 StepEntries& step)
{
    SF_PLAY_ENTRY& e = *it;
    if (sync == 1) {
        int64_t localDelay = delay ? *delay : 0;
        const int hold = m_clock.VideoStep(&e, &localDelay, (skip || force) ? 1 : 0);
        if (delay) {
            *delay = localDelay;
        }
        if (hold && !skip && !force) {
            return true;
        }
    }
    if (videoTaken) {
        // One picture a step: later ones are passed over up to the next key frame.
        if (IsKeyFrame(&e.stIndex.stFrameInfo)) {
            return true;
        }
        ++it;
        return false;
    }
    step.entries.push_back(e);
    it = m_pending.erase(it);
    videoTaken = true;
    if (!force && hasPicture(step.entries.back())) {
        // The picture taken owns a pending step (the list lock makes the take and the
        // count one act): a picture taken before the step was asked is not its own.
        int steps = m_nStepCount.load();
        while (steps > 0 && !m_nStepCount.compare_exchange_weak(steps, steps - 1)) {
        }
        step.ownsStep = steps > 0;
    }
    if (skip && !force && hasPicture(step.entries.back()) && !PictureQueued(it)) {
        // Catching up skips a late picture only for a later one: the last queued picture
        // (the end of the file in either direction) is shown.
        skip = 0;
    }
    return sync == 1;
}

bool CPlayMethod::TakeAudioEntry(PendingIt& it, int force, bool videoTaken, StepEntries& step)
{
    SF_PLAY_ENTRY& e = *it;
    const bool head = it == m_pending.begin();
    step.entries.push_back(e);
    if (!head || m_bHaveLastShown || force || videoTaken) {
        it = m_pending.erase(it);
        return false;
    }
    // Sound at the head with no picture shown yet paces the step on its own; a queue
    // longer than the delay limit is thinned.
    if (e.stPcm.nChannelCount != 0) {
        m_nTrackMask.fetch_or(1 << (e.stPcm.nChannelID & 7));
    }
    step.audioPaces = true;
    const int64_t block = BlockDurationUs(e);
    it = m_pending.erase(it);
    const int64_t queued = block * int64_t(m_pending.size());
    if (queued > int64_t(m_nAudioDelayLimit.load()) * 1000) {
        AutoClearAudioFrame(queued);
    }
    return true;
}

bool CPlayMethod::TakeEndMarker(PendingIt& it, int force, StepEntries& step)
{
    // Only at the head of the list as the step found it, so that the pictures before it
    // are presented (and become current) first.
    if (it != m_pending.begin() || !step.entries.empty()) {
        return true;
    }
    if (!force) {
        CSFAutoMutexLock frame(m_frameLock);
        m_current.nKind = 2;
        m_current.stIndex.filePos = it->stIndex.filePos;
        m_current.stIndex.nFrameNum = it->stIndex.nFrameNum;
        m_current.stIndex.nPlayTimeMs = it->stIndex.nPlayTimeMs;
    }
    if (!force && it->nDirection == 1) {
        m_nBackwardEnds.fetch_add(1);
    }
    it = m_pending.erase(it);
    if (!force) {
        step.reportEnd = true;
    }
    return true;
}

bool CPlayMethod::PictureQueued(std::list<SF_PLAY_ENTRY>::const_iterator from) const
{
    // Under the list lock.
    for (; from != m_pending.end(); ++from) {
        if (from->nKind == 0 && hasPicture(*from)) {
            return true;
        }
    }
    return false;
}

int64_t CPlayMethod::GetFrameDelay(const SF_PLAY_ENTRY& e) const
{
    float speed = m_fSpeed.load();
    if (m_bFrameSkipping.load()) {
        if (!(e.bFrameSkipping || e.nDirection == 1)) {
            speed = e.fSpeed;
        }
    } else if (e.bFrameSkipping) {
        speed = e.fSpeed;
    }
    if (!(speed > 0.0f)) {
        return e.nInterval;
    }
    return int64_t(double(e.nInterval) / double(speed));
}

} // namespace klplay
