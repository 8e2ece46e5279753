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

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

// Logs under the file these methods came from, so their log lines keep their source.
#undef SF_LOG_FILE
#define SF_LOG_FILE "Src/PlayMethod/CPlayMethod.cpp"

namespace klplay {

int CPlayMethod::PresentVideoEntry(SF_PLAY_ENTRY& e, int skip, int force, int sync, int64_t* delay,
                                   StepEntries& step)
{
    if (!force && hasPicture(e) && e.nDirection == m_nDirection.load()) {
        CSFAutoMutexLock state(m_stateLock);
        const int sign = e.nDirection == 1 ? -1 : 1;
        m_nCurFrameNum.fetch_add(sign);
        m_nPlayedTime.fetch_add(int64_t(sign) * e.nInterval);
        m_nPlayedBytes.fetch_add(int64_t(sign) * e.stIndex.stFrameInfo.nFrameLen);
    }
    const int shown = PlayVideo(e, skip, force, step);
    if (step.order.owns_lock()) {
        step.order.unlock();
    }
    if (sync == 0 && delay) {
        *delay = GetFrameDelay(e);
    }
    UpdateBitRate(e);
    {
        CSFAutoMutexLock state(m_stateLock);
        m_nVideoCount.Decrement();
        m_nQueuedVideoTime.fetch_sub(e.nInterval);
    }
    if (m_nSourceMode.load() == 0 && std::fabs(double(e.fFrameRate)) > 1e-6 && delay) {
        *delay = 0;
    }
    return shown;
}

void CPlayMethod::PresentAudioEntry(SF_PLAY_ENTRY& e, int mute)
{
    PlayAudio(e, mute);
    {
        CSFAutoMutexLock state(m_stateLock);
        m_nAudioCount.Decrement();
        if (!mute) {
            m_lastAudio = e.stPcm;
            m_nLastAudioParserIndex = e.stIndex.nParserIndex;
            m_nLastAudioPlayTimeMs = e.stIndex.nPlayTimeMs;
        }
    }
    m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
}

void CPlayMethod::UpdateBitRate(const SF_PLAY_ENTRY& e)
{
    if (e.nInterval <= 0) {
        return;
    }
    const SF_FRAME_INFO& f = e.stIndex.stFrameInfo;
    const double time = e.fSpeed > 0.0f ? double(e.nInterval) / double(e.fSpeed) : double(e.nInterval);
    CSFAutoMutexLock state(m_stateLock);
    if ((IsKeyFrame(&f) || f.nFrameSubType == kSubTypeRefP) && m_dBytes > 0 && m_dTime > 0) {
        m_dBitRate = m_dBytes * 8000000.0 / m_dTime / 1024.0;
        m_dBytes = f.nFrameLen;
        m_dTime = time;
    } else {
        m_dBytes += f.nFrameLen;
        m_dTime += time;
    }
}

void CPlayMethod::ReleaseEntryPicture(SF_PLAY_ENTRY& e, int flag)
{
    const int engine = m_pGraph ? m_pGraph->GetDecodeEngine() : 0;
    if (e.nDirection == 1 && e.stIndex.stFrameInfo.nFrameSubType != kSubTypeJpeg && engine != 3) {
        const int block = e.stPicture.nBufIndex;
        if (e.stPicture.pPlane[0]) {
            m_blocks.Unmap(block, e.stPicture.pPlane[0]);
            e.stPicture.pPlane[0] = e.stPicture.pPlane[1] = e.stPicture.pPlane[2] = nullptr;
        }
        m_blocks.Free(block);
        return;
    }
    CSFAutoMutexLock state(m_stateLock);
    if (m_pGraph) {
        SF_YUV_FRAME picture = e.stPicture; // an aligned copy of the packed field
        m_pGraph->ReleasePicture(&picture, flag);
        e.stPicture = picture;
    }
    m_pool.ChangeRefCount(e.stPicture.nBufIndex, 0);
}

int CPlayMethod::PlayVideo(SF_PLAY_ENTRY& e, int skip, int force, StepEntries& step)
{
    const uint64_t clears = step.clears;
    CountKeyFrame(e.stIndex.stFrameInfo, false);
    m_nLastPresentTick.store(CSFSystem::SFGetTickCount());
    if (!force) {
        CSFAutoMutexLock frame(m_frameLock);
        if (clears == m_nClearCount.load()) {
            m_current = e;
        }
    }
    const int engine = m_pGraph->GetDecodeEngine();
    if (e.nDirection == 1 && e.stIndex.stFrameInfo.nFrameSubType != kSubTypeJpeg && engine != 3 && hasPicture(e)) {
        uint8_t* view = static_cast<uint8_t*>(m_blocks.Map(e.stPicture.nBufIndex));
        if (view) {
            e.stPicture.pPlane[0] = view;
            e.stPicture.pPlane[1] = view + size_t(e.stPicture.nStride[0]) * size_t(e.stPicture.nHeight[0]);
            e.stPicture.pPlane[2] =
                e.stPicture.pPlane[1] + size_t(e.stPicture.nStride[1]) * size_t(e.stPicture.nHeight[1]);
        } else {
            e.stPicture.pPlane[0] = e.stPicture.pPlane[1] = e.stPicture.pPlane[2] = nullptr;
            e.stPicture.nBufIndex = -1;
        }
    }
    if (!hasPicture(e)) {
        return 0;
    }
    if (!force) {
        if (e.bFrameSkipping) {
            skip = 0;
        } else if (e.nDirection != m_nDirection.load()) {
            skip = 1;
            SF_LOG(6, "direction changed, discard old frames.\n");
        } else {
            int decision = skip;
            if (m_pGraph->ThrowDeepAdaption(&e.stIndex.stFrameInfo, &decision)) {
                skip = decision;
            }
        }
    }
    // The graph presents without the frame lock: its display callbacks may call back
    // into the port (pause, seek), whose API thread takes the frame lock in Clear and
    // the picture queries. A picture being presented is released only afterwards.
    SF_PLAY_ENTRY presented;
    bool present = false;
    uint64_t number = 0;
    {
        CSFAutoMutexLock frame(m_frameLock);
        if (!skip && !force && clears != m_nClearCount.load()) {
            // Taken before a clear (a seek) that has run meanwhile: what the clear was
            // for comes next, and this picture would hide it.
            skip = 1;
        }
        if (!skip) {
            CSFAutoMutexLock state(m_stateLock);
            m_nLastFrameId.store(e.stIndex.stFrameInfo.nFrameID);
            m_nShownPictures.fetch_add(1);
            SignalChange();
        }
        if (!skip) {
            if (m_bHaveLastShown) {
                ReleaseShownPicture(m_lastShown, 1);
            }
            m_lastShown = e;
            m_bHaveLastShown = true;
            m_onScreen = e.stIndex.stFrameInfo;
            m_bHaveOnScreen = true;
        } else {
            ReleaseEntryPicture(e, 0);
        }
        if (skip) {
            presented = e;
            ++m_nPresenting;
        } else {
            // The shown one goes to the renderer after those shown before it.
            present = QueuePresentation(m_lastShown, false, 0);
            number = m_nPresentationsQueued;
        }
    }
    if (step.order.owns_lock()) {
        step.order.unlock();
    }
    if (!skip) {
        if (present) {
            RunPresentations(t_bTimerThread ? 0 : number);
        }
        return 1;
    }
    SF_YUV_FRAME picture = presented.stPicture; // an aligned copy of the packed field
    m_pGraph->OnPlayVideo(&picture, &presented.stIndex.stFrameInfo, skip);
    EndPresenting();
    return 0;
}

bool CPlayMethod::QueuePresentation(const SF_PLAY_ENTRY& entry, bool repaint, int flag)
{
    m_presentations.push_back(Presentation{entry, repaint, flag, ++m_nPresentationsQueued});
    ++m_nPresenting;
    if (m_bPresenterBusy) {
        return false;
    }
    m_bPresenterBusy = true;
    return true;
}

void CPlayMethod::RunPresentations(uint64_t upTo)
{
    for (;;) {
        Presentation next;
        {
            CSFAutoMutexLock frame(m_frameLock);
            if (m_presentations.empty() || (upTo != 0 && m_presentations.front().number > upTo)) {
                m_bPresenterBusy = false;
                return;
            }
            next = m_presentations.front();
            m_presentations.pop_front();
        }
        SF_YUV_FRAME picture = next.entry.stPicture; // an aligned copy of the packed field
        if (next.repaint) {
            m_pGraph->OnShowVideo(&picture, &next.entry.stIndex.stFrameInfo, next.flag);
        } else {
            m_pGraph->OnPlayVideo(&picture, &next.entry.stIndex.stFrameInfo, 0);
        }
        EndPresenting();
    }
}

void CPlayMethod::DropPresentations()
{
    CSFAutoMutexLock frame(m_frameLock);
    if (m_bPresenterBusy) {
        return; // the presenting thread ends them
    }
    while (!m_presentations.empty()) {
        m_presentations.pop_front();
        EndPresenting();
    }
}

void CPlayMethod::ReleaseShownPicture(SF_PLAY_ENTRY& e, int flag)
{
    // Under the frame lock.
    if (m_nPresenting > 0) {
        try {
            m_deferred.emplace_back(e, flag);
            return;
        } catch (...) {
            SF_LOG(2, "not enough memory.\n");
        }
    }
    ReleaseEntryPicture(e, flag);
}

void CPlayMethod::EndPresenting()
{
    CSFAutoMutexLock frame(m_frameLock);
    if (--m_nPresenting > 0) {
        return;
    }
    for (auto& d : m_deferred) {
        ReleaseEntryPicture(d.first, d.second);
    }
    m_deferred.clear();
}

void CPlayMethod::PlayAudio(SF_PLAY_ENTRY& e, int mute)
{
    SF_AUDIO_PCM pcm = e.stPcm; // an aligned copy of the packed field
    m_pGraph->OnPlayAudio(&pcm, &e.stIndex.stFrameInfo, mute);
    e.stPcm = pcm;
}

int CPlayMethod::PlayAudioFrames(int drain)
{
    if (m_nAVSyncType.load() != 1 || m_pGraph == nullptr) {
        return -1;
    }
    CSFAutoMutexLock audio(m_audioListLock);
    if (m_bPause.load() || !IsAudioReady() || m_audioList.empty()) {
        return -1;
    }
    while (!m_audioList.empty()) {
        SF_PLAY_ENTRY& e = m_audioList.front();
        if (e.nKind == 2) {
            if (!drain) {
                m_pGraph->OnFileEnd();
            }
            m_audioList.pop_front();
            continue;
        }
        SF_AUDIO_PCM pcm = e.stPcm; // an aligned copy of the packed field
        const int buffered = m_pGraph->GetAudioBufferedTime(&pcm);
        e.stPcm = pcm;
        int drop = 0;
        const float speed = m_fSpeed.load();
        if (!drain && speed >= 0.999999f && speed <= 1.000001f) {
            if (m_clock.AudioStep(&pcm, e.stIndex.stFrameInfo.nTimeStamp, buffered, &drop)) {
                return 1;
            }
        }
        if (!drain && !drop) {
            PlayAudio(e, 0);
        }
        {
            CSFAutoMutexLock state(m_stateLock);
            m_nAudioCount.Decrement();
            m_lastAudio = e.stPcm;
            m_nLastAudioParserIndex = e.stIndex.nParserIndex;
            m_nLastAudioPlayTimeMs = e.stIndex.nPlayTimeMs;
        }
        m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
        m_audioList.pop_front();
    }
    return 1;
}

int CPlayMethod::ShowLastPicture(int flag)
{
    bool present;
    uint64_t number;
    {
        CSFAutoMutexLock frame(m_frameLock);
        if (!m_bHaveLastShown || m_pGraph == nullptr) {
            return -1;
        }
        // In line with the pictures on their way: a repaint never covers a later one.
        present = QueuePresentation(m_lastShown, true, flag);
        number = m_nPresentationsQueued;
    }
    if (present) {
        RunPresentations(t_bTimerThread ? 0 : number);
    }
    m_nLastPresentTick.store(CSFSystem::SFGetTickCount());
    return 1;
}

int CPlayMethod::StepOne()
{
    m_nStepCount.fetch_add(1);
    ShowStepPicture();
    return 1;
}

int CPlayMethod::ShowStepPicture()
{
    return PlayNext(0, 1, nullptr, 0, kTakeStep) >= 0 ? 1 : 0;
}

int CPlayMethod::ShowOneFrameSince(uint64_t mark)
{
    // A step left to the timer (a seek's first picture) shows the picture: presenting one
    // here as well would show two and skip one.
    // The timer may have taken the step's picture and not yet shown it: PlayNext judges
    // again under the present order, which that presentation holds.
    if (m_nShownPictures.load() == mark && m_nStepCount.load() <= 0) {
        PlayNext(0, 1, nullptr, 0, kTakeAny, &mark);
    }
    return m_nShownPictures.load() != mark ? 1 : 0;
}

int CPlayMethod::WaitOneFrameSince(uint64_t mark, uint32_t guardMs)
{
    const uint64_t ends = m_nBackwardEnds.load();
    const uint32_t start = CSFSystem::SFGetTickCount();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(m_changeLock);
            seen = m_nChanges;
        }
        if (ShowOneFrameSince(mark)) {
            return 1;
        }
        // Nothing more can come: the backward reading ended at the file's start, or play
        // stopped. The guard only keeps a decoder that hangs from holding the caller.
        if (m_bStop.load() || m_nBackwardEnds.load() != ends ||
            uint32_t(CSFSystem::SFGetTickCount() - start) >= guardMs) {
            return 0;
        }
        // Woken by a picture queued or shown; the slice only lets the guard be read.
        std::unique_lock<std::mutex> lock(m_changeLock);
        m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_nChanges != seen; });
    }
}

void CPlayMethod::SignalChange()
{
    {
        std::lock_guard<std::mutex> lock(m_changeLock);
        ++m_nChanges;
    }
    m_changed.notify_all();
}

int CPlayMethod::Refresh()
{
    return ShowLastPicture(1) > 0 ? 1 : 0;
}

} // namespace klplay
