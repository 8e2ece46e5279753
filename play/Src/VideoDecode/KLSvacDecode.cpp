#include "VideoDecode/KLSvacDecode.h"

#include "Common/SFLog.h"
#include "VideoDecode/SvacNalSplitter.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace klplay {

namespace {

const SVAC_API_TABLE kOwnSvac = {SVAC_GetVersion,   SVAC_GetCpuFlags,     SVAC_Init,
                                 SVAC_Open,         SVAC_Close,           SVAC_Decode,
                                 SVAC_Get_OutputFrame, SVAC_Release_OutputFrame, SVAC_SetKey};
const SVAC_API_TABLE* g_source = &kOwnSvac;
SVAC_API_TABLE g_table;
bool g_loaded = false;
std::mutex g_bindLock;

void clearState(SF_REF_FRAME* buffer)
{
    if (buffer != nullptr && buffer->pState != nullptr) {
        std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
    }
}

} // namespace

const SVAC_API_TABLE* LoadKLSVACLibrary()
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    if (!g_loaded) {
        const SVAC_API_TABLE* s = g_source;
        if (s == nullptr || s->GetVersion == nullptr || s->GetCpuFlags == nullptr || s->Init == nullptr ||
            s->Close == nullptr || s->Decode == nullptr || s->GetOutputFrame == nullptr ||
            s->ReleaseOutputFrame == nullptr || s->SetKey == nullptr) {
            return nullptr;
        }
        g_table = *s;
        g_table.Init(int32_t(g_table.GetCpuFlags()));
        g_loaded = true;
    }
    return &g_table;
}

void SetSvacApiSource(const SVAC_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_source = source != nullptr ? source : &kOwnSvac;
    g_loaded = false;
}

CKLSvacDecode::~CKLSvacDecode()
{
    if (m_pDecode != nullptr) {
        Close();
    }
}

int CKLSvacDecode::SetInt32(int key, int32_t value)
{
    if (key != VDEC_KEY_SVC_LAYER) {
        return 0;
    }
    m_nLayer = value;
    return 1;
}

int CKLSvacDecode::SetBuffer(int key, const uint8_t* data, int length)
{
    if (key != VDEC_KEY_DECRYPT) {
        return 0;
    }
    if (m_pApi == nullptr || m_pDecode == nullptr || data == nullptr || length < 0) {
        return -1;
    }
    return m_pApi->SetKey(m_pDecode, data, uint32_t(length));
}

int CKLSvacDecode::SetCallBack(int key, void* callback, void* /*reserved*/)
{
    if (key != VDEC_KEY_EXT_RECEIVER) {
        return 0;
    }
    m_pExtReceiver = static_cast<ISFDecInfoCallback*>(callback);
    return 1;
}

int CKLSvacDecode::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadKLSVACLibrary();
    if (m_pApi == nullptr) {
        SF_LOG(2, "LoadKLSVACLibrary error!\n");
        return -1;
    }
    if (m_pApi->Open == nullptr) {
        SF_LOG(2, "s_fKLSvacDecOpen is null!\n");
        return -1;
    }
    try {
        m_pDecode = m_pApi->Open(const_cast<VIDEO_DECODE_OPEN_PARAM*>(param));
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

void CKLSvacDecode::Take(const SVAC_OutputFrame& f, SF_REF_FRAME* buffer, SF_YUV_FRAME* out)
{
    const SvacPictureDesc d{{f.plane_y, f.plane_u, f.plane_v}, {f.stride_y, f.stride_u, f.stride_v}, f.width,
                            f.height, f.chroma_format, f.bit_depth};
    DescribeSvacPicture(d, m_grey, out);
    if (buffer != nullptr) {
        clearState(buffer);
        out->nBufIndex = buffer->nIndex;
    }
    out->nFrameType = 1;
    PictureSurfaceID(*out) = f.sequence + 1;
}

void CKLSvacDecode::GiveBack(int32_t sequence)
{
    SVAC_OutputFrame f{};
    f.sequence = sequence;
    if (m_pApi->ReleaseOutputFrame(m_pDecode, &f) != 0) {
        SF_LOG(2, "SVAC_Release_OutputFrame ERROR!\n\n");
    }
}

int CKLSvacDecode::Decode(const SF_FRAME_INFO* /*frame*/, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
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
    int64_t sum = 0;
    bool tookBase = false;
    while (units.Next(&unit, &unitLength)) {
        try {
            const SVAC_InputData in{unit, unitLength, 3, input->nOne};
            const int r = m_pApi->Decode(m_pDecode, &in, &m_ext->ext);
            if (r < 0 && r != -11) {
                SF_LOG(2, "svac decode failed ret:%d\n", r);
                return -1;
            }
            sum += r;
            if (m_ext->ext.flags != 0 && m_pExtReceiver != nullptr) {
                m_ext->encodeType = 11;
                m_ext->length = int32_t(sizeof(SVAC_ExtInfo));
                m_pExtReceiver->OnDecodeInfo(m_ext.get());
            }
            SVAC_OutputFrame f{};
            if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
                continue;
            }
            const bool hasPicture = out->nFrameType != 0 && PictureSurfaceID(*out) != 0;
            if (f.layer == 0) {
                // A second picture in one call replaces the first, which goes back.
                if (hasPicture) {
                    GiveBack(PictureSurfaceID(*out) - 1);
                }
                Take(f, input->pOutBuffer, out);
                tookBase = true;
            } else if (f.layer == 1) {
                if (m_nLayer != 1 && tookBase) {
                    GiveBack(f.sequence);
                } else {
                    if (hasPicture) {
                        GiveBack(PictureSurfaceID(*out) - 1);
                    }
                    Take(f, input->pOutBuffer, out);
                }
            } else {
                GiveBack(f.sequence);
            }
        } catch (...) {
            SF_LOG(2, "svac decode failed throw error\n");
            return -1;
        }
    }
    if (sum < 0) {
        SF_LOG(2, "svac decode failed ret:%d\n", int(sum));
        return -1;
    }
    return sum > 0x7FFFFFFF ? 0x7FFFFFFF : int(sum);
}

int CKLSvacDecode::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pApi == nullptr || m_pDecode == nullptr || out == nullptr) {
        return -1;
    }
    SVAC_OutputFrame f{};
    if (m_pApi->GetOutputFrame(m_pDecode, &f) != 0) {
        SF_LOG(3, "no frame out!\n");
        return -1;
    }
    Take(f, nullptr, out);
    return 0;
}

int CKLSvacDecode::ReleaseBuffer(SF_YUV_FRAME* picture)
{
    if (m_pApi == nullptr || m_pDecode == nullptr || picture == nullptr || PictureSurfaceID(*picture) == 0) {
        return 0;
    }
    SVAC_OutputFrame f{};
    f.sequence = PictureSurfaceID(*picture) - 1;
    if (m_pApi->ReleaseOutputFrame(m_pDecode, &f) != 0) {
        SF_LOG(2, "SVAC_Release_OutputFrame ERROR!\n\n");
        return 0;
    }
    return 1;
}

int CKLSvacDecode::Close()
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
        SF_LOG(2, "tarvo svac close base exception\n");
    }
    m_pDecode = nullptr;
    return 1;
}

int CKLSvacDecode::QueryInterface(int type, void** out)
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
