// The G.726 decoder's predictor sums: the six zero-predictor and the two pole-predictor
// products of coefficients and values in the decoder's floating-point form.
#pragma once

#include <cstdint>

// an: a[0], a[1], b[0..5] (coefficients); srn: sr[0], sr[1], dq[0..5] (floating-point
// form). *sezi: the zero predictor's sum as a 16-bit register holds it; *sei: that plus
// the pole predictor's two products, again as 16 bits.
using G726PredictFn = void (*)(const int16_t* an, const int16_t* srn, int* sezi, int* sei);
void G726PredictC(const int16_t* an, const int16_t* srn, int* sezi, int* sei);
// nullptr when the processor lacks AVX2.
G726PredictFn G726PredictAvx2();
G726PredictFn G726SelectPredict();
