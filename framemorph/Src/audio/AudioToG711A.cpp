/*
 * Re-encodes one payload as A-law at a new sample rate, moving it through three areas of m_buffer
 * in turn: decoded PCM, resampled PCM, A-law. Init has to come first, as it creates the resampler
 * that SetFormat configures, and Convert needs both. The resampler keeps past samples between
 * calls, so the payloads of one stream go through one object in order.
 */
#include "audio/AudioToG711A.h"

#include <cstring>
#include <new>

#include "audio/G711.h"

namespace Tarvo {
namespace FrameMorph {

CAudioToG711A::~CAudioToG711A() {
    if (m_resampler) Resample_Destroy(m_resampler);
}

int CAudioToG711A::Init() {
    if (!m_resampler) Resample_Create(&m_resampler);
    try {
        m_buffer.assign(3 * kAreaBytes, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int CAudioToG711A::SetFormat(int encodeType, int rate, int bits, int channels, int targetRate) {
    m_encodeType = encodeType;
    m_rate = rate;
    m_bits = bits;
    m_channels = channels;
    m_targetRate = targetRate;
    if (!m_resampler) return -1;
    // Bytes per frame are 2 for 16-bit mono (16 * 1 / 8), the least the resampler accepts; 8-bit
    // mono gives 1 and returns -2.
    return Resample_SetFormat(m_resampler, ResampleFormat{rate, targetRate, bits * channels / 8});
}

int CAudioToG711A::Convert(const uint8_t* data, int length, const uint8_t** out, int* outLength) {
    if (!data || length <= 0 || !out || !outLength || m_buffer.empty() || !m_resampler) return -1;
    uint8_t* decoded = m_buffer.data();
    uint8_t* resampled = decoded + kAreaBytes;
    uint8_t* encoded = resampled + kAreaBytes;
    int decodedLength = 0;
    if (m_encodeType == 14 || m_encodeType == 22) {
        // Each G.711 byte grows to two PCM bytes, so 65,536 bytes is the longest payload that
        // fits.
        if (static_cast<int64_t>(length) * 2 > kAreaBytes) {
            ++m_skipped;
            return -1;
        }
        auto* pcm = reinterpret_cast<int16_t*>(decoded);
        if (m_encodeType == 14) G711_DecodeAlaw(data, pcm, length, &decodedLength);
        else G711_DecodeUlaw(data, pcm, length, &decodedLength);
    } else if (m_encodeType == 16) {
        if (length > kAreaBytes) {
            ++m_skipped;
            return -1;
        }
        std::memcpy(decoded, data, static_cast<size_t>(length));
        decodedLength = length;
    } else {
        return -1;
    }
    if (m_channels != 1) return -1;
    // Checked before the resampler runs, so a skipped frame leaves its phase and history as they
    // were.
    if (Resample_MaxOutput(m_resampler, decodedLength) > kAreaBytes) {
        ++m_skipped;
        return -1;
    }
    // The input is described as 16-bit mono whatever m_bits says; the output buffer's length goes
    // in as its capacity.
    ResampleBuffer in{decoded, m_rate, decodedLength, 16, 2, 1};
    ResampleBuffer res{resampled, 0, kAreaBytes, 0, 0, 0};
    if (Resample_Process(m_resampler, &in, &res) != 0 || res.length <= 0) return -1;
    int encodedLength = 0;
    if (G711_Encode(reinterpret_cast<const int16_t*>(resampled), encoded, res.length, &encodedLength) != 1) return -1;
    *out = encoded;
    *outLength = encodedLength;
    // The result points into m_buffer, so the next Convert overwrites it.
    return 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
