// Copies of a picture into a locked YUV surface (row distance pitch): planar YV12, packed
// 4:2:2 (UYVY, YUY2), and for 10-bit pictures P010 and YV12. Every routine writes
// exactly width x height of the surface and reads only inside the picture's rows; chroma
// finer than 4:2:0 is sampled (every second row or sample).
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

enum SURFACE_FOURCC {
    FOURCC_YV12 = 0x32315659,
    FOURCC_UYVY = 0x59565955,
    FOURCC_YUY2 = 0x32595559,
    FOURCC_P010 = 0x30313050,
};

class CSurfaceCopy {
public:
    // Surface layout: YV12 and P010 hold height rows of luma, then the chroma (YV12: V
    // plane at pitch x height, U at pitch x height x 5/4, rows pitch/2 apart; P010:
    // interleaved U, V pairs at pitch x height). Packed formats: height rows of width
    // pixels, 2 bytes each. width and height are the surface's; the picture must be at
    // least that large. 0, or -1 for a format the bit depth cannot take or a bad picture.
    static int Copy(uint32_t fourcc, const SF_YUV_FRAME* picture, uint8_t* surface, int pitch, int width,
                    int height);
    // Bytes the surface needs.
    static size_t SurfaceSize(uint32_t fourcc, int pitch, int height);

private:
    static int CopyYV12(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h);
    static int CopyPacked(bool uyvy, const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h);
    static int CopyP010(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h);
    static int CopyYV12From10(const SF_YUV_FRAME* p, uint8_t* s, int pitch, int w, int h);
};

} // namespace klplay
