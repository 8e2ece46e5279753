// The `stco` and `co64` table of a track's sample table box (chunk offsets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

class CStcoBox {
public:
    // Copies the entries out of the box bytes; the bytes consumed.
    int64_t Parse(const uint8_t* bytes, int64_t available);
    // The next chunk's file offset; -1 at the end.
    int64_t GetCurItem();
    uint32_t EntryCount() const { return static_cast<uint32_t>(m_entries.size()); }

private:
    int m_width = 4;
    std::vector<int64_t> m_entries;
    size_t m_cursor = 0;
};

} // namespace FrameSift
} // namespace Tarvo
