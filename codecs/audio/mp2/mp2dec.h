// MPEG-1/2 (and 2.5) Layer II decoder over libavcodec: frames an elementary stream cut
// anywhere, measures free-format frames, decodes each complete frame to interleaved
// 16-bit PCM (1152 samples per channel).
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
const char* Mp2GetVersion();
// -1 for a null address, -2 when the handle cannot be made (null is then stored), else 0.
int mp2DecOpen(void** handle);
// Takes the stream's next bytes; writes the PCM of every completed frame at out->pPcm and
// sets out->nPcmBytes, nSampleRate, nBitsPerSample (16) and nChannels. When a frame's PCM
// would pass out->nBufSize the call stops before the byte that completes it: out->nUsed
// tells how many bytes were taken, and the caller gives the rest again. -10 for a length below 1, -1 for null arguments, else 0.
int mp2DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
int mp2DecClose(void* handle);
}
