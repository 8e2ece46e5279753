// Resamples 16-bit PCM blocks of one stream to a target rate, each channel with its own
// history, into an interleaved output of the input's channel count.
#pragma once

#include <cstdint>

namespace klplay {

class CPcmResample {
public:
    static constexpr int kOutSize = 65536;
    static constexpr int kMaxChannels = 8;

    CPcmResample() = default;
    ~CPcmResample();
    CPcmResample(const CPcmResample&) = delete;
    CPcmResample& operator=(const CPcmResample&) = delete;

    // Stores the input format; keeps the history. 1, or -1 without memory.
    int Init(int sampleRate, int bits, int channels);
    // 1 with the output available; -1 without memory, for a format other than 16-bit with
    // 1..8 channels, or a target rate of 0 or less. The output stops at kOutSize bytes.
    int Resample(const uint8_t* data, int length, int targetRate);
    const uint8_t* GetOutBuffer() const { return m_pOut; }
    int GetOutLength() const { return m_nOutLength; }

private:
    int m_nSampleRate = 0;
    int m_nBits = 0;
    int m_nChannels = 0;
    void* m_hCore[kMaxChannels] = {};
    uint8_t* m_pOut = nullptr;
    int m_nOutLength = 0;
};

} // namespace klplay
