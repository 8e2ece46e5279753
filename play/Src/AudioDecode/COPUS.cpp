/*
 * Decodes Opus packets through function pointers that a process-wide singleton binds at run time.
 * Open binds them and creates the instance, Decode sets the format when the frame's rate or
 * channel count changes and then decodes, and Close releases the instance and forgets the format.
 */
#include "AudioDecode/COPUS.h"

#include "AudioDecode/COpusDecoderSymbol.h"
#include "Common/PlaySingleton.h"
#include "Common/SFLog.h"

namespace klplay {

namespace {

COpusDecoderSymbol& Symbols()
{
    return *PlaySingleton<COpusDecoderSymbol>::Instance();
}

} // namespace

COPUS::~COPUS()
{
    Close();
}

int COPUS::Open()
{
    if (!Symbols().Load()) {
        SF_LOG(2, "load Opus dll failed\n");
        return -1;
    }
    if (m_hDecoder == nullptr && (Symbols().init(&m_hDecoder) != 0 || m_hDecoder == nullptr)) {
        SF_LOG(2, "OPUS init failed.\n");
        m_hDecoder = nullptr;
        return -1;
    }
    return 1;
}

int COPUS::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    // The members start at 0, so a first frame with a real rate sets the format. They are stored
    // only after success, so a failed change is tried again on the next frame.
    if (int(frame->nSamplesPerSec) != m_nSampleRate || frame->nChannels != m_nChannels) {
        const int32_t format[3] = {int32_t(frame->nSamplesPerSec), frame->nChannels, 0};
        if (Symbols().setFormat(&m_hDecoder, format) != 0) {
            SF_LOG(2, "OPUS SetFormat failed.\n");
            return -1;
        }
        m_nSampleRate = int(frame->nSamplesPerSec);
        m_nChannels = frame->nChannels;
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBufSize = pcm->nBufSize;
    Symbols().decode(&m_hDecoder, frame->pFrameBodyData, int(frame->nFrameBodyLen), &out);
    // Never more than the capacity, whatever the companion reports.
    const int bytes = out.nPcmBytes > 0 && out.nPcmBytes <= pcm->nBufSize ? out.nPcmBytes : 0;
    pcm->nDataLen = uint32_t(bytes);
    pcm->nBitsPerSample = 16;
    return bytes;
}

int COPUS::Close()
{
    if (m_hDecoder != nullptr && Symbols().release != nullptr) {
        Symbols().release(&m_hDecoder);
    }
    m_hDecoder = nullptr;
    // A new instance has no format yet; zeros make the next Decode set it even if the rate is
    // unchanged.
    m_nSampleRate = m_nChannels = 0;
    return 1;
}

} // namespace klplay
