// The codec interface behind the audio decode front: one object per audio channel and
// encode type.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

class ISFAudioDecode {
public:
    virtual ~ISFAudioDecode() = default;
    // Binds the codec library if needed and creates its instance: >= 0 success.
    virtual int Open() = 0;
    // Decodes the frame's payload into pcm->pData (at most pcm->nBufSize bytes) and sets
    // nDataLen; positive on success.
    virtual int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) = 0;
    // Releases the codec instance: 1, or -1 when the release entry is not bound.
    virtual int Close() = 0;
};

// Audio codec numbers of the frame record's encode-type byte.
enum AUDIO_ENCODE_TYPE {
    AUDIO_PCM8 = 7,
    AUDIO_G729 = 8,
    AUDIO_IMA = 9,
    AUDIO_G711U = 10,
    AUDIO_PCM16 = 12,
    AUDIO_MS_ADPCM = 13,
    AUDIO_G711A = 14,
    AUDIO_AMR = 15,
    AUDIO_PCM16B = 16,
    AUDIO_G711U_B = 22,
    AUDIO_G723_1 = 25,
    AUDIO_AAC = 26,
    AUDIO_G726_40 = 27,
    AUDIO_G726_32 = 28,
    AUDIO_G726_24 = 29,
    AUDIO_G726_16 = 30,
    AUDIO_MP2 = 31,
    AUDIO_OGG = 32,
    AUDIO_MP3 = 33,
    AUDIO_G722_1 = 34,
    AUDIO_OPUS = 38,
    AUDIO_TALK = 48,
};

} // namespace klplay
