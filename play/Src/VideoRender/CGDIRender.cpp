/*
 * Shows YUV pictures in an X11 window with plain CPU work, without shared memory or GL. Render
 * passes a picture through the reducer, sizes m_rgb for the result, converts it to BGR24 there,
 * and leaves the rest to Show, which stretches the wanted part into m_image, lets the draw
 * callback paint on those pixels and puts them in the window. AddWindow has to bind a window
 * first, since Render shows nothing without one. The mutex guards just the callback and its
 * region, not the buffers or scalers.
 */
#include "VideoRender/CGDIRender.h"

#include "Common/SFLog.h"
#include "VideoRender/CYuvToBgr24.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

namespace klplay {

namespace {
// Spare bytes after the BGR24 rows: the stretcher may read a little past its input.
constexpr size_t kRgbSpare = 64;
} // namespace

CGDIRender::CGDIRender()
    : m_rgb{}, hWnd(0), m_pCallback(nullptr), m_nRegion(0), m_nLastWidth(0), m_nLastHeight(0), m_pScaler(nullptr),
      m_pStretch(nullptr)
{
}

// Close keeps m_rgb so that Rgb() stays readable after it; the buffer is freed here instead.
CGDIRender::~CGDIRender()
{
    Close();
    std::free(m_rgb.pData);
}

int CGDIRender::Close()
{
    sws_freeContext(m_pScaler);
    m_pScaler = nullptr;
    sws_freeContext(m_pStretch);
    m_pStretch = nullptr;
    // Zeroing the remembered size makes the next ConvertPicture build a new scaler, even for a
    // picture of the same size as before.
    m_nLastWidth = m_nLastHeight = 0;
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(m_image);
    m_display.Close();
    return 0;
}

// The window is stored before the check, so it stays bound after a -1 and a later Render tries it
// again.
int CGDIRender::AddWindow(PLAY_HWND window)
{
    hWnd = window;
    int w = 0, h = 0;
    if (!m_display.Open() || !m_display.ClientSize(window, &w, &h)) {
        SF_LOG(2, "GDI AddWindow Failed, window %lu cannot be drawn to.\n", static_cast<unsigned long>(window));
        return -1;
    }
    return 0;
}

// A null callback turns drawing off. Success is 1 here, not 0 as in the neighbouring methods.
int CGDIRender::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    CSFAutoMutexLock lock(m_mutex);
    m_pCallback = callback;
    m_nRegion = region;
    return 1;
}

// Makes m_rgb match the size, keeping the buffer when it already does. Returns 0, or -1 when
// memory runs out.
int CGDIRender::FitRgb(int width, int height)
{
    if (m_rgb.pData && m_rgb.nWidth == width && m_rgb.nHeight == height) {
        return 0;
    }
    std::free(m_rgb.pData);
    // width % 4 is just the padding that brings 3 x width to a multiple of 4: width 5 gives 15 + 1
    // = 16, width 6 gives 18 + 2 = 20, width 7 gives 21 + 3 = 24.
    const int padding = width % 4;
    const size_t size = size_t(height) * size_t(3 * width + padding) + kRgbSpare;
    m_rgb.pData = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!m_rgb.pData) {
        // The old block is already freed, so the whole record is emptied; stale sizes would let
        // the next call take the early return.
        m_rgb = RGB24_BUFFER{};
        return -1;
    }
    m_rgb.nPadding = padding;
    m_rgb.nWidth = width;
    m_rgb.nHeight = height;
    return 0;
}

// Fills m_rgb from the planes; FitRgb must have run for the same size, because the row distance
// uses its padding. The choice between scaler and own converter is made when the size changes and
// kept until the next change or Close.
void CGDIRender::ConvertPicture(const SF_YUV_FRAME* p)
{
    const int w = p->nWidth[0], h = p->nHeight[0];
    if (w != m_nLastWidth || h != m_nLastHeight) {
        m_nLastWidth = w;
        m_nLastHeight = h;
        sws_freeContext(m_pScaler);
        m_pScaler = nullptr;
        // The scaler takes even sizes of at least 2 only.
        if (w >= 2 && h >= 2 && !(w & 1) && !(h & 1) && p->nStride[0] >= w) {
            m_pScaler = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
        }
    }
    const int rowBytes = 3 * w + m_rgb.nPadding;
    if (m_pScaler) {
        const uint8_t* src[4] = {p->pPlane[0], p->pPlane[1], p->pPlane[2], nullptr};
        const int srcStride[4] = {p->nStride[0], p->nStride[1], p->nStride[2], 0};
        uint8_t* dst[4] = {m_rgb.pData, nullptr, nullptr, nullptr};
        const int dstStride[4] = {rowBytes, 0, 0, 0};
        sws_scale(m_pScaler, src, srcStride, 0, h, dst, dstStride);
    } else {
        CYuvToBgr24::ConvertSimd(p->pPlane[0], p->nStride[0], p->pPlane[1], p->pPlane[2], p->nStride[1], w, h,
                                 m_rgb.pData, rowBytes);
    }
}

void CGDIRender::CallDraw(void* deviceContext)
{
    // The lock is held during OnDraw, so a thread replacing the callback waits until a running
    // call has returned.
    CSFAutoMutexLock lock(m_mutex);
    if (m_pCallback) {
        m_pCallback->OnDraw(hWnd, deviceContext, m_nRegion);
    }
}

