/*
 * Decodes G.722.1 payloads with one library instance whose format follows the frames. Open creates
 * the instance, but it is configured only in Decode, when the first frame brings its rates. Later
 * frames reuse that setup until a rate changes, and Close forgets it so that a reopened instance
 * is configured anew.
 */
#include "AudioDecode/CG722_1.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

CG722_1::~CG722_1()
{
    Close();
}

int CG722_1::Open()
{
    if (!LoadG7221Library()) {
        SF_LOG(2, "load G7221 dll failed.\n");
        return -1;
    }
    if (m_hDecoder == nullptr && G7221Api().open(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
    }
    if (m_hDecoder == nullptr) {
        SF_LOG(2, "G7221 init failed.\n");
        return -1;
    }
    return 1;
}

int CG722_1::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (frame == nullptr || pcm == nullptr || pcm->pData == nullptr || m_hDecoder == nullptr) {
        return -1;
    }
    pcm->nDataLen = 0;
    if (!m_bConfigured || frame->nBitsPerSec != m_nBitRate || frame->nSamplesPerSec != m_nSampleRate) {
        G7221_FORMAT format{};
        format.nBitRate = frame->nBitsPerSec == 16000 ? 16000 : 32000;
        format.nBandwidth = frame->nSamplesPerSec == 32000 ? 14000 : 7000;
        format.nFlags = 0;
        // Setting a format drops what the instance held.
        m_staged.Clear();
        // A refused format clears the configured flag, so the next frame tries again even if its
        // rates are the same.
        if (G7221Api().setFormat(&format, &m_hDecoder) != 0) {
            SF_LOG(2, "G7221 SetFormat failed.\n");
            m_bConfigured = false;
            return -1;
        }
        // The frame's own rates are remembered, not the mapped ones: a stream stating 24000 bit/s
        // is set up once at 32000 and still compares equal on its next frame.
        m_nBitRate = frame->nBitsPerSec;
        m_nSampleRate = frame->nSamplesPerSec;
        m_bConfigured = true;
    }
    // Staged bytes alone are enough to go on, so an empty payload can still bring out samples left
    // from earlier input.
    if (frame->nFrameBodyLen == 0 && m_staged.Size() == 0) {
        return 0;
    }
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBufSize = pcm->nBufSize;
    const int used = m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen, [&](const uint8_t* data, int length) {
        return G7221Api().decode(m_hDecoder, data, length, &out) == 0 ? out.nUsed : -1;
    });
    if (used < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    if (out.nPcmBytes > 0) {
        pcm->nBitsPerSample = 16;
    }
    return out.nPcmBytes;
}

int CG722_1::Close()
{
    if (G7221Api().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        G7221Api().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_bConfigured = false;
    m_nBitRate = 0;
    m_nSampleRate = 0;
    m_staged.Clear();
    return 1;
}

} // namespace klplay
