// The `stss` table of a track's sample table box (sync samples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvo {
namespace FrameSift {

class CStssBox {
public:
    // Copies the entries out of the box bytes; the bytes consumed.
    int64_t Parse(const uint8_t* bytes, int64_t available);
    // The next key frame's 1-based sample number; 0 when exhausted.
    int64_t GetCurItem();
    bool Empty() const { return m_entries.empty(); }

private:
    std::vector<uint32_t> m_entries;
    size_t m_cursor = 0;
};

} // namespace FrameSift
} // namespace Tarvo
