// The H.265 codec API over libavcodec.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayMethod/IGetRefFrame.h"

#include <cstdint>

namespace klplay {

struct HEVC_OPEN_PARAM {
    int32_t nThreadNum;
    int32_t nThreadType;    // 1 frame, 2 slice, other frame+slice
    int32_t nChecksum;
    int32_t nTemporalLayer; // highest layer decoded is this plus 1
    int32_t reserved;
    int32_t nFlags;         // codec flags
};

struct HEVC_DEC_INPUT {
    SF_REF_FRAME* pRefFrame;
    const uint8_t* pData;
    int32_t nDataLen;
    int32_t nDecodeFlag;
};

void HEVC_Init();
int HEVC_GetVersion();
void* HEVC_Open(const HEVC_OPEN_PARAM* param);
// One packet. An input without data takes a picture the codec already holds when it
// carries a buffer, and drains the delayed pictures when it has none (-5 when none is
// left).
int HEVC_Decode(void* context, const HEVC_DEC_INPUT* input, SF_YUV_FRAME* out);
void HEVC_Close(void* context);

struct HEVC_API_TABLE {
    void (*init)();
    int (*getVersion)();
    void* (*open)(const HEVC_OPEN_PARAM*);
    int (*decode)(void*, const HEVC_DEC_INPUT*, SF_YUV_FRAME*);
    void (*close)(void*);
};

const HEVC_API_TABLE* LoadH265Library();
void SetHevcApiSource(const HEVC_API_TABLE* source);

} // namespace klplay
