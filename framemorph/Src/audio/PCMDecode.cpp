/*
 * Copies the payload after checking arguments and room, ignoring the encode type; success is 0
 * here, but 1 from the G.711 decoder.
 */
#include "audio/PCMDecode.h"

#include <cstring>

namespace Tarvo {
namespace FrameMorph {

int CPCMDecode::Decode(int, const uint8_t* data, int length, uint8_t* out, int capacity, int* outLength) {
    if (!data || !out || !outLength) return -1;
    if (length <= 0) return -2;
    if (length > capacity) return -3;
    std::memcpy(out, data, static_cast<size_t>(length));
    *outLength = length;
    return 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
