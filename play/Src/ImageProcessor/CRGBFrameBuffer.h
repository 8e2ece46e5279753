// A decoded picture as a bottom-up 24-bit bitmap (B, G, R) and back to planar YUV 4:2:0,
// both through the picture scaler.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class CRGBFrameBuffer {
public:
    CRGBFrameBuffer();
    virtual ~CRGBFrameBuffer();
    CRGBFrameBuffer(const CRGBFrameBuffer&) = delete;
    CRGBFrameBuffer& operator=(const CRGBFrameBuffer&) = delete;

    // 1: the picture buffer holds width x height x 3 bytes, bottom-up B, G, R.
    int FromYUV(const SF_YUV_FRAME* picture);
    // 1: the picture buffer holds the top-down planar picture (Y, U, V).
    int ToYUV(const uint8_t* bitmap, int width, int height);
    uint8_t* GetBuffer() const { return m_pPicture; }

private:
    bool Reserve(int width, int height);

    uint8_t* m_pPicture;
    uint8_t* m_pWork;
    int32_t m_nSize;
    int32_t m_nWidth;
    int32_t m_nHeight;
};

} // namespace klplay
