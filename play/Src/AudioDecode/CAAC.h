// AAC-LC (encode type 26) through the own AAC decoder, ADTS or ADIF cut anywhere.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CAAC : public ISFAudioDecode {
public:
    ~CAAC() override;
    int Open() override;
    // The PCM byte count (0 while a block is still incomplete); -1 without an instance.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
