// The Opus decoding companion: one Opus packet per call to interleaved 16-bit PCM.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
// Every call takes the address of the handle. 0 on success.
int OpusDecInit(void** handle);
// format: sample rate (8000, 12000, 16000, 24000 or 48000), channels (1 or 2), 0.
int OpusDecSetFormat(void** handle, const int32_t* format);
// Writes at most out->nBufSize bytes; sets nPcmBytes, nSampleRate, nBitsPerSample (16),
// nBytesPerSample and nChannels. A lost packet (null data) is concealed.
int OpusDecDecode(void** handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
int OpusDecRelease(void** handle);
}
