/*
 * Turns one payload into mono 16-bit PCM at kOutRate, in a buffer the caller supplies. Each call
 * decodes into m_decoded, folds two channels in place and resamples from there. The resampler and
 * m_decoded are made on first use and kept, so sound carries on smoothly from one call to the
 * next, while the format is set again on every call.
 */
#include "audio/AudioToPCM16.h"

#include <cstring>
#include <new>

#include "audio/G711.h"

namespace Tarvo {
namespace FrameMorph {

CAudioToPCM16::~CAudioToPCM16() {
    if (m_resampler) Resample_Destroy(m_resampler);
}

int CAudioToPCM16::Convert(int encodeType, int rate, int bits, int channels, const uint8_t* data, int length,
                           uint8_t* out, int capacity) {
    if (!data || length <= 0 || !out || capacity <= 0) return 0;
    if (!m_resampler && Resample_Create(&m_resampler) != 0) return 0;
    if (m_decoded.empty()) {
        try {
            m_decoded.resize(kBufferBytes);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    int64_t decodedLength = 0;
    auto* pcm = reinterpret_cast<int16_t*>(m_decoded.data());
    // Types other than 16 widen each byte to a sample, so their payloads may be at most 524,288
    // bytes.
    const int64_t need = (encodeType == 16) ? length : static_cast<int64_t>(length) * 2;
    if (need > kBufferBytes) {
        ++m_skipped;
        return 0;
    }
    int n = 0;
    switch (encodeType) {
    case 16:
        std::memcpy(pcm, data, static_cast<size_t>(length));
        // An odd last byte is half a sample and is dropped: 5 bytes count as 4.
        decodedLength = length & ~1;
        break;
    case 7:
        for (int i = 0; i < length; ++i) pcm[i] = static_cast<int16_t>(data[i]);
        decodedLength = static_cast<int64_t>(length) * 2;
        break;
    case 14:
        G711_DecodeAlaw(data, pcm, length, &n);
        decodedLength = n;
        break;
    case 22:
    case 10:
        G711_DecodeUlaw(data, pcm, length, &n);
        decodedLength = n;
        break;
    default:
        return 0;
    }
    if (channels == 2) {
        const int64_t pairs = decodedLength / 4;
        // Folding in place works because index i never passes the pair at 2 * i still to be read.
        // The sum is clamped, not halved: 30000 + 10000 gives 32767. A last sample without its
        // partner is dropped.
        for (int64_t i = 0; i < pairs; ++i) {
            int32_t s = pcm[2 * i] + pcm[2 * i + 1];
            pcm[i] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
        }
        decodedLength = pairs * 2;
    }
    if (decodedLength <= 0) return 0;
    if (Resample_SetFormat(m_resampler, ResampleFormat{rate, kOutRate, bits >= 16 ? 2 : 2}) != 0) return 0;
    if (Resample_MaxOutput(m_resampler, decodedLength) > capacity) {
        ++m_skipped;
        return 0;
    }
    // The cast cannot lose bits, since decodedLength is at most kBufferBytes.
    ResampleBuffer in{m_decoded.data(), rate, static_cast<int32_t>(decodedLength), 16, 2, 1};
    ResampleBuffer res{out, 0, capacity, 0, 0, 0};
    if (Resample_Process(m_resampler, &in, &res) != 0) return 0;
    return res.length;
}

}  // namespace FrameMorph
}  // namespace Tarvo
