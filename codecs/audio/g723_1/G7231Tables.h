// Quantiser and filter tables of the G.723.1 decoder.
#pragma once

#include <cstdint>

namespace g7231 {

// Cosine in Q14 over 512 steps of a full turn, plus the closing entry.
extern const int16_t kCosTable[513];
// LSP vector quantiser bands: LSPs 0-2, 3-5 and 6-9.
extern const int16_t kLspBand0[256][3];
extern const int16_t kLspBand1[256][3];
extern const int16_t kLspBand2[256][4];
// Five-tap adaptive codebook gain vectors (the 20 products a pitch filter needs, the
// first five being the taps), for short lags at 6.3 kbit/s and for all other cases.
extern const int16_t kAcbkGain85[85 * 20];
extern const int16_t kAcbkGain170[170 * 20];
// 5.3 kbit/s pitch sharpening: per adaptive gain index a lag offset (60: none) and a gain.
extern const int16_t kPitchContrib5k3[340];

}  // namespace g7231