// The picture always fills the client area, as dst is ignored. A picture the reducer returns as
// null, or one lacking a plane, is skipped with 0 and the window keeps its content.
int CGDIRender::Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* /*dst*/)
{
    SF_LOG(6, "Enter CGDIRender.Render\n");
    if (!hWnd) {
        SF_LOG(2, "GDI Render Failed, hWnd is NULL.\n");
        return 0;
    }
    const SF_YUV_FRAME* p = m_reduce.Reduce(picture);
    if (!p || !p->pPlane[0] || !p->pPlane[1] || !p->pPlane[2]) {
        return 0;
    }
    if (FitRgb(p->nWidth[0], p->nHeight[0]) != 0) {
        SF_LOG(2, "GDI Render Failed, Out of memory.\n");
        return kOutOfMemory;
    }
    ConvertPicture(p);
    return Show(src);
}

int CGDIRender::Show(const SF_RECT* src)
{
    int cw = 0, ch = 0, depth = 0;
    void* visualPtr = nullptr;
    if (!m_display.Open() || !m_display.ClientSize(hWnd, &cw, &ch, &depth, &visualPtr)) {
        SF_LOG(2, "GDI Render Failed, hDC is NULL.\n");
        // The callback is still called when the window cannot be read, with a null context that it
        // must expect.
        CallDraw(nullptr);
        return kNoDrawObject;
    }
    Visual* visual = static_cast<Visual*>(visualPtr);
    // The stretcher writes BGRX, so the visual must have red in bits 16 to 23 and blue in the
    // lowest byte; other layouts would show wrong colours.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->blue_mask != 0xFF) {
        SF_LOG(2, "GDI Render Failed, hMemDC is NULL.\n");
        return kNoDrawObject;
    }
    // Source part, kept inside the picture.
    int left = 0, top = 0, right = m_rgb.nWidth, bottom = m_rgb.nHeight;
    if (src) {
        left = src->left < 0 ? 0 : src->left;
        top = src->top < 0 ? 0 : src->top;
        right = src->right > m_rgb.nWidth ? m_rgb.nWidth : src->right;
        bottom = src->bottom > m_rgb.nHeight ? m_rgb.nHeight : src->bottom;
        // A part that is empty after clipping means the whole picture: with width 640, left 700
        // and right 800 become 700 and 640, a width of -60.
        if (right - left < 1 || bottom - top < 1) {
            left = top = 0;
            right = m_rgb.nWidth;
            bottom = m_rgb.nHeight;
        }
    }
    const int sw = right - left, sh = bottom - top;
    // The context is reused while the sizes stay the same; otherwise the call frees it and returns
    // a new one or null, so the result must replace the member.
    m_pStretch = sws_getCachedContext(m_pStretch, sw, sh, AV_PIX_FMT_BGR24, cw, ch, AV_PIX_FMT_BGR0, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr);
    const size_t imageBytes = size_t(cw) * 4 * size_t(ch);
    if (!m_pStretch || cw <= 0 || ch <= 0) {
        SF_LOG(2, "GDI Render Failed, hBitMap is NULL.\n");
        return kNoDrawObject;
    }
    try {
        m_image.resize(imageBytes);
    } catch (const std::bad_alloc&) {
        SF_LOG(2, "GDI Render Failed, Out of memory.\n");
        return kOutOfMemory;
    }
    const int rowBytes = 3 * m_rgb.nWidth + m_rgb.nPadding;
    // The part is picked by moving the start pointer while the row distance stays that of the full
    // picture: with 1920-byte rows, top 2 and left 10 start at 3840 + 30 = 3870.
    const uint8_t* in[4] = {m_rgb.pData + size_t(top) * rowBytes + size_t(left) * 3, nullptr, nullptr, nullptr};
    const int inStride[4] = {rowBytes, 0, 0, 0};
    uint8_t* out[4] = {m_image.data(), nullptr, nullptr, nullptr};
    const int outStride[4] = {cw * 4, 0, 0, 0};
    sws_scale(m_pStretch, in, inStride, 0, sh, out, outStride);

    Display* display = m_display.Get();
    SF_DC dc{display, hWnd, m_image.data(), cw, ch, cw * 4};
    // Called between stretch and put, so what the callback paints into the pixels reaches the
    // window together with the picture. The dc lives on the stack and is valid during this call
    // only.
    CallDraw(&dc);

    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(m_image.data()),
                                 unsigned(cw), unsigned(ch), 32, cw * 4);
    if (!image) {
        SF_LOG(2, "GDI Render Failed, hBitMap is NULL.\n");
        return kNoDrawObject;
    }
    GC gc = XCreateGC(display, Window(hWnd), 0, nullptr);
    XPutImage(display, Window(hWnd), gc, image, 0, 0, 0, 0, unsigned(cw), unsigned(ch));
    XFreeGC(display, gc);
    // XDestroyImage would otherwise free the vector's memory.
    image->data = nullptr; // the pixels belong to m_image
    XDestroyImage(image);
    // X reports request errors later, so a failed put cannot be seen from XPutImage itself.
    if (m_display.SyncError() != 0) {
        SF_LOG(2, "GDI Render Failed, hDC is NULL.\n");
        return kNoDrawObject;
    }
    return 0;
}

} // namespace klplay
