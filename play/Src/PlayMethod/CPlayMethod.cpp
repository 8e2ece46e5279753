#include "PlayMethod/CPlayMethod.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "Common/SFLog.h"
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

constexpr int64_t kFarOff = 80000000;   // 80 s

int64_t nowUs()
{
    return int64_t(CSFSystem::SFGetMicroseconds());
}

bool hasPicture(const SF_PLAY_ENTRY& e)
{
    return e.stPicture.nFrameType != kPictureNone;
}

// The entry's picture and PCM block sit at 4-byte offsets of a packed record: they are
// read through the entry or copied, never bound to a reference or pointer of their own.
size_t pictureBytes(const SF_PLAY_ENTRY& e)
{
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t stride = e.stPicture.nStride[i], height = e.stPicture.nHeight[i];
        total += size_t(stride > 0 ? stride : 0) * size_t(height > 0 ? height : 0);
    }
    return total;
}

} // namespace

CPlayMethod::CPlayMethod(int port, IPlayMethod* graph, IPlayTimerService* timer)
    : m_pGraph(graph), m_pTimer(timer), m_fifo(0x10000), m_nPort(port), m_clock(port)
{
    std::memset(&m_lastShown, 0, sizeof(m_lastShown));
    std::memset(&m_lastAudio, 0, sizeof(m_lastAudio));
    std::memset(&m_current, 0, sizeof(m_current));
    m_pool.Init();
}

CPlayMethod::~CPlayMethod()
{
    if (m_nTimerID >= 0) {
        Stop();
    }
    CSFAutoMutexLock list(m_listLock);
    CSFAutoMutexLock audio(m_audioListLock);
    m_pending.clear();
    m_staging.clear();
    m_audioList.clear();
    m_blocks.ReleaseAll();
    m_pool.Release();
}

bool CPlayMethod::FarOff(int64_t now, int64_t due) const
{
    const int64_t d = now - due;
    return d > kFarOff || d < -kFarOff;
}

// ---- start, stop, controls ----

int CPlayMethod::Start()
{
    // The state is reset before the registration, so the first tick sees it reset.
    {
        CSFAutoMutexLock frame(m_frameLock);
        std::memset(&m_lastShown, 0, sizeof(m_lastShown));
        m_bHaveLastShown = false;
    }
    {
        CSFAutoMutexLock state(m_stateLock);
        m_blocks.Reset(500);
        m_clock.ResetForStart();
        m_pool.SetMode(m_nAVSyncType.load());
        m_nQueuedVideoTime.store(0);
        m_nAudioCount.Exchange(0);
        m_nVideoCount.Exchange(0);
        m_bFrameSkipping.store(0);
        m_fSpeed.store(1.0f);
        m_nCurFrameNum.store(-1);
        m_nPlayedTime.store(0);
        m_nPlayedBytes.store(0);
        m_bPause.store(0);
        m_nStepCount.store(0);
        m_bMayDecodeMore.store(1);
        m_nKeyFrameCount.store(0);
        m_nLastFrameId.store(0);
        m_bResync.store(0);
        if (m_nTimerID < 0) {
            m_nNextDue = 0;
        }
        m_nAudioBlockMs.store(0);
        m_bAudioLatency = 0;
        m_nTrackMask.store(0);
        m_bFirstPicture.store(0);
        m_bRestartTiming.store(0);
    }
    IPlayTimerService* timer = m_pTimer ? m_pTimer : CPlayTimer::Instance();
    if (m_nTimerID < 0) {
        const int id = timer->Register(this);
        if (id < 0) {
            SF_LOG(2, "m_nTimerID<0\n");
            return -1;
        }
        m_nTimerID = id;
    }
    m_bStop.store(0);
    return 1;
}

