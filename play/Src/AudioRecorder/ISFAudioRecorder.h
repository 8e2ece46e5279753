// A capture device under the audio recorder: delivers mono PCM to a data callback on a
// thread of its own.
#pragma once

#include <cstdint>

namespace klplay {

typedef void (*SF_CAPTURE_CALLBACK)(uint8_t* data, int length, void* user);

enum { RECORD_STATE_STOP = 0, RECORD_STATE_STARTING = 1, RECORD_STATE_RECORDING = 2, RECORD_STATE_STOPPING = 3 };

class ISFAudioRecorder {
public:
    virtual ~ISFAudioRecorder() = default;
    virtual int Start(SF_CAPTURE_CALLBACK callback, int channels, int bits, int sampleRate, int blockSize,
                      void* user) = 0;
    virtual int Stop() = 0;
    virtual int IsOpen() = 0;
};

} // namespace klplay
