/*
 * Sets up, starts, stops and steers a play method. Start resets the state and then registers with
 * the timer, while Stop raises the stop flag, wakes waiters and unregisters before it empties the
 * queues and resets the rest. In between, the setters mostly store atomics that other threads
 * read, and raise m_bResync when the speed, direction or position changes or play resumes. Speed
 * and frame skipping reach the pacing clock only under sync type 1.
 */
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
    // An id of 0 or more means the timer still knows this object, so it has to be unregistered
    // before the members go.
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
        m_bHaveOnScreen = false;
    }
    {
        CSFAutoMutexLock state(m_stateLock);
        m_blocks.Reset(500);
        m_clock.ResetForStart();
        // SetAVSyncType only stores the type; this passes it on to the pool.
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
        // A repeated Start keeps the existing registration, and with it the due time already
        // running.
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
    // Cleared only after a successful registration, so a failed first Start still reads as not
    // running.
    m_bStop.store(0);
    return 1;
}

int CPlayMethod::Stop()
{
    if (m_nTimerID < 0) {
        SF_LOG(2, "stop failed. invalid timeid:%d\n", m_nTimerID);
        return -1;
    }
    // The flag goes up before the wake-up, so that a woken step finds play stopped.
    m_bStop.store(1);
    SignalChange();
    IPlayTimerService* timer = m_pTimer ? m_pTimer : CPlayTimer::Instance();
    timer->Unregister(m_nTimerID);
    // Makes a second Stop return -1 and lets the next Start register again.
    m_nTimerID = -1;
    Clear();
    DropPresentations();
    // Frame lock first, then state lock; code that nests them the other way round could deadlock
    // with this.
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
    m_bHaveOnScreen = false;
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
    // Set before m_presentOrder is taken below, so whoever gets the order next sees the pause. The
    // caller must not hold that mutex itself, as it is not recursive.
    m_bPause.store(pause);
    if (pause == 0) {
        m_bResync.store(1);
        return;
    }
    // A picture already taken off the list becomes the shown one before the pause
    // returns; nothing is taken after it but for a step: the picture on show stays.
    std::lock_guard<std::mutex> order(m_presentOrder);
}

void CPlayMethod::SetSourceMode(int mode)
{
    m_nSourceMode.store(mode);
}

int CPlayMethod::SetAVSyncType(int type)
{
    // In source mode 0, ports 99 and 100 keep their sync type and the call returns 0.
    if (m_nSourceMode.load() == 0 && (m_nPort == 99 || m_nPort == 100)) {
        return 0;
    }
    m_nAVSyncType.store(type);
    return 1;
}

// Setting the same speed again causes no resync. Start puts the speed back to 1.0, so a speed has
// to be set after it.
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
    // Passed on whatever the sync type, unlike the speed; the clock needs it to subtract stamps
    // the right way round.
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
    // Replaces the pending count rather than adding to it: 2 asked for while 3 are pending leaves
    // 2.
    m_nStepCount.store(count);
    return 1;
}

void CPlayMethod::EnsureStep()
{
    int none = 0;
    // One atomic exchange from 0 to 1: a pending 3 stays 3, and a step asked for at the same
    // moment is not overwritten.
    m_nStepCount.compare_exchange_strong(none, 1);
}

int CPlayMethod::SetDisplayBufferCount(int count)
{
    m_pool.SetSpareLimit(count);
    return 1;
}

// SetDirection does not resize the pool, so this has to be called separately after the direction
// changes.
void CPlayMethod::ApplyDirectionToPool()
{
    m_pool.SetActiveSlots(m_nDirection.load() == 1 ? 76 : 16);
}

void CPlayMethod::SetPlayedTimeMs(int64_t ms)
{
    // Held in microseconds, and stored before the flags so that a thread seeing a flag also sees
    // the new position.
    m_nPlayedTime.store(ms * 1000);
    m_bPositionSet.store(1);
    m_bResync.store(1);
}

double CPlayMethod::GetBitRate()
{
    // The bit rate is a plain double, so reading it needs the lock that Stop holds while clearing
    // it.
    CSFAutoMutexLock state(m_stateLock);
    return m_dBitRate;
}

// ---- picture buffers ----

int CPlayMethod::SetFrameSize(int width, int height)
{
    return m_pool.SetFrameSize(width, height);
}

void CPlayMethod::TrimAudioClock(int type)
{
    // Only sync type 1 is paced by the clock; elsewhere, or in another source mode, the call does
    // nothing.
    if (m_nAVSyncType.load() == 1 && m_nSourceMode.load() == 0) {
        m_clock.Trim(type);
    }
}

int CPlayMethod::CanChangeRealStreamSpeed()
{
    if (m_nSourceMode.load() != 0) {
        return 0;
    }
    // In source mode 0, only sync type 1 with its audio ready rules out a speed change.
    return (m_nAVSyncType.load() != 1 || !IsAudioReady()) ? 1 : 0;
}

// ---- queries ----

} // namespace klplay
