/*
 * Decodes SVAC 1.0 streams through a bound table of library entry points, in the same pattern as
 * the SVAC 2.0 decoder but with a stream key and a summed result. Open fetches the shared table
 * and creates the handle, SetBuffer may then pass a key to that handle, and Decode feeds the input
 * unit by unit, with AfterUnit looking for pictures after each. The binding state changes only
 * under g_bindLock.
 */
#include "VideoDecode/KLSvacDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "VideoDecode/SvacNalSplitter.h"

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

} // namespace

const SVAC_API_TABLE* LoadKLSVACLibrary()
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    if (!g_loaded) {
        const SVAC_API_TABLE* s = g_source;
        // Open is left out of this test and is checked by CKLSvacDecode::Open, which logs its own
        // message.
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

int CKLSvacDecode::SetBuffer(int key, const uint8_t* data, int length)
{
    if (key != kKeyDecodeKey) {
        return 0;
    }
    // The key goes straight to the handle and is not remembered, so it must be set after Open and
    // again after a new Open. A length of 0 is passed on.
    if (m_pApi == nullptr || m_pDecode == nullptr || data == nullptr || length < 0) {
        return -1;
    }
    return m_pApi->SetKey(m_pDecode, data, uint32_t(length));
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
        // The cast is needed because the entry takes a plain void pointer. A null param is handed
        // on as it is.
        m_pDecode = m_pApi->Open(const_cast<VIDEO_DECODE_OPEN_PARAM*>(param));
    } catch (...) {
        SF_LOG(2, "Open tarvo svac dec error!\n");
        m_pDecode = nullptr;
        return -1;
    }
    return Opened(m_pDecode);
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
    out->nFrameType = kPictureNone;
    PictureSurfaceID(*out) = 0;
    SvacNalSplitter units(input->pData, input->nDataLen);
    const uint8_t* unit = nullptr;
    int unitLength = 0;
    int64_t sum = 0;
    bool tookBase = false;
    while (units.Next(&unit, &unitLength)) {
        try {
            const SVAC_InputData in{unit, unitLength, 3, input->nOne};
            const int r = m_pApi->Decode(m_pDecode, &in, ExtInfo());
            // A result of -11 keeps the loop going but still counts in sum. Units giving -11 and
            // 500 add up to 489, while a lone -11 leaves sum at -11 and the call ends with -1
            // below.
            if (r < 0 && r != -11) {
                SF_LOG(2, "svac decode failed ret:%d\n", r);
                return -1;
            }
            sum += r;
            AfterUnit(input->pOutBuffer, &tookBase, out);
        } catch (...) {
            SF_LOG(2, "svac decode failed throw error\n");
            return -1;
        }
    }
    if (sum < 0) {
        SF_LOG(2, "svac decode failed ret:%d\n", int(sum));
        return -1;
    }
    // The sum is kept in 64 bits because several large results can exceed an int; it is capped at
    // the largest int so that it cannot turn negative and read as a failure.
    return sum > 0x7FFFFFFF ? 0x7FFFFFFF : int(sum);
}

} // namespace klplay
