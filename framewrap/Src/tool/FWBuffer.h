// Growable byte buffer in which a muxer assembles one piece of output.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

class CFWBuffer {
public:
    CFWBuffer() = default;
    ~CFWBuffer();
    CFWBuffer(const CFWBuffer&) = delete;
    CFWBuffer& operator=(const CFWBuffer&) = delete;

    // Drops the old array and allocates n zeroed bytes; 4 when that fails.
    int Init(uint32_t n);
    // Copies n bytes when they fit: 6 for null data, 4 when they do not fit.
    int Append(const void* p, uint32_t n);
    // Enlarges the array (16384 at first, then doubling): 0 or 4.
    int Grow();
    // Makes room for `need` bytes in all, growing geometrically: 0 or 4.
    int Reserve(uint64_t need);
    // Appends, growing as needed: 0, 4 or 6.
    int Write(const void* p, uint32_t n);
    void Reset() { size = 0; }

    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
