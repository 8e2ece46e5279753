// MPEG audio Layer III (encode type 33) through the own MP3 decoder, tags skipped.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CMP3 : public ISFAudioDecode {
public:
    ~CMP3() override;
    int Open() override;
    // The PCM byte count (0 while a frame is still incomplete); -1 without an instance.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
