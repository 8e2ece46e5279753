// MP3 decoder: takes an MPEG audio byte stream in any cutting, skips ID3v2 and ID3v1 tags,
// stages each frame and decodes its Layer III audio to interleaved 16-bit PCM.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
// 0 with a new handle at *handle; -1 when it cannot be made (one line on stdout).
int MP3DecOpen(void** handle);
// Takes the stream's next bytes; writes the PCM of every completed frame at out->pPcm and
// sets out->nPcmBytes (reset to 0 first), nSampleRate, nBitsPerSample (16), nBytesPerSample
// and nChannels. A frame whose PCM would pass out->nBufSize is not completed: the call stops
// before its last byte, out->nUsed tells how many bytes were taken and the caller gives the
// rest again. -2 for null arguments, -3 for a length below 1, else 0.
int MP3DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
// -2 for a null handle, else 0.
int MP3DecClose(void* handle);
}
