// G.711 A-law: decoding to 16-bit samples, and the encoder that capture uses.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG711a : public ISFAudioDecode {
public:
    int Open() override { return 1; }
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override { return 1; }

    // 16-bit samples (length in bytes) to one code per sample; out length in bytes.
    static void Encode(const int16_t* samples, int length, uint8_t* out, int* outLength);
};

} // namespace klplay
