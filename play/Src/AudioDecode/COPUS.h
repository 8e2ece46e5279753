// Opus (encode type 38) through the Opus decoding companion, one packet per frame.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class COPUS : public ISFAudioDecode {
public:
    ~COPUS() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    int m_nSampleRate = 0;
    int m_nChannels = 0;
};

} // namespace klplay
