// SaveYuvAsBmp with arbitrary picture sizes, plane orders and buffer lengths: the first 9
// bytes are width, height (16 bits each, signed), the claimed size (32 bits) and the plane
// order; the rest is the picture buffer.
#include "SaveYuvAsBmp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    DecodedFrameInfo info{};
    info.nWidth = int16_t(data[0] | data[1] << 8);
    info.nHeight = int16_t(data[2] | data[3] << 8);
    info.nType = 3;
    const int32_t claimed = int32_t(uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                                    uint32_t(data[7]) << 24);
    const bool uFirst = data[8] & 1;
    const int real = static_cast<int>(size - 9);
    // The buffer holds `real` bytes; a claim larger than that is the caller's lie and is
    // clamped, as the decode callback's size is the true buffer size.
    const int nSize = claimed >= 0 && claimed < real ? claimed : real;
    static const std::string path = "/tmp/yuv_bmp_fuzz_" + std::to_string(::getpid()) + ".bmp";
    if (int64_t(info.nWidth) * info.nHeight <= 4096 * 4) SaveYuvAsBmp(data + 9, nSize, &info, uFirst, path.c_str());
    std::remove(path.c_str());
    return 0;
}
