// The `stsz` table of a track's sample table box (sample sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

class CStszBox {
public:
    // Copies the entries out of the box bytes; the bytes consumed.
    int64_t Parse(const uint8_t* bytes, int64_t available);
    // The next sample's size; -1 once all are handed out.
    int64_t GetCurItem();
    // Hands out up to `n` samples at once; the sum of their sizes.
    uint64_t Take(uint64_t n);
    uint32_t SampleCount() const { return m_count; }
    uint32_t LargestSize() const { return m_largest; }
    uint32_t FixedSize() const { return m_fixed; }

private:
    std::vector<uint32_t> m_entries;
    uint32_t m_fixed = 0;
    uint32_t m_count = 0;
    uint32_t m_cursor = 0;
    uint32_t m_largest = 0;
};

} // namespace FrameSift
} // namespace Tarvo
