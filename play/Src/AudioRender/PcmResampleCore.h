// Three-point (quadratic) resampling of 16-bit PCM between two rates, state carried from
// block to block; one channel per instance.
#pragma once

#include <cstdint>

namespace klplay {

struct RESAMPLE_INPUT {
    const uint8_t* pData;
    int32_t nSampleRate;
    int32_t nLength;     // bytes
    int32_t nBits;
    int32_t nBlockAlign; // bytes from one sample frame to the next
    int32_t nChannel;    // which sample of a frame to take (0 the first)
};

struct RESAMPLE_OUTPUT {
    uint8_t* pData;
    int32_t nSampleRate;
    int32_t nLength;     // in: the capacity in bytes; out: 2 x the samples written
    int32_t nBits;
    int32_t nBlockAlign; // in: bytes between output samples (2 for mono); out: as given
    int32_t nChannels;
};

int ResampleCreate(void** handle);
int ResampleDestroy(void* handle);
// Rates of 0 or less are refused (-1).
int ResampleSetOutRate(void* handle, const int32_t* rate);
// Writes one sample per output frame, nBlockAlign bytes apart, and stops when the next one
// would pass the capacity. -1 for null arguments or an input rate of 0 or less.
int ResampleProcess(void* handle, const RESAMPLE_INPUT* in, RESAMPLE_OUTPUT* out);

} // namespace klplay