int CPlayMethod::Stop()
{
    if (m_nTimerID < 0) {
        SF_LOG(2, "stop failed. invalid timeid:%d\n", m_nTimerID);
        return -1;
    }
    m_bStop.store(1);
    IPlayTimerService* timer = m_pTimer ? m_pTimer : CPlayTimer::Instance();
    timer->Unregister(m_nTimerID);
    m_nTimerID = -1;
    Clear();
    CSFAutoMutexLock frame(m_frameLock);
    CSFAutoMutexLock state(m_stateLock);
    m_blocks.ReleaseAll();
    m_nCurFrameNum.store(-1);
    m_nPlayedTime.store(0);
    m_nPlayedBytes.store(0);
    m_nLastPresentTick.store(0);
    m_dBytes = m_dTime = m_dBitRate = 0;
    m_nStepCount.store(0);
    m_nLastAudioParserIndex = 0;
    m_nLastAudioPlayTimeMs = 0;
    m_clock.ResetForStop();
    std::memset(&m_current, 0, sizeof(m_current));
    std::memset(&m_lastAudio, 0, sizeof(m_lastAudio));
    std::memset(&m_lastShown, 0, sizeof(m_lastShown));
    m_bHaveLastShown = false;
    m_bResync.store(0);
    m_bPositionSet.store(0);
    m_nAudioBlockMs.store(0);
    m_bAudioLatency = 0;
    m_nDirection.store(0);
    m_nTrackMask.store(0);
    return 1;
}

void CPlayMethod::Pause(int pause)
{
    m_bPause.store(pause);
    if (pause == 0) {
        m_bResync.store(1);
    }
}

void CPlayMethod::SetSourceMode(int mode)
{
    m_nSourceMode.store(mode);
}

int CPlayMethod::SetAVSyncType(int type)
{
    if (m_nSourceMode.load() == 0 && (m_nPort == 99 || m_nPort == 100)) {
        return 0;
    }
    m_nAVSyncType.store(type);
    return 1;
}

void CPlayMethod::SetPlaySpeed(float speed)
{
    if (std::fabs(double(speed) - double(m_fSpeed.load())) > 1e-6) {
        m_bResync.store(1);
    }
    m_fSpeed.store(speed);
    if (m_nAVSyncType.load() == 1) {
        m_clock.SetSpeed(speed);
    }
}

void CPlayMethod::SetDirection(int direction)
{
    if (direction != m_nDirection.load()) {
        m_bResync.store(1);
    }
    m_nDirection.store(direction);
    m_clock.SetDirection(direction);
}

void CPlayMethod::SetFrameSkipping(int flag)
{
    m_bFrameSkipping.store(flag);
    if (m_nAVSyncType.load() == 1) {
        m_clock.SetFrameSkipping(flag);
    }
}

int CPlayMethod::SetStepCount(int count)
{
    if (count <= 0) {
        return 0;
    }
    m_nStepCount.store(count);
    return 1;
}

int CPlayMethod::SetDisplayBufferCount(int count)
{
    m_pool.SetSpareLimit(count);
    return 1;
}

void CPlayMethod::ApplyDirectionToPool()
{
    m_pool.SetActiveSlots(m_nDirection.load() == 1 ? 76 : 16);
}

void CPlayMethod::SetPlayedTimeMs(int64_t ms)
{
    m_nPlayedTime.store(ms * 1000);
    m_bPositionSet.store(1);
    m_bResync.store(1);
}

double CPlayMethod::GetBitRate()
{
    CSFAutoMutexLock state(m_stateLock);
    return m_dBitRate;
}

// ---- picture buffers ----

int CPlayMethod::SetFrameSize(int width, int height)
{
    return m_pool.SetFrameSize(width, height);
}

void CPlayMethod::ResetRefStates()
{
    m_pool.ResetStates();
}

SF_REF_FRAME* CPlayMethod::GetRefFrame(const uint8_t* inUse, int allocate)
{
    if (!m_pool.HasFrameSize()) {
        SF_LOG(2, "GetRefFrame fail, width or height is zero.\n");
        return nullptr;
    }
    if (m_nDirection.load() == 1 && m_blocks.GetFreeCount() <= 0) {
        return nullptr;
    }
    // A source thread asked to end stops waiting for a buffer.
    while (!m_bStop.load() && !CSFThread::StopRequested()) {
        if (m_nDirection.load() == 0 || m_bMayDecodeMore.load()) {
            SF_REF_FRAME* frame = nullptr;
            {
                CSFAutoMutexLock state(m_stateLock);
                frame = m_pool.GetRefFrame(inUse, allocate);
            }
            if (frame) {
                return frame;
            }
        }
        CSFSystem::SFSleep(8);
    }
    return nullptr;
}

