// Opening an ALSA capture PCM for the recorders: mono-or-more interleaved 8-bit unsigned
// or 16-bit signed samples, a period of one block and a buffer of at least three seconds.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace klplay {

// The PCM named by VQR_ALSA_CAPTURE, else "default".
std::string AlsaCaptureName();
// The last capture device that ALSA's name hints list (empty when none).
std::string AlsaLastCaptureHint();
// The opened PCM, or null.
snd_pcm_t* OpenAlsaCapture(const std::string& name, int channels, int bits, int sampleRate, int periodBytes);

} // namespace klplay
