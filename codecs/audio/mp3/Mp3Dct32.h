// The polyphase synthesis' 32-point DCT for a granule's 18 time slots.
#pragma once

#include <cstdint>

// in: 18 slots of 32 subband samples (|s| below 2^27), time-major; out (room for 24 slots):
// X[m] of slot t at [32 * t + m], X[m] = sum s[k] / 4 cos(pi (2k + 1) m / 64), rounded in
// fixed point.
using Mp3Dct32Fn = void (*)(const int32_t* in, int32_t* out);
void Mp3Dct32C(const int32_t* in, int32_t* out);
// nullptr when the processor lacks AVX2.
Mp3Dct32Fn Mp3Dct32Avx2();
Mp3Dct32Fn Mp3SelectDct32();
