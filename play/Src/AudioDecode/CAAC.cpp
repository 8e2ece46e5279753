/*
 * Decodes AAC payloads through a loaded library: Open loads it and creates one instance, Decode
 * passes payloads through the staged input, and Close or the destructor releases the instance.
 */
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
    return DecodeStaged(m_staged, frame, pcm, [&](const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out) {
        // This decoder reports failure as 1, so that value becomes -1 and any other result yields
        // the bytes consumed.
        return AacApi().decode(m_hDecoder, data, length, out) == 1 ? -1 : out->nUsed;
    });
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
