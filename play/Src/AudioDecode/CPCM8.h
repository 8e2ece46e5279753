// 8-bit PCM: each sample's sign bit flipped (signed to unsigned bytes).
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CPCM8 : public ISFAudioDecode {
public:
    int Open() override { return 1; }
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override { return 1; }
};

} // namespace klplay
