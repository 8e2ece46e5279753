/*
 * Decodes Motion JPEG pictures straight into the buffer that comes with the input. Open binds the
 * library table on first use and creates a handle, Decode describes the target planes and their
 * sizes to the library and copies the resulting layout into the output frame, and Close gives the
 * handle back. The binding state is guarded by VideoDecoderLibLock, the same lock that the MPEG-4
 * loader takes.
 */
#include "VideoDecode/MjpgDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "VideoDecode/VideoDecoderLibLock.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace klplay {

namespace {

const MJPEG_API_TABLE kOwnMjpeg = {MJPEG_Init, MJPEG_Open, MJPEG_Decode, MJPEG_Close};
const MJPEG_API_TABLE* g_source = &kOwnMjpeg;
MJPEG_API_TABLE g_table;
bool g_loaded = false;

// Bytes in a plane, worked out in 64 bits and held within 0 and INT32_MAX. A stride of 1920 with
// 1088 lines gives 2088960; 65536 by 65536 would overflow 32 bits and gives 2147483647. A negative
// or zero product gives 0.
int32_t capacity(int32_t stride, int32_t lines)
{
    const int64_t c = int64_t(stride) * lines;
    return c <= 0 ? 0 : int32_t(std::min<int64_t>(c, INT32_MAX));
}

} // namespace

const MJPEG_API_TABLE* LoadMjpegLibrary()
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    if (!g_loaded) {
        // A source with a missing entry is refused before anything is copied, so g_table never
        // holds a partial set.
        if (g_source == nullptr || g_source->Init == nullptr || g_source->Open == nullptr ||
            g_source->Decode == nullptr || g_source->Close == nullptr) {
            return nullptr;
        }
        g_table = *g_source;
        g_table.Init(nullptr);
        g_loaded = true;
    }
    return &g_table;
}

void SetMjpegApiSource(const MJPEG_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    g_source = source != nullptr ? source : &kOwnMjpeg;
    g_loaded = false;
}

MjpegDecode::~MjpegDecode()
{
    if (m_hHandle != nullptr) {
        Close();
    }
}

int MjpegDecode::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadMjpegLibrary();
    if (m_pApi == nullptr || param == nullptr) {
        return -1;
    }
    const MJPEG_OpenParam open{param->nWidth, param->nHeight};
    try {
        m_hHandle = m_pApi->Open(&open);
    } catch (...) {
        SF_LOG(2, "mjpeg create handle exception.\n");
        m_hHandle = nullptr;
    }
    return m_hHandle != nullptr ? 1 : -1;
}

int MjpegDecode::Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || m_hHandle == nullptr || input == nullptr || out == nullptr ||
        input->pOutBuffer == nullptr) {
        return -1;
    }
    SF_REF_FRAME* buffer = input->pOutBuffer;
    MJPEG_Picture picture{{buffer->pY, buffer->pU, buffer->pV}, buffer->nIndex};
    // The buffer's real capacities bound the picture, not the open size.
    const MJPEG_InputData in{&picture,
                             input->pData,
                             input->nDataLen,
                             input->nOne,
                             {capacity(buffer->nStrideY, buffer->nLinesY),
                              std::min(capacity(buffer->nStrideU, buffer->nLinesU),
                                       capacity(buffer->nStrideV, buffer->nLinesV)),
                              0}};
    // The input above has one limit for both chroma planes, so it carries the smaller of the two
    // capacities.
    MJPEG_OutputFrame f{};
    f.index = buffer->nIndex;
    int r = -1;
    try {
        r = m_pApi->Decode(m_hHandle, &in, &f);
    } catch (...) {
        SF_LOG(2, "mjpeg decoding exception.\n");
        return -1;
    }
    // Zero is not a failure: it is returned as it is, with kPictureNone telling that no picture
    // came out.
    out->nFrameType = r > 0 ? kPictureMemory : kPictureNone;
    if (r > 0) {
        for (int i = 0; i < 3; ++i) {
            out->pPlane[i] = f.plane[i];
            out->nStride[i] = f.stride[i];
        }
        out->nWidth[0] = f.width;
        out->nHeight[0] = f.height;
        out->nWidth[1] = f.chroma_width[0];
        out->nWidth[2] = f.chroma_width[1];
        out->nHeight[1] = f.chroma_height[0];
        out->nHeight[2] = f.chroma_height[1];
        out->nBitDepth = 8;
        out->nBufIndex = f.index;
        if (buffer->pState != nullptr) {
            // The release order makes the plane data written before it visible to a thread that
            // reads this state with acquire. The state is left alone when no picture came out.
            std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
        }
    }
    return r;
}

int MjpegDecode::Close()
{
    if (m_pApi == nullptr || m_hHandle == nullptr) {
        return -1;
    }
    try {
        m_pApi->Close(m_hHandle);
    } catch (...) {
        SF_LOG(2, "mjpeg close handle exception.\n");
    }
    // Cleared even after an exception, so neither the destructor nor a second Close hands the same
    // handle to the library again.
    m_hHandle = nullptr;
    return 1;
}

} // namespace klplay
