/*
 * Decodes H.264 through a table of five functions taken from the vendor's library or from a source
 * set beforehand. Open only binds the table; the vendor handle is created at the first Decode,
 * because opening it needs that frame's data. A decoded picture is a surface number, not pixels:
 * Decode stores it in the output picture, PresentMain shows it and ReleaseBuffer hands it back.
 * Both need the handle, so they do nothing once Close has cleared it. The table and its load state
 * are shared between decoders under one lock.
 */
#include "VideoDecode/H264IntelDecode.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace klplay {

namespace {

std::mutex g_lock;
const MSDK_API_TABLE* g_source = nullptr;
MSDK_API_TABLE g_table{};
bool g_loaded = false;

} // namespace

const MSDK_API_TABLE* LoadMSDKLibrary()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_loaded) {
        return &g_table;
    }
    // Filled in a local first, so g_table changes only once the whole set is known to be complete.
    MSDK_API_TABLE api{};
    if (g_source != nullptr) {
        api = *g_source;
    } else {
        void* module = CLoadDependLibrary::LoadLibrary("libhwdecode_vendor.so");
        if (module == nullptr) {
            return nullptr;
        }
        api.open = reinterpret_cast<MEDIA_OPEN_FN>(dlsym(module, "MEDIA_Open"));
        api.decode = reinterpret_cast<MEDIA_DECODE_FN>(dlsym(module, "MEDIA_Decode"));
        api.close = reinterpret_cast<MEDIA_CLOSE_FN>(dlsym(module, "MEDIA_Close"));
        api.present = reinterpret_cast<MEDIA_PRESENT_FN>(dlsym(module, "MEDIA_Present"));
        api.throwFrame = reinterpret_cast<MEDIA_THROWFRAME_FN>(dlsym(module, "MEDIA_ThrowFrame"));
    }
    // One missing function refuses the whole set, since the decoder calls the pointers without
    // checking them. g_loaded stays false, so the next call tries again.
    if (api.open == nullptr || api.decode == nullptr || api.close == nullptr || api.present == nullptr ||
        api.throwFrame == nullptr) {
        return nullptr;
    }
    g_table = api;
    g_loaded = true;
    return &g_table;
}

void SetMsdkApiSource(const MSDK_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // A null source goes back to the vendor library. Clearing g_loaded makes the next
    // LoadMSDKLibrary copy the new set over g_table, whose address does not change.
    g_source = source;
    g_loaded = false;
}

H264IntelDecoder::~H264IntelDecoder()
{
    Close();
}

int H264IntelDecoder::Open(const VIDEO_DECODE_OPEN_PARAM* /*param*/)
{
    m_pApi = LoadMSDKLibrary();
    if (m_pApi == nullptr) {
        SF_LOG(2, "LoadMSDKLibrary error!\n");
        return -1;
    }
    m_hHandle = nullptr;
    return 0;
}

int H264IntelDecoder::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || input == nullptr || out == nullptr || frame == nullptr) {
        return -1;
    }
    const auto begin = std::chrono::steady_clock::now();
    // If the open fails the handle stays null, so this call returns 0 and the next frame tries
    // again. On success the same frame goes on to the decode call below.
    if (m_hHandle == nullptr) {
        const MEDIA_OPEN open{1, m_pDevice, input->pData, input->nDataLen, 16};
        m_hHandle = m_pApi->open(&open);
        if (m_hHandle == nullptr) {
            return 0;
        }
    }
    MEDIA_INPUT in;
    std::memset(&in, 0, sizeof(in));
    in.pData = input->pData;
    in.nDataLen = input->nDataLen;
    MEDIA_OUTPUT result;
    std::memset(&result, 0, sizeof(result));
    m_pApi->decode(m_hHandle, &in, &result);
    out->nFrameType = kPictureNone;
    // Surface 0 means no picture, and out then keeps kPictureNone. Otherwise the sizes come from
    // the frame record: 1920x1080 gives 960x540 chroma planes.
    if (result.nSurface != 0) {
        const int w = frame->nWidth;
        const int h = frame->nHeight;
        out->nFrameType = kPictureSurface;
        out->nBufIndex = input->pOutBuffer != nullptr ? input->pOutBuffer->nIndex : 0;
        out->nWidth[0] = out->nStride[0] = w;
        out->nWidth[1] = out->nWidth[2] = out->nStride[1] = out->nStride[2] = w / 2;
        out->nHeight[0] = h;
        out->nHeight[1] = out->nHeight[2] = h / 2;
        PictureSurfaceID(*out) = result.nSurface;
    }
    SF_LOG(5, "H264MSDK Time : %d (ms)\n",
           int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count()));
    return 1;
}

int H264IntelDecoder::Close()
{
    if (m_pApi != nullptr && m_hHandle != nullptr) {
        m_pApi->close(m_hHandle);
    }
    // Cleared so that the destructor's Close, after an explicit one, does not close the handle
    // twice.
    m_hHandle = nullptr;
    return 1;
}

int H264IntelDecoder::QueryInterface(int type, void** out)
{
    if (out == nullptr) {
        return 0;
    }
    if (type == VDEC_IF_GET_FRAME) {
        *out = static_cast<IDecodeGetFrame*>(this);
    } else if (type == VDEC_IF_PRESENT) {
        *out = static_cast<IPresent*>(this);
    } else if (type == VDEC_IF_RELEASE_BUFFER) {
        *out = static_cast<IReleaseBuffer*>(this);
    }
    return 0;
}

int H264IntelDecoder::ReleaseBuffer(SF_YUV_FRAME* picture)
{
    if (m_pApi != nullptr && m_hHandle != nullptr && picture != nullptr) {
        m_pApi->throwFrame(m_hHandle, PictureSurfaceID(*picture));
    }
    return 1;
}

int H264IntelDecoder::PresentMain(SF_YUV_FRAME* picture, const SF_RECT* /*source*/)
{
    if (m_pApi != nullptr && m_hHandle != nullptr && picture != nullptr) {
        m_pApi->present(m_hHandle, PictureSurfaceID(*picture));
    }
    return 1;
}

} // namespace klplay
