/*
 * Turns a 10-bit frame into a tightly packed 8-bit 4:2:0 one and passes frames of other depths
 * through untouched. The result points into m_buffer, or is the input itself, so the caller owns
 * neither. The buffer is reused from call to call.
 */
#include "VideoRender/CPictureReduce.h"

namespace klplay {

const SF_YUV_FRAME* CPictureReduce::Reduce(const SF_YUV_FRAME* in)
{
    if (!in || in->nWidth[0] <= 0 || in->nHeight[0] <= 0) {
        return nullptr;
    }
    if (in->nBitDepth != 10) {
        return in;
    }
    const int w = in->nWidth[0], h = in->nHeight[0];
    // Rounded up, so a width of 1919 gets 960 chroma samples.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int p = 0; p < 3; ++p) {
        // A sample takes two bytes, so a row needs at least twice its width.
        if (!in->pPlane[p] || in->nWidth[p] <= 0 || in->nHeight[p] <= 0 || in->nStride[p] < 2 * in->nWidth[p]) {
            return nullptr;
        }
    }
    m_buffer.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* planes[3] = {m_buffer.data(), m_buffer.data() + size_t(w) * h,
                          m_buffer.data() + size_t(w) * h + size_t(cw) * ch};
    const int outW[3] = {w, cw, cw}, outH[3] = {h, ch, ch};
    for (int p = 0; p < 3; ++p) {
        const int srcW = in->nWidth[p], srcH = in->nHeight[p];
        for (int row = 0; row < outH[p]; ++row) {
            // Chroma finer than 4:2:0 is sampled: every second row or sample.
            int sy = int(int64_t(row) * srcH / outH[p]);
            sy = sy < srcH ? sy : srcH - 1;
            const uint16_t* src = reinterpret_cast<const uint16_t*>(in->pPlane[p] + size_t(sy) * in->nStride[p]);
            uint8_t* dst = planes[p] + size_t(row) * outW[p];
            for (int x = 0; x < outW[p]; ++x) {
                // Chroma 1920 wide reduced to 960 reads samples 0, 2, 4 and so on; equal sizes map
                // one to one.
                int sx = int(int64_t(x) * srcW / outW[p]);
                sx = sx < srcW ? sx : srcW - 1;
                // Keeps the upper eight of ten bits: 1023 becomes 255, 512 becomes 128.
                dst[x] = uint8_t((src[sx] & 0x3FF) >> 2);
            }
        }
        m_out.pPlane[p] = planes[p];
        m_out.nStride[p] = outW[p];
        m_out.nWidth[p] = outW[p];
        m_out.nHeight[p] = outH[p];
    }
    m_out.nFrameType = in->nFrameType;
    m_out.nBitDepth = 8;
    return &m_out;
}

} // namespace klplay