// ---- queues ----

void CPlayMethod::CountKeyFrame(const SF_FRAME_INFO& frame, bool add)
{
    if (m_nDirection.load() != 1 || frame.nFrameType != kFrameVideo || frame.nFrameSubType == kSubTypeP) {
        return;
    }
    int limit = 0;
    const int sub = frame.nFrameSubType;
    if (sub == kSubTypeI || sub == kSubTypeRefI || sub == kSubTypeRefP) {
        limit = 3;
    } else if (sub == kSubTypeJpeg) {
        limit = 51;
    } else {
        return;
    }
    if (add) {
        if (m_nKeyFrameCount.fetch_add(1) + 1 >= limit) {
            m_bMayDecodeMore.store(0);
        }
    } else {
        int count = m_nKeyFrameCount.load();
        while (count > 0 && !m_nKeyFrameCount.compare_exchange_weak(count, count - 1)) {
        }
        if (count - 1 < limit) {
            m_bMayDecodeMore.store(1);
        }
    }
}

void CPlayMethod::SpliceStaging()
{
    // Under the list lock.
    m_staging.reverse();
    m_pending.splice(m_pending.end(), m_staging);
}

int CPlayMethod::AddVideoFrame(int direction, const SF_YUV_FRAME* picture, const SF_INDEX_INFO* index, int interval,
                               int end)
{
    if (m_bStop.load()) {
        SF_LOG(6, "m_bStop Is SF_TRUE\n");
        return -1;
    }
    if (index == nullptr) {
        return -1;
    }
    const SF_FRAME_INFO& frame = index->stFrameInfo;
    if (direction == 1) {
        CountKeyFrame(frame, true);
    }
    SF_PLAY_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.nKind = end ? 2 : 0;
    entry.stIndex = *index;
    if (picture) {
        entry.stPicture = *picture;
    }
    entry.nInterval = interval;
    entry.fFrameRate = frame.fFrameRate;
    entry.bFrameSkipping = m_bFrameSkipping.load();
    entry.fSpeed = m_fSpeed.load();
    entry.nDirection = direction;
    if (!end) {
        m_nVideoCount.Increment();
        m_nQueuedVideoTime.fetch_add(interval);
    }
    try {
        if (direction == 0 || frame.nFrameSubType == kSubTypeJpeg) {
            if (hasPicture(entry) && !m_bFirstPicture.load() && m_nSourceMode.load() != 2) {
                m_bFirstPicture.store(1);
                m_bRestartTiming.store(1);
                Clear();
            }
            {
                CSFAutoMutexLock list(m_listLock);
                m_pending.push_back(entry);
            }
            if (hasPicture(entry)) {
                CSFAutoMutexLock state(m_stateLock);
                m_pool.ChangeRefCount(entry.stPicture.nBufIndex, 1);
            }
            return 1;
        }
        // Backward: pictures of a group wait in the staging list until the group's key
        // frame arrives, then go out in reverse.
        if (frame.nFrameValid != 0) {
            CountKeyFrame(frame, false);
            if (!end) {
                m_nVideoCount.Decrement();
                m_nQueuedVideoTime.fetch_sub(interval);
            }
            return 1;
        }
        const int engine = m_pGraph ? m_pGraph->GetDecodeEngine() : 0;
        if (engine == 3 && hasPicture(entry)) {
            CSFAutoMutexLock state(m_stateLock);
            m_pool.ChangeRefCount(entry.stPicture.nBufIndex, 1);
        }
        if (end || IsKeyFrame(&frame) || frame.nFrameSubType == kSubTypeRefP) {
            CSFAutoMutexLock list(m_listLock);
            SpliceStaging();
            if (end) {
                m_pending.push_back(entry);
            }
        }
        if (end) {
            return 1;
        }
        if (engine != 3 && hasPicture(entry)) {
            bool staged = false;
            const size_t bytes = pictureBytes(entry);
            const int block = bytes > 0 && bytes <= 0xFFFFFFFFu ? m_blocks.Alloc(uint32_t(bytes)) : -1;
            if (block >= 0) {
                uint8_t* view = static_cast<uint8_t*>(m_blocks.Map(block));
                if (view) {
                    uint8_t* out = view;
                    for (int i = 0; i < 3; ++i) {
                        const size_t n = size_t(entry.stPicture.nStride[i]) * size_t(entry.stPicture.nHeight[i]);
                        if (entry.stPicture.pPlane[i]) {
                            std::memcpy(out, entry.stPicture.pPlane[i], n);
                        }
                        out += n;
                    }
                    m_blocks.Unmap(block, view);
                    staged = true;
                } else {
                    m_blocks.Free(block);
                }
            }
            SF_YUV_FRAME original = entry.stPicture;
            if (m_pGraph) {
                m_pGraph->ReleasePicture(&original, 0);
            }
            if (!staged) {
                CountKeyFrame(frame, false);
                m_nVideoCount.Decrement();
                m_nQueuedVideoTime.fetch_sub(interval);
                return 1;
            }
            entry.stPicture.nBufIndex = block;
            entry.stPicture.pPlane[0] = entry.stPicture.pPlane[1] = entry.stPicture.pPlane[2] = nullptr;
        }
        CSFAutoMutexLock list(m_listLock);
        m_staging.push_back(entry);
        return 1;
    } catch (...) {
        SF_LOG(2, "not enough memory.\n");
        return -1;
    }
}

