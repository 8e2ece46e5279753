/*
 * Converts signed 8-bit samples to unsigned ones, one byte for one byte.
 */
#include "AudioDecode/CPCM8.h"

namespace klplay {

int CPCM8::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (frame->pFrameBodyData == nullptr || pcm->pData == nullptr || pcm->nBufSize < 0 ||
        frame->nFrameBodyLen > uint32_t(pcm->nBufSize)) {
        return -1;
    }
    const uint8_t* in = frame->pFrameBodyData;
    for (uint32_t i = 0; i < frame->nFrameBodyLen; ++i) {
        // The sum wraps modulo 256: 0x7F becomes 0xFF and 0x80 becomes 0x00.
        pcm->pData[i] = uint8_t(in[i] + 128);
    }
    pcm->nDataLen = frame->nFrameBodyLen;
    return pcm->nBufSize;
}

} // namespace klplay
