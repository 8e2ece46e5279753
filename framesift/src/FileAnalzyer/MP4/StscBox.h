// The `stsc` table of a track's sample table box (sample-to-chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

class CStscBox {
public:
    // Copies the entries out of the box bytes; the bytes consumed.
    int64_t Parse(const uint8_t* bytes, int64_t available);
    // Samples in the next chunk; -1 without entries.
    int64_t GetCurItem();

private:
    struct Entry {
        int64_t run;  // chunks covered, -1 for all that remain
        uint32_t samples;
        uint32_t description;
    };
    std::vector<Entry> m_entries;
    size_t m_current = 0;
    int64_t m_taken = 0;
    int64_t m_takenAll = 0;
};

} // namespace FrameSift
} // namespace Tarvo
