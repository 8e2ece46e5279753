// The contract between the decode front and the decoders behind it: the decoder
// interface and its optional side interfaces. The decoders' setting keys are the video
// decode keys of PropertyKeys.h.
#pragma once

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/Property.h"
#include "Common/PropertyKeys.h"
#include "PlayGraph/PlayFronts.h"

#include <cstdint>

namespace klplay {

enum DECODE_ENGINE {
    DECODE_SW = 1,
    DECODE_HW = 2,
    DECODE_HW_FAST = 3,
    DECODE_MSDK = 4,
};

struct VIDEO_DECODE_OPEN_PARAM {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nEncodeType;
    int32_t nFrameRate;
    int32_t nBitDepth;
};

enum VIDEO_DECODE_INTERFACE {
    VDEC_IF_GET_FRAME = 0,
    VDEC_IF_PRESENT = 1,
    VDEC_IF_RELEASE_BUFFER = 2,
    VDEC_IF_THROW_FRAME = 3,
    VDEC_IF_LOCK_CLOSE = 4,
};

class IDecodeGetFrame {
public:
    // 0 when a held picture was delivered, non-zero when none is left.
    virtual int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) = 0;

protected:
    ~IDecodeGetFrame() = default;
};

class IPresent {
public:
    virtual int PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source) = 0;
    virtual int PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source) = 0;
    virtual int SetSecondWindow(PLAY_HWND* window) = 0;
    virtual int CopyToMemory(SF_YUV_FRAME* picture) = 0;
    virtual int SetRenderCallback(ISFVideoRenderCallback* callback, int region) = 0;
    virtual int SetColor(int brightness, int contrast, int saturation, int hue) = 0;

protected:
    ~IPresent() = default;
};

class IReleaseBuffer {
public:
    virtual int ReleaseBuffer(SF_YUV_FRAME* picture) = 0;
    virtual int GetFreeBuffer(SF_YUV_FRAME* /*target*/) { return 0; }
    virtual int UnlockGPUBuffer(SF_YUV_FRAME* /*target*/) { return 0; }
    virtual int LockGPUBuffer(SF_YUV_FRAME* /*target*/) { return 0; }
    virtual int IsBufferBusy() { return 0; }

protected:
    ~IReleaseBuffer() = default;
};

class IThrowFrame {
public:
    virtual int SetThrowFrameMode(int level) = 0;
    virtual int CanThrowFrame() = 0;
    virtual int SetThrowFrameFlag(int reverse) = 0;

protected:
    ~IThrowFrame() = default;
};

class ISetLockCloseHW {
public:
    virtual int SetLockClose(int flag) = 0;

protected:
    ~ISetLockCloseHW() = default;
};

// A decoder. Open >= 0 success; Decode < 0 failure (-6 and -8 from a hardware decoder ask
// for software decoding), else whether a picture came out is told by out->nFrameType.
class IVideoDecode : public Property {
public:
    virtual ~IVideoDecode() = default;
    virtual int Open(const VIDEO_DECODE_OPEN_PARAM* param) = 0;
    virtual int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) = 0;
    virtual int Close() = 0;
    // Stores the side interface of `type` in *out and returns 0; *out stays untouched
    // when the decoder lacks it.
    virtual int QueryInterface(int /*type*/, void** /*out*/) { return 0; }
    virtual int GetThreadNum() { return 1; }
};

inline bool IsH264EncodeType(int type)
{
    return type == VIDEO_H264_2 || type == VIDEO_H264 || type == VIDEO_H264_8;
}

inline bool IsH26xEncodeType(int type)
{
    return IsH264EncodeType(type) || type == VIDEO_H265;
}

} // namespace klplay
