// G.729 with the silence frames of Annex B (encode type 8) through the own G.729 decoder:
// the payload in pieces of 10 bytes, one frame each (a last piece of 2 bytes is a silence
// description).
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG729 : public ISFAudioDecode {
public:
    ~CG729() override;
    int Open() override;
    // The PCM byte count, 160 per frame; 0 for an empty payload or only refused pieces.
    // Pieces past the capacity wait for the next call.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