int CPlayMethod::AddAudioFrame(int direction, const SF_INDEX_INFO* index, const SF_AUDIO_PCM* pcm, int end)
{
    if (direction == 1 || m_bStop.load() || index == nullptr) {
        return -1;
    }
    SF_PLAY_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    const SF_FRAME_INFO& frame = index->stFrameInfo;
    if (pcm) {
        entry.stPcm = *pcm;
        entry.stPcm.nChannelID = frame.nAudioCurChannel;
        entry.stPcm.nChannelCount = frame.nAudioTotalChannels;
        if (pcm->pData && pcm->nDataLen > 0) {
            uint8_t* copy = m_fifo.Alloc(pcm->nDataLen);
            if (copy == nullptr) {
                return -1;
            }
            std::memcpy(copy, pcm->pData, pcm->nDataLen);
            entry.stPcm.pData = copy;
        } else {
            entry.stPcm.pData = nullptr;
            entry.stPcm.nDataLen = 0;
        }
    }
    entry.nKind = end ? 2 : 1;
    entry.stIndex = *index;
    entry.stPcm.nYear = frame.nYear;
    entry.stPcm.nMonth = frame.nMonth;
    entry.stPcm.nDay = frame.nDay;
    entry.stPcm.nHour = frame.nHour;
    entry.stPcm.nMinute = frame.nMinute;
    entry.stPcm.nSecond = frame.nSecond;
    entry.stPcm.nMillisecond = frame.nMillisecond;
    try {
        CSFAutoMutexLock list(m_listLock);
        if (m_nAVSyncType.load() == 1) {
            CSFAutoMutexLock audio(m_audioListLock);
            m_audioList.push_back(entry);
        } else {
            m_pending.push_back(entry);
        }
        if (!end) {
            m_nAudioCount.Increment();
        }
    } catch (...) {
        SF_LOG(2, "not enough memory.\n");
        m_fifo.Free(entry.stPcm.pData, entry.stPcm.nDataLen);
        return -1;
    }
    return 1;
}

