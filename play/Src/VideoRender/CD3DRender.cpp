/*
 * Draws YUV pictures into an X window through OpenGL. AddWindow remembers the window and builds a
 * swap chain and a memory surface; Render rebuilds both when the picture's size, its bit depth or
 * the device state no longer fits. For a picture, Render fills the memory surface, uploads it to
 * textures, draws it stretched, lets the callback paint on top and swaps. Work on the GL surface
 * runs between the swap chain's Begin and End, and the callback is read and called under the
 * mutex.
 */
#include "VideoRender/CD3DRender.h"

#include "Common/SFLog.h"
#include "VideoRender/CD3DObjSingleton.h"
#include "VideoRender/CPictureReduce.h"
#include "VideoRender/CSurfaceCopy.h"

#include <GL/glew.h>
#include <GL/glx.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>

namespace klplay {

namespace {
std::atomic<unsigned> g_refusedFormats{0};
// In order of preference. The index is also the bit in the refused mask, and index 0 is tried only
// for 10-bit pictures.
const uint32_t kFormats[4] = {FOURCC_P010, FOURCC_YV12, FOURCC_YUY2, FOURCC_UYVY};

int Align16(int v)
{
    return (v + 15) & ~15;
}

// Bytes per surface row, on a 16-byte boundary. Width 721 gives 722 and then 736 for YV12. The
// other formats need four bytes for two pixels, so 361 pairs take 1444 bytes, rounded up to 1456.
int PitchOf(uint32_t fourcc, int width)
{
    const int cw = (width + 1) / 2;
    switch (fourcc) {
    case FOURCC_YV12:
        return Align16(width + (width & 1));
    case FOURCC_P010:
        return Align16(4 * cw);
    default:
        return Align16(4 * cw);
    }
}
} // namespace

void CD3DRender::SetRefusedFormatsForTests(unsigned mask)
{
    g_refusedFormats.store(mask);
}

// Halves n until it fits c, then goes back up one halving, so the result does not drop below the
// client extent. 1920 in 800 runs 960, 480 and returns 960; 1920 in 1000 stops at 960, doubles to
// 1920 and stays unreduced.
int CD3DRender::ReducedExtent(int n, int c)
{
    int t = n;
    while (t > c && t > 0) {
        t /= 2;
    }
    t *= 2;
    return n >= 2 * t ? t : n;
}

CD3DRender::CD3DRender()
    : m_pConfig(nullptr), m_nPitch(0), m_nWidth(0), m_nHeight(0), m_nSurfaceWidth(0), m_nSurfaceHeight(0),
      m_nClientWidth(0), m_nClientHeight(0), hWnd(0), m_pCallback(nullptr), m_nRegion(0), m_nFourCC(0),
      m_bDeviceFailed(0), m_bAntiAlias(0), m_bVerticalSync(0), m_nPresentCount(0), m_nBitDepth(8)
{
}

CD3DRender::~CD3DRender()
{
    Close();
}

int CD3DRender::Open()
{
    Close();
    m_nBitDepth = 8;
    m_bDeviceFailed = 0;
    return 0;
}

int CD3DRender::QueryInterface(int type, void** out)
{
    // The cast to IEffectEnable must come before the conversion to a void pointer: with two bases,
    // that part of the object can lie at another address than the object itself.
    if (type == RENDER_IF_EFFECT && out) {
        *out = static_cast<IEffectEnable*>(this);
        return 0;
    }
    return -1;
}

int CD3DRender::VerticalSyncEnable(int enable)
{
    // The swap interval is set only in Create, so a change closes the render; the emptied m_locked
    // then makes the next Render rebuild it.
    if (enable != m_bVerticalSync) {
        Close();
        m_bVerticalSync = enable;
    }
    return 1;
}

int CD3DRender::AntiAliasEnable(int enable)
{
    // The surface size and format depend on this mode, so a change forces the same rebuild.
    if (enable != m_bAntiAlias) {
        Close();
        m_bAntiAlias = enable;
    }
    return 1;
}

int CD3DRender::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    CSFAutoMutexLock lock(m_mutex);
    m_pCallback = callback;
    m_nRegion = region;
    return 1;
}

