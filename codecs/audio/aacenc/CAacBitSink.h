// Bit writer of the AAC encoding core, most significant bit first. Without a buffer it only
// counts, so the same code measures a frame and writes it.
#pragma once

#include <cstdint>

namespace klplay {

class CAacBitSink {
public:
    CAacBitSink() = default;
    CAacBitSink(uint8_t* buffer, int capacityBytes) : m_buffer(buffer), m_capacityBits(capacityBytes * 8) {}

    void Put(uint32_t value, int bits)
    {
        if (m_buffer) {
            for (int i = bits - 1; i >= 0; --i, ++m_bits) {
                if (m_bits >= m_capacityBits) {
                    m_overflow = true;
                    continue;
                }
                const uint8_t mask = uint8_t(0x80u >> (m_bits & 7));
                if ((value >> i) & 1u) m_buffer[m_bits >> 3] |= mask;
                else m_buffer[m_bits >> 3] &= uint8_t(~mask);
            }
        } else {
            m_bits += bits;
        }
    }
    void Align() { Put(0, (8 - (m_bits & 7)) & 7); }
    int Bits() const { return m_bits; }
    bool Overflow() const { return m_overflow; }

private:
    uint8_t* m_buffer = nullptr;
    int m_capacityBits = 0;
    int m_bits = 0;
    bool m_overflow = false;
};

}  // namespace klplay
