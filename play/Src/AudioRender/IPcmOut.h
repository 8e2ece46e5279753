// A PCM output device under the PCM render: ALSA in the library, a virtual clock in tests.
#pragma once

#include <cstdint>

namespace klplay {

class IPcmOut {
public:
    virtual ~IPcmOut() = default;
    // 0 when the device takes the format (interleaved, little-endian 8-bit unsigned or
    // 16-bit signed) and is open; -1 otherwise.
    virtual int Open(int sampleRate, int bits, int channels) = 0;
    // Writes all bytes, waiting for room; 0, or -1 on a device failure.
    virtual int Write(const uint8_t* data, int bytes) = 0;
    // Bytes written but not yet played.
    virtual int64_t Delay() = 0;
    // Discards what is queued.
    virtual void Drop() = 0;
    virtual void Close() = 0;
};

// The ALSA device: the playback PCM named by VQR_ALSA_PLAYBACK, else "default".
IPcmOut* CreateAlsaPcmOut();

} // namespace klplay
