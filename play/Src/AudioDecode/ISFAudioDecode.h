// The codec interface behind the audio decode front: one object per audio channel and
// encode type.
#pragma once

#include "Common/FrameTypes.h"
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

} // namespace klplay
