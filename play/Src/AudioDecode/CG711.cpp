/*
 * Converts between G.711 codes and 16-bit samples by picking the A-law or mu-law routine from the
 * law given; no decoder state is kept between frames.
 */
#include "AudioDecode/CG711.h"

#include "g711.h"

namespace klplay {

int CG711::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    // Two output bytes per code.
    if (frame->pFrameBodyData == nullptr || pcm->pData == nullptr || pcm->nBufSize < 0 ||
        frame->nFrameBodyLen >= uint32_t(pcm->nBufSize) / 2) {
        return -1;
    }
    // The length check above keeps the output in bounds: with 524288 bytes of room at most 262143
    // codes pass, giving 524286 bytes.
    const auto decode = m_law == Law::A ? g711aDecode : g711uDecode;
    int produced = 0;
    if (decode(frame->pFrameBodyData, reinterpret_cast<int16_t*>(pcm->pData), int(frame->nFrameBodyLen),
               &produced) != 1) {
        produced = 0;
    }
    pcm->nDataLen = uint32_t(produced);
    if (pcm->nBitsPerSample == 8) {
        pcm->nBitsPerSample = 16;
    }
    return produced;
}

void CG711::Encode(Law law, const int16_t* samples, int length, uint8_t* out, int* outLength)
{
    if (samples == nullptr || out == nullptr) {
        return;
    }
    const auto encode = law == Law::A ? g711aEncode : g711uEncode;
    int n = 0;
    // On failure the caller's outLength keeps its previous value.
    if (encode(samples, out, length, &n) == 1 && outLength != nullptr) {
        *outLength = n;
    }
}

} // namespace klplay
