/*
 * Manages the storage of a growable byte buffer. Write makes room through Reserve and then copies
 * through Append, which never grows the array. A failed Reserve leaves the old array and its
 * contents in place.
 */
#include "tool/FWBuffer.h"

#include <cstring>
#include <new>

#include "framewrap/FrameWrapAPI.h"

namespace Tarvo {
namespace FrameWrap {

CFWBuffer::~CFWBuffer() { delete[] data; }

int CFWBuffer::Init(uint32_t n) {
    delete[] data;
    data = nullptr;
    capacity = 0;
    size = 0;
    // A zero request still gets one byte, because null data means "not allocated" to Append and
    // Reserve.
    data = new (std::nothrow) uint8_t[n ? n : 1]();
    if (!data) return FW_ERR_MEMORY;
    capacity = n;
    return 0;
}

int CFWBuffer::Append(const void* p, uint32_t n) {
    if (!p) return FW_ERR_NULL;
    // The sum is taken in 64 bits so that it cannot wrap.
    if (!data || static_cast<uint64_t>(size) + n > capacity) return FW_ERR_MEMORY;
    std::memcpy(data + size, p, n);
    size += n;
    return 0;
}

int CFWBuffer::Grow() { return Reserve(static_cast<uint64_t>(capacity) + 1); }

int CFWBuffer::Reserve(uint64_t need) {
    if (need <= capacity && data) return 0;
    if (need > 0xFFFFFFFFull) return FW_ERR_MEMORY;
    // Geometric growth keeps appending linear in the bytes written.
    uint64_t next = capacity ? static_cast<uint64_t>(capacity) * 2 : 16384;
    // A request beyond double is met exactly: 16384 growing to 50000.
    if (next < need) next = need;
    if (next > 0xFFFFFFFFull) next = 0xFFFFFFFFull;
    uint8_t* grown = new (std::nothrow) uint8_t[next];
    if (!grown) return FW_ERR_MEMORY;
    if (size) std::memcpy(grown, data, size);
    delete[] data;
    data = grown;
    capacity = static_cast<uint32_t>(next);
    return 0;
}

int CFWBuffer::Write(const void* p, uint32_t n) {
    if (!p) return FW_ERR_NULL;
    if (n == 0) return 0;
    if (Reserve(static_cast<uint64_t>(size) + n) != 0) return FW_ERR_MEMORY;
    return Append(p, n);
}

}  // namespace FrameWrap
}  // namespace Tarvo
