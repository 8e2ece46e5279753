// Bit tables of AMR narrow-band speech frames, by mode (4.75 .. 12.2 kbit/s): the size of
// each speech parameter in bits, and the order in which a frame carries the encoder's bits.
#pragma once

#include <cstdint>

namespace amrnb {

constexpr int kModes = 8;
constexpr int kMaxParams = 57;

struct ModeBits {
    int params;          // parameters per frame
    int firstSubframe;   // parameters up to the end of the first subframe
    int bits;            // speech bits per frame
    const uint8_t* size; // bits of each parameter, in parameter order
    const uint8_t* order; // frame bit i is encoder bit order[i]
};

extern const ModeBits kModeBits[kModes];

}  // namespace amrnb
