// Vector forms of the JPEG encoder's forward transform that take two 8 x 8 blocks at once.
// Each gives, block by block, the coefficients of the plain transform exactly.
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

// Level shift and transform of the 8 x 8 samples at a and at b (rows stride bytes apart):
// 64 coefficients of each in natural order, rows of eight, into outA and outB (16-byte
// aligned).
using JpegDctPairFunction = void (*)(const uint8_t* a, const uint8_t* b, ptrdiff_t stride,
                                     const JpegDctWeights& weights, int16_t* outA, int16_t* outB);

#if defined(__x86_64__)
void JpegForwardDctPairAvx2(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, const JpegDctWeights& weights,
                            int16_t* outA, int16_t* outB);
#endif

// The weights of the encoder's transform.
const JpegDctWeights& JpegDctPairWeights();

// The AVX2 form where the processor has it, else null (the caller transforms one block at
// a time); chosen on first use.
JpegDctPairFunction JpegDctPairKernel();

} // namespace klplay
