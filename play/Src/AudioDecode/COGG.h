// Ogg Vorbis (encode type 32) through the Ogg library, as pages or length-prefixed packets.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class COGG : public ISFAudioDecode {
public:
    ~COGG() override;
    int Open() override;
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
};

} // namespace klplay
