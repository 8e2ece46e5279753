// Reads every byte a delivered frame record, and its extension when given, points at, so
// that a wrong pointer or length shows under the sanitizers. Shared by the parser's targets;
// the sums only keep the reads from being optimised away.
#pragma once

#include <cstdint>

#include "framesift/FSFrameInfo.h"

namespace fuzzbytes {

inline uint64_t Range(const uint8_t* p, int32_t n)
{
    uint64_t sum = 0;
    if (p)
        for (int32_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

inline uint64_t Record(const Tarvo::FrameSift::FS_FRAME_RECORD& r)
{
    return Range(r.framedata, r.framedatalen) + Range(r.framebody, r.framebodylen);
}

inline uint64_t Ext(const Tarvo::FrameSift::FS_FRAME_EXT* e)
{
    if (!e) return 0;
    return Range(e->digtalsignatureencdecptr, e->digtalsignatureencdeclen) + Range(e->itemB0data, e->itemB0len) +
           Range(e->itemB1data, e->itemB1len);
}

} // namespace fuzzbytes
