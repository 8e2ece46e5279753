// G.711 A-law and mu-law conversion between 16-bit linear PCM and 8-bit codes.
// Stateless; no dependency beyond the C library, so other modules can link it as is.
#pragma once

#include <cstdint>

extern "C" {
// Each returns 1 on success, -1 for a null pointer, -2 for an unacceptable length;
// nothing is written on an error. Lengths are byte counts on both sides.
int g711aEncode(const int16_t* pcm, uint8_t* codes, int pcmBytes, int* codeBytes);
int g711uEncode(const int16_t* pcm, uint8_t* codes, int pcmBytes, int* codeBytes);
int g711aDecode(const uint8_t* codes, int16_t* pcm, int codeBytes, int* pcmBytes);
int g711uDecode(const uint8_t* codes, int16_t* pcm, int codeBytes, int* pcmBytes);
}

namespace klplay {
uint8_t G711LinearToAlaw(int16_t x);
uint8_t G711LinearToUlaw(int16_t x);
int16_t G711AlawToLinear(uint8_t code);
int16_t G711UlawToLinear(uint8_t code);
}
