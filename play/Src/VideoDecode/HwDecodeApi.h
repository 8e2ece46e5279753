// The C interfaces of the two hardware-decoding companion libraries, loaded by name from
// the playback library's folder: "libhwdecode_dxva.so" (H.264 and H.265 on the
// platform's video decoding) and "libhwdecode_vendor.so" (the vendor's H.264 decoder).
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayGraph/PlayFronts.h"

#include <cstdint>

extern "C" {

struct HWDXVA_CREATE {
    int32_t reserved0;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nCodec;        // 2 H.264, "H265" as a little-endian word for H.265
    void* pSharedDevice;
    int32_t nReverse;
    int32_t nHint;
    int32_t nLockClose;
    int32_t nSurfaces;
    int32_t nBitDepth;
    int32_t reserved[196];
};

struct HWDXVA_DECODE {
    uint8_t* pPlane[3];    // the input's picture buffer, when it has one
    int32_t nWidth;
    int32_t nHeight;
    const uint8_t* pData;  // null with length 0: a pending picture is asked for
    int32_t nDataLen;
    int32_t nBufIndex;
    int32_t* pState;
    int32_t nThrowMode;
    int32_t nThrowFlag;
    int32_t reserved[200];
};

struct HWDXVA_DECODE_IF {
    int (*decode)(HWDXVA_DECODE_IF* self, const HWDXVA_DECODE* record, klplay::SF_YUV_FRAME* out);
};

struct HWDXVA_PRESENT_IF {
    int (*show)(HWDXVA_PRESENT_IF* self, int32_t surface, const klplay::SF_RECT* source);
    int (*showSecond)(HWDXVA_PRESENT_IF* self, int32_t surface, const klplay::SF_RECT* source);
    int (*setSecondWindow)(HWDXVA_PRESENT_IF* self, klplay::PLAY_HWND window);
    int (*giveBack)(HWDXVA_PRESENT_IF* self, int32_t surface);
    int (*copyToMemory)(HWDXVA_PRESENT_IF* self, klplay::SF_YUV_FRAME* picture);
    int (*freeBuffer)(HWDXVA_PRESENT_IF* self, klplay::SF_YUV_FRAME* target);
    int (*lock)(HWDXVA_PRESENT_IF* self, klplay::SF_YUV_FRAME* target);
    int (*unlock)(HWDXVA_PRESENT_IF* self, klplay::SF_YUV_FRAME* target);
    int (*busy)(HWDXVA_PRESENT_IF* self);
    int (*renderCallback)(HWDXVA_PRESENT_IF* self, klplay::ISFVideoRenderCallback* callback, int region);
    int (*colour)(HWDXVA_PRESENT_IF* self, int brightness, int contrast, int saturation, int hue);
};

struct HWDXVA_DECODER {
    // type 1: HWDXVA_DECODE_IF, 2: HWDXVA_PRESENT_IF
    int (*query)(HWDXVA_DECODER* self, int type, void** out);
    // 32 or 64: the decoder cannot drop frames
    int (*value)(HWDXVA_DECODER* self, int* out);
};

typedef int (*HWDXVA_INIT_FN)(void);
typedef int (*HWDXVA_CREATE_FN)(const HWDXVA_CREATE* record, HWDXVA_DECODER** out);
typedef void (*HWDXVA_RELEASE_FN)(HWDXVA_DECODER* decoder);

struct MEDIA_OPEN {
    int32_t nOne;          // 1
    void* pSharedDevice;
    const uint8_t* pData;  // the first frame
    int32_t nDataLen;
    int32_t nAlign;        // 16
};

struct MEDIA_INPUT {
    const uint8_t* pData;
    int32_t nDataLen;
    int32_t reserved[208];
};

struct MEDIA_OUTPUT {
    int32_t reserved[14];
    int32_t nSurface;      // 0: no picture
};

typedef void* (*MEDIA_OPEN_FN)(const MEDIA_OPEN* record);
typedef int (*MEDIA_DECODE_FN)(void* handle, const MEDIA_INPUT* input, MEDIA_OUTPUT* output);
typedef void (*MEDIA_CLOSE_FN)(void* handle);
typedef int (*MEDIA_PRESENT_FN)(void* handle, int32_t surface);
typedef int (*MEDIA_THROWFRAME_FN)(void* handle, int32_t surface);

} // extern "C"
