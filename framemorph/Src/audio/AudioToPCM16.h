// 16 kHz PCM chain (ASF): decodes to 16-bit PCM, folds to one channel and resamples to
// 16000 Hz.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/Resample.h"

namespace Tarvo {
namespace FrameMorph {

class CAudioToPCM16 {
public:
    static constexpr int kBufferBytes = 1 << 20;
    static constexpr int kOutRate = 16000;

    CAudioToPCM16() = default;
    ~CAudioToPCM16();
    CAudioToPCM16(const CAudioToPCM16&) = delete;
    CAudioToPCM16& operator=(const CAudioToPCM16&) = delete;

    // Converts one payload into `out` (capacity `capacity` bytes); the bytes written, 0 when
    // nothing came out (another encode type, or a frame that would not fit: counted).
    int Convert(int encodeType, int rate, int bits, int channels, const uint8_t* data, int length, uint8_t* out,
                int capacity);
    uint64_t Skipped() const { return m_skipped; }

private:
    ResampleState* m_resampler = nullptr;
    std::vector<uint8_t> m_decoded;
    uint64_t m_skipped = 0;
};

}  // namespace FrameMorph
}  // namespace Tarvo
