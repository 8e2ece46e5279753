// Describes a picture that stays in an SVAC decoder's memory in an SF_YUV_FRAME,
// keeping its format: 16-bit samples above 8 bits, full-height chroma for 4:2:2 and a
// grey chroma plane for 4:0:0 (so no reader meets a null plane).
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>
#include <vector>

namespace klplay {

struct SvacPictureDesc {
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t width;
    int32_t height;
    int32_t chromaFormat; // 0 4:0:0, 1 4:2:0, 2 4:2:2
    int32_t bitDepth;
};

// The grey planes handed out, kept until the decoder goes: a larger picture adds a
// plane instead of moving the one earlier pictures still point at.
struct SvacGreyPlane {
    std::vector<uint8_t> bytes;
    int bitDepth;
};
typedef std::vector<SvacGreyPlane> SvacGreyPlanes;

void DescribeSvacPicture(const SvacPictureDesc& d, SvacGreyPlanes& grey, SF_YUV_FRAME* out);

} // namespace klplay
