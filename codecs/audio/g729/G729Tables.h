// Quantiser, filter and function tables of the G.729 decoder.
#pragma once

#include <cstdint>

namespace g729 {

// LSF quantiser: first stage, second stage (low half from one entry, high half from
// another), the two switched MA predictors and one minus their sums.
extern const int16_t kLspCb1[128][10];
extern const int16_t kLspCb2[32][10];
extern const int16_t kMaPredictor[2][4][10];
extern const int16_t kMaPredictorSum[2][10];
// Gain codebooks in bitstream index order: pitch gain (Q14) and code gain factor (Q13).
extern const int16_t kGainCb1[8][2];
extern const int16_t kGainCb2[16][2];
// 1/3-resolution interpolation filter of the adaptive codebook.
extern const int16_t kInter3[31];
// 1/8-resolution interpolation filters of the long-term post-filter (short and long).
extern const int16_t kPstInterpShort[16];
extern const int16_t kPstInterpLong[64];
// Silence frames: SID gains (Q3), the subsets of the LSF codebooks a SID frame indexes,
// and the one minus the sums of the comfort-noise MA predictors.
extern const int16_t kSidGain[32];
extern const uint8_t kSidLspCb1Index[32];
extern const uint8_t kSidLspCb2Index[2][16];
extern const int16_t kNoiseMaPredictorSum[2][10];
// cos(i pi / 64) in Q15 and the slope to the next entry; log2, 2^x and 1/sqrt tables.
extern const int16_t kCosTable[64];
extern const int16_t kCosSlope[64];
extern const int16_t kLogTable[33];
extern const int16_t kPowTable[33];
extern const int16_t kInvSqrtTable[49];

}  // namespace g729
