// The H.264 codec API over libavcodec: decodes into the play method's picture buffers.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayMethod/IGetRefFrame.h"

#include <cstdint>

namespace klplay {

struct H264_OPEN_PARAM {
    int32_t nThreadNum;  // clamped to 1..8
    int32_t nThreadType; // 1 frame threads, 2 slice threads
    int32_t nOptions;    // bit value 8: fast decoding
    int32_t reserved[3];
};

struct H264_DEC_INPUT {
    SF_REF_FRAME* pRefFrame;
    const uint8_t* pData;
    int32_t nDataLen;
    int32_t nDecodeFlag;
};

void H264_Init(void* ignored);
void* H264_Open(const H264_OPEN_PARAM* param);
// Bytes consumed, or a negative result. A null input drains the codec's delayed
// pictures (0 with a picture, negative when none is left); an input without data
// takes a picture the codec already holds. out->nFrameType is 1 with a picture.
int H264_Decode(void* context, const H264_DEC_INPUT* input, SF_YUV_FRAME* out);
void H264_Close(void* context);

struct H264_API_TABLE {
    void (*init)(void*);
    void* (*open)(const H264_OPEN_PARAM*);
    int (*decode)(void*, const H264_DEC_INPUT*, SF_YUV_FRAME*);
    void (*close)(void*);
};

// Binds the table once per process (under the video decoders' shared lock); null when
// an entry is missing.
const H264_API_TABLE* LoadH264Library();
// Tests replace the table the binder fills from; null restores the library's own.
void SetH264ApiSource(const H264_API_TABLE* source);

} // namespace klplay
