/*
 * Forwards MPEG-4 decoding to the codec functions in a constant table and turns their exceptions
 * into log lines and error results. Open runs the codec's one-time Init through LoadMpeg4Library
 * and creates the handle that Decode and Close need.
 */
#include "VideoDecode/Mpeg4Decode.h"

#include "Common/SFLog.h"
#include "VideoDecode/VideoDecoderLibLock.h"
#include "VideoDecode/mpeg4dec.h"

namespace klplay {

namespace {

const MPEG4_API_TABLE kOwnMpeg4 = {MPEG4_DEC_Init, MPEG4_DEC_Open, MPEG4_DEC_Decode, MPEG4_DEC_Close};
bool g_loaded = false;

} // namespace

const MPEG4_API_TABLE* LoadMpeg4Library()
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    // Init must run once for the whole process, so the flag is tested and set under the lock
    // shared with the Motion JPEG loader.
    if (!g_loaded) {
        kOwnMpeg4.Init(0);
        g_loaded = true;
    }
    return &kOwnMpeg4;
}

Mpeg4Decoder::~Mpeg4Decoder()
{
    if (m_hHandle != nullptr) {
        Close();
    }
}

int Mpeg4Decoder::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadMpeg4Library();
    try {
        m_hHandle = m_pApi->Open(param);
    } catch (...) {
        SF_LOG(2, "mpeg4 create handle exception.\n");
        m_hHandle = nullptr;
    }
    return m_hHandle != nullptr ? 1 : -1;
}

int Mpeg4Decoder::Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || m_hHandle == nullptr) {
        return -1;
    }
    try {
        // The codec takes the player's own input and output types, so it fills out directly and
        // its result is returned unchanged.
        return m_pApi->Decode(m_hHandle, input, out);
    } catch (...) {
        SF_LOG(2, "mpeg4 decoding exception.\n");
        return -1;
    }
}

int Mpeg4Decoder::Close()
{
    if (m_pApi == nullptr || m_hHandle == nullptr) {
        return -1;
    }
    try {
        m_pApi->Close(m_hHandle);
    } catch (...) {
        SF_LOG(2, "mpeg4 close decode handle exception.\n");
    }
    m_hHandle = nullptr;
    return 1;
}

} // namespace klplay