// Keeps the window, picture size, modes and callback, from which Render can build everything
// again.
int CD3DRender::Close()
{
    // The textures belong to the GL context, so they are released while it is current and before
    // the swap chain is destroyed.
    if (m_swapChain.Valid() && m_swapChain.Begin()) {
        m_surface.Release();
        m_swapChain.End();
    }
    m_swapChain.Destroy();
    m_display.SyncError();
    std::vector<uint8_t>().swap(m_locked);
    m_nFourCC = 0;
    m_nPresentCount = 0;
    m_nClientWidth = m_nClientHeight = 0;
    return 0;
}

void CD3DRender::CleanScreen(float red, float green, float blue, float)
{
    if (!m_swapChain.Valid() || !m_swapChain.Begin()) {
        SF_LOG(2, "CD3DRender::CleanScreen Failed, ErorCode\n");
        return;
    }
    // Channels are 0 to 255 and only the low eight bits count: 300 becomes 44.
    glClearColor(float(int(red) & 0xFF) / 255.0f, float(int(green) & 0xFF) / 255.0f,
                 float(int(blue) & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    m_swapChain.End();
}

int CD3DRender::AddWindow(PLAY_HWND window)
{
    // Stored before Create, so that Render can try the window again after a failure. 720x576 is
    // only a starting size; a picture of another size makes Render rebuild.
    hWnd = window;
    if (Create(window, 720, 576, m_nBitDepth) != 0) {
        return -1;
    }
    return 0;
}

// Takes the first format that the GL surface accepts and sizes the memory copy to match. On false
// the old surface may already be released, so both callers go on to Close.
bool CD3DRender::CreateMainSurface(int width, int height, int bitDepth)
{
    const unsigned refused = g_refusedFormats.load();
    if (!m_swapChain.Begin()) {
        return false;
    }
    m_surface.Release();
    bool made = false;
    // A 10-bit picture starts at P010 and can fall back to the 8-bit formats; an 8-bit one skips
    // P010.
    for (int i = bitDepth == 10 ? 0 : 1; i < 4 && !made; ++i) {
        if (refused & (1u << i)) {
            SF_LOG(2, "CD3DRender::CreateMainSurface CreateOffscreenPlainSurface Failed, ErorCode[%ld]\n", -1L);
            continue;
        }
        if (m_surface.Create(kFormats[i], width, height)) {
            SF_LOG(5, "CreateMainSurface Success. Format is %d\n", i);
            m_nFourCC = kFormats[i];
            made = true;
        }
    }
    m_swapChain.End();
    if (!made) {
        return false;
    }
    m_nPitch = PitchOf(m_nFourCC, width);
    m_locked.assign(CSurfaceCopy::SurfaceSize(m_nFourCC, m_nPitch, height), 0);
    m_nSurfaceWidth = width;
    m_nSurfaceHeight = height;
    return true;
}

int CD3DRender::Create(PLAY_HWND window, int width, int height, int bitDepth)
{
    SF_LOG(6, "Enter CD3DRender Create, hWnd:%p, nWidth:%d, nHeight:%d\n", reinterpret_cast<void*>(window), width,
           height);
    if (!m_display.Open() || !(m_pConfig = CD3DObjSingleton::CreateD3DObj(m_display.Get()))) {
        SF_LOG(2, "Direct3DCreate9 Failed.\n");
        return -1;
    }
    int cw = 0, ch = 0;
    if (!m_display.ClientSize(window, &cw, &ch)) {
        SF_LOG(2, "CD3DRender::Create D3D CreateDevice Failed, ErorCode\n");
        Close();
        return -4;
    }
    // X reports errors asynchronously, so a window the server refused may show up only in the
    // SyncError after the call.
    if (!m_swapChain.Create(m_display.Get(), static_cast<GLXFBConfig>(m_pConfig), window, cw, ch) ||
        m_display.SyncError() != 0) {
        SF_LOG(2, "CD3DRender::Create SwapChain CreateDevice Failed, ErorCode\n");
        Close();
        return -5;
    }
    if (m_swapChain.Begin()) {
        m_swapChain.SetInterval(m_bVerticalSync == 1 ? 1 : 0);
        m_swapChain.End();
    }
    m_nClientWidth = cw;
    m_nClientHeight = ch;
    // Only the surface shrinks; m_nWidth and m_nHeight below keep the picture's own size, because
    // Render compares them with the next picture. The surface is 8-bit in this mode since the
    // software scaler delivers 8-bit planes.
    const int sw = m_bAntiAlias ? ReducedExtent(width, cw) : width;
    const int sh = m_bAntiAlias ? ReducedExtent(height, ch) : height;
    if (!CreateMainSurface(sw, sh, m_bAntiAlias ? 8 : bitDepth)) {
        SF_LOG(2, "D3D CreateMainSurface Failed.\n");
        Close();
        return -6;
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nBitDepth = bitDepth;
    m_nPresentCount = 0;
    return 0;
}

// A null device context tells the callback that the window cannot be drawn to. It runs with the
// mutex held, so another thread replacing the callback waits for it.
void CD3DRender::CallDrawLost()
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_pCallback) {
        m_pCallback->OnDraw(hWnd, nullptr, m_nRegion);
    }
}

int CD3DRender::Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst)
{
    SF_LOG(6, "Enter CD3DRender Render\n");
    if (!picture || picture->nWidth[0] <= 0 || picture->nHeight[0] <= 0) {
        return -1;
    }
    // A depth other than 10 counts as 8, which keeps the comparison with m_nBitDepth stable.
    const int depth = picture->nBitDepth == 10 ? 10 : 8;
    if (!m_swapChain.Valid() || m_locked.empty() || picture->nWidth[0] != m_nWidth ||
        picture->nHeight[0] != m_nHeight || depth != m_nBitDepth || m_bDeviceFailed) {
        Close();
        if (Create(hWnd, picture->nWidth[0], picture->nHeight[0], depth) != 0) {
            m_bDeviceFailed = 1;
            CallDrawLost();
            return -1;
        }
        m_bDeviceFailed = 0;
    }
    // A window that went away is a lost device.
    int cw = 0, ch = 0;
    if (!m_display.ClientSize(hWnd, &cw, &ch)) {
        SF_LOG(2, "ETestCooperativeLeval returned D3DERR_DEVICELOST\n");
        CallDrawLost();
        // Makes the next Render rebuild even if the window answers again.
        m_bDeviceFailed = 1;
        return -1;
    }
    if (cw != m_nClientWidth || ch != m_nClientHeight) {
        m_swapChain.Resize(cw, ch);
        m_nClientWidth = cw;
        m_nClientHeight = ch;
        // The reduced extent follows the client size, so a resize can call for another surface;
        // without anti-aliasing the surface depends on the picture alone.
        if (m_bAntiAlias && !CreateMainSurface(ReducedExtent(m_nWidth, cw), ReducedExtent(m_nHeight, ch), 8)) {
            Close();
            return -1;
        }
        m_nPresentCount = 0;
    }

    // Copy (anti-alias mode: halve in software first) into the surface memory.
    const SF_YUV_FRAME* p = picture;
    SF_YUV_FRAME scaled{};
    CPictureReduce reduce;
    SF_RECT source{};
    // A rectangle whose right or bottom is not positive means the whole picture.
    const SF_RECT* s = src && src->right > 0 && src->bottom > 0 ? src : nullptr;
    if (m_bAntiAlias) {
        p = reduce.Reduce(picture);
        if (!p) {
            return 0;
        }
        // Chroma extents round up: a 361 wide surface has 181 chroma columns. The three planes lie
        // one after another in m_scaled.
        const int tw = m_nSurfaceWidth, th = m_nSurfaceHeight, tcw = (tw + 1) / 2, tch = (th + 1) / 2;
        m_scaled.resize(size_t(tw) * th + 2 * size_t(tcw) * tch);
        SwsContext* sws = sws_getContext(p->nWidth[0], p->nHeight[0], AV_PIX_FMT_YUV420P, tw, th,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) {
            return 0;
        }
        uint8_t* planes[4] = {m_scaled.data(), m_scaled.data() + size_t(tw) * th,
                              m_scaled.data() + size_t(tw) * th + size_t(tcw) * tch, nullptr};
        const int strides[4] = {tw, tcw, tcw, 0};
        const uint8_t* in[4] = {p->pPlane[0], p->pPlane[1], p->pPlane[2], nullptr};
        const int inStrides[4] = {p->nStride[0], p->nStride[1], p->nStride[2], 0};
        sws_scale(sws, in, inStrides, 0, p->nHeight[0], planes, strides);
        sws_freeContext(sws);
        for (int i = 0; i < 3; ++i) {
            scaled.pPlane[i] = planes[i];
            scaled.nStride[i] = strides[i];
            scaled.nWidth[i] = i ? tcw : tw;
            scaled.nHeight[i] = i ? tch : th;
        }
        scaled.nBitDepth = 8;
        p = &scaled;
        if (s) {
            // Picture coordinates scaled to the surface, odd ones made even.
            int32_t v[4] = {int32_t(int64_t(s->left) * tw / m_nWidth), int32_t(int64_t(s->top) * th / m_nHeight),
                            int32_t(int64_t(s->right) * tw / m_nWidth),
                            int32_t(int64_t(s->bottom) * th / m_nHeight)};
            // Rounds upwards: a left edge of 103 in a 1920 wide picture on a 960 wide surface
            // scales to 51 and becomes 52.
            for (int32_t& c : v) {
                c += c & 1;
            }
            source = SF_RECT{v[0], v[1], v[2], v[3]};
            s = &source;
        }
    }
    if (CSurfaceCopy::Copy(m_nFourCC, p, m_locked.data(), m_nPitch, m_nSurfaceWidth, m_nSurfaceHeight) != 0) {
        SF_LOG(2, "d3d colorConvert exception\n");
        return 0;
    }
    if (!m_swapChain.Begin()) {
        return 0;
    }
    m_surface.Upload(m_locked.data(), m_nPitch);
    glViewport(0, 0, cw, ch);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    m_surface.Draw(s, dst && dst->right > 0 && dst->bottom > 0 ? dst : nullptr, cw, ch);
    // The draw callback runs for every picture but the first after a rebuild.
    if (++m_nPresentCount > 1) {
        CSFAutoMutexLock lock(m_mutex);
        if (m_pCallback) {
            // Cleared for each picture, so nothing painted for an earlier one remains. Rows are
            // packed at four bytes a pixel.
            m_layer.assign(size_t(cw) * ch * 4, 0);
            SF_DC dc{m_display.Get(), hWnd, m_layer.data(), cw, ch, cw * 4};
            m_pCallback->OnDraw(hWnd, &dc, m_nRegion);
            m_surface.DrawLayer(m_layer.data(), cw, ch);
        }
        // Back to 1, so the next picture counts to 2 and runs the callback again, while the
        // counter cannot grow without end. A rebuild or resize starts it at 0.
        m_nPresentCount = 1;
    }
    m_swapChain.Swap();
    // Waits until the GL commands are done before the context is given up and errors are
    // collected.
    glFinish();
    m_swapChain.End();
    if (m_display.SyncError() != 0) {
        m_bDeviceFailed = 1;
        return -1;
    }
    return 0;
}

} // namespace klplay