int CPlayMethod::Clear()
{
    CSFAutoMutexLock clear(m_clearLock);
    if (m_nAVSyncType.load() == 1) {
        PlayAudioFrames(1);
    }
    {
        CSFAutoMutexLock list(m_listLock);
        SpliceStaging();
    }
    // The drain (force) leaves the current entry alone: a picture the timer shows on its
    // own thread meanwhile stays the current one.
    for (;;) {
        {
            CSFAutoMutexLock list(m_listLock);
            if (m_pending.empty()) {
                break;
            }
        }
        if (PlayNext(1, 1, nullptr, 1) < 0) {
            break;
        }
    }
    {
        CSFAutoMutexLock list(m_listLock);
        CSFAutoMutexLock audio(m_audioListLock);
        for (SF_PLAY_ENTRY& e : m_audioList) {
            m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
            if (e.nKind == 1) {
                m_nAudioCount.Decrement();
            }
        }
        m_audioList.clear();
    }
    CSFAutoMutexLock frame(m_frameLock);
    if (m_bHaveLastShown) {
        ReleaseShownPicture(m_lastShown, 1);
    }
    CSFAutoMutexLock state(m_stateLock);
    std::memset(&m_lastAudio, 0, sizeof(m_lastAudio));
    std::memset(&m_lastShown, 0, sizeof(m_lastShown));
    m_bHaveLastShown = false;
    m_nKeyFrameCount.store(0);
    m_bMayDecodeMore.store(1);
    m_bPositionSet.store(0);
    return 1;
}

// ---- presentation ----

int CPlayMethod::OnTimer()
{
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
            PlayNext(0, 1, delay, 0);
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

int CPlayMethod::PlayNext(int skip, int mute, int64_t* delay, int force)
{
    if (m_pGraph == nullptr) {
        return -1;
    }
    const int sync = m_nAVSyncType.load();
    StepEntries step;
    if (!CollectStep(skip, force, sync, delay, step)) {
        return -1;
    }
    int audioPresented = 0;
    for (SF_PLAY_ENTRY& e : step.entries) {
        if (e.nKind == 0) {
            PresentVideoEntry(e, skip, force, sync, delay);
        } else if (e.nKind == 1) {
            PresentAudioEntry(e, mute);
            ++audioPresented;
            if (step.audioPaces && delay) {
                *delay = BlockDurationUs(e) * audioPresented;
            }
        }
    }
    if (step.reportEnd) {
        m_pGraph->OnFileEnd();
    }
    return 1;
}

bool CPlayMethod::CollectStep(int& skip, int force, int sync, int64_t* delay, StepEntries& step)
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
    if (m_pending.empty()) {
        return false;
    }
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
    it = m_pending.erase(it);
    if (!force) {
        step.reportEnd = true;
    }
    return true;
}

