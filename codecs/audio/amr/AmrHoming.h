// Decoder homing of AMR narrow-band speech: a frame's payload unpacked into the encoder's
// parameters, and the test whether they are those of the decoder homing frame (what the
// encoder makes of 160 samples of 0x0008 from its home state).
#pragma once

#include "AmrBitTables.h"

namespace amrnb {

// The parameters of a storage-format speech payload of `mode` (0..7) into `params` (room
// for kMaxParams); the payload holds the mode's bits, first bit in the top bit of byte 0.
// Returns the parameter count, or 0 for a mode outside 0..7.
int UnpackParams(int mode, const uint8_t* payload, int16_t* params);

// Whether `params` are the decoder homing frame's of `mode`: all of them, or only those up
// to the end of the first subframe.
bool IsHomingFrame(int mode, const int16_t* params, bool firstSubframeOnly);

// The decoder homing frame's parameters of `mode` (kModeBits[mode].params of them).
const int16_t* HomingParams(int mode);

}  // namespace amrnb
