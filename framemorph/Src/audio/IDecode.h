// Audio decoders of the re-encoding chains: a parser frame's payload in, 16-bit PCM out.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameMorph {

class IDecode {
public:
    virtual ~IDecode() = default;
    // Decodes `length` payload bytes of encode type `encodeType` into `out`, which holds
    // `capacity` bytes; sets `outLength` to the bytes written. A payload whose output would
    // not fit is refused (-3) and nothing is written.
    virtual int Decode(int encodeType, const uint8_t* data, int length, uint8_t* out, int capacity,
                       int* outLength) = 0;
};

}  // namespace FrameMorph
}  // namespace Tarvo
