// Static picture operations of the play graph on planar YUV 4:2:0 pictures: field
// weaving, rotation, luma stretch, colour adjustment, mosaic and text overlay.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

struct MOSAIC_REGION {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct MOSAIC_REGION_LIST {
    int32_t blockSize; // edge of a block in luma samples
    int32_t count;
    MOSAIC_REGION regions[32];
};

struct OSD_OVERLAY_ITEM {
    uint8_t colorY, colorU, colorV, alpha; // alpha 255 = opaque
    int32_t x, y;                         // the bitmap's origin in the picture
    int32_t width, height;                // width a multiple of 8
    uint32_t angle;                       // degrees, below 360
    const uint8_t* bitmap;                // rows of width / 8 bytes
    uint8_t* rotated;                     // for angles not a multiple of 90
    int32_t reserved[2];
    int32_t rotatedRowBytes;
    int32_t cos, sin;                     // 16.16
    int32_t boxLeft, boxTop, boxRight, boxBottom;
};

struct OSD_OVERLAY_LIST {
    uint8_t rasterise;
    uint32_t count;
    OSD_OVERLAY_ITEM items[32];
};

class CImageProcessor {
public:
    static int LoadPostProcLibrary();
    static int MergeFields(const SF_YUV_FRAME* first, const SF_YUV_FRAME* second, SF_YUV_FRAME* output);
    // Type 0 copies, 1 a quarter turn clockwise, 2 half a turn, 3 a quarter turn back.
    // 1, or -1 (the destination record unchanged) when refused.
    static int RotateAngle(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, int rotateType);
    static int LumaStretch(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst);
    // Neutral: contrast 128, brightness 0, hue 0, saturation 64. -1 for a hue outside
    // -180..180.
    static int AdjustColor(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, int contrast, int brightness, int hue,
                           int saturation);
    static int Mosaic(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, const MOSAIC_REGION_LIST* list);
    // Pixelates the regions of list in place (the picture already copied).
    static void PixelateRegions(SF_YUV_FRAME* picture, const MOSAIC_REGION_LIST* list);
    static int OverlayOSD(uint8_t* const srcPlanes[3], SF_YUV_FRAME* dst, OSD_OVERLAY_LIST* list);
};

} // namespace klplay
