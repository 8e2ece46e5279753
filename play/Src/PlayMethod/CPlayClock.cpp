/*
 * Paces pictures and audio blocks against each other, from time stamps in milliseconds and a
 * system clock in microseconds. VideoStep turns a stamp difference into a delay, scales it by
 * speed, corrects it by the drift between two clock pairs and holds the picture until its due
 * time. AudioStep holds a block while 100 ms or more lie ahead; otherwise it moves the audio pair
 * that the drift is read from. A reset invalidates both pairs, and the drift counts only once both
 * are set again.
 */
#include "PlayMethod/CPlayClock.h"

#include "SF_Platform/CSFSystem.h"

namespace klplay {

namespace {

int64_t pcmDurationMs(const SF_AUDIO_PCM* pcm)
{
    if (pcm == nullptr) {
        return 0;
    }
    // Bits per second; a zero field gives 0 here and must not reach the division. 320 bytes at
    // 8000 Hz, 16 bits, mono last 2560000 / 128000 = 20 ms.
    const int64_t factor = int64_t(pcm->nSamplesPerSec) * pcm->nBitsPerSample * pcm->nChannels;
    if (factor <= 0) {
        return 0;
    }
    return int64_t(pcm->nDataLen) * 1000 * 8 / factor;
}

// Keeps a difference small when 16-bit stamps wrap: 5 - 65530 = -65525 becomes 11. Real gaps above
// 32767 ms come out negative.
int64_t signed16(int64_t value)
{
    return int64_t(int16_t(uint16_t(uint64_t(value) & 0xFFFF)));
}

} // namespace

CPlayClock::CPlayClock(int port) : m_nPort(port)
{
    Reset();
}

void CPlayClock::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
}

// Needs the lock held, as AudioStep resets in the middle of a step and std::mutex is not
// recursive. Speed, direction and the sound flag survive.
void CPlayClock::ResetLocked()
{
    m_bStarted = 0;
    m_bAudioStarted = 0;
    m_bAudioClockValid = 0;
    m_bVideoClockValid = 0;
    m_nPrevTimestamp = 0;
    m_nLastDiff = 0;
    m_nLastPresented = 0;
    m_nDueTime = 0;
    m_video = ClockPair{};
    m_audio = ClockPair{};
    m_bAudioReady.store(0);
    m_bNoAudioTimestamp = 1;
    m_bNoVideoTimestamp = 1;
    m_nCurrentDelay = 40000;
    m_nNominalInterval.store(40000);
}

void CPlayClock::ResetForStart()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
    m_fSpeed.store(1.0f);
    m_bFrameSkipping.store(0);
    m_nDirection.store(0);
}

void CPlayClock::ResetForStop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
    m_fSpeed.store(1.0f);
    m_bFrameSkipping.store(0);
    m_nDirection.store(0);
    m_bSoundOn.store(0);
    m_bSoundOnSeen = 0;
    m_nConsumedAudioMs = 0;
    m_nLastAudioTimestamp = 0;
    m_nVirtualBase = 0;
}

// Keeps the offset to the system clock, so ReadPair runs on by itself: position 5000000 set at
// 2000000 reads 5040000 at 2040000.
void CPlayClock::SetPair(ClockPair& pair, int64_t position, int64_t now)
{
    pair.position = position;
    pair.system = now;
    pair.diff = position - now;
}

int64_t CPlayClock::ReadPair(const ClockPair& pair, int64_t now)
{
    return now + pair.diff;
}

void CPlayClock::SetClocks(int64_t videoPos, int64_t audioPos, uint64_t now)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SetPair(m_video, videoPos, int64_t(now));
    SetPair(m_audio, audioPos, int64_t(now));
    m_bVideoClockValid = 1;
    m_bAudioClockValid = 1;
}

// The entry's own speed replaces the clock's when only the entry is marked as frame skipping, or
// when only the clock is and the entry does not play backward. At speed 2, 40000 becomes 20000; a
// speed not above 0 leaves the duration alone.
int64_t CPlayClock::ScaleDuration(int64_t duration, const SF_PLAY_ENTRY* entry) const
{
    float speed = m_fSpeed.load();
    const bool skipping = m_bFrameSkipping.load() != 0;
    if (skipping) {
        if (!(entry->bFrameSkipping || entry->nDirection == 1)) {
            speed = entry->fSpeed;
        }
    } else if (entry->bFrameSkipping) {
        speed = entry->fSpeed;
    }
    if (!(speed > 0.0f)) {
        return duration;
    }
    return int64_t(double(duration) / double(speed));
}

