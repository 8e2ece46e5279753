// Ogg Vorbis decoding over libogg and Tremor. The input is either Ogg pages or bare Vorbis
// packets each after a 2-byte little-endian length, told apart by the first 4 bytes ("OggS"
// gives pages); fed in pieces of any size, decoded to interleaved 16-bit PCM.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
const char* vorbisDecGetVersion();
// 0; -2 null address; -1 no memory.
int vorbisDecOpen(void** handle);
// Takes all of the input (out->nUsed = length) and writes the PCM of every complete packet
// at out->pPcm, at most out->nBufSize bytes: PCM that does not fit stays in the decoder and
// comes first on the next call. Sets nPcmBytes, nBitsPerSample (16), nBytesPerSample (2),
// and from the headers nChannels and nSampleRate. 0, or the last failure: -4 no first
// header yet, -5 the first page was refused, -6 it held no packet, -7 the first packet is
// no Vorbis header, -8 a later header or the page stream is corrupt, -9 synthesis could not
// start; -2 null arguments, -3 length 0 or less.
int vorbisDecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
// 0; -2 null handle.
int vorbisDecClose(void* handle);
}
