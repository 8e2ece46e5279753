/*
 * Changes the sample rate of interleaved 16-bit PCM by running one core per channel over the same
 * block. Init comes first, as it creates the cores and stores the format Resample checks. The
 * output buffer is reused, so a later call overwrites the earlier result.
 */
#include "AudioRender/CPcmResample.h"

#include "AudioRender/PcmResampleCore.h"

#include <algorithm>
#include <new>

namespace klplay {

CPcmResample::~CPcmResample()
{
    for (void*& core : m_hCore) {
        if (core != nullptr) {
            ResampleDestroy(core);
        }
    }
    delete[] m_pOut;
}

int CPcmResample::Init(int sampleRate, int bits, int channels)
{
    const int n = std::clamp(channels, 1, kMaxChannels);
    for (int c = 0; c < n; ++c) {
        // Existing cores are kept with their history; a failure here leaves the previously stored
        // format in place.
        if (m_hCore[c] == nullptr && ResampleCreate(&m_hCore[c]) != 0) {
            return -1;
        }
    }
    m_nSampleRate = sampleRate;
    m_nBits = bits;
    m_nChannels = channels;
    return 1;
}

int CPcmResample::Resample(const uint8_t* data, int length, int targetRate)
{
    m_nOutLength = 0;
    if (m_hCore[0] == nullptr || data == nullptr || m_nBits != 16 || m_nChannels < 1 ||
        m_nChannels > kMaxChannels || targetRate <= 0) {
        return -1;
    }
    if (m_pOut == nullptr) {
        m_pOut = new (std::nothrow) uint8_t[kOutSize];
        if (m_pOut == nullptr) {
            return -1;
        }
    }
    // Each channel into its place of the interleaved output; all get the same count.
    const int frame = 2 * m_nChannels;
    int samples = -1;
    // Every channel rereads the input after earlier ones have written output, so data must not
    // point into m_pOut.
    for (int c = 0; c < m_nChannels; ++c) {
        ResampleSetOutRate(m_hCore[c], &targetRate);
        const RESAMPLE_INPUT in{data, m_nSampleRate, length, 16, frame, c};
        RESAMPLE_OUTPUT out{m_pOut + 2 * c, 0, kOutSize - 2 * c, 0, frame, 1};
        if (ResampleProcess(m_hCore[c], &in, &out) != 0) {
            return -1;
        }
        samples = samples < 0 ? out.nLength / 2 : std::min(samples, out.nLength / 2);
    }
    // Counts whole frames only: stereo with 480 samples per channel gives 480 * 4 = 1920 bytes.
    m_nOutLength = std::max(samples, 0) * frame;
    return 1;
}

} // namespace klplay