// Milliseconds in, microseconds out, with the operands swapped for backward play. The first stamp
// and any step against the direction give 0, so such a picture is not delayed by its stamp.
int64_t CPlayClock::TimestampDiff(uint32_t t)
{
    if (!m_bStarted) {
        m_nPrevTimestamp = t;
        return 0;
    }
    const int64_t raw = m_nDirection.load() == 1 ? int64_t(m_nPrevTimestamp) - int64_t(t)
                                                 : int64_t(t) - int64_t(m_nPrevTimestamp);
    const int64_t diff = signed16(raw) * 1000;
    if (diff > 0) {
        m_nLastDiff = diff;
        return diff;
    }
    return 0;
}

int64_t CPlayClock::AdjustDelay(int64_t d)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return AdjustDelayLocked(d);
}

int64_t CPlayClock::AdjustDelayLocked(int64_t d)
{
    if (!m_bVideoClockValid || !m_bAudioClockValid) {
        return d;
    }
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    // Positive when video is ahead of audio. The threshold T is d held within 40000 to 100000.
    // With d = 40000, a drift of -60000 cuts the delay to 0 and +60000 doubles it to 80000.
    const int64_t D = signed16((ReadPair(m_video, now) - ReadPair(m_audio, now)) / 1000) * 1000;
    int64_t T = d < 40000 ? 40000 : (d > 100000 ? 100000 : d);
    if (D <= -T) {
        d += D;
        if (d < 0) {
            d = 0;
        }
    } else if (D >= T) {
        d = d > 100000 ? d + D : 2 * d;
    }
    return d;
}

void CPlayClock::VideoFollowUp(uint32_t t, int64_t interval, int64_t now)
{
    if (!m_bVideoClockValid || !m_bAudioClockValid) {
        return;
    }
    // Only a jump of more than three intervals, either way, moves the audio clock: 120 ms for an
    // interval of 40000.
    const int64_t jump = int64_t(int32_t(t - m_nLastPresented));
    const int64_t limit = 3 * interval / 1000;
    if (!(jump > limit || jump < -limit)) {
        return;
    }
    const int64_t audioMs = ReadPair(m_audio, now) / 1000;
    // Unsigned on purpose: audio 5 ms past the last picture gives 65531 and passes the test below,
    // so only audio trailing that picture by 0 to 1000 ms is left alone.
    const uint16_t behind = uint16_t(uint64_t(int64_t(m_nLastPresented) - audioMs) & 0xFFFF);
    if (behind <= 1000) {
        return;
    }
    SetPair(m_audio, int64_t(t) * 1000, now);
    if (!m_bSoundOn.load()) {
        m_nConsumedAudioMs += signed16(int64_t(t) - int64_t(m_nLastAudioTimestamp));
        m_nLastAudioTimestamp = t;
        const int64_t elapsed = (now - m_nVirtualBase) / 1000;
        if (m_nConsumedAudioMs < elapsed) {
            m_nVirtualBase = now - m_nConsumedAudioMs * 1000;
        }
    }
}

