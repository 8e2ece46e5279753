/*
 * Turns AMR payloads into 16-bit samples with one library instance. Open must succeed first, since
 * Decode refuses to run without the instance it creates. Each payload goes through the staged
 * input, and the callback decodes frame after frame until the input or the output room runs out.
 */
#include "AudioDecode/CAMR.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

CAMR::~CAMR()
{
    Close();
}

int CAMR::Open()
{
    if (!LoadAMRLibrary()) {
        SF_LOG(2, "load amr dll failed.\n");
        return -1;
    }
    if (m_hDecoder == nullptr) {
        try {
            m_hDecoder = AmrApi().open();
        } catch (...) {
            SF_LOG(2, "amr decode init failed.\n");
            m_hDecoder = nullptr;
        }
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int CAMR::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    int total = 0;
    try {
        // Frames while the next one's 320 bytes fit; the rest stays staged.
        m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen, [&](const uint8_t* data, int length) {
            int used = 0;
            // Checked before each call, because 320 bytes may be written at total: a 524288-byte
            // buffer takes 1638 frames (524160 bytes), and the 128 bytes left over end the loop.
            while (used < length && total + 320 <= pcm->nBufSize) {
                int produced = 0;
                const int n = AmrApi().decode(m_hDecoder, data + used, length - used,
                                              reinterpret_cast<int16_t*>(pcm->pData + total), &produced);
                if (n == -5) {
                    break; // a stream's first bytes, too few to tell the magic: kept staged
                }
                if (n <= 0) {
                    // Claiming the whole length leaves nothing staged, so bad bytes are not tried
                    // again with the next payload.
                    return length; // an unusable rest is dropped
                }
                used += n;
                total += produced;
            }
            return used;
        });
    } catch (...) {
        SF_LOG(2, "amr decode failed.\n");
        return 0;
    }
    pcm->nDataLen = uint32_t(total);
    pcm->nBitsPerSample = 16;
    return total;
}

int CAMR::Close()
{
    if (m_hDecoder != nullptr) {
        AmrApi().close(m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
