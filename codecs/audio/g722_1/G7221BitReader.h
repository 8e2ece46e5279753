// Reads a frame's bits from the most significant bit of each 16-bit word down. Past the
// frame's end it gives 0 bits and counts them, so that Left() goes below 0.
#pragma once

#include <cstdint>

namespace g7221 {

class G7221BitReader {
public:
    G7221BitReader(const uint16_t* words, int bits) : m_words(words), m_bits(bits) {}

    int Left() const { return m_bits - m_pos; }

    int Bit()
    {
        const int b = m_pos < m_bits ? (m_words[m_pos >> 4] >> (15 - (m_pos & 15))) & 1 : 0;
        ++m_pos;
        return b;
    }

    int Bits(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }

private:
    const uint16_t* m_words;
    int m_bits;
    int m_pos = 0;
};

}  // namespace g7221
