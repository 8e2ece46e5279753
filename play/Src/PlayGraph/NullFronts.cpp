/*
 * Stands in for video and audio output when a graph has no real front. The video renderer keeps
 * one window and one callback per region, stores the latest picture and announces each accepted
 * picture to its region's callback. The audio renderer plays nothing: it turns PCM sizes into
 * microseconds, and Drain settles that balance against the clock before Render adds to it,
 * GetBufferedTime reads it or Pause stops or restarts it. Each renderer guards this state with its
 * own mutex.
 */
#include "Common/FrameTypes.h"
#include "PlayGraph/NullFronts.h"

#include <new>

namespace klplay {

int CNullVideoDecodeFront::Decode(const SF_FRAME_INFO*, VIDEO_DECODE_INPUT*, SF_YUV_FRAME* picture)
{
    // No decoding happens, so the frame type is what tells the caller that the 0 result carries no
    // picture.
    if (picture) {
        picture->nFrameType = kPictureNone;
    }
    return 0;
}

int CNullVideoRenderFront::Render(SF_YUV_FRAME* picture, int region)
{
    if (picture == nullptr || region < 0 || region >= kRegions) {
        return -1;
    }
    ISFVideoRenderCallback* callback = nullptr;
    PLAY_HWND window = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_last = *picture;
        callback = m_callbacks[region];
        window = m_windows[region];
    }
    m_nRendered.fetch_add(1);
    // Called with m_lock released: the mutex is not recursive, so a callback that asked for Window
    // or LastPicture would otherwise deadlock.
    if (callback) {
        callback->OnDraw(window, nullptr, region);
    }
    return 0;
}

int CNullVideoRenderFront::RemoveAllRegions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& w : m_windows) {
        w = 0;
    }
    return 0;
}

int CNullVideoRenderFront::AddWindow(PLAY_HWND window, int region, const SF_RECT*, const SF_RECT*)
{
    if (region < 0 || region >= kRegions) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_windows[region] = window;
    return 0;
}

int CNullVideoRenderFront::DelWindow(int region)
{
    if (region < 0 || region >= kRegions) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_windows[region] = 0;
    return 0;
}

int CNullVideoRenderFront::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    if (region < 0 || region >= kRegions) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbacks[region] = callback;
    return 0;
}

PLAY_HWND CNullVideoRenderFront::Window(int region)
{
    if (region < 0 || region >= kRegions) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return m_windows[region];
}

SF_YUV_FRAME CNullVideoRenderFront::LastPicture()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
}

void CNullAudioRenderFront::Drain()
{
    const uint64_t now = CSFSystem::SFGetMicroseconds();
    // With 50000 us buffered and 30000 us elapsed, 20000 remain; with 80000 elapsed the balance
    // stops at 0, so an underrun is not charged to later PCM.
    if (!m_paused && m_lastUs != 0 && now > m_lastUs) {
        m_bufferedUs -= int64_t(now - m_lastUs);
        if (m_bufferedUs < 0) {
            m_bufferedUs = 0;
        }
    }
    // Moves on even while paused, so the paused span is not subtracted after resuming.
    m_lastUs = now;
}

int CNullAudioRenderFront::Open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_open) {
        return 1;
    }
    m_open = true;
    m_bufferedUs = 0;
    m_lastUs = CSFSystem::SFGetMicroseconds();
    return 0;
}

int CNullAudioRenderFront::Render(SF_AUDIO_PCM* pcm)
{
    if (pcm == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) {
        return -1;
    }
    Drain();
    const int64_t factor = int64_t(pcm->nSamplesPerSec) * pcm->nBitsPerSample * pcm->nChannels;
    if (factor > 0) {
        // Bytes times 8 bits times 1000000 us, over bits per second: 3200 bytes of 16000 Hz,
        // 16-bit mono give 3200 * 8000000 / 256000 = 100000 us.
        m_bufferedUs += int64_t(pcm->nDataLen) * 8000000 / factor;
    }
    return 0;
}

int CNullAudioRenderFront::GetBufferedTime(int* milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) {
        if (milliseconds) {
            *milliseconds = -1;
        }
        return -1;
    }
    Drain();
    if (milliseconds) {
        *milliseconds = int(m_bufferedUs / 1000);
    }
    return 0;
}

int CNullAudioRenderFront::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bufferedUs = 0;
    m_lastUs = CSFSystem::SFGetMicroseconds();
    return 0;
}

int CNullAudioRenderFront::Pause(int pause)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Settles the time up to now under the old state; flipping m_paused first would lose the
    // played time on pausing and charge the paused time on resuming.
    Drain();
    m_paused = pause != 0;
    return 0;
}

int CNullAudioRenderFront::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
    m_bufferedUs = 0;
    return 0;
}

} // namespace klplay
