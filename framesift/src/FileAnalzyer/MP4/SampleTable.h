// Common frame of the sample table objects: the box header and the entry array rule. A
// table that claims more entries than its bytes hold is refused (entry count 0).
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

struct SampleTableHeader {
    int64_t size = 0;  // box size
    uint32_t count = 0;
};

// Reads size and entry count of a table box of at least 16 bytes; the number of entries of
// `entrySize` bytes that fit in the bytes behind `headerLength`; false when the claim does
// not fit (count then 0).
bool ReadTableHeader(const uint8_t* bytes, int64_t available, int headerLength, int entrySize, int countOffset,
                     SampleTableHeader& out);

} // namespace FrameSift
} // namespace Tarvo
