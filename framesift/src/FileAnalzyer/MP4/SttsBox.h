// The `stts` table of a track's sample table box (time to sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

class CSttsBox {
public:
    // Copies the entries out of the box bytes; the bytes consumed.
    int64_t Parse(const uint8_t* bytes, int64_t available);
    // The next sample's delta; -1 once all are handed out.
    int64_t GetCurItem();
    // Hands out up to `n` samples at once (entry by entry, so a count of 2^32 costs no more
    // than the table's entries); the sum of their deltas.
    uint64_t Take(uint64_t n);
    uint64_t TotalSamples() const { return m_totalSamples; }
    uint32_t TotalDuration() const { return m_totalDuration; }
    // Duration of samples a .. b - 1 (1-based); -1 when b <= a or there are no entries.
    int64_t GetDurationByIndex(int64_t a, int64_t b) const;

private:
    struct Entry {
        uint32_t count;
        uint32_t delta;
    };
    std::vector<Entry> m_entries;
    uint64_t m_totalSamples = 0;
    uint32_t m_totalDuration = 0;
    size_t m_current = 0;
    uint32_t m_takenFromCurrent = 0;
    uint64_t m_handedOut = 0;
};

} // namespace FrameSift
} // namespace Tarvo