void CPlayMethod::PresentVideoEntry(SF_PLAY_ENTRY& e, int skip, int force, int sync, int64_t* delay)
{
    if (!force && hasPicture(e) && e.nDirection == m_nDirection.load()) {
        CSFAutoMutexLock state(m_stateLock);
        const int sign = e.nDirection == 1 ? -1 : 1;
        m_nCurFrameNum.fetch_add(sign);
        m_nPlayedTime.fetch_add(int64_t(sign) * e.nInterval);
        m_nPlayedBytes.fetch_add(int64_t(sign) * e.stIndex.stFrameInfo.nFrameLen);
    }
    PlayVideo(e, skip, force);
    if (sync == 0 && delay) {
        *delay = GetFrameDelay(e);
    }
    UpdateBitRate(e);
    {
        CSFAutoMutexLock state(m_stateLock);
        m_nVideoCount.Decrement();
        m_nQueuedVideoTime.fetch_sub(e.nInterval);
        int steps = m_nStepCount.load();
        while (steps > 0 && !m_nStepCount.compare_exchange_weak(steps, steps - 1)) {
        }
    }
    if (m_nSourceMode.load() == 0 && std::fabs(double(e.fFrameRate)) > 1e-6 && delay) {
        *delay = 0;
    }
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

int CPlayMethod::PlayVideo(SF_PLAY_ENTRY& e, int skip, int force)
{
    CountKeyFrame(e.stIndex.stFrameInfo, false);
    m_nLastPresentTick.store(CSFSystem::SFGetTickCount());
    if (!force) {
        CSFAutoMutexLock frame(m_frameLock);
        m_current = e;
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
        return 1;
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
    if (!skip) {
        CSFAutoMutexLock state(m_stateLock);
        m_nLastFrameId.store(e.stIndex.stFrameInfo.nFrameID);
        m_nShownPictures.fetch_add(1);
    }
    // The graph presents without the frame lock: its display callbacks may call back
    // into the port (pause, seek), whose API thread takes the frame lock in Clear and
    // the picture queries. A picture being presented is released only afterwards.
    SF_PLAY_ENTRY presented;
    {
        CSFAutoMutexLock frame(m_frameLock);
        if (!skip) {
            if (m_bHaveLastShown) {
                ReleaseShownPicture(m_lastShown, 1);
            }
            m_lastShown = e;
            m_bHaveLastShown = true;
        } else {
            ReleaseEntryPicture(e, 0);
        }
        presented = skip ? e : m_lastShown;
        ++m_nPresenting;
    }
    SF_YUV_FRAME picture = presented.stPicture; // an aligned copy of the packed field
    m_pGraph->OnPlayVideo(&picture, &presented.stIndex.stFrameInfo, skip);
    EndPresenting();
    return 1;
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
    SF_PLAY_ENTRY shown;
    {
        CSFAutoMutexLock frame(m_frameLock);
        if (!m_bHaveLastShown || m_pGraph == nullptr) {
            return -1;
        }
        shown = m_lastShown;
        ++m_nPresenting;
    }
    SF_YUV_FRAME picture = shown.stPicture; // an aligned copy of the packed field
    m_pGraph->OnShowVideo(&picture, &shown.stIndex.stFrameInfo, flag);
    EndPresenting();
    m_nLastPresentTick.store(CSFSystem::SFGetTickCount());
    return 1;
}

void CPlayMethod::AutoClearAudioFrame(int64_t totalDelay)
{
    // Under the list lock.
    if (m_nSourceMode.load() != 0 || (m_nPort != 100 && m_nPort != 99)) {
        return;
    }
    SF_LOG(6, "Enter AutoClearAudioFrame.m_nPort:%d,nDelayTime:%d\n", m_nPort, int(totalDelay));
    for (SF_PLAY_ENTRY& e : m_pending) {
        if (e.nKind == 1) {
            m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
            m_nAudioCount.Decrement();
        } else if (e.nKind == 0 && hasPicture(e)) {
            ReleaseEntryPicture(e, 0);
            m_nVideoCount.Decrement();
            m_nQueuedVideoTime.fetch_sub(e.nInterval);
        }
    }
    m_pending.clear();
}

int CPlayMethod::ShowOneFrame()
{
    return PlayNext(0, 1, nullptr, 0) >= 0 ? 1 : 0;
}

int CPlayMethod::ShowOneFrameSince(uint64_t mark)
{
    // A step left to the timer (a seek's first picture) shows the picture: presenting one
    // here as well would show two and skip one.
    if (m_nShownPictures.load() == mark && m_nStepCount.load() <= 0) {
        PlayNext(0, 1, nullptr, 0);
    }
    return m_nShownPictures.load() != mark ? 1 : 0;
}

int CPlayMethod::StepUnlessShownSince(uint64_t mark)
{
    CSFAutoMutexLock state(m_stateLock);
    if (m_nShownPictures.load() != mark) {
        return 0;
    }
    m_nStepCount.store(1);
    return 1;
}

int CPlayMethod::Refresh()
{
    return ShowLastPicture(1) > 0 ? 1 : 0;
}

int CPlayMethod::GetQueuedAudioTime()
{
    CSFAutoMutexLock audio(m_audioListLock);
    if (m_audioList.empty()) {
        return 0;
    }
    if (m_nAudioBlockMs.load() == 0) {
        const SF_PLAY_ENTRY& first = m_audioList.front();
        const int64_t factor =
            int64_t(first.stPcm.nSamplesPerSec) * first.stPcm.nBitsPerSample * first.stPcm.nChannels;
        if (factor > 0) {
            m_nAudioBlockMs.store(int64_t(first.stPcm.nDataLen) * 8000 / factor);
        }
    }
    int blocks = 0;
    for (const SF_PLAY_ENTRY& e : m_audioList) {
        blocks += e.nKind == 1 ? 1 : 0;
    }
    return int(blocks * m_nAudioBlockMs.load());
}

int CPlayMethod::IsAudioReady()
{
    if (m_nSourceMode.load() == 2 || m_clock.GetAudioReady()) {
        return 1;
    }
    if (GetQueuedAudioTime() >= 150) {
        m_clock.SetAudioReady(1);
        return 1;
    }
    return 0;
}

int CPlayMethod::IsAudioLatencyHigh(const SF_AUDIO_PCM* pcm, int graphBlocks)
{
    if (m_nAVSyncType.load() != 1 || m_nSourceMode.load() != 0 || m_pGraph == nullptr) {
        return 0;
    }
    SF_AUDIO_PCM copy{};
    if (pcm) {
        copy = *pcm;
    }
    const int64_t total = GetQueuedAudioTime() + int64_t(graphBlocks) * m_nAudioBlockMs.load() +
                          m_pGraph->GetAudioBufferedTime(&copy);
    if (m_bAudioLatency) {
        if (total > 250) {
            return 1;
        }
        m_bAudioLatency = 0;
        return 0;
    }
    if (total > 500) {
        m_bAudioLatency = 1;
        return 1;
    }
    return 0;
}

void CPlayMethod::TrimAudioClock(int type)
{
    if (m_nAVSyncType.load() == 1 && m_nSourceMode.load() == 0) {
        m_clock.Trim(type);
    }
}

int CPlayMethod::CanChangeRealStreamSpeed()
{
    if (m_nSourceMode.load() != 0) {
        return 0;
    }
    return (m_nAVSyncType.load() != 1 || !IsAudioReady()) ? 1 : 0;
}

// ---- queries ----

int CPlayMethod::IsEndMarker()
{
    CSFAutoMutexLock frame(m_frameLock);
    return m_current.nKind == 2 ? 1 : 0;
}

int CPlayMethod::GetLastShownEntry(SF_PLAY_ENTRY* out)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown || out == nullptr) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    *out = m_lastShown;
    return 1;
}

