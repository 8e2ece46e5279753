/*
 * Packs the three planes of a picture into one heap block without row padding, plane 0 first,
 * reusing the block while the byte total stays the same.
 */
#include "CYUVFrameBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace klplay {

CYUVFrameBuffer::CYUVFrameBuffer() : m_pBuffer(nullptr), m_nSize(0), m_nWidth(0), m_nHeight(0) {}

CYUVFrameBuffer::~CYUVFrameBuffer()
{
    free(m_pBuffer);
}

int CYUVFrameBuffer::SaveFrame(const SF_YUV_FRAME* f)
{
    if (!f || !f->pPlane[0] || !f->pPlane[1] || !f->pPlane[2])
        return 0;
    const int bytesPerSample = f->nBitDepth == 10 ? 2 : 1;
    int64_t needed = 0;
    // The checks finish before the buffer is touched, so a refused picture leaves the earlier copy
    // intact; the total is kept in 64 bits until it is known to fit an int.
    for (int p = 0; p < 3; ++p) {
        // Explicit checks in place of a fault guard: every row must lie within its stride.
        if (f->nWidth[p] < 0 || f->nHeight[p] < 0 || int64_t(f->nStride[p]) < int64_t(f->nWidth[p]) * bytesPerSample)
            return 0;
        needed += int64_t(f->nWidth[p]) * f->nHeight[p];
    }
    if (needed <= 0 || needed > INT_MAX)
        return 0;
    if (needed != m_nSize) {
        free(m_pBuffer);
        m_nSize = 0;
        m_pBuffer = static_cast<uint8_t*>(malloc(size_t(needed)));
        if (!m_pBuffer)
            return 0;
        m_nSize = int32_t(needed);
    }
    uint8_t* out = m_pBuffer;
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < f->nHeight[p]; ++r) {
            const uint8_t* row = f->pPlane[p] + size_t(f->nStride[p]) * r;
            if (bytesPerSample == 2) {
                // Samples are little-endian and lose their two low bits: bytes 0xFF and 0x03 form
                // 1023, stored as 1023 >> 2 = 255.
                for (int x = 0; x < f->nWidth[p]; ++x)
                    out[x] = uint8_t((row[2 * x] | row[2 * x + 1] << 8) >> 2);
            } else {
                memcpy(out, row, size_t(f->nWidth[p]));
            }
            out += f->nWidth[p];
        }
    }
    m_nWidth = f->nWidth[0];
    m_nHeight = f->nHeight[0];
    return 1;
}

} // namespace klplay
