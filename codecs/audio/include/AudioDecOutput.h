// Output record shared by the audio codec libraries.
#pragma once

#include <cstdint>

// The caller zeroes the record, sets pPcm and nBufSize; each library fills the fields it
// names. A library never writes more than nBufSize bytes: it stops before the first
// frame (or code, or block) that would not fit and reports in nUsed how many input
// bytes it took, so that the caller keeps the rest staged for the next call.
struct AUDIO_DEC_OUTPUT {
    uint8_t* pPcm;
    int32_t nSampleRate;
    int32_t nPcmBytes;
    int32_t nBitsPerSample;
    int32_t nBytesPerSample;
    int32_t nChannels;
    int32_t nBufSize;
    int32_t nUsed;
};
