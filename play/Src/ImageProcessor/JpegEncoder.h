// Baseline JPEG encoder (sequential, Huffman, 8-bit) over nine YUV memory layouts.
#pragma once

#include "JpegDct.h"

#include <cstddef>
#include <cstdint>

namespace klplay {

enum YUV_TYPE {
    YUV_UYVY = 1,
    YUV_YUY2 = 2,
    YUV_I420 = 3,
    YUV_IMC1 = 4,
    YUV_IMC3 = 5,
    YUV_IMC2 = 6,
    YUV_IMC4 = 7,
    YUV_AYUV = 8,
    YUV_NV12 = 9,
};

// Bytes that always hold the encoding of a width x height picture in any layout.
int64_t JpegWorstCaseSize(int width, int height);

// Quantises 64 coefficients (natural order) with a table in zigzag order into zigzag order:
// rounding half away from zero, clamped to the Huffman tables' range.
void JpegQuantise(const int32_t* coef, const uint8_t* zigzagTable, int16_t* zz);
// The same table for the vector paths (natural order).
JpegQuantVectors JpegQuantVectorsOf(const uint8_t* zigzagTable);

// Luma 16..235 widened to 0..255: (v - 16) * 255 / 219 truncated, clipped.
void JpegWidenLuma(const uint8_t* src, uint8_t* dst, int count);
// Chroma 16..240 widened to 0..255 around 128: 128 + (v - 128) * 255 / 224 rounded, clipped.
void JpegWidenChroma(const uint8_t* src, uint8_t* dst, int count);

// The level-shifted forward transform of the 8 x 8 samples at samples (rows stride bytes
// apart), true coefficients in natural order. The vector version gives the plain values.
void JpegForwardDct(const uint8_t* samples, ptrdiff_t stride, int32_t* out);
void JpegForwardDctPlain(const uint8_t* samples, ptrdiff_t stride, int32_t* out);

// Encodes the picture into output (capacity bytes): 1 and *length = bytes written; 0 for
// null buffers, a bad size or layout or no memory; -1 when the file would not fit.
int EncodeJpeg(uint8_t* output, int64_t capacity, const uint8_t* source, int* length,
               int width, int height, int yuvType, int quality);

} // namespace klplay
