// G.711 A-law chain: decodes A-law, mu-law or 16-bit PCM, resamples to the target rate and
// encodes A-law, in three areas of 131,072 bytes. A frame whose decoded or resampled PCM
// would not fit an area is skipped and counted.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/Resample.h"

namespace Tarvo {
namespace FrameMorph {

class CAudioToG711A {
public:
    static constexpr int kAreaBytes = 131072;

    CAudioToG711A() = default;
    ~CAudioToG711A();
    CAudioToG711A(const CAudioToG711A&) = delete;
    CAudioToG711A& operator=(const CAudioToG711A&) = delete;

    int Init();
    int SetFormat(int encodeType, int rate, int bits, int channels, int targetRate);
    // -1 unsupported type, more than one channel, or a frame that does not fit (counted).
    int Convert(const uint8_t* data, int length, const uint8_t** out, int* outLength);
    uint64_t Skipped() const { return m_skipped; }

private:
    ResampleState* m_resampler = nullptr;
    std::vector<uint8_t> m_buffer;
    int m_encodeType = 0;
    int m_rate = 0;
    int m_bits = 16;
    int m_channels = 1;
    int m_targetRate = 8000;
    uint64_t m_skipped = 0;
};

}  // namespace FrameMorph
}  // namespace Tarvo
