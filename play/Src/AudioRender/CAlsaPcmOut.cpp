/*
 * Plays interleaved PCM on an ALSA device with blocking writes. Open has to succeed before Write
 * accepts data; it sets the frame size by which Write and Delay convert between bytes and ALSA's
 * frames. Close returns the object to its unopened state, and Open begins with it, so one object
 * can be reopened in another format.
 */
#include "AudioRender/CAlsaPcmOut.h"

#include "AudioRender/AlsaMessages.h"

#include <cstdlib>
#include <new>

namespace klplay {

IPcmOut* CreateAlsaPcmOut()
{
    return new (std::nothrow) CAlsaPcmOut(CAlsaPcmOut::NameFrom("VQR_ALSA_PLAYBACK"));
}

std::string CAlsaPcmOut::NameFrom(const char* variable)
{
    const char* v = std::getenv(variable);
    // A variable set to nothing counts as unset.
    return v != nullptr && *v != '\0' ? v : "default";
}

CAlsaPcmOut::CAlsaPcmOut(std::string name) : m_name(std::move(name))
{
    RouteAlsaMessagesToLog();
}

CAlsaPcmOut::~CAlsaPcmOut()
{
    Close();
}

int CAlsaPcmOut::Open(int sampleRate, int bits, int channels)
{
    Close();
    if ((bits != 8 && bits != 16) || channels < 1 || sampleRate < 1) {
        return -1;
    }
    const int opened = snd_pcm_open(&m_pcm, m_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (opened < 0) {
        m_pcm = nullptr;
        SF_LOG(3, "sound device %s cannot be opened: %s\n", m_name.c_str(), snd_strerror(opened));
        return -1;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_malloc(&hw);
    const snd_pcm_format_t format = bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    unsigned rate = unsigned(sampleRate);
    // Ask first whether the device takes the format as it stands.
    bool ok = hw != nullptr && snd_pcm_hw_params_any(m_pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_test_format(m_pcm, hw, format) == 0 &&
              snd_pcm_hw_params_test_channels(m_pcm, hw, unsigned(channels)) == 0 &&
              snd_pcm_hw_params_test_rate(m_pcm, hw, rate, 0) == 0;
    // Direction 0 asks for exactly this rate, so a device that offers only a nearby one is refused
    // instead of playing at the wrong speed.
    ok = ok && snd_pcm_hw_params_set_format(m_pcm, hw, format) >= 0 &&
         snd_pcm_hw_params_set_channels(m_pcm, hw, unsigned(channels)) >= 0 &&
         snd_pcm_hw_params_set_rate(m_pcm, hw, rate, 0) >= 0;
    // Half a second is a wish: ALSA takes the nearest buffer time the device has.
    unsigned bufferUs = 500000;
    ok = ok && snd_pcm_hw_params_set_buffer_time_near(m_pcm, hw, &bufferUs, nullptr) >= 0 &&
         snd_pcm_hw_params(m_pcm, hw) >= 0;
    snd_pcm_hw_params_free(hw);
    if (!ok || snd_pcm_prepare(m_pcm) < 0) {
        Close();
        SF_LOG(3, "sound device %s does not take %d Hz, %d bits, %d channels\n", m_name.c_str(), sampleRate, bits,
               channels);
        return -1;
    }
    m_nFrameBytes = channels * bits / 8;
    return 0;
}

int CAlsaPcmOut::Write(const uint8_t* data, int bytes)
{
    if (m_pcm == nullptr || m_nFrameBytes == 0) {
        return -1;
    }
    // Whole frames only: of 1001 bytes in 4-byte frames, 250 frames are written and the last byte
    // is left out.
    snd_pcm_uframes_t frames = snd_pcm_uframes_t(bytes / m_nFrameBytes);
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
        if (n < 0) {
            // An underrun or a suspend: recover and go on.
            if (snd_pcm_recover(m_pcm, int(n), 1) < 0) {
                return -1;
            }
            continue;
        }
        data += size_t(n) * size_t(m_nFrameBytes);
        frames -= snd_pcm_uframes_t(n);
    }
    return 0;
}

// Bytes still to be played: 4000 frames of 2 bytes give 8000. A closed device, an error and a
// negative delay all count as nothing queued.
int64_t CAlsaPcmOut::Delay()
{
    snd_pcm_sframes_t delay = 0;
    if (m_pcm == nullptr || snd_pcm_delay(m_pcm, &delay) < 0 || delay < 0) {
        return 0;
    }
    return int64_t(delay) * m_nFrameBytes;
}

void CAlsaPcmOut::Drop()
{
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
        // After a drop the stream takes no writes until it is prepared again.
        snd_pcm_prepare(m_pcm);
    }
}

void CAlsaPcmOut::Close()
{
    if (m_pcm != nullptr) {
        // Waits until the queued sound has played; call Drop first to end without it.
        snd_pcm_drain(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_nFrameBytes = 0;
}

} // namespace klplay
