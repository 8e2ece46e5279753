// A copy of a decoded picture in one contiguous planar 8-bit buffer.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class CYUVFrameBuffer {
public:
    CYUVFrameBuffer();
    virtual ~CYUVFrameBuffer();
    CYUVFrameBuffer(const CYUVFrameBuffer&) = delete;
    CYUVFrameBuffer& operator=(const CYUVFrameBuffer&) = delete;

    // 1 when copied (10-bit samples narrowed to 8 bits), 0 otherwise (the last copy stays).
    int SaveFrame(const SF_YUV_FRAME* picture);
    uint8_t* GetBuffer() const { return m_pBuffer; }
    int GetSize() const { return m_nSize; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }

private:
    uint8_t* m_pBuffer;
    int32_t m_nSize;
    int32_t m_nWidth;
    int32_t m_nHeight;
};

} // namespace klplay
