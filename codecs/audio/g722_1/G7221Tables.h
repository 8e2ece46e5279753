// Code tables of the wideband speech decoder (see NOTES.md for where they come from).
#pragma once

#include <cstdint>

namespace g7221 {

constexpr int kRegionSize = 20;
constexpr int kCategories = 8;  // 0 (finest) .. 7 (noise only)

extern const int8_t kPowerTrees[27][24][2];
extern const uint16_t* const kVectorTrees[7];
extern const int kVectorTreeSizes[7];
extern const int16_t kCentroidMilli[7][14];
extern const int16_t kNoiseCat5Q15[21];
extern const int16_t kNoiseCat6Q15[21];
extern const int16_t kNoiseCat7Q15;
extern const uint8_t kVectorDim[8];
extern const uint8_t kVectorCount[8];
extern const uint8_t kLevelBits[8];
extern const uint8_t kExpectedBits[8];

}  // namespace g7221
