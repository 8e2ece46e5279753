// 16-bit PCM, passed through.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CPCM16 : public ISFAudioDecode {
public:
    int Open() override { return 1; }
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override { return 1; }

    // The copy both pass-through classes make: nBufSize, or -1 for a payload that does not
    // fit (its length is nBufSize or more) or a missing buffer.
    static int CopyPayload(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm);
};

} // namespace klplay
