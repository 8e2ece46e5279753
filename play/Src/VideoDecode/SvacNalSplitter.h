// Splits a frame body into NAL units, each with its start code: a unit starts at a
// three-byte start code found at or before length - 5 and runs to the next one found
// before length - 4, else to the end. Units with nothing after their start code are
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

class SvacNalSplitter {
public:
    SvacNalSplitter(const uint8_t* data, int length)
        : m_data(data), m_length(data != nullptr && length > 0 ? size_t(length) : 0)
    {
    }
    // The next unit, false when none is left.
    bool Next(const uint8_t** unit, int* unitLength);

private:
    bool FindStart(size_t from, size_t* at) const;

    const uint8_t* m_data;
    size_t m_length;
    size_t m_pos = 0;
};

} // namespace klplay
