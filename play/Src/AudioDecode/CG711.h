// G.711 A-law and mu-law: decoding to 16-bit samples, and the encoder that capture
// uses. One class serves both laws; CG711a and CG711u name them.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG711 : public ISFAudioDecode {
public:
    enum class Law { A, Mu };

    explicit CG711(Law law) : m_law(law) {}

    int Open() override { return 1; }
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override { return 1; }

    // 16-bit samples (length in bytes) to one code per sample; out length in bytes.
    static void Encode(Law law, const int16_t* samples, int length, uint8_t* out, int* outLength);

private:
    Law m_law;
};

template <CG711::Law kLaw>
class CG711Of final : public CG711 {
public:
    CG711Of() : CG711(kLaw) {}

    static void Encode(const int16_t* samples, int length, uint8_t* out, int* outLength)
    {
        CG711::Encode(kLaw, samples, length, out, outLength);
    }
};

using CG711a = CG711Of<CG711::Law::A>;
using CG711u = CG711Of<CG711::Law::Mu>;

} // namespace klplay
