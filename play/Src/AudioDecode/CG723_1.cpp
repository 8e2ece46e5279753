/*
 * Decodes G.723.1 payloads with one decoder instance, created by Open and released by Close or the
 * destructor, while the staged input carries unconsumed bytes from call to call.
 */
#include "AudioDecode/CG723_1.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"
#include "g7231dec.h"

#pragma weak g7231DecOpen
#pragma weak g7231DecDecode
#pragma weak g7231DecClose

namespace klplay {

CG723_1::~CG723_1()
{
    Close();
}

int CG723_1::Open()
{
    if (m_hDecoder == nullptr && g7231DecOpen(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int CG723_1::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    // Both sides are widened to 64 bits so the comparison is signed; a negative capacity then
    // refuses every payload instead of turning into a huge limit.
    if (m_hDecoder == nullptr || pcm->pData == nullptr || int64_t(frame->nFrameBodyLen) >= int64_t(pcm->nBufSize) / 2) {
        return -1;
    }
    return DecodeStaged(m_staged, frame, pcm, [&](const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out) {
        return g7231DecDecode(m_hDecoder, data, length, out) == 0 ? out->nUsed : -1;
    });
}

int CG723_1::Close()
{
    if (m_hDecoder != nullptr) {
        g7231DecClose(&m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
