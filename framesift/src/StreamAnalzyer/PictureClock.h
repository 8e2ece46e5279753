// Presentation order read from the pictures themselves: H.264's picture order count and
// MPEG-4's VOP times. Program streams time the pictures that start inside a PES with them;
// raw streams, which carry no times at all, take every picture's times from them.
#pragma once

#include <cstdint>

#include "framesift/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

// H.264 picture order counts, continued across IDR periods.
struct CH264PictureOrder {
    bool spsSeen = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool frameMbsOnly = true;
    bool separatePlanes = false;
    int64_t prevMsb = 0;
    int64_t prevLsb = 0;
    int64_t base = 0;       // added to each period's order counts: IDR periods follow on
    int64_t maxOrder = -1;  // the largest order count so far (with base)
    int64_t counter = 0;    // decode-order count for order type 2
    // Reads SPS and the first slice header of a picture; true with its order count.
    bool Picture(const uint8_t* bytes, int length, int64_t* order);
};

// MPEG-4 VOP times.
struct CMPEG4VopClock {
    uint32_t resolution = 0;   // vop_time_increment_resolution of the layer
    int64_t timeBase = 0;      // whole seconds of the last I or P VOP
    int64_t lastTimeBase = 0;  // those of the I or P VOP before it
    // Reads the layer, group and VOP headers of a picture; true with its time in 90 kHz ticks.
    bool Picture(const uint8_t* bytes, int length, int64_t* ticks);
};

// Times of a raw stream's pictures, as a muxer of raw streams gives them: decoding times one
// frame apart, presentation times from the picture order, put late by the largest reordering
// the coding allows so that no picture is shown before it is decoded.
class CRawPictureTimer {
public:
    // encodeType: 4 (H.264) or 1 (MPEG-4); other types are left untimed.
    explicit CRawPictureTimer(int encodeType) : m_encodeType(encodeType) {}
    // Sets the record's timestamp, dts and dtsvalid from its body; `rate` frames per second.
    void Time(FS_FRAME_RECORD* r, int rate);

private:
    int m_encodeType;
    CH264PictureOrder m_order;
    CMPEG4VopClock m_clock;
    int64_t m_pictures = 0;     // pictures timed so far
    bool m_anchored = false;
    int64_t m_anchor = 0;       // order count (H.264) or 90 kHz time (MPEG-4) of the first picture
    int64_t m_anchorMs = 0;     // its presentation time
};

} // namespace FrameSift
} // namespace Tarvo
