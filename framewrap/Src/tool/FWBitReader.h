// Reads a byte array most significant bit first; bits past the end read as 1, so a
// parse of damaged data runs out instead of reading beyond it.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

class CFWBitReader {
public:
    void Init(const uint8_t* data, uint32_t size) {
        m_data = data;
        m_size = size;
        m_pos = 0;
    }
    uint32_t ShowBits(int n) const;
    void SkipBits(uint32_t n) { m_pos += n; }
    uint32_t ReadBits(int n) {
        uint32_t v = ShowBits(n);
        m_pos += static_cast<uint32_t>(n);
        return v;
    }
    uint32_t ReadBit() { return ReadBits(1); }
    // ue(v); a code longer than 32 bits gives 0xFFFFFFFF.
    uint32_t ReadUE();
    int32_t ReadSE();
    void ByteAlign() { m_pos = (m_pos + 7) & ~7ull; }
    uint64_t BitPosition() const { return m_pos; }
    // True once the position has passed the last byte.
    bool Exhausted() const { return m_pos >= static_cast<uint64_t>(m_size) * 8; }

private:
    uint8_t ByteAt(uint64_t i) const { return i < m_size ? m_data[i] : 0xFF; }

    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint64_t m_pos = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
