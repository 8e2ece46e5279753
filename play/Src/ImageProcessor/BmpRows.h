// Row kernels of the BMP snapshot: one row of planar YUV 4:2:0 to BGR (3 bytes a pixel)
// or BGR0 (4), BT.601 studio range in 13 fraction bits. Pixel x takes chroma sample
// min(x / 2, chromaCount - 1). Each vector form gives the C form's bytes exactly.
#pragma once

#include <cstdint>

namespace klplay {

using BmpRowFunction = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                int chromaCount, uint8_t* out, int bytesPerPixel);

void BmpRowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int chromaCount,
             uint8_t* out, int bytesPerPixel);
#if defined(__x86_64__)
void BmpRowSsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int chromaCount,
                 uint8_t* out, int bytesPerPixel);
#endif

// The fastest form this processor runs, chosen on first use.
BmpRowFunction BmpRowKernel();

} // namespace klplay
