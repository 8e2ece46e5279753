// AAC re-encoding of one converter: decodes PCM or G.711 frames to 16-bit PCM and encodes
// them to ADTS frames. The output buffer is sized for each call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AACEnc.h"
#include "audio/IDecode.h"

namespace Tarvo {
namespace FrameMorph {

class CAudioToAAC {
public:
    static constexpr int kPcmBytes = 1 << 20;

    CAudioToAAC();
    ~CAudioToAAC();
    CAudioToAAC(const CAudioToAAC&) = delete;
    CAudioToAAC& operator=(const CAudioToAAC&) = delete;

    // Each returns -1 when the holder is in the wrong state.
    int Create();
    int SetFormat(const AACEncConfig* config);
    // Decodes the payload into the PCM buffer; the decoded length in bytes (0 when nothing
    // was decoded: another encode type, or a payload too long for the buffer).
    int Decode(int encodeType, const uint8_t* data, int length);
    int GetOutputSize(int length);
    // Encodes `length` bytes of the PCM buffer; on success `out` and `outLength` give the
    // ADTS frames produced (valid until the next call).
    int Encode(int length, int channels, const uint8_t** out, int* outLength);
    // Encodes what is staged and drains the encoder, as Encode.
    int Flush(const uint8_t** out, int* outLength);
    void Destroy();

    bool IsOpened() const { return m_opened; }
    bool HasEncoder() const { return m_configured; }
    // Frames skipped because their decoded PCM would not fit.
    uint64_t Skipped() const { return m_skipped; }

    // Calls fn(frame, length) for each ADTS frame found in `data` (scan for FF F1).
    template <class Fn>
    static void ForEachAdts(const uint8_t* data, int length, Fn&& fn) {
        int i = 0;
        while (i + 7 <= length) {
            if (data[i] != 0xFF || data[i + 1] != 0xF1) {
                ++i;
                continue;
            }
            const int frame = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5);
            if (frame < 7 || frame > length - i) return;
            fn(data + i, frame);
            i += frame;
        }
    }

private:
    // Removes the leading frames that hold only the encoder's priming from `out`, so that
    // the first frame handed on starts with the first input sample (the sound then lasts as
    // long as its source, within one frame of padding at the end).
    void CutPriming(const uint8_t** out, int* outLength);

    bool m_opened = false;
    bool m_configured = false;
    std::unique_ptr<IDecode> m_decoder;
    AACEncHandle* m_encoder = nullptr;
    std::vector<uint8_t> m_pcm;
    std::vector<uint8_t> m_out;
    uint64_t m_skipped = 0;
    int m_primingFrames = 0;  // leading encoder frames of priming alone, still to cut
};

}  // namespace FrameMorph
}  // namespace Tarvo
