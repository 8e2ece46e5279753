// The pacing clock of a play method with AV sync type 1: whether the next picture is due
// and whether the next audio block may go out, keeping video and audio together. With
// the sound off a virtual audio clock, driven by the audio time stamps and the wall
// clock, stands in for the output.
//
// The video worker and the audio thread step the clock at the same time and both move the
// audio clock and the virtual audio clock: every step holds the clock's lock.
#pragma once

#include "PlayMethod/IPlayMethod.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace klplay {

class CPlayClock {
public:
    explicit CPlayClock(int port);

    void Reset();
    void ResetForStart();
    void ResetForStop();
    // 1: hold the picture (delay lowered to the time until it is due); 0: present it.
    int VideoStep(const SF_PLAY_ENTRY* entry, int64_t* delay, int taken);
    // 1: hold the block; 0: hand it over (or drop it when *drop is set).
    int AudioStep(const SF_AUDIO_PCM* pcm, uint32_t timestamp, int buffered, int* drop);
    void Trim(int type);

    void SetSpeed(float speed) { m_fSpeed.store(speed); }
    float GetSpeed() const { return m_fSpeed.load(); }
    void SetFrameSkipping(int flag) { m_bFrameSkipping.store(flag); }
    void SetDirection(int direction) { m_nDirection.store(direction); }
    void SetSoundOn(int on) { m_bSoundOn.store(on); }
    int GetAudioReady() const { return m_bAudioReady.load(); }
    void SetAudioReady(int ready) { m_bAudioReady.store(ready); }
    int64_t GetNominalInterval() const { return m_nNominalInterval.load(); }
    int64_t GetCurrentDelay() const { return m_nCurrentDelay.load(); }
    // The drift adjustment of a delay (public for tests).
    int64_t AdjustDelay(int64_t delay);
    // Test seams: set both clock pairs (media µs and system µs).
    void SetClocks(int64_t videoPos, int64_t audioPos, uint64_t now);

private:
    struct ClockPair {
        int64_t position = 0;
        int64_t system = 0;
        int64_t diff = 0;
    };
    static void SetPair(ClockPair& pair, int64_t position, int64_t now);
    static int64_t ReadPair(const ClockPair& pair, int64_t now);
    // The bodies of Reset and AdjustDelay, under the lock already held.
    void ResetLocked();
    int64_t AdjustDelayLocked(int64_t delay);
    int64_t ScaleDuration(int64_t duration, const SF_PLAY_ENTRY* entry) const;
    int64_t TimestampDiff(uint32_t timestamp);
    void VideoFollowUp(uint32_t timestamp, int64_t interval, int64_t now);

    int m_nPort;
    std::mutex m_lock;
    int m_bStarted = 0;
    int m_bAudioStarted = 0;
    int m_bAudioClockValid = 0;
    int m_bVideoClockValid = 0;
    uint32_t m_nPrevTimestamp = 0;
    int64_t m_nLastDiff = 0;
    std::atomic<int64_t> m_nCurrentDelay{40000};
    std::atomic<int64_t> m_nNominalInterval{40000};
    uint32_t m_nLastPresented = 0;
    ClockPair m_video;
    ClockPair m_audio;
    int64_t m_nDueTime = 0;
    int m_bNoAudioTimestamp = 1;
    int m_bNoVideoTimestamp = 1;
    std::atomic<float> m_fSpeed{1.0f};
    std::atomic<int> m_bFrameSkipping{0};
    std::atomic<int> m_nDirection{0};
    std::atomic<int> m_bAudioReady{0};
    std::atomic<int> m_bSoundOn{0};
    int m_bSoundOnSeen = 0;
    int64_t m_nConsumedAudioMs = 0;
    uint32_t m_nLastAudioTimestamp = 0;
    int64_t m_nVirtualBase = 0;
};

} // namespace klplay
