// AMR narrow-band in the storage format (a header byte and the mode's payload per 20 ms
// frame, optionally after the "#!AMR\n" magic): frames staged across calls and decoded one
// per call by the AMR-NB decoder into 160 16-bit samples.
#pragma once

#include <cstdint>

extern "C" {
// A new instance, or null.
void* amrDecOpen();
// Takes at most one frame: the input bytes consumed (6 for the magic); *produced is 320 when
// a frame was decoded into `out` (room for 160 samples), else 0. -1 null instance or
// arguments, -4 length 0 or less, -5 fewer than 6 bytes on the first call of a stream.
int amrDecDecode(void* instance, const uint8_t* data, int length, int16_t* out, int* produced);
void amrDecClose(void* instance);
}
