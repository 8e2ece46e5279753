// SVAC 1.0 decoding over the library's SVAC decoder: pictures stay in the decoder's
// memory until given back; base or enhancement layer by key 1156.
#pragma once

#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/SvacPicture.h"

#include "svac/SvacDec.h"

#include <memory>

namespace klplay {

struct SVAC_API_TABLE {
    const char* (*GetVersion)();
    SVAC_CpuFlags (*GetCpuFlags)();
    int32_t (*Init)(int32_t);
    SVAC_Context* (*Open)(void*);
    void (*Close)(SVAC_Context*);
    int32_t (*Decode)(SVAC_Context*, const SVAC_InputData*, SVAC_ExtInfo*);
    int32_t (*GetOutputFrame)(SVAC_Context*, SVAC_OutputFrame*);
    int32_t (*ReleaseOutputFrame)(SVAC_Context*, const SVAC_OutputFrame*);
    int32_t (*SetKey)(SVAC_Context*, const uint8_t*, uint32_t);
};

// Binds once (then SVAC_Init with the processor's flags); null when an entry is missing.
const SVAC_API_TABLE* LoadKLSVACLibrary();
// Tests replace the entry points; null restores the decoder's own.
void SetSvacApiSource(const SVAC_API_TABLE* source);

class CKLSvacDecode : public IVideoDecode, public IDecodeGetFrame, public IReleaseBuffer {
public:
    CKLSvacDecode() = default;
    ~CKLSvacDecode() override;

    int SetInt32(int key, int32_t value) override;
    int SetBuffer(int key, const uint8_t* data, int length) override;
    int SetCallBack(int key, void* callback, void* reserved) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;
    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;
    int ReleaseBuffer(SF_YUV_FRAME* picture) override;

private:
    void Take(const SVAC_OutputFrame& f, SF_REF_FRAME* buffer, SF_YUV_FRAME* out);
    void GiveBack(int32_t sequence);

    const SVAC_API_TABLE* m_pApi = nullptr;
    SVAC_Context* m_pDecode = nullptr;
    int m_nLayer = 0;
    ISFDecInfoCallback* m_pExtReceiver = nullptr;
    SvacGreyPlanes m_grey;
    struct ExtRecord {
        int32_t encodeType;
        int32_t length;
        SVAC_ExtInfo ext;
    };
    std::unique_ptr<ExtRecord> m_ext;
};

} // namespace klplay
