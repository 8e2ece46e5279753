/*
 * Drives the H.265 codec API for one stream. Open settles the thread count and creates the codec
 * handle, Decode feeds one packet at a time, DecodeGetFrame pulls out pictures the codec still
 * holds, and Close frees the handle. Exceptions from the create, decode and close calls are caught
 * here and logged, so they do not reach the caller.
 */
#include "VideoDecode/H265Decode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "VideoDecode/H264Decode.h"

namespace klplay {

H265VideoDecoder::~H265VideoDecoder()
{
    if (m_hHandle != nullptr) {
        Close();
    }
}

int H265VideoDecoder::SetInt32(int key, int32_t value)
{
    if (key != kKeyDecodeThreads) {
        return 0;
    }
    if (value < 0) {
        return -1;
    }
    // Counts above 4 are cut, so 8 becomes 4; 0 leaves the choice to Open. The value takes effect
    // at the next Open.
    m_nThreadNum = value > 4 ? 4 : value;
    return 1;
}

int H265VideoDecoder::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    // m_pApi survives Close, so the version line is logged only at the object's first successful
    // bind.
    const bool bound = m_pApi != nullptr;
    m_pApi = LoadH265Library();
    if (m_pApi == nullptr) {
        SF_LOG(2, "load h265 dll failed.\n");
        return -1;
    }
    if (!bound) {
        SF_LOG(4, "H265Decoder Version: %d\n", 1);
    }
    if (param == nullptr) {
        return -1;
    }
    // A count from SetInt32 or from an earlier Open is kept. Otherwise the picture size decides,
    // limited to the CPU count: 4 threads on 2 CPUs become 2. If nothing was chosen, one thread is
    // used.
    if (m_nThreadNum == 0) {
        m_nThreadNum = ChooseDecodeThreads(param->nWidth, param->nHeight, param->nFrameRate);
        const int cpus = CSFSystem::SFGetCPUCount(16);
        if (m_nThreadNum > 0 && m_nThreadNum >= cpus) {
            m_nThreadNum = cpus;
            SF_LOG(5, "cpu max count: %d, adjust decode thread num\n", cpus);
        }
    }
    if (m_nThreadNum == 0) {
        m_nThreadNum = 1;
    }
    // Type 4 makes HEVC_Open use frame and slice threads together; type 1 means frame threads
    // only. A 3840 wide picture counts as wide at 10 bits but not at 8.
    const bool wide = (param->nBitDepth == 10 && param->nWidth > 3000) || param->nWidth > 4096;
    const HEVC_OPEN_PARAM open{m_nThreadNum, wide ? 4 : 1, 0, 7, 0, 0};
    SF_LOG(5, "h265 open thread num:%d\n", m_nThreadNum);
    try {
        m_hHandle = m_pApi->open(&open);
    } catch (...) {
        SF_LOG(2, "h265 create handle exception.\n");
        m_hHandle = nullptr;
    }
    m_bFirstDecode = 1;
    return m_hHandle != nullptr ? 1 : -1;
}

int H265VideoDecoder::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || m_hHandle == nullptr || input == nullptr || out == nullptr) {
        return -1;
    }
    int r = -1;
    try {
        HEVC_DEC_INPUT in{input->pOutBuffer, input->pData, input->nDataLen, input->nFlag};
        out->nFrameType = kPictureNone;
        r = m_pApi->decode(m_hHandle, &in, out);
        // Frame threads delay output, so the first packet may give no picture yet. With 4 threads
        // the codec is asked up to 3 more times without data. The input keeps its buffer, if it
        // has one, so HEVC_Decode receives a finished picture rather than draining.
        if (m_bFirstDecode && m_nThreadNum > 1) {
            m_bFirstDecode = 0;
            in.pData = nullptr;
            in.nDataLen = 0;
            for (int i = 0; i < m_nThreadNum - 1 && out->nFrameType == kPictureNone && r >= 0; ++i) {
                if (m_pApi->decode(m_hHandle, &in, out) >= 0 && out->nFrameType != kPictureNone) {
                    r = 1;
                    break;
                }
            }
        }
    } catch (...) {
        SF_LOG(2, "h265 decoding exception.\n");
        return -1;
    }
    const int depth = frame != nullptr ? FrameBitDepth(*frame) : 8;
    m_nBitDepth = depth == 10 ? 10 : 8;
    // The picture's own sample size holds over the frame record's byte.
    if (out->nFrameType == kPictureNone) {
        out->nBitDepth = m_nBitDepth;
    }
    return r;
}

int H265VideoDecoder::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pApi == nullptr || m_hHandle == nullptr || out == nullptr) {
        return -1;
    }
    try {
        // No data and no buffer makes HEVC_Decode drain. The result is 0 for a picture and -1 when
        // none came, so a caller can repeat until -1.
        const HEVC_DEC_INPUT in{nullptr, nullptr, 0, 0};
        out->nFrameType = kPictureNone;
        const int r = m_pApi->decode(m_hHandle, &in, out);
        return r >= 0 && out->nFrameType != kPictureNone ? 0 : -1;
    } catch (...) {
        SF_LOG(2, "h265 decoding exception.\n");
        return -1;
    }
}

int H265VideoDecoder::Close()
{
    if (m_pApi == nullptr || m_hHandle == nullptr) {
        return -1;
    }
    try {
        m_pApi->close(m_hHandle);
    } catch (...) {
        SF_LOG(2, "h265 decode close handle exception.\n");
    }
    // Cleared even when close threw, so the handle is not closed a second time.
    m_hHandle = nullptr;
    m_bFirstDecode = 1;
    return 1;
}

int H265VideoDecoder::QueryInterface(int type, void** out)
{
    if (type == VDEC_IF_GET_FRAME && out != nullptr) {
        *out = static_cast<IDecodeGetFrame*>(this);
    }
    return 0;
}

} // namespace klplay
