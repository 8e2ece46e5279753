// Polyphase synthesis window: 32 PCM samples from one time slot's 512 window products.
#pragma once

#include <cstdint>

// ring: 16 slots of 64 values (integers), the newest at pos (a multiple of 64); win: the 512
// window coefficients as doubles; writes 32 samples at pcm[0], pcm[stride], ..., where pcm
// is channel ch's first sample of interleaved PCM (the other channels' samples are kept).
// |v| below 2^31 and |win| below 2^19 with the window's sums below 2^53, so every product
// and partial sum is an exact integer and all forms give the same samples.
using Mp3WindowFn = void (*)(const double* ring, int pos, const double* win, int16_t* pcm, int stride, int ch);

void Mp3WindowC(const double* ring, int pos, const double* win, int16_t* pcm, int stride, int ch);
// nullptr when the processor lacks AVX2 and FMA.
Mp3WindowFn Mp3WindowAvx2();
// The fastest form this processor runs.
Mp3WindowFn Mp3SelectWindow();

// Writes slot X (32 DCT outputs) into the ring at pos as the 64 values the window reads:
// V[i] = X[i + 16] for i < 16, 0, -X[48 - i] up to 47, -X[i - 48] after.
using Mp3RingFn = void (*)(const int32_t* X, double* ring, int pos);
void Mp3RingC(const int32_t* X, double* ring, int pos);
// nullptr when the processor lacks AVX2.
Mp3RingFn Mp3RingAvx2();
Mp3RingFn Mp3SelectRing();
