// The process-wide binding of the picture scaler used by split views, renderers and
// captured-frame buffers.
#pragma once

#include "Common/PlaySingleton.h"
#include "Common/SFFrameInfo.h"
#include "Scaler.h"

namespace klplay {

class CScaleSymbol : public PlaySingleton<CScaleSymbol> {
public:
    CScaleSymbol();
    virtual ~CScaleSymbol();

    bool IsOK();
    // Stores the scaler handle (or null when refused) through handle; untouched when the
    // scaler is not bound. Flags bilinear, luma-only off.
    void CreateScale(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride,
                     int srcFormat, int dstFormat, SCALE_HANDLE** handle);
    // 0, or -1 when refused.
    int Scale(SCALE_HANDLE* handle, const SF_YUV_FRAME* dst, const SF_YUV_FRAME* src);
    void DestroyScale(SCALE_HANDLE* handle);

private:
    int32_t m_ready;
    void* m_library;
    SCALE_HANDLE* (*m_create)(const SCALE_PARAM*);
    int (*m_scale)(SCALE_HANDLE*, const SCALE_PICTURE*, SCALE_PICTURE*);
    void (*m_destroy)(SCALE_HANDLE*);
};

} // namespace klplay
