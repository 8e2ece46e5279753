/*
 * Converts between planar YUV 4:2:0 pictures and packed 3-byte bitmaps. Both directions size two
 * owned buffers through Reserve, run a scaler created with equal source and destination sizes so
 * that only the format changes, and leave the result in the picture buffer. The next conversion
 * overwrites that result, and one of another size frees it, so a pointer from GetBuffer lasts only
 * until then.
 */
#include "CRGBFrameBuffer.h"

#include "CScaleSymbol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {

// Mirrors the rows of a w x h 3-byte picture in place, swapping bytes 0 and 2 of every
// pixel (R, G, B top-down <-> B, G, R bottom-up).
void FlipAndSwap(uint8_t* p, int w, int h)
{
    const size_t row = size_t(w) * 3;
    // Rows pair up from the outside in. With h = 5 the pairs are 0-4, 1-3 and 2-2, so the middle
    // row of an odd height meets itself; that works because the three bytes are saved first and
    // written back through pb last.
    for (int i = 0; i < (h + 1) / 2; ++i) {
        uint8_t* a = p + row * i;
        uint8_t* b = p + row * (h - 1 - i);
        for (int x = 0; x < w; ++x) {
            uint8_t* pa = a + 3 * x;
            uint8_t* pb = b + 3 * x;
            const uint8_t r = pa[0], g = pa[1], bl = pa[2];
            pa[0] = pb[2];
            pa[1] = pb[1];
            pa[2] = pb[0];
            pb[0] = bl;
            pb[1] = g;
            pb[2] = r;
        }
    }
}

SF_YUV_FRAME Planar(uint8_t* p, int w, int h)
{
    SF_YUV_FRAME f{};
    f.pPlane[0] = p;
    // For 352 x 288, U starts at 101376 and V at 126720, and the picture ends at 152064, the size
    // Reserve gives the working buffer.
    f.pPlane[1] = p + w * h;
    f.pPlane[2] = p + w * h * 5 / 4;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = f.nStride[i] = widths[i];
        f.nHeight[i] = heights[i];
    }
    return f;
}

SF_YUV_FRAME Packed(uint8_t* p, int w, int h)
{
    SF_YUV_FRAME f{};
    f.pPlane[0] = p;
    // The stride is w, not the 3 * w bytes of a row, the same figure both callers give CreateScale
    // for the packed side.
    f.nWidth[0] = f.nStride[0] = w;
    f.nHeight[0] = h;
    return f;
}

} // namespace

CRGBFrameBuffer::CRGBFrameBuffer() : m_pPicture(nullptr), m_pWork(nullptr), m_nSize(0), m_nWidth(0), m_nHeight(0) {}

CRGBFrameBuffer::~CRGBFrameBuffer()
{
    free(m_pPicture);
    free(m_pWork);
}

// Both buffers for a w x h picture: the picture buffer holds the 3-byte bitmap (or
// the planar picture), the working buffer a planar picture.
bool CRGBFrameBuffer::Reserve(int w, int h)
{
    if (w <= 0 || h <= 0 || int64_t(w) * h * 3 > INT32_MAX)
        return false;
    if (w == m_nWidth && h == m_nHeight && m_pPicture && m_pWork)
        return true;
    free(m_pPicture);
    free(m_pWork);
    // Clearing the pointer and the sizes before allocating means a failure below leaves nothing to
    // be freed twice and no match for the reuse test above.
    m_pWork = nullptr;
    m_nSize = 0;
    m_nWidth = m_nHeight = 0;
    m_pPicture = static_cast<uint8_t*>(malloc(size_t(w) * h * 3));
    if (!m_pPicture)
        return false;
    m_pWork = static_cast<uint8_t*>(malloc(size_t(w) * h * 3 / 2));
    if (!m_pWork) {
        free(m_pPicture);
        m_pPicture = nullptr;
        return false;
    }
    m_nSize = w * h * 3;
    m_nWidth = w;
    m_nHeight = h;
    return true;
}

int CRGBFrameBuffer::FromYUV(const SF_YUV_FRAME* f)
{
    CScaleSymbol* scaler = CScaleSymbol::Instance();
    if (!scaler->IsOK() || !f || !f->pPlane[0] || !f->pPlane[1] || !f->pPlane[2])
        return 0;
    const int w = f->nWidth[0], h = f->nHeight[0];
    if (f->nStride[0] < w || f->nStride[1] < w / 2 || f->nStride[2] < w / 2 || !Reserve(w, h))
        return 0;
    // A contiguous copy, each plane read with its own stride.
    SF_YUV_FRAME work = Planar(m_pWork, w, h);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < work.nHeight[p]; ++r)
            memcpy(work.pPlane[p] + size_t(work.nStride[p]) * r, f->pPlane[p] + size_t(f->nStride[p]) * r,
                   size_t(work.nWidth[p]));
    SCALE_HANDLE* handle = nullptr;
    scaler->CreateScale(w, h, w, w, h, w, PIX_FMT_YUV420P, PIX_FMT_RGB24, &handle);
    if (!handle)
        return 0;
    SF_YUV_FRAME out = Packed(m_pPicture, w, h);
    // The scaler reports success as 0, this class as 1.
    const int r = scaler->Scale(handle, &out, &work);
    scaler->DestroyScale(handle);
    if (r != 0)
        return 0;
    FlipAndSwap(m_pPicture, w, h);
    return 1;
}

int CRGBFrameBuffer::ToYUV(const uint8_t* bitmap, int w, int h)
{
    CScaleSymbol* scaler = CScaleSymbol::Instance();
    if (!scaler->IsOK() || !bitmap || !Reserve(w, h))
        return 0;
    // FlipAndSwap works in place, so the caller's bitmap is copied first. Its rows must be packed
    // at w * 3 bytes, without padding.
    memcpy(m_pPicture, bitmap, size_t(w) * h * 3);
    FlipAndSwap(m_pPicture, w, h);
    SCALE_HANDLE* handle = nullptr;
    scaler->CreateScale(w, h, w, w, h, w, PIX_FMT_RGB24, PIX_FMT_YUV420P, &handle);
    if (!handle)
        return 0;
    SF_YUV_FRAME in = Packed(m_pPicture, w, h), work = Planar(m_pWork, w, h);
    const int r = scaler->Scale(handle, &work, &in);
    scaler->DestroyScale(handle);
    if (r != 0)
        return 0;
    memcpy(m_pPicture, m_pWork, size_t(w) * h * 3 / 2);
    return 1;
}

} // namespace klplay
