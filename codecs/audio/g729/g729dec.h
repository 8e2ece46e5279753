// G.729 speech decoder with the silence compression of Annex B: one 10 ms frame per call,
// 80 samples of 8000 Hz 16-bit mono.
#pragma once

#include "AudioDecOutput.h"

extern "C" {
// -2 for a null out-pointer, -1 when the state cannot be allocated, else 0.
int g729DecOpen(void** handle);
// frameType is the frame's byte count: 10 (speech), 2 (SID) or 0 (untransmitted, comfort
// noise from the last SID). Writes 80 samples to out->pPcm and the output fields; nUsed
// is the frame's byte count. -2 for null arguments, -3 for another frame type, -4 when
// out->nBufSize has no room for 160 bytes; nothing is written or decoded then.
int g729DecDecode(void* handle, const uint8_t* data, int frameType, AUDIO_DEC_OUTPUT* out);
// -2 when the pointer or the handle is null; else frees the handle and nulls it.
int g729DecClose(void** handle);
}
