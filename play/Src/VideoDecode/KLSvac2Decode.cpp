#include "VideoDecode/KLSvac2Decode.h"

#include "Common/SFLog.h"
#include "VideoDecode/SvacNalSplitter.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace klplay {

namespace {

const SVAC2_API_TABLE kOwnSvac2 = {SVAC2_GetVersion, SVAC2_Init, SVAC2_Open, SVAC2_Close,
                                   SVAC2_Decode, SVAC2_Get_OutputFrame, SVAC2_Release_OutputFrame};
const SVAC2_API_TABLE* g_source = &kOwnSvac2;
SVAC2_API_TABLE g_table;
bool g_loaded = false;
std::mutex g_bindLock;

void clearState(SF_REF_FRAME* buffer)
{
    if (buffer != nullptr && buffer->pState != nullptr) {
        std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
    }
}

} // namespace

const SVAC2_API_TABLE* LoadKLSVAC2Library()
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    if (!g_loaded) {
        const SVAC2_API_TABLE* s = g_source;
        if (s == nullptr || s->GetVersion == nullptr || s->Init == nullptr || s->Close == nullptr ||
            s->Decode == nullptr || s->GetOutputFrame == nullptr || s->ReleaseOutputFrame == nullptr) {
            return nullptr;
        }
        g_table = *s;
        g_table.Init();
        g_loaded = true;
    }
    return &g_table;
}

void SetSvac2ApiSource(const SVAC2_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_source = source != nullptr ? source : &kOwnSvac2;
    g_loaded = false;
}

CKLSvac2Decode::~CKLSvac2Decode()
{
    if (m_pDecode != nullptr) {
        Close();
    }
}

int CKLSvac2Decode::SetInt32(int key, int32_t value)
{
    if (key != VDEC_KEY_SVC_LAYER) {
        return 0;
    }
    m_nLayer = value;
    return 1;
}

int CKLSvac2Decode::SetBuffer(int key, const uint8_t* data, int length)
{
    if (key != VDEC_KEY_DECRYPT) {
        return 0;
    }
    // SVAC 2.0 streams take no key here.
    (void)data;
    (void)length;
    return 1;
}

int CKLSvac2Decode::SetCallBack(int key, void* callback, void* /*reserved*/)
{
    if (key != VDEC_KEY_EXT_RECEIVER) {
        return 0;
    }
    m_pExtReceiver = static_cast<ISFDecInfoCallback*>(callback);
    return 1;
}

int CKLSvac2Decode::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadKLSVAC2Library();
    if (m_pApi == nullptr) {
        SF_LOG(2, "LoadKLSVAC2Library error!\n");
        return -1;
    }
    if (m_pApi->Open == nullptr) {
        SF_LOG(2, "s_fKLSvac2DecOpen is null!\n");
        return -1;
    }
    try {
        // No worker thread: the decoder runs on the caller's thread.
        const SVAC2_OpenParam open{param != nullptr ? param->nWidth : 0, param != nullptr ? param->nHeight : 0, 0};
        m_pDecode = m_pApi->Open(&open);
    } catch (...) {
        SF_LOG(2, "Open tarvo svac dec error!\n");
        m_pDecode = nullptr;
        return -1;
    }
    if (m_pDecode == nullptr) {
        SF_LOG(2, "m_pDecode is null while open success!\n");
        return -1;
    }
    if (!m_ext) {
        m_ext.reset(new ExtRecord());
    }
    return 1;
}

void CKLSvac2Decode::Take(const SVAC2_OutputFrame& f, SF_REF_FRAME* buffer, bool rule1088, SF_YUV_FRAME* out)
{
    const int height = rule1088 && f.height == 1088 ? 1080 : f.height;
    const SvacPictureDesc d{{f.plane[0], f.plane[1], f.plane[2]}, {f.stride[0], f.stride[1], f.stride[2]}, f.width,
                            height, f.chroma_format_idc, f.bit_depth};
    DescribeSvacPicture(d, m_grey, out);
    if (buffer != nullptr) {
        clearState(buffer);
        out->nBufIndex = buffer->nIndex;
    }
    out->nFrameType = 1;
    PictureSurfaceID(*out) = f.picture_id + 1;
}

