// AAC encoder library: MPEG-4 AAC Low Complexity with 7-byte ADTS headers, 16-bit
// interleaved input, staged in frames of 1024 samples per channel.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameMorph {

struct AACEncHandle;

struct AACEncConfig {
    int32_t sampleRate;
    int32_t channels;
    int32_t bitRate;       // total, bit/s
    int32_t blockSwitch;   // 0 normal, 1 no short blocks, 2 no long blocks
};

struct AACEncInput {
    const uint8_t* data;
    int32_t length;        // bytes
    int32_t blockAlign;    // bytes per sample frame
    int32_t channels;
};

const char* AACEncGetVersion();
// -2 null argument, -1 no memory, 0 success.
int AACEncOpen(AACEncHandle** handle);
// The AAC object type of the next configuration: 1 Main, 2 Low Complexity (the default),
// 4 Long Term Prediction; -6 for any other, -2 for a null handle, else 0.
int AACEncSetObjectType(AACEncHandle* handle, int objectType);
// -8 channels outside 1..6, -2 null argument, -1 no memory or the encoder would not open,
// -6 the configuration was refused, 0 success.
int AACEncSetConfig(const AACEncConfig* config, AACEncHandle* handle);
// size = channels x (inputBytes / 2048 + 1) x 768. -2 null handle, -3 inputBytes 0 or
// below, -8 bad channel count, 0 success.
int AACEncGetOutputSize(AACEncHandle* handle, int inputBytes, int* size);
// Encodes every completed frame into `out`; `outLength` is given as the capacity of `out`
// and comes back as the bytes produced (ADTS frames back to back). -2 null argument,
// -8 channel mismatch, -7 block align below 2 x channels, -3 bad length, -9 encoder error,
// -10 the output did not fit (what was produced so far is kept in `outLength`).
int AACEncEncode(AACEncHandle* handle, const AACEncInput* input, uint8_t* out, int* outLength);
// Encodes the staged samples (padded with silence to a whole frame) and drains the
// encoder's delayed frames. Same results as AACEncEncode.
int AACEncFlush(AACEncHandle* handle, uint8_t* out, int* outLength);
// -2 null, -8 bad channel count (the handle is freed), 0 success.
int AACEncClose(AACEncHandle* handle);
// The most bytes one ADTS frame of this handle can take.
int AACEncMaxFrameBytes(AACEncHandle* handle);
// Samples per channel of encoder delay (priming) before the first input sample: the first
// output frames carry only that; 0 before the configuration.
int AACEncDelaySamples(AACEncHandle* handle);

}  // namespace FrameMorph
}  // namespace Tarvo