int CPlayMethod::GetLastShownFrameInfo(SF_FRAME_INFO* out)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown || out == nullptr) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    *out = m_lastShown.stIndex.stFrameInfo;
    return 1;
}

int CPlayMethod::GetCurrentIndex(SF_INDEX_INFO* out)
{
    if (out == nullptr) {
        return 0;
    }
    CSFAutoMutexLock frame(m_frameLock);
    *out = m_current.stIndex;
    return 1;
}

int CPlayMethod::GetPictureSize(int* width, int* height)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (!m_bHaveLastShown) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    if (width) {
        *width = m_lastShown.stPicture.nWidth[0];
    }
    if (height) {
        *height = m_lastShown.stPicture.nHeight[0];
    }
    return 1;
}

int CPlayMethod::GetLastAudio(SF_AUDIO_PCM* out)
{
    CSFAutoMutexLock state(m_stateLock);
    if (m_lastAudio.nDataLen == 0 || out == nullptr) {
        return 0;
    }
    *out = m_lastAudio;
    return 1;
}

int CPlayMethod::GetLastAudioPlayTime(uint32_t* ms)
{
    CSFAutoMutexLock state(m_stateLock);
    if (m_lastAudio.nDataLen == 0 || ms == nullptr) {
        return 0;
    }
    *ms = m_nLastAudioPlayTimeMs;
    return 1;
}

int CPlayMethod::ConvertLastPicture(CYUVFrameBuffer* copy)
{
    CSFAutoMutexLock frame(m_frameLock);
    if (copy == nullptr || !m_bHaveLastShown || m_lastShown.stPicture.nFrameType != kPictureMemory) {
        return 0;
    }
    const SF_YUV_FRAME picture = m_lastShown.stPicture; // an aligned copy of the packed field
    return copy->SaveFrame(&picture);
}

} // namespace klplay
