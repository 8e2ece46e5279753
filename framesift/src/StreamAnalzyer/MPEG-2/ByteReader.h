// Bounded little-endian reader over a byte range: every read checks what remains and
// advances by what it read.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

class CByteReader {
public:
    CByteReader(const uint8_t* data, int size) : m_data(data), m_size(data && size > 0 ? size : 0) {}

    bool ReadU8(uint8_t* out);
    bool ReadU16(uint16_t* out);
    // 0 when fewer than 3 bytes remain (nothing is consumed then).
    uint32_t ReadU24();
    bool Skip(int n);
    int Position() const { return m_pos; }
    int Remaining() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    int m_size;
    int m_pos = 0;
};

} // namespace FrameSift
} // namespace Tarvo
