/*
 * Converts one row of planar YUV to BGR in scalar fixed-point arithmetic and picks, once per
 * process, the row kernel to run.
 */
#include "BmpRows.h"

#include <algorithm>

namespace klplay {

namespace {

inline uint8_t Clip13(int32_t x)
{
    return static_cast<uint8_t>(std::clamp(x >> 13, 0, 255));
}

} // namespace

void BmpRowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int chromaCount,
             uint8_t* out, int bytesPerPixel)
{
    for (int x = 0; x < width; ++x) {
        const int c = std::min(x / 2, chromaCount - 1);
        // 152560 is 9535 * 16, so luma 16 gives 0; luma 235 gives 2088165 >> 13 = 254 when both
        // chroma samples are 128.
        const int32_t l = 9535 * y[x] - 152560;
        const int32_t du = u[c] - 128;
        const int32_t dv = v[c] - 128;
        out[0] = Clip13(l + 16531 * du);
        out[1] = Clip13(l - 3203 * du - 6660 * dv);
        out[2] = Clip13(l + 13074 * dv);
        if (bytesPerPixel == 4)
            out[3] = 0;
        out += bytesPerPixel;
    }
}

BmpRowFunction BmpRowKernel()
{
#if defined(__x86_64__)
    static const BmpRowFunction best = __builtin_cpu_supports("ssse3") ? BmpRowSsse3 : BmpRowC;
    return best;
#else
    return BmpRowC;
#endif
}

} // namespace klplay
