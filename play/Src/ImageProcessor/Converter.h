// Pixel-format converter: a handle binds one size and one of 25 conversions between
// eight pixel formats (BT.601 studio range, integer arithmetic).
#pragma once

#include <cstdint>

namespace klplay {

enum CONVERT_FORMAT {
    CONVERT_ARGB = 0,
    CONVERT_BGRA = 1,
    CONVERT_RGB = 2,
    CONVERT_YUV420P = 3,
    CONVERT_YUYV422 = 4,
    CONVERT_RGB565 = 5,
    CONVERT_NV12 = 6,
    CONVERT_RGB555 = 7,
};

struct CONVERT_PARAM {
    int32_t width;
    int32_t height;
    int32_t srcFormat;
    int32_t dstFormat;
};

// Strides count pixels for packed formats and bytes for planes. Planes 1 and 2 are U
// and V of yuv420p; plane 1 is the interleaved U, V plane of nv12.
struct CONVERT_PICTURE {
    uint8_t* plane[4];
    int32_t width[4];
    int32_t height[4];
    int32_t stride[4];
    int32_t flip;
};

using ConvertRoutine = void (*)(const CONVERT_PICTURE* src, CONVERT_PICTURE* dst);

struct CONVERT_HANDLE {
    ConvertRoutine routine;
    int32_t width;
    int32_t height;
    int32_t srcFormat;
    int32_t dstFormat;
};

// 0, -4 (no memory) or -3 (formats refused; *handle is still set and must be destroyed).
int ConverterCreate(CONVERT_HANDLE** handle, const CONVERT_PARAM* param);
// 0 after converting, -1 when refused (null handle, plane 0 size not the handle's).
int ConverterConvert(CONVERT_HANDLE* handle, const CONVERT_PICTURE* src, CONVERT_PICTURE* dst);
int ConverterDestroy(CONVERT_HANDLE* handle);
const char* ConverterFormatName(int format);

} // namespace klplay
