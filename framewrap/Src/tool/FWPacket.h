// The reference-counted packet into which the stream forms of some muxers write.
#pragma once

#ifdef FW_HAVE_INFRACORE
#include "memory/Memory.h"
namespace Tarvo {
namespace FrameWrap {
using CPacket = ::Tarvo::Memory::CPacket;
}
}  // namespace Tarvo
#else
#include <cstdint>
#include <vector>
namespace Tarvo {
namespace FrameWrap {
// Stand-in with the same operations, used until the foundation library is present.
class CPacket {
public:
    explicit CPacket(unsigned capacity = 0) : m_bytes(capacity), m_size(capacity) {}
    bool valid() const { return !m_bytes.empty(); }
    uint8_t* getBuffer() const { return const_cast<uint8_t*>(m_bytes.data()); }
    unsigned size() const { return m_size; }
    bool resize(unsigned n) {
        if (m_bytes.empty() || n > m_bytes.size()) return false;
        m_size = n;
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
    unsigned m_size;
};
}  // namespace FrameWrap
}  // namespace Tarvo
#endif
