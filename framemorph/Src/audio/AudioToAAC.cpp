/*
 * Turns G.711 or PCM frames into AAC in ADTS form. Create opens the encoder and SetFormat
 * configures it; then Decode fills m_pcm, from which Encode reads, so each Encode must follow the
 * Decode whose length it is given. Flush fetches what the encoder still holds. Encode and Flush
 * share m_out and return pointers into it, which hold only until the next of these calls or
 * destruction.
 */
#include "audio/AudioToAAC.h"

#include <new>

#include "audio/G711Decode.h"
#include "audio/PCMDecode.h"

namespace Tarvo {
namespace FrameMorph {

CAudioToAAC::CAudioToAAC() = default;

CAudioToAAC::~CAudioToAAC() { Destroy(); }

int CAudioToAAC::Create() {
    if (m_opened) return -1;
    m_opened = true;
    return AACEncOpen(&m_encoder);
}

int CAudioToAAC::SetFormat(const AACEncConfig* config) {
    if (!m_opened || !config || !m_encoder) return -1;
    int r = AACEncSetConfig(config, m_encoder);
    m_configured = r == 0;
    // Whole frames of 1024 samples to drop from the start of the output; a delay of 2048 samples
    // gives 2.
    m_primingFrames = m_configured ? AACEncDelaySamples(m_encoder) / 1024 : 0;
    return r;
}

int CAudioToAAC::Decode(int encodeType, const uint8_t* data, int length) {
    if (!m_opened) return -1;
    // The PCM buffer is made at the first frame that needs it: most conversions re-encode
    // no sound at all.
    if (m_pcm.empty()) {
        try {
            m_pcm.resize(kPcmBytes);
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    // The first frame's type picks the decoder, which then stays until Destroy. Other types leave
    // it null and give 0.
    if (!m_decoder) {
        if (encodeType == 14 || encodeType == 22 || encodeType == 10) m_decoder.reset(new (std::nothrow) CG711Decode());
        else if (encodeType == 7 || encodeType == 16) m_decoder.reset(new (std::nothrow) CPCMDecode());
        if (!m_decoder) return 0;
    }
    int produced = 0;
    int r = m_decoder->Decode(encodeType, data, length, m_pcm.data(), static_cast<int>(m_pcm.size()), &produced);
    // -3 is counted in m_skipped, then reported as 0 like other failures.
    if (r == -3) ++m_skipped;
    if (r < 0) return 0;
    return produced;
}

int CAudioToAAC::GetOutputSize(int length) {
    int size = 0;
    if (AACEncGetOutputSize(m_encoder, length, &size) != 0) return 0;
    return size;
}

int CAudioToAAC::Encode(int length, int channels, const uint8_t** out, int* outLength) {
    if (!m_configured || m_pcm.empty() || !out || !outLength || length > static_cast<int>(m_pcm.size())) return -1;
    // Every completed frame, plus the encoder's delayed ones, at their largest.
    const int frames = length / (2 * (channels > 0 ? channels : 1)) / 1024 + 3;
    // With 8192 bytes of stereo, 8192 / 4 / 1024 + 3 makes room for five frames.
    const size_t need = static_cast<size_t>(frames) * static_cast<size_t>(AACEncMaxFrameBytes(m_encoder));
    try {
        if (m_out.size() < need) m_out.resize(need);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    AACEncInput in{m_pcm.data(), length, 2 * channels, channels};
    // Passes the capacity in and brings the written length back.
    int produced = static_cast<int>(m_out.size());
    int r = AACEncEncode(m_encoder, &in, m_out.data(), &produced);
    *out = m_out.data();
    *outLength = produced;
    CutPriming(out, outLength);
    return r;
}

int CAudioToAAC::Flush(const uint8_t** out, int* outLength) {
    if (!m_configured || !out || !outLength) return -1;
    const size_t need = 4u * static_cast<size_t>(AACEncMaxFrameBytes(m_encoder));
    try {
        if (m_out.size() < need) m_out.resize(need);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int produced = static_cast<int>(m_out.size());
    int r = AACEncFlush(m_encoder, m_out.data(), &produced);
    *out = m_out.data();
    *outLength = produced;
    CutPriming(out, outLength);
    return r;
}

// Drops leading frames by moving the caller's pointer. The count lives in the object, so cutting
// goes on in later calls.
void CAudioToAAC::CutPriming(const uint8_t** out, int* outLength) {
    while (m_primingFrames > 0 && *outLength >= 7) {
        const uint8_t* f = *out;
        if (f[0] != 0xFF || f[1] != 0xF1) return;
        // The 13-bit ADTS frame length, header included: bytes 0x80, 0x20, 0x1F give 0x20 << 3 =
        // 256.
        const int frame = ((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5);
        // A length below the 7-byte header would stall the loop, and one past the data would make
        // outLength negative.
        if (frame < 7 || frame > *outLength) return;
        *out += frame;
        *outLength -= frame;
        --m_primingFrames;
    }
}

void CAudioToAAC::Destroy() {
    m_decoder.reset();
    // Clearing the handle after closing lets the destructor run after an explicit Destroy without
    // closing twice.
    if (m_encoder) AACEncClose(m_encoder);
    m_encoder = nullptr;
    m_configured = false;
    m_opened = false;
}

}  // namespace FrameMorph
}  // namespace Tarvo
