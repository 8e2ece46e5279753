// MPEG audio frame headers (MPEG-1, 2 and 2.5, Layers I to III) and the calendar check of
// the program stream's date advance.
#pragma once

#include <cstdint>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

struct MPEGAudioFrame {
    const uint8_t* frame = nullptr;
    uint32_t frameLength = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    double duration = 0;  // milliseconds
    int32_t error = 0;
    int version = 0, layer = 0, lsf = 0, samples = 0;
};

// Finds the first complete frame in data[0, length): the offset just past it, or `length`
// (error -1) when there is none. Free-format headers are passed over.
FRAMESIFT_EXPORT uint32_t ParseMPEGAudioHeader(const uint8_t* data, uint32_t length, MPEGAudioFrame* out);
// The frame length a header gives, 0 when it gives none (reserved values, free format).
FRAMESIFT_EXPORT uint32_t MPEGAudioFrameLength(uint32_t header, MPEGAudioFrame* out);
FRAMESIFT_EXPORT bool IsDayPastMonthEnd(int year, int month, int day);

} // namespace FrameSift
} // namespace Tarvo
