// How the AVI writers hand their bytes on: to a function that writes them at a file
// position and returns the number of bytes taken.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

using AviOutputFn = uint64_t (*)(void* user, const uint8_t* data, uint32_t length, uint64_t position);

inline void put_fourcc(uint8_t* d, const char* f) {
    d[0] = static_cast<uint8_t>(f[0]);
    d[1] = static_cast<uint8_t>(f[1]);
    d[2] = static_cast<uint8_t>(f[2]);
    d[3] = static_cast<uint8_t>(f[3]);
}

}  // namespace FrameWrap
}  // namespace Tarvo
