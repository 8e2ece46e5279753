// SVAC 2.0 decoding over the library's SVAC 2.0 decoder; pictures stay in the decoder's
// memory until given back.
#pragma once

#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/SvacPicture.h"

#include "svac2/Svac2Dec.h"

#include <memory>

namespace klplay {

struct SVAC2_API_TABLE {
    const char* (*GetVersion)();
    int (*Init)();
    void* (*Open)(const SVAC2_OpenParam*);
    int (*Close)(void*);
    int (*Decode)(void*, const SVAC2_InputData*, SVAC2_ExtInfo*);
    int (*GetOutputFrame)(void*, SVAC2_OutputFrame*);
    int (*ReleaseOutputFrame)(void*, const SVAC2_OutputFrame*);
};

const SVAC2_API_TABLE* LoadKLSVAC2Library();
void SetSvac2ApiSource(const SVAC2_API_TABLE* source);

class CKLSvac2Decode : public IVideoDecode, public IDecodeGetFrame, public IReleaseBuffer {
public:
    CKLSvac2Decode() = default;
    ~CKLSvac2Decode() override;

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
    void Take(const SVAC2_OutputFrame& f, SF_REF_FRAME* buffer, bool rule1088, SF_YUV_FRAME* out);
    void GiveBack(int32_t id);

    const SVAC2_API_TABLE* m_pApi = nullptr;
    void* m_pDecode = nullptr;
    int m_nLayer = 0;
    ISFDecInfoCallback* m_pExtReceiver = nullptr;
    SvacGreyPlanes m_grey;
    struct ExtRecord {
        int32_t encodeType;
        int32_t length;
        SVAC2_ExtInfo ext;
    };
    std::unique_ptr<ExtRecord> m_ext;
};

} // namespace klplay
