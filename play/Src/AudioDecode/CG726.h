// G.726 at 40, 32, 24 and 16 kbit/s (encode types 27-30), code words most significant bit
// first.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG726 : public ISFAudioDecode {
public:
    ~CG726() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    int m_nEncodeType = -1;
    CStagedInput m_staged;
};

} // namespace klplay
