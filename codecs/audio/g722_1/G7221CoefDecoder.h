// One frame's bits into MLT coefficients: the region power envelope, categorization with
// its control value, vector decoding with noise fill, and the checks that mark a damaged
// frame.
#pragma once

#include <cstdint>

namespace g7221 {

// What a frame's bits said, for tests and diagnostics.
struct G7221FrameBits {
    int powers[28] = {};      // absolute region power indices
    int control = 0;          // categorization control value
    int budget = 0;           // bits the categorization worked with
    int categories[28] = {};  // as decoded: 7 from the region where the bits ran out
    int bitsLeft = 0;         // after the coefficients; -1 when they ran out
    int ranOutAt = -1;        // the region where they ran out
    int faults = 0;
    bool noise[640] = {};     // coefficients that took the noise level
};

class G7221CoefDecoder {
public:
    enum Fault {
        kLeftoverZero = 1,  // a bit after the coefficients is 0
        kRanOut = 2,        // the bits ran out with the control value below its last
        kPowerRange = 4,    // a region power index outside -15..24
        kNoCategories = 8,  // no categorization exists (powers far outside their range)
    };

    // payload: bits / 16 words; regions: 14 or 28. seeds: the noise generator's four
    // words, advanced for every noise-filled region. coefs: regions * 20 values, each
    // coef * 2^-shift. Returns the frame's faults, 0 for a good frame.
    static int Decode(const uint16_t* payload, int bits, int regions, int16_t* seeds, int16_t* coefs, int* shift,
                      G7221FrameBits* info = nullptr);

    // The noise generator: the sum of the first and last seed (plus one when negative)
    // becomes the first seed, the others move down one place.
    static uint16_t NextRandom(int16_t* seeds);
};

}  // namespace g7221
