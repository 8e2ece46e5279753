// MPEG-1/2 Audio Layer II (encode type 31) through the Layer II library.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CMP2 : public ISFAudioDecode {
public:
    ~CMP2() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
