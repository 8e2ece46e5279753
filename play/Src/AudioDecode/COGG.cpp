/*
 * Feeds frame payloads to the Ogg library's decoder and reports the PCM bytes it wrote. Open loads
 * the library and creates the instance that Decode needs and Close releases; the destructor also
 * closes, so deleting an open object frees its instance.
 */
#include "AudioDecode/COGG.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

COGG::~COGG()
{
    Close();
}

int COGG::Open()
{
    if (!LoadOGGLibrary()) {
        SF_LOG(2, "load oggdec dll failed.\n");
        return -1;
    }
    // A repeated Open keeps the existing instance; a failed one resets the handle, so Decode
    // refuses frames.
    if (m_hDecoder == nullptr && OggApi().open(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int COGG::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || OggApi().decode == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBitsPerSample = frame->nBitsPerSample;
    out.nBufSize = pcm->nBufSize;
    // The library keeps what it cannot write yet; callers read the bytes, not the result.
    OggApi().decode(m_hDecoder, frame->pFrameBodyData, int(frame->nFrameBodyLen), &out);
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    pcm->nBitsPerSample = 16;
    return out.nPcmBytes;
}

int COGG::Close()
{
    if (OggApi().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        OggApi().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    return 1;
}

} // namespace klplay
