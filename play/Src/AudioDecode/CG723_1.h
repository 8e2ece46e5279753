// G.723.1 at 6.3 and 5.3 kbit/s with silence frames (encode type 25) through the own
// G.723.1 decoder, frames cut anywhere.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG723_1 : public ISFAudioDecode {
public:
    // Releases the instance: the front deletes a slot's object without closing it when
    // the encode type changes.
    ~CG723_1() override;
    int Open() override;
    // The PCM byte count, 480 per frame; -1 for a payload of half the capacity or more,
    // or without an instance. Bytes of frames past the capacity wait for the next call.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    CStagedInput m_staged;
};

} // namespace klplay
