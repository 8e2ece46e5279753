// Picture post-processing on planar YUV 4:2:0: field weaving with a vertical
// deinterlacing filter, rotation by quarter turns and a fixed luma stretch.
#pragma once

#include <cstdint>

namespace klplay {

struct POSTPROC_PICTURE {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t yStride;
    int32_t uStride;
    int32_t vStride;
};

// Rotation types: 1 a quarter turn clockwise, 2 half a turn, 4 a quarter turn back.
int PostProc_FieldMerge(const POSTPROC_PICTURE* first, const POSTPROC_PICTURE* second, POSTPROC_PICTURE* output,
                        POSTPROC_PICTURE* rotated, int filterType, int rotateType, int stretch);
int PostProc_Rotate(const POSTPROC_PICTURE* src, POSTPROC_PICTURE* dst, int rotateType);
int PostProc_LumaStretch(uint8_t* src, uint8_t* dst, int width, int height, int stride);
int PostProc_Deinterlace(uint8_t* plane, int width, int height, int stride);
int PostProc_RotatePlane(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride, int dstStride,
                         int rotateType);
// The stretch curve: output luma by input luma.
extern const uint8_t kLumaStretchTable[256];

} // namespace klplay
