// Big-endian bit reader over a caller's buffer. Bytes beyond the buffer read as 0xFF, so
// a read past the end yields 1-bits and never touches memory outside the buffer.
#pragma once

#include <cstdint>


namespace Tarvo {
namespace FrameSift {

class CBitReader {
public:
    CBitReader() = default;
    void Init(const uint8_t* buffer, uint32_t length)
    {
        m_start = buffer;
        m_length = buffer ? length : 0;
        m_pos = 0;
    }
    uint32_t PeekBits(int n) const
    {
        if (n <= 0) return 0;
        if (n > 32) n = 32;
        const uint64_t byte = m_pos >> 3;
        uint64_t v = 0;
        for (int k = 0; k < 5; ++k) {
            const uint64_t at = byte + static_cast<uint64_t>(k);
            v = (v << 8) | (at < m_length ? m_start[at] : 0xFFu);
        }
        const int off = static_cast<int>(m_pos & 7);
        return static_cast<uint32_t>((v >> (40 - off - n)) & ((n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
    }
    void SkipBits(int n)
    {
        if (n > 0) m_pos += static_cast<uint64_t>(n);
    }
    uint32_t ReadBits(int n)
    {
        const uint32_t v = PeekBits(n);
        SkipBits(n);
        return v;
    }
    uint32_t ReadBit() { return ReadBits(1); }
    // ue(v) of ITU-T H.264 clause 9.1; codes longer than 32 leading zeros saturate.
    uint32_t ReadUE()
    {
        int zeros = 0;
        while (ReadBits(1) == 0) {
            if (++zeros > 32) return 0xFFFFFFFFu;
        }
        if (zeros == 0) return 0;
        const uint64_t v = (1ull << zeros) - 1 + ReadBits(zeros);
        return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    int32_t ReadSE()
    {
        const uint32_t k = ReadUE();
        if (k & 1) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
        return -static_cast<int32_t>(k / 2);
    }
    void ByteAlign()
    {
        if (m_pos & 7) m_pos += 8 - (m_pos & 7);
    }
    uint32_t GetBitPos() const { return static_cast<uint32_t>(m_pos); }
    uint32_t GetLength() const { return m_length; }
    // True once the position has passed the end of the buffer.
    bool Exhausted() const { return (m_pos >> 3) >= m_length; }

private:
    const uint8_t* m_start = nullptr;
    uint32_t m_length = 0;
    uint64_t m_pos = 0;
};

} // namespace FrameSift
} // namespace Tarvo
