// Writes test bit streams most significant bit first, as AAC syntax is read.
#pragma once

#include <cstdint>
#include <vector>

namespace aactest {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit = 0;
    void Put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit % 8));
            ++bit;
        }
    }
    void Align() { bit = (bit + 7) & ~7; }
};

} // namespace aactest
