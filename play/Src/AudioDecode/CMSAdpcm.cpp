/*
 * Decodes one mono Microsoft ADPCM block per call into 16-bit samples. Decode checks the buffers
 * and passes the payload to ms_adpcm_dec, which takes its starting state from the block's own
 * header, so nothing carries over between frames.
 */
#include "AudioDecode/CMSAdpcm.h"

#include "Common/SFLog.h"
#include "utils/ByteOrder.h"

#include <algorithm>

using Tarvo::Utils::ReadLeI16;

namespace klplay {

namespace {

// The standard coefficient pairs divided by 4, used with a division by 64.
const int kCoef1[7] = {64, 128, 0, 48, 60, 115, 98};
const int kCoef2[7] = {0, -64, 0, 16, 0, -52, -58};
// Step factors in 256ths, indexed by the raw 4-bit code: 230 shrinks the step, 768 triples it.
const int kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
const int kHeader = 7;

} // namespace

int ms_adpcm_dec(const uint8_t* block, int length, int16_t* out, int capacity)
{
    if (length < kHeader) {
        return -1;
    }
    const int predictorIndex = block[0];
    if (predictorIndex >= 7) {
        SF_LOG(4, "ERROR: block_predictor[0] = %d\n\n", predictorIndex);
        return 0;
    }
    // Two header samples, then two per byte.
    const int bytes = 4 + 4 * (length - kHeader);
    // Checked before any write: an 8-byte block needs 4 + 4 * 1 = 8 bytes.
    if (bytes > capacity) {
        return -1;
    }
    const int coef1 = kCoef1[predictorIndex];
    const int coef2 = kCoef2[predictorIndex];
    int delta = ReadLeI16(block + 1);
    int first = ReadLeI16(block + 3);
    int second = ReadLeI16(block + 5);
    int n = 0;
    // The header holds the newer sample first, so the older one is written first.
    out[n++] = int16_t(second);
    out[n++] = int16_t(first);
    for (int i = kHeader; i < length; ++i) {
        for (int shift = 4; shift >= 0; shift -= 4) {
            const int code = (block[i] >> shift) & 15;
            const int signedCode = code >= 8 ? code - 16 : code;
            // Division rounds toward zero, where a shift would round down: -100 / 64 is -1, not
            // -2.
            const int predictor = (first * coef1 + second * coef2) / 64;
            const int sample = std::clamp(predictor + signedCode * delta, -32768, 32767);
            second = first;
            first = sample;
            out[n++] = int16_t(sample);
            // Updated after use, for the next code. The floor keeps the step from dying out at 0;
            // the ceiling keeps 768 * delta within 32 bits (2147483136).
            delta = std::clamp((kAdapt[code] * delta) >> 8, 16, 2796202);
        }
    }
    return 2 * n;
}

int CMSAdpcm::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (frame->pFrameBodyData == nullptr || pcm->pData == nullptr || pcm->nBufSize < 0 ||
        frame->nFrameBodyLen >= uint32_t(pcm->nBufSize)) {
        return -1;
    }
    const int bytes = ms_adpcm_dec(frame->pFrameBodyData, int(frame->nFrameBodyLen),
                                   reinterpret_cast<int16_t*>(pcm->pData), pcm->nBufSize);
    if (bytes < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(bytes);
    pcm->nBitsPerSample = 16;
    return bytes;
}

} // namespace klplay