void CKLSvac2Decode::GiveBack(int32_t id)
{
    SVAC2_OutputFrame f{};
    f.picture_id = id;
    if (m_pApi->ReleaseOutputFrame(m_pDecode, &f) != 0) {
        SF_LOG(2, "SVAC_Release_OutputFrame ERROR!\n\n");
    }
}

int CKLSvac2Decode::Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr) {
        SF_LOG(2, "decoder inavailable!\n");
        return -1;
    }
    if (input == nullptr || out == nullptr || m_pDecode == nullptr) {
        SF_LOG(2, "invaild param!\n");
        return -1;
    }
    out->nFrameType = 0;
    PictureSurfaceID(*out) = 0;
    SvacNalSplitter units(input->pData, input->nDataLen);
    const uint8_t* unit = nullptr;
    int unitLength = 0;
    bool tookBase = false;
    while (units.Next(&unit, &unitLength)) {
        try {
            const SVAC2_InputData in{unit, unitLength, 3};
            const int r = m_pApi->Decode(m_pDecode, &in, &m_ext->ext);
            if (r < 0 && r != -10002) {
                SF_LOG(2, "svac2 decode failed\n");
                return -1;
            }
            if (m_ext->ext.flags != 0 && m_pExtReceiver != nullptr) {
                m_ext->encodeType = 13;
                m_ext->length = int32_t(sizeof(SVAC2_ExtInfo));
                m_pExtReceiver->OnDecodeInfo(m_ext.get());
            }
            SVAC2_OutputFrame f{};
            if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
                continue;
            }
            const bool hasPicture = out->nFrameType != 0 && PictureSurfaceID(*out) != 0;
            if (f.layer == 0) {
                // A second picture in one call replaces the first, which goes back.
                if (hasPicture) {
                    GiveBack(PictureSurfaceID(*out) - 1);
                }
                Take(f, input->pOutBuffer, true, out);
                tookBase = true;
            } else if (f.layer == 1) {
                if (m_nLayer != 1 && tookBase) {
                    GiveBack(f.picture_id);
                } else {
                    if (hasPicture) {
                        GiveBack(PictureSurfaceID(*out) - 1);
                    }
                    Take(f, input->pOutBuffer, true, out);
                }
            } else {
                GiveBack(f.picture_id);
            }
        } catch (...) {
            SF_LOG(2, "svac decode failed throw error\n");
            return -1;
        }
    }
    return 1;
}

int CKLSvac2Decode::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pApi == nullptr || m_pDecode == nullptr || out == nullptr) {
        return -1;
    }
    SVAC2_OutputFrame f{};
    if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
        return -1;
    }
    Take(f, nullptr, false, out);
    return 0;
}

int CKLSvac2Decode::ReleaseBuffer(SF_YUV_FRAME* picture)
{
    if (m_pApi == nullptr || m_pDecode == nullptr || picture == nullptr || PictureSurfaceID(*picture) == 0) {
        return 0;
    }
    SVAC2_OutputFrame f{};
    f.picture_id = PictureSurfaceID(*picture) - 1;
    if (m_pApi->ReleaseOutputFrame(m_pDecode, &f) != 0) {
        SF_LOG(2, "SVAC_Release_OutputFrame ERROR!\n\n");
        return 0;
    }
    return 1;
}

int CKLSvac2Decode::Close()
{
    if (m_pApi == nullptr) {
        return -1;
    }
    if (m_pDecode == nullptr) {
        return 1;
    }
    try {
        m_pApi->Close(m_pDecode);
    } catch (...) {
        SF_LOG(2, "tarvo svac2.0 close base exception\n");
    }
    m_pDecode = nullptr;
    return 1;
}

int CKLSvac2Decode::QueryInterface(int type, void** out)
{
    if (out == nullptr) {
        return 0;
    }
    if (type == VDEC_IF_GET_FRAME) {
        *out = static_cast<IDecodeGetFrame*>(this);
    } else if (type == VDEC_IF_RELEASE_BUFFER) {
        *out = static_cast<IReleaseBuffer*>(this);
    }
    return 0;
}

} // namespace klplay
