/*
 * Finds a name for an ALSA capture device and opens it for blocking, interleaved reads. A name can
 * come from the environment or from ALSA's hint list, and the open function takes whichever one
 * its caller passes. The caller owns a returned PCM and has to close it, while a failed open gives
 * back null with the handle already closed.
 */
#include "AudioRecorder/AlsaCapture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klplay {

std::string AlsaCaptureName()
{
    // A variable set to an empty string counts as unset.
    const char* v = std::getenv("VQR_ALSA_CAPTURE");
    return v != nullptr && *v != '\0' ? v : "default";
}

std::string AlsaLastCaptureHint()
{
    void** hints = nullptr;
    std::string last;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) {
        return last;
    }
    // The hint array ends with a null pointer. Each match overwrites the previous one, so the last
    // stays.
    for (void** h = hints; *h != nullptr; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No IOID: both directions.
        if (name != nullptr && (io == nullptr || std::strcmp(io, "Input") == 0) && std::strcmp(name, "null") != 0) {
            last = name;
        }
        std::free(name);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    return last;
}

snd_pcm_t* OpenAlsaCapture(const std::string& name, int channels, int bits, int sampleRate, int periodBytes)
{
    if ((bits != 8 && bits != 16) || channels < 1 || sampleRate < 1 || periodBytes < 1) {
        return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, 0) < 0) {
        return nullptr;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_malloc(&hw);
    const int frameBytes = channels * bits / 8;
    snd_pcm_uframes_t period = snd_pcm_uframes_t(periodBytes / frameBytes);
    // Both sizes are in frames: 8000 Hz mono 16-bit with 320-byte periods gives a period of 160
    // and a buffer of max(24000, 640) = 24000, three seconds.
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(snd_pcm_uframes_t(3 * sampleRate), 4 * period);
    bool ok = hw != nullptr && snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels)) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, unsigned(sampleRate), 0) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) >= 0 && snd_pcm_hw_params(pcm, hw) >= 0;
    snd_pcm_hw_params_free(hw);
    if (!ok || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

} // namespace klplay
