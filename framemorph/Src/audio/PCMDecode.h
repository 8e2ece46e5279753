// "Decoder" of 16-bit PCM (encode types 7 and 16): the payload is copied unchanged.
#pragma once

#include "audio/IDecode.h"

namespace Tarvo {
namespace FrameMorph {

class CPCMDecode : public IDecode {
public:
    // 0 success, -1 null argument, -2 length 0 or below, -3 too long.
    int Decode(int encodeType, const uint8_t* data, int length, uint8_t* out, int capacity,
               int* outLength) override;
};

}  // namespace FrameMorph
}  // namespace Tarvo
