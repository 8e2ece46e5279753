// Picture scaler: scales planar YUV 4:2:0 pictures with the scaling engine, with the
// pixel-format converter before and after it for other formats.
#pragma once

#include "Converter.h"

#include <cstdint>

struct SwsContext;

namespace klplay {

// Pixel formats, numbered as the scaling engine numbers them for callers.
enum SCALE_PIX_FMT {
    PIX_FMT_YUV420P = 0,
    PIX_FMT_YUYV422 = 1,
    PIX_FMT_RGB24 = 2,
    PIX_FMT_NV12 = 25,
    PIX_FMT_NV21 = 26, // taken as NV12
    PIX_FMT_ARGB = 27,
    PIX_FMT_BGRA = 30,
    PIX_FMT_RGB565 = 37,
    PIX_FMT_RGB555 = 38,
};

// Strides of packed formats count pixels, strides of planes count bytes.
struct SCALE_PARAM {
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t srcStride;
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t dstStride;
    int32_t flags;
    int32_t srcFormat;
    int32_t dstFormat;
    int32_t onlyY;
};

struct SCALE_PICTURE {
    uint8_t* plane[4];
    int32_t stride[4];
};

struct SCALE_HANDLE {
    SwsContext* context; // null when the handle only converts
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t postConvert;
    int32_t preConvert;
    uint8_t* postBuffer;
    uint8_t* preBuffer;
    int32_t srcFormat;
    int32_t dstFormat;
    int32_t convertOnly;
    int32_t sameFormat;
    int32_t onlyY;
    CONVERT_HANDLE* converter;     // the direct conversion, or the pre-conversion
    CONVERT_HANDLE* postConverter;
    // The engine may write past the destination width (to its vector size): it scales into
    // this padded picture and whole rows of the width are copied out.
    int32_t engineDstFormat;
    uint8_t* padBuffer;
};

SCALE_HANDLE* ScalerCreate(const SCALE_PARAM* param);
// 0, or -1 when refused. In luma-only mode planes 1 and 2 of dst are set to null.
int ScalerScale(SCALE_HANDLE* handle, const SCALE_PICTURE* src, SCALE_PICTURE* dst);
void ScalerDestroy(SCALE_HANDLE* handle);

} // namespace klplay
