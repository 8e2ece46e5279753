/*
 * Copies payloads unchanged, through a static method that needs no codec object.
 */
#include "AudioDecode/CPCM16.h"

#include <cstring>

namespace klplay {

int CPCM16::CopyPayload(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (frame->pFrameBodyData == nullptr || pcm->pData == nullptr || pcm->nBufSize < 0 ||
        frame->nFrameBodyLen >= uint32_t(pcm->nBufSize)) {
        return -1;
    }
    std::memcpy(pcm->pData, frame->pFrameBodyData, frame->nFrameBodyLen);
    pcm->nDataLen = frame->nFrameBodyLen;
    // Returns the capacity, not the length: 6 bytes copied into a 7-byte buffer give 7, with
    // nDataLen 6.
    return pcm->nBufSize;
}

int CPCM16::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    return CopyPayload(frame, pcm);
}

} // namespace klplay
