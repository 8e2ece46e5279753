// Microsoft ADPCM (WAVE format tag 2), one channel, one block per frame, decoded here
// without a library.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CMSAdpcm : public ISFAudioDecode {
public:
    int Open() override { return 1; }
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override { return 1; }
};

// Decodes one mono block into `out` (room for `capacity` bytes): the bytes written, 0 for
// a block with an unknown coefficient set, -1 for a block that is too short or whose
// samples would not fit.
int ms_adpcm_dec(const uint8_t* block, int length, int16_t* out, int capacity);

} // namespace klplay
