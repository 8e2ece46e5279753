// The renders' own YUV 4:2:0 to BGR24 converter: studio-range BT.601 in 16-bit fixed
// point, bit-exact with its reference formula. Rows are converted in groups of 8
// pixels with a per-pixel tail, so nothing is read or written past a row.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class CYuvToBgr24 {
public:
    // Converts width x height pixels; dst rows are dstStride bytes apart.
    static void Convert(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride, int width,
                        int height, uint8_t* dst, int dstStride);
    // The SIMD twin (SSE2 where built for x86-64, else the plain routine); same output.
    static void ConvertSimd(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride,
                            int width, int height, uint8_t* dst, int dstStride);
    // One pixel by the reference formula.
    static void Pixel(int Y, int U, int V, uint8_t bgr[3]);
};

} // namespace klplay
