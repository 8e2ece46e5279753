/*
 * Drives the H.264 library through one handle that lives from Open to Close. Thread count and
 * strategy must be set before Open, which passes them to the library. Decode feeds stream data and
 * DecodeGetFrame fetches pictures still held inside. Exceptions from the library's open, decode
 * and close calls are caught here and do not reach the caller.
 */
#include "VideoDecode/H264Decode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

namespace klplay {

// Picks by picture area, and in the middle band by frame rate as well. 3840x2160 is 8294400, so it
// gets 4 threads at 25 frames a second but 2 at 20; 2560x1440 is exactly 3686400 and gets 2.
// Smaller pictures give 0, which Open turns into 1. The 64-bit product keeps large sizes from
// overflowing.
int ChooseDecodeThreads(int width, int height, int frameRate)
{
    const int64_t area = int64_t(width) * height;
    if (area >= 12902400) {
        return 6;
    }
    if (area >= 8064000 && frameRate >= 25) {
        return 4;
    }
    if (area >= 3686400) {
        return 2;
    }
    return 0;
}

H264VideoDecoder::~H264VideoDecoder()
{
    if (m_hHandle != nullptr) {
        Close();
    }
}

int H264VideoDecoder::SetInt32(int key, int32_t value)
{
    if (key == kKeyDecodeThreads) {
        if (value < 0) {
            return -1;
        }
        // At most 8 threads; 0 leaves the choice to Open.
        m_nThreadNum = value > 8 ? 8 : value;
        return 1;
    }
    if (key == kKeyDecodeStrategy) {
        m_nStrategy = value;
        return 1;
    }
    return 0;
}

int H264VideoDecoder::SetCallBack(int key, void* callback, void* /*reserved*/)
{
    if (key != kKeyExtReceiver) {
        return 0;
    }
    m_pExtReceiver = callback;
    return 1;
}

int H264VideoDecoder::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadH264Library();
    if (m_pApi == nullptr) {
        SF_LOG(2, "load h264 dll failed.\n");
        return -1;
    }
    if (param == nullptr) {
        return -1;
    }
    if (m_nThreadNum == 0) {
        m_nThreadNum = ChooseDecodeThreads(param->nWidth, param->nHeight, param->nFrameRate);
    }
    if (m_nThreadNum == 0) {
        m_nThreadNum = 1;
    }
    const H264_OPEN_PARAM open{m_nThreadNum, param->nWidth < 7680 ? 1 : 2, m_nStrategy, {0, 0, 0}};
    SF_LOG(5, "h264 open thread num:%d, strategy:%d\n", m_nThreadNum, m_nStrategy);
    try {
        m_hHandle = m_pApi->open(&open);
    } catch (...) {
        SF_LOG(2, "h264 create handle exception.\n");
        m_hHandle = nullptr;
    }
    m_bFirstDecode = 1;
    return m_hHandle != nullptr ? 1 : -1;
}

int H264VideoDecoder::Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || m_hHandle == nullptr || input == nullptr || out == nullptr) {
        return -1;
    }
    try {
        H264_DEC_INPUT in{input->pOutBuffer, input->pData, input->nDataLen, input->nFlag};
        out->nFrameType = kPictureNone;
        int r = m_pApi->decode(m_hHandle, &in, out);
        // The library used only part of the data and gave no picture, so the rest is offered once
        // more. With 1000 bytes and a result of 40, the second call gets 960 bytes starting at
        // offset 40.
        if (r > 0 && r < input->nDataLen && out->nFrameType == kPictureNone) {
            in.pData += r;
            in.nDataLen -= r;
            r = m_pApi->decode(m_hHandle, &in, out);
        }
        // Done once per Open. With 4 threads there are up to 3 extra calls without data, ending at
        // the first picture.
        if (m_bFirstDecode && m_nThreadNum > 1) {
            m_bFirstDecode = 0;
            // Frame threads hold the first pictures back: take one if it is ready.
            const H264_DEC_INPUT take{input->pOutBuffer, nullptr, 0, input->nFlag};
            for (int i = 0; i < m_nThreadNum - 1 && out->nFrameType == kPictureNone && r >= 0; ++i) {
                if (m_pApi->decode(m_hHandle, &take, out) >= 0 && out->nFrameType != kPictureNone) {
                    return 1;
                }
            }
        }
        return r;
    } catch (...) {
        SF_LOG(2, "h264 decoding exception.\n");
        return -1;
    }
}

int H264VideoDecoder::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pApi == nullptr || m_hHandle == nullptr || out == nullptr) {
        return -1;
    }
    try {
        out->nFrameType = kPictureNone;
        // A null input asks for a held picture; -1 tells the caller that none is left.
        const int r = m_pApi->decode(m_hHandle, nullptr, out);
        return out->nFrameType != kPictureNone ? r : -1;
    } catch (...) {
        SF_LOG(2, "h264 decoding exception.\n");
        return -1;
    }
}

int H264VideoDecoder::Close()
{
    if (m_pApi == nullptr || m_hHandle == nullptr) {
        return -1;
    }
    try {
        m_pApi->close(m_hHandle);
    } catch (...) {
        SF_LOG(2, "h264 decode close handle exception.\n");
    }
    // Cleared even when the library threw, so the same handle is not closed twice.
    m_hHandle = nullptr;
    m_bFirstDecode = 1;
    return 1;
}

int H264VideoDecoder::QueryInterface(int type, void** out)
{
    if (type == VDEC_IF_GET_FRAME && out != nullptr) {
        *out = static_cast<IDecodeGetFrame*>(this);
    }
    return 0;
}

} // namespace klplay
