// G.723.1 speech decoder (6.3 and 5.3 kbit/s, with Annex A silence frames): 8000 Hz,
// 16-bit mono, 240 samples per frame.
#pragma once

#include "AudioDecOutput.h"

extern "C" {
// -2 for a null out-pointer, -1 when the state cannot be allocated, else 0.
int g7231DecOpen(void** handle);
// Cuts the bytes into frames (24 bytes, or 20 when the first byte of the first call is
// not a 6.3 kbit/s frame) and decodes each completed frame into out->pPcm, 480 bytes
// per frame, at most out->nBufSize bytes: the call stops before the byte that would
// complete a frame without room, and out->nUsed tells how many bytes it took. A partial
// frame stays in the handle for the next call. -2 for null arguments, -3 for a length
// below 1.
int g7231DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
// -2 when the pointer or the handle is null; else frees the handle and nulls it.
int g7231DecClose(void** handle);
}
