// PCM resampler of the re-encoding chains: mono 16-bit samples, three-point quadratic
// interpolation in Q15 and, when upsampling, a 64-tap windowed-sinc low-pass filter.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameMorph {

struct ResampleState {
    int16_t coef[64];
    int16_t history[64];
    int16_t last;        // newest input sample
    int16_t previous;    // the one before it
    int32_t inRate;
    int32_t outRate;
    int32_t phase;
    int32_t frameBytes;
    int32_t position;
    uint8_t reserved[280 - 2 * 64 - 2 * 64 - 4 - 5 * 4];
};
static_assert(sizeof(ResampleState) == 280, "the resampler state keeps its 280 bytes");

struct ResampleFormat {
    int32_t inRate;
    int32_t outRate;
    int32_t frameBytes;
};

// Input and output of Resample_Process. On output, `length` is given as the capacity of
// `data` in bytes and comes back as the bytes written.
struct ResampleBuffer {
    uint8_t* data;
    int32_t sampleRate;
    int32_t length;
    int32_t bitsPerSample;
    int32_t frameBytes;
    int32_t channels;
};

int Resample_Create(ResampleState** state);
// -1 a negative rate, -2 bytes per frame below 2, 0 success.
int Resample_SetFormat(ResampleState* state, const ResampleFormat& format);
// -1 null argument, -2 input length 0 or below, -3 input bytes per frame below 2,
// -4 input channels not 1, -5 the output would not fit in the capacity given (nothing
// is written then); 0 success.
int Resample_Process(ResampleState* state, const ResampleBuffer* in, ResampleBuffer* out);
// The most output bytes `inBytes` of input can give with this state's rates.
int64_t Resample_MaxOutput(const ResampleState* state, int64_t inBytes);
int Resample_Destroy(ResampleState* state);

}  // namespace FrameMorph
}  // namespace Tarvo