int CPlayClock::VideoStep(const SF_PLAY_ENTRY* entry, int64_t* delay, int taken)
{
    if (delay == nullptr || entry == nullptr || entry->stIndex.stFrameInfo.nFrameValid != 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t t = entry->stIndex.stFrameInfo.nTimeStamp;
    if (t != 0) {
        m_bNoVideoTimestamp = 0;
    }
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    if (!m_bStarted) {
        m_nDueTime = now;
    }
    const int64_t interval = entry->nInterval;
    int64_t raw;
    // Without stamps the nominal interval sets the pace, except for the first picture, which takes
    // the zero difference.
    if (m_bNoVideoTimestamp && m_bStarted) {
        raw = interval;
    } else {
        raw = TimestampDiff(t);
        if (raw > 3 * interval) {
            raw = interval;
        }
    }
    const int64_t scaled = ScaleDuration(raw, entry);
    m_nCurrentDelay.store(scaled);
    m_nNominalInterval.store(interval == 0 ? scaled : ScaleDuration(interval, entry));
    const int64_t adjusted = AdjustDelayLocked(scaled);
    // Without `taken`, a held picture leaves the reference stamp as it was, so the next try
    // measures the same difference.
    if (taken) {
        m_nPrevTimestamp = t;
    }
    // Counted from the last due time, not from now, so late wake-ups do not add up. Due 1000000
    // plus 40000, seen at 1030000, leaves 10000 to wait.
    const int64_t candidate = m_nDueTime + adjusted;
    if (now < candidate && m_bStarted) {
        if (candidate - now < *delay) {
            *delay = candidate - now;
        }
        return 1;
    }
    m_bStarted = 1;
    m_nPrevTimestamp = t;
    m_nDueTime = candidate;
    // More than 100 ms late: start again from now instead of rushing the following pictures out.
    if (adjusted > 0 && now - candidate > 100000) {
        m_nDueTime = now;
    }
    // Must come before m_nLastPresented changes, since the jump is measured from it.
    VideoFollowUp(t, interval, now);
    m_nLastPresented = t;
    if (!m_bNoVideoTimestamp) {
        SetPair(m_video, int64_t(t) * 1000, now);
        m_bVideoClockValid = 1;
    }
    return 0;
}

int CPlayClock::AudioStep(const SF_AUDIO_PCM* pcm, uint32_t t, int buffered, int* drop)
{
    int dummy = 0;
    if (drop == nullptr) {
        drop = &dummy;
    }
    *drop = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const int soundOn = m_bSoundOn.load();
    // Switching the sound changes what drives the audio clock, so video and audio both start
    // timing afresh.
    if (soundOn != m_bSoundOnSeen) {
        ResetLocked();
        m_bSoundOnSeen = soundOn;
    }
    if (t != 0) {
        m_bNoAudioTimestamp = 0;
    }
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    if (!m_bAudioStarted) {
        if (!m_bNoAudioTimestamp && m_bStarted) {
            // Late audio is dropped before starting: with the last picture at 5000, a block at
            // 4700 goes and one at 4950 stays. m_bAudioStarted remains 0, so the next block is
            // tested too.
            const int64_t older = signed16(int64_t(t) - int64_t(m_nLastPresented));
            if (older > -1000 && older < -100) {
                *drop = 1;
                return 0;
            }
        }
        if (!soundOn) {
            m_nConsumedAudioMs = pcmDurationMs(pcm);
            m_nLastAudioTimestamp = t;
            m_nVirtualBase = now;
        }
        m_bAudioStarted = 1;
    }
    int64_t elapsed = 0;
    if (!soundOn) {
        m_nConsumedAudioMs += signed16(int64_t(t) - int64_t(m_nLastAudioTimestamp));
        m_nLastAudioTimestamp = t;
        elapsed = (now - m_nVirtualBase) / 1000;
        // The virtual output has run dry; moving its base makes elapsed equal to what was
        // supplied, so the gap is not made up by a burst of blocks.
        if (m_nConsumedAudioMs + buffered < elapsed) {
            m_nVirtualBase = now - (m_nConsumedAudioMs + buffered) * 1000;
            elapsed = (now - m_nVirtualBase) / 1000;
        }
    }
    if (soundOn ? buffered >= 100 : m_nConsumedAudioMs + buffered >= elapsed + 100) {
        return 1;
    }
    if (!m_bNoAudioTimestamp) {
        // The position being heard is the stamp less what is still buffered. The 16-bit mask is
        // harmless because the drift is wrapped to 16 bits as well.
        SetPair(m_audio, int64_t((int64_t(t) - buffered) & 0xFFFF) * 1000, now);
        m_bAudioClockValid = 1;
    }
    return 0;
}

// Lowering the consumed time lets AudioStep release blocks sooner while the sound is off. The
// limits keep the count at 1 or more after a trim.
void CPlayClock::Trim(int type)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bSoundOn.load()) {
        return;
    }
    if (type == 1 && m_nConsumedAudioMs >= 3) {
        m_nConsumedAudioMs -= 2;
    } else if (type == 2 && m_nConsumedAudioMs > 10) {
        m_nConsumedAudioMs -= 10;
    }
}

} // namespace klplay
