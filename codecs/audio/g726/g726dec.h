// G.726 ADPCM decoder at 16, 24, 32 and 40 kbit/s (2 to 5 bits per code), 8000 Hz mono.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
const char* g726DecGetVersion();
// 0, or -2 when the state cannot be allocated (null is then stored).
int g726DecOpen(void** handle);
// format[0]: bits per code 2..5 (-10 otherwise); format[1]: options, low nibble the bit
// order (0 most significant bit first, 1 least significant first), second nibble 1 to
// give 40 kbit/s the lower rates' predictor leak (-11 for other values). Resets the state.
int g726DecSetFormat(void* handle, const int32_t* format);
// Decodes the packed codes into out->pPcm, at most out->nBufSize bytes: it stops before
// the first input byte whose codes would not fit; out->nUsed tells how many bytes it took.
// -2 for null arguments, -3 for a length below 1, -10 before a format was set.
int g726DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
int g726DecClose(void** handle);
}
