// Reduces a 10-bit picture (16-bit samples, value in the low 10 bits; chroma 4:2:0, 4:2:2
// or 4:4:4) to 8-bit planar 4:2:0 in a buffer of its own, for the renders that only
// show 8-bit 4:2:0.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>
#include <vector>

namespace klplay {

class CPictureReduce {
public:
    // The picture to show: `in` itself when it is 8-bit, else the reduced copy (valid
    // until the next call). Null when `in` is malformed.
    const SF_YUV_FRAME* Reduce(const SF_YUV_FRAME* in);

private:
    std::vector<uint8_t> m_buffer;
    SF_YUV_FRAME m_out{};
};

} // namespace klplay
