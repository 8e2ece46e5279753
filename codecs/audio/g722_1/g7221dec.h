// Wideband speech decoder: the 7 kHz mode (16 kHz sampling, 320 samples a frame) and the
// 14 kHz mode (32 kHz sampling, 640 samples a frame), 20 ms frames of 16-bit mono PCM.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

struct G7221_FORMAT {
    int32_t nBitRate;    // bit/s: 16000, 24000, 32000 (7 kHz); 24000, 32000, 48000 (14 kHz)
    int32_t nBandwidth;  // 7000 or 14000 Hz
    int32_t nFlags;      // low nibble: 0 packed, 1 soft-bit; second nibble 1: byte exchange
};

extern "C" {
// -2 for a null out-pointer, -1 when the state cannot be allocated, else 0.
int g7221DecOpen(void** handle);
// Discards everything the handle held, then checks the format: -2 null arguments, -5
// bandwidth, -4 bit rate, -3 layout nibble, -8 byte-exchange nibble, -1 no memory. After
// an error the handle has no format and refuses to decode until a successful call.
int g7221DecSetFormat(const G7221_FORMAT* format, void** handle);
// Collects whole frames from the bytes (an odd last byte is ignored; a partial frame is
// kept for the next call) and decodes each into out->pPcm. -2 null arguments, -7 a length
// below 1, -9 a handle without a valid format. With out->nBufSize above 0 the call stops
// before the word that would complete a frame with no room left; out->nUsed tells the
// bytes taken. out->nPcmBytes is the PCM byte count written.
int g7221DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
// -2 for a null handle, else frees it and returns 0.
int g7221DecClose(void* handle);
}
