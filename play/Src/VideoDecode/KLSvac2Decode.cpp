/*
 * Decodes SVAC 2.0 streams through a table of library entry points that is bound once and shared
 * by the decoders. Open fetches the table and creates a decoder handle; Decode then cuts each
 * input into units, feeds them one at a time and lets AfterUnit of the base class look for
 * pictures. Without a handle from Open, Decode returns -1. The source pointer, the table and the
 * loaded flag change only under g_bindLock, while decoders read the table through m_pApi without
 * it.
 */
#include "VideoDecode/KLSvac2Decode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "VideoDecode/SvacNalSplitter.h"

#include <mutex>

namespace klplay {

namespace {

const SVAC2_API_TABLE kOwnSvac2 = {SVAC2_GetVersion, SVAC2_Init, SVAC2_Open, SVAC2_Close,
                                   SVAC2_Decode, SVAC2_Get_OutputFrame, SVAC2_Release_OutputFrame};
const SVAC2_API_TABLE* g_source = &kOwnSvac2;
SVAC2_API_TABLE g_table;
bool g_loaded = false;
std::mutex g_bindLock;

} // namespace

const SVAC2_API_TABLE* LoadKLSVAC2Library()
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    if (!g_loaded) {
        const SVAC2_API_TABLE* s = g_source;
        // Open is not among the entries tested here; CKLSvac2Decode::Open checks it itself. A
        // failed test leaves g_loaded false, so the next call tries again.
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
    // Makes the next LoadKLSVAC2Library copy the new source and run its Init.
    g_loaded = false;
}

int CKLSvac2Decode::SetBuffer(int key, const uint8_t* data, int length)
{
    if (key != kKeyDecodeKey) {
        return 0;
    }
    // SVAC 2.0 streams take no key here.
    (void)data;
    (void)length;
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
    return Opened(m_pDecode);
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
    // Reset first, because a call may end without a picture and still return 1; the caller tells
    // the two apart by nFrameType.
    out->nFrameType = kPictureNone;
    PictureSurfaceID(*out) = 0;
    SvacNalSplitter units(input->pData, input->nDataLen);
    const uint8_t* unit = nullptr;
    int unitLength = 0;
    bool tookBase = false;
    while (units.Next(&unit, &unitLength)) {
        try {
            const SVAC2_InputData in{unit, unitLength, 3};
            const int r = m_pApi->Decode(m_pDecode, &in, ExtInfo());
            // A result of -10002 does not end the call and the unit still goes to AfterUnit. Other
            // negative results give up the remaining units of this input.
            if (r < 0 && r != -10002) {
                SF_LOG(2, "svac2 decode failed\n");
                return -1;
            }
            AfterUnit(input->pOutBuffer, &tookBase, out);
        } catch (...) {
            SF_LOG(2, "svac decode failed throw error\n");
            return -1;
        }
    }
    return 1;
}

} // namespace klplay
