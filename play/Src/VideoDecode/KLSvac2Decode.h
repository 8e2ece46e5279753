// SVAC 2.0 decoding over the library's SVAC 2.0 decoder; pictures stay in the decoder's
// memory until given back.
#pragma once

#include "Common/FrameTypes.h"
#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/SvacAdapter.h"

#include "svac2/Svac2Dec.h"

namespace klplay {

// The fields stand in the order in which kOwnSvac2 lists its functions. That table is filled by
// position, so a moved or added field must be matched there.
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
// Null goes back to the built-in entries. Only the pointer is kept until the next load copies the
// table, so the source must live that long.
void SetSvac2ApiSource(const SVAC2_API_TABLE* source);

// Gives CSvacAdapter the types, constants and field access it works with, so the same adapter also
// serves SvacTraits, whose picture number is called sequence and not picture_id.
struct Svac2Traits {
    using Api = SVAC2_API_TABLE;
    using Context = void;
    using Output = SVAC2_OutputFrame;
    using Ext = SVAC2_ExtInfo;
    static constexpr int32_t kEncodeType = VIDEO_SVAC2;
    static constexpr bool kShow1088As1080 = true;
    static constexpr const char* kName = "tarvo svac2.0";
    static int32_t& Id(Output& f) { return f.picture_id; }
    static int32_t Id(const Output& f) { return f.picture_id; }
    static SvacPictureDesc Describe(const Output& f)
    {
        return SvacPictureDesc{{f.plane[0], f.plane[1], f.plane[2]}, {f.stride[0], f.stride[1], f.stride[2]}, f.width,
                               f.height, f.chroma_format_idc, f.bit_depth};
    }
};

class CKLSvac2Decode : public CSvacAdapter<Svac2Traits> {
public:
    CKLSvac2Decode() = default;

    int SetBuffer(int key, const uint8_t* data, int length) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
};

} // namespace klplay
