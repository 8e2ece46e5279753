/*
 * Checks arguments and room, then expands A-law or mu-law straight into the caller's buffer.
 */
#include "audio/G711Decode.h"

#include "audio/G711.h"

namespace Tarvo {
namespace FrameMorph {

int CG711Decode::Decode(int encodeType, const uint8_t* data, int length, uint8_t* out, int capacity,
                        int* outLength) {
    if (!data || !out || !outLength) return -1;
    if (length <= 0) return -2;
    // Widened to 64 bits first, as doubling a length of 1,073,741,824 or more would overflow an
    // int.
    if (static_cast<int64_t>(length) * 2 > capacity) return -3;
    int16_t* pcm = reinterpret_cast<int16_t*>(out);
    if (encodeType == 14) return G711_DecodeAlaw(data, pcm, length, outLength);
    if (encodeType == 22 || encodeType == 10) return G711_DecodeUlaw(data, pcm, length, outLength);
    return -1;
}

}  // namespace FrameMorph
}  // namespace Tarvo
