/*
 * Decodes Layer II payloads with one library instance, with the staged input holding back what the
 * decoder did not consume. Open creates the instance or keeps the present one, and its distinct
 * negative codes tell a failed load, an unbound entry and a failed creation apart. Decode passes
 * the requested sample width in and takes the resulting format back.
 */
#include "AudioDecode/CMP2.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

CMP2::~CMP2()
{
    Close();
}

int CMP2::Open()
{
    if (!LoadMP2Library()) {
        SF_LOG(2, "load mp2dec dll failed.\n");
        return -1;
    }
    if (Mp2Api().open == nullptr) {
        return -2;
    }
    if (m_hDecoder != nullptr) {
        return 1;
    }
    if (Mp2Api().open(&m_hDecoder) < 0) {
        m_hDecoder = nullptr;
        return -3;
    }
    return 1;
}

int CMP2::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || Mp2Api().decode == nullptr) {
        return -1;
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBitsPerSample = pcm->nBitsPerSample;
    out.nBufSize = pcm->nBufSize;
    const int used = m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen,
                                   [&](const uint8_t* data, int length) {
                                       return Mp2Api().decode(m_hDecoder, data, length, &out) == 0 ? out.nUsed : -1;
                                   });
    // Copied back before the failure check, so the caller sees the decoder's width even when -1 is
    // returned.
    pcm->nBitsPerSample = out.nBitsPerSample;
    if (used < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    TakeDecodedFormat(out, pcm);
    return out.nPcmBytes;
}

int CMP2::Close()
{
    // An unbound close entry ends the call here, before the instance and the staged bytes are
    // touched.
    if (Mp2Api().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        Mp2Api().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
