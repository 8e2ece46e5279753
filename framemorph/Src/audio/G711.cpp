/*
 * Thin wrappers that pass arguments and return codes through unchanged. The buffer functions
 * measure length differently by direction: the encoder takes PCM bytes, while the decoders take
 * code bytes. Thus 320 PCM bytes encode to 160, and those 160 decode to 320 again.
 */
#include "audio/G711.h"

#include "g711.h"

// The conversions themselves are the shared G.711 code (codecs/audio/g711).
namespace Tarvo {
namespace FrameMorph {

const char* G711_GetVersion() { return "66458.1.0.2"; }

uint8_t G711_AlawOfSample(int16_t sample) { return klplay::G711LinearToAlaw(sample); }
int16_t G711_SampleOfAlaw(uint8_t code) { return klplay::G711AlawToLinear(code); }
int16_t G711_SampleOfUlaw(uint8_t code) { return klplay::G711UlawToLinear(code); }

int G711_Encode(const int16_t* pcm, uint8_t* out, int lengthBytes, int* outLength) {
    return g711aEncode(pcm, out, lengthBytes, outLength);
}

int G711_DecodeAlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength) {
    return g711aDecode(data, pcm, length, outLength);
}

int G711_DecodeUlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength) {
    return g711uDecode(data, pcm, length, outLength);
}

}  // namespace FrameMorph
}  // namespace Tarvo
