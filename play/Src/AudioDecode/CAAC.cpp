#include "AudioDecode/CAAC.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

CAAC::~CAAC()
{
    Close();
}

int CAAC::Open()
{
    if (!LoadAACLibrary()) {
        SF_LOG(2, "load aacdec dll failed.\n");
        return -1;
    }
    if (m_hDecoder == nullptr && AacApi().open(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int CAAC::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || AacApi().decode == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBufSize = pcm->nBufSize;
    pcm->nDataLen = 0;
    if (frame->nFrameBodyLen == 0 && m_staged.Size() == 0) {
        return 0;
    }
    // The decoder stops before a block that would not fit: the bytes it left wait here.
    const int used = m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen, [&](const uint8_t* data, int length) {
        return AacApi().decode(m_hDecoder, data, length, &out) == 1 ? -1 : out.nUsed;
    });
    if (used < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    TakeDecodedFormat(out, pcm);
    if (out.nPcmBytes > 0) {
        pcm->nBitsPerSample = 16;
    }
    return out.nPcmBytes;
}

int CAAC::Close()
{
    if (AacApi().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        AacApi().close(&m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
