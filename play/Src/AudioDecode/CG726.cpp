/*
 * Decodes the four G.726 rates with one decoder instance that is set to the code width of the
 * current encode type. Open creates the instance, and the first Decode sets its width, because the
 * remembered type starts at -1. A later change of type sets the width again on the same instance.
 * Close resets the remembered type along with the instance.
 */
#include "AudioDecode/CG726.h"

#include "Common/SFLog.h"
#include "g726dec.h"

#include <cstdio>

namespace klplay {

namespace {

// The width is the bit rate divided by 8000 samples per second, so 32 kbit/s gives 4 bits. An
// unlisted type is logged and read as 5-bit codes.
int BitsPerCode(int encodeType)
{
    switch (encodeType) {
    case AUDIO_G726_40:
        return 5;
    case AUDIO_G726_32:
        return 4;
    case AUDIO_G726_24:
        return 3;
    case AUDIO_G726_16:
        return 2;
    default:
        SF_LOG(4, "wrong type of g726 format! treat as G72640KBPS.\n");
        return 5;
    }
}

} // namespace

// The front deletes a slot's codec without closing it when the encode type changes.
CG726::~CG726()
{
    Close();
}

int CG726::Open()
{
    SF_LOG(5, "g726DecGetVersion:%s\n", g726DecGetVersion());
    if (m_hDecoder == nullptr && g726DecOpen(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
        return -1;
    }
    return 1;
}

int CG726::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    pcm->nBitsPerSample = 16;
    if (m_hDecoder == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    if (frame->nEncodeType != m_nEncodeType) {
        const int32_t format[2] = {BitsPerCode(frame->nEncodeType), 0};
        if (g726DecSetFormat(m_hDecoder, format) != 0) {
            std::printf("g726Dec setformat failed!");
            return -1;
        }
        m_nEncodeType = frame->nEncodeType;
        // Bytes left from the previous type hold codes of another width and would be misread at
        // the new one.
        m_staged.Clear();
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBufSize = pcm->nBufSize;
    const int used = m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen,
                                   [&](const uint8_t* data, int length) {
                                       return g726DecDecode(m_hDecoder, data, length, &out) == 0 ? out.nUsed : -1;
                                   });
    // A call that yields no samples counts as a failure here, whereas CG729 returns 0 for it.
    if (used < 0 || out.nPcmBytes <= 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    return out.nPcmBytes;
}

int CG726::Close()
{
    if (m_hDecoder != nullptr) {
        g726DecClose(&m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_nEncodeType = -1;
    m_staged.Clear();
    return 1;
}

} // namespace klplay
