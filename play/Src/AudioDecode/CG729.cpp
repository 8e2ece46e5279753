/*
 * Cuts G.729 payloads into frame-sized pieces and decodes them one by one into the caller's
 * buffer. The staged input supplies the bytes, and the callback tells it how many were taken.
 * Output room, not only input, ends the loop, so a long payload can spread over several calls.
 * Open has to create the instance before Decode works.
 */
#include "AudioDecode/CG729.h"

#include "AudioDecode/AudioCodecBinders.h"
#include "Common/SFLog.h"

namespace klplay {

namespace {

constexpr int kFrameBytes = 10;
constexpr int kPcmBytes = 160;

} // namespace

CG729::~CG729()
{
    Close();
}

int CG729::Open()
{
    if (!LoadG729Library()) {
        SF_LOG(2, "load g729dec dll failed.\n");
        return -1;
    }
    if (m_hDecoder == nullptr && G729Api().open(&m_hDecoder) != 0) {
        m_hDecoder = nullptr;
    }
    return m_hDecoder != nullptr ? 1 : -1;
}

int CG729::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    if (m_hDecoder == nullptr || G729Api().decode == nullptr || pcm->pData == nullptr) {
        return -1;
    }
    int total = 0;
    pcm->nDataLen = 0;
    if (frame->nFrameBodyLen == 0 && m_staged.Size() == 0) {
        return 0;
    }
    const int used = m_staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen, [&](const uint8_t* data, int length) {
        if (data == nullptr) {
            return -1;
        }
        int pos = 0;
        while (pos < length && total + kPcmBytes <= pcm->nBufSize) {
            // A short rest is passed on at once instead of waiting for more bytes: a 22-byte
            // payload becomes pieces of 10, 10 and 2.
            const int piece = length - pos < kFrameBytes ? length - pos : kFrameBytes;
            AUDIO_DEC_OUTPUT out{};
            out.pPcm = pcm->pData + total;
            out.nBufSize = pcm->nBufSize - total;
            // A refused piece (a length the decoder has no frame for) adds nothing.
            if (G729Api().decode(m_hDecoder, data + pos, piece, &out) == 0) {
                total += out.nPcmBytes;
            }
            // A refused piece is skipped as well, so the loop moves on and the bytes are not
            // offered again.
            pos += piece;
        }
        return pos;
    });
    if (used < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(total);
    // The sample width is changed only when samples were written; otherwise the frame's stated
    // value stays.
    if (total > 0) {
        pcm->nBitsPerSample = 16;
    }
    return total;
}

int CG729::Close()
{
    if (G729Api().close == nullptr) {
        return -1;
    }
    if (m_hDecoder != nullptr) {
        G729Api().close(&m_hDecoder);
        m_hDecoder = nullptr;
    }
    m_staged.Clear();
    return 1;
}

} // namespace klplay
