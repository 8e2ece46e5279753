// TIFF snapshots through the TIFF companion library (libtagimage.so beside the
// playback library), bound on first use.
#pragma once

#include <cstdint>

namespace klplay {

struct TIFF_OPEN_PARAM {
    int32_t value[8]; // 3, width, height, 3, 1, 2, 0, 0
};

struct TIFF_INPUT_PARAM {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    void* reserved;
};

struct TIFF_OUTPUT_PARAM {
    const uint8_t* data; // the library's bytes
    int32_t unused;
    int32_t length;
};

// 1 when the library is bound, -1 when it or an entry point is missing.
int LoadTiffLibrary();
// Writes the TIFF file of a contiguous YUV 4:2:0 picture into output (capacity bytes):
// 1 with *length set, or 0 (*length unchanged).
int EncodeTiff(uint8_t* output, int64_t capacity, int* length, const uint8_t* source, int width, int height);

} // namespace klplay
