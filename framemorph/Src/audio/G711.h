// G.711 codec library: A-law encoding and A-law / mu-law expansion of 16-bit samples.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameMorph {

const char* G711_GetVersion();
// 16-bit PCM to A-law: -1 null argument, -2 length 0 or below or odd, else 1 and
// outLength = lengthBytes / 2.
int G711_Encode(const int16_t* pcm, uint8_t* out, int lengthBytes, int* outLength);
// A-law / mu-law bytes to 16-bit PCM: -1 null argument, -2 length 0 or below, else 1 and
// outLength = 2 x length (bytes).
int G711_DecodeAlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength);
int G711_DecodeUlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength);

uint8_t G711_AlawOfSample(int16_t sample);
int16_t G711_SampleOfAlaw(uint8_t code);
int16_t G711_SampleOfUlaw(uint8_t code);

}  // namespace FrameMorph
}  // namespace Tarvo
