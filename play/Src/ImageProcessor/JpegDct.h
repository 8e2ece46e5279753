// Vector forms of the JPEG encoder's forward transform and quantisation that take two 8 x 8
// blocks at once. Each gives, block by block, the values of the plain path exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

// The transform's rotation weights as 16-bit pairs (first weight low, second high): for the
// even outputs 2 and 6 the pairs (t12, t13); for the odd outputs 1, 3, 5, 7 the pairs
// (t4, t5) and (t6, t7).
struct JpegDctWeights {
    int32_t even[2];
    int32_t odd[4][2];
};

// A quantisation table for the vector forms, natural order: for n = |coefficient| + half
// below 2^14, n / q == mulhi(mulhi(n << 2, m), s); the result clamped to [low, high].
struct JpegQuantVectors {
    alignas(16) int16_t half[64];
    alignas(16) uint16_t m[64];
    alignas(16) uint16_t s[64];
    alignas(16) int16_t low[64];
    alignas(16) int16_t high[64];
};

// Level shift, transform and quantisation with one table of the 8 x 8 samples at a and at b
// (rows stride bytes apart): the 64 quantised values of each block in natural order, rows
// of eight, into outA and outB (16-byte aligned); false, with the outputs undefined, where
// a sum reaches 2^14, which 8-bit samples cannot give (the caller then takes the plain path).
using JpegDctQuantisePairFunction = bool (*)(const uint8_t* a, const uint8_t* b, ptrdiff_t stride,
                                             const JpegDctWeights& weights, const JpegQuantVectors& quant,
                                             int16_t* outA, int16_t* outB);

#if defined(__x86_64__)
bool JpegForwardDctQuantisePairAvx2(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, const JpegDctWeights& weights,
                                    const JpegQuantVectors& quant, int16_t* outA, int16_t* outB);
#endif

// The weights of the encoder's transform.
const JpegDctWeights& JpegDctPairWeights();

// The AVX2 form where the processor has it, else null (the caller transforms one block at
// a time); chosen on first use.
JpegDctQuantisePairFunction JpegDctQuantisePairKernel();

} // namespace klplay
