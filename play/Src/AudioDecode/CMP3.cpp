/*
 * Decodes MP3 payloads through a loaded library, with one instance that lasts from Open to Close
 * and a staged input that joins payloads between calls.
 */
#include "AudioDecode/CMP3.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

CMP3::~CMP3()
{
    Close();
}

int CMP3::Open()
{
    if (!LoadMP3Library()) {
        SF_LOG(2, "load mp3dec dll failed.\n");
        return -1;
    }
    if (m_hDecoder == nullptr) {
        try {
            if (Mp3Api().open(&m_hDecoder) != 0) {
                // A failed or throwing open may have written the handle, so both paths reset it;
                // the null then gives the -1 below and lets a later Open try again.
                m_hDecoder = nullptr;
            }
        } catch (...) {
            SF_LOG(2, "mp3 decode init failed.\n");
            m_hDecoder = nullptr;
        }
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int CMP3::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || Mp3Api().decode == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    return DecodeStaged(m_staged, frame, pcm, [&](const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out) {
        // Only 0 means success here; any other result is passed on as -1 in place of a byte count.
        return Mp3Api().decode(m_hDecoder, data, length, out) == 0 ? out->nUsed : -1;
    });
}

int CMP3::Close()
{
    if (Mp3Api().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        Mp3Api().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
