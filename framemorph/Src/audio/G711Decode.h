// G.711 decoder: encode type 14 A-law, 22 mu-law; every byte becomes one 16-bit sample.
#pragma once

#include "audio/IDecode.h"

namespace Tarvo {
namespace FrameMorph {

class CG711Decode : public IDecode {
public:
    // 1 success, -1 null argument or another encode type, -2 length 0 or below, -3 too long.
    int Decode(int encodeType, const uint8_t* data, int length, uint8_t* out, int capacity,
               int* outLength) override;
};

}  // namespace FrameMorph
}  // namespace Tarvo
