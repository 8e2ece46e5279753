/*
 * Checks a table's claimed entry count against the bytes present, before a caller sizes its array
 * by it.
 */
#include "FileAnalzyer/MP4/SampleTable.h"

#include "FileAnalzyer/MP4/MP4BoxTools.h"

namespace Tarvo {
namespace FrameSift {

bool ReadTableHeader(const uint8_t* bytes, int64_t available, int headerLength, int entrySize, int countOffset,
                     SampleTableHeader& out)
{
    out.size = BE32(bytes);
    out.count = BE32(bytes + countOffset);
    const int64_t within = out.size < available ? out.size : available;
    const int64_t room = within - headerLength;
    // Size 40 less a 16-byte header leaves 24: two 12-byte entries fit, three are refused.
    // out.size stays set, so callers can still step past the box.
    if (room < 0 || static_cast<int64_t>(out.count) * entrySize > room) {
        out.count = 0;
        return false;
    }
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
