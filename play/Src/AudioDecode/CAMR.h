// AMR narrow-band (encode type 15) through the AMR library: every frame of the payload,
// a frame split across payloads completed on the next one.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CAMR : public ISFAudioDecode {
public:
    ~CAMR() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
