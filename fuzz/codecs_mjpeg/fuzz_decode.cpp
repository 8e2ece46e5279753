// Input: one byte of flags (bit 0: force420, bit 1: state the chroma capacity as full
// size), then the JPEG data. The planes are exactly as large as the decoder is told,
// so any write past them is caught by the sanitizers.
#include "jpegdec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    const uint8_t flags = data[0];
    const int W = 128, H = 96;
    const size_t luma = size_t(W) * H;
    const size_t chroma = (flags & 2) ? luma : luma / 4;
    std::vector<uint8_t> y(luma), u(chroma), v(chroma);
    // An exact copy of the picture, so that a read past its end is caught too.
    std::vector<uint8_t> jpeg(data + 1, data + size);
    MJPEG_OpenParam op{W, H};
    void* ctx = MJPEG_Open(&op);
    MJPEG_Picture pic{{y.data(), u.data(), v.data()}, 1};
    MJPEG_InputData in{};
    in.picture = &pic;
    in.data = jpeg.data();
    in.length = int32_t(jpeg.size());
    in.force420 = flags & 1;
    in.spare[1] = (flags & 2) ? int32_t(luma) : 0;
    MJPEG_OutputFrame out{};
    for (int pass = 0; pass < 2; ++pass) MJPEG_Decode(ctx, &in, &out);
    MJPEG_Close(ctx);
    return 0;
}
