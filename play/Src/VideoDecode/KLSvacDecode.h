// SVAC 1.0 decoding over the library's SVAC decoder: pictures stay in the decoder's
// memory until given back; base or enhancement layer by key kKeySvcLayer.
#pragma once

#include "Common/FrameTypes.h"
#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/SvacAdapter.h"

#include "svac/SvacDec.h"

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

struct SvacTraits {
    using Api = SVAC_API_TABLE;
    using Context = SVAC_Context;
    using Output = SVAC_OutputFrame;
    using Ext = SVAC_ExtInfo;
    static constexpr int32_t kEncodeType = VIDEO_SVAC;
    static constexpr bool kShow1088As1080 = false; // the decoder does it itself
    static constexpr const char* kName = "tarvo svac";
    static int32_t& Id(Output& f) { return f.sequence; }
    static int32_t Id(const Output& f) { return f.sequence; }
    static SvacPictureDesc Describe(const Output& f)
    {
        return SvacPictureDesc{{f.plane_y, f.plane_u, f.plane_v}, {f.stride_y, f.stride_u, f.stride_v}, f.width,
                               f.height, f.chroma_format, f.bit_depth};
    }
};

class CKLSvacDecode : public CSvacAdapter<SvacTraits> {
public:
    CKLSvacDecode() = default;

    int SetBuffer(int key, const uint8_t* data, int length) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
};

} // namespace klplay
