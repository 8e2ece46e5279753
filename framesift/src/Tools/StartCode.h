// Finding the start code prefix 00 00 01 of elementary streams in a span of bytes.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

// The first position c >= from where 00 00 01 begins with c + 3 <= end; -1 when none. On
// processors with AVX2 64 bytes are tested at a time, else FindStartCodePlain runs.
int FindStartCode(const uint8_t* p, int from, int end);
// The same, with each 01 byte (found with memchr) checked for the two zero bytes in front.
int FindStartCodePlain(const uint8_t* p, int from, int end);

} // namespace FrameSift
} // namespace Tarvo
