/*
 * Draws YUV pictures into an X window by converting them in software into a shared-memory image,
 * which the server then puts on the window. Render reduces the picture, sets up the connection
 * again when it is missing or the window changed monitor, and fits the off-screen surface to the
 * picture. CheckWindowRect then fits the shared image to the window, and DXRender scales, calls
 * the callback and puts the image. Drawing uses a connection lent by the pool, while m_query
 * serves window and monitor questions. The mutex guards the callback and the making and release of
 * the shared image.
 */
#include "VideoRender/CDDrawRender.h"

#include "Common/SFLog.h"
#include "VideoRender/CSurfaceCopy.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace klplay {

namespace {
std::atomic<unsigned> g_refusedFormats{0};

// In order of preference; the index is also the bit in the refused mask.
const uint32_t kFormats[3] = {FOURCC_YV12, FOURCC_UYVY, FOURCC_YUY2};
} // namespace

// The image's pixels lie in the segment that info describes. The X library keeps a pointer to info
// inside the image, so both must live together at a fixed address.
struct CDDrawRender::DrawSurface {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    int width = 0, height = 0;
};

void CDDrawRender::SetRefusedFormatsForTests(unsigned mask)
{
    g_refusedFormats.store(mask);
}

CDDrawRender::CDDrawRender()
    : m_pDirectDraw(nullptr), m_bOwnObject(false), m_pPrimary(nullptr), m_nFourCC(0), m_nPitch(0),
      m_pDrawSurface(nullptr), hWnd(0), m_nHeight(576), m_nWidth(720), m_pCallback(nullptr), m_nRegion(0),
      m_rcScreen{}, m_bVerticalSync(0), m_nMonitorLeft(0), m_nMonitorTop(0), m_bAntiAlias(0), m_pScaler(nullptr)
{
}

CDDrawRender::~CDDrawRender()
{
    Close();
}

int CDDrawRender::Open()
{
    Close();
    m_nWidth = 720;
    m_nHeight = 576;
    m_rcScreen = SF_RECT{};
    return 0;
}

int CDDrawRender::QueryInterface(int type, void** out)
{
    if (type == RENDER_IF_EFFECT && out) {
        *out = static_cast<IEffectEnable*>(this);
        return 0;
    }
    return -1;
}

int CDDrawRender::VerticalSyncEnable(int enable)
{
    // Shared-memory puts have no vertical blank to wait for: the flag is only kept.
    m_bVerticalSync = enable;
    return 0;
}

int CDDrawRender::AntiAliasEnable(int enable)
{
    // Close clears m_pDirectDraw, which makes the next Render set everything up again.
    if (enable != m_bAntiAlias) {
        Close();
        m_bAntiAlias = enable;
    }
    return 1;
}

int CDDrawRender::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    CSFAutoMutexLock lock(m_mutex);
    m_pCallback = callback;
    m_nRegion = region;
    return 1;
}

// Passes a null context when the window cannot be drawn to. The callback runs under the mutex, so
// replacing it from another thread waits until it returns.
void CDDrawRender::CallDraw(void* deviceContext)
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_pCallback) {
        m_pCallback->OnDraw(hWnd, deviceContext, m_nRegion);
    }
}

// Also copes with a half-made surface: the image may be null, and the segment may never have been
// mapped.
void CDDrawRender::ReleaseDrawSurface()
{
    CSFAutoMutexLock lock(m_mutex);
    if (!m_pDrawSurface) {
        return;
    }
    Display* display = m_pDirectDraw ? m_pDirectDraw->connection.Get() : nullptr;
    if (m_pDrawSurface->image) {
        if (display) {
            XShmDetach(display, &m_pDrawSurface->info);
            m_pDirectDraw->connection.SyncError();
        }
        // The pixels belong to the shared segment, not to the image, and are let go by shmdt
        // below.
        m_pDrawSurface->image->data = nullptr;
        XDestroyImage(m_pDrawSurface->image);
    }
    // Null means shmat was never reached, -1 that it failed; neither is a mapping to detach.
    if (m_pDrawSurface->info.shmaddr && m_pDrawSurface->info.shmaddr != reinterpret_cast<char*>(-1)) {
        shmdt(m_pDrawSurface->info.shmaddr);
    }
    delete m_pDrawSurface;
    m_pDrawSurface = nullptr;
}

// The shared image and the graphics context need the connection, so they go before the object is
// deleted or returned to the pool. The window, picture size and callback stay for a later setup.
int CDDrawRender::Close()
{
    ReleaseDrawSurface();
    if (m_pPrimary && m_pDirectDraw) {
        XFreeGC(m_pDirectDraw->connection.Get(), static_cast<GC>(m_pPrimary));
        m_pDirectDraw->connection.SyncError();
    }
    m_pPrimary = nullptr;
    std::vector<uint8_t>().swap(m_offscreen);
    m_nFourCC = 0;
    // An object the pool had no room for is deleted here; a pooled one is only marked free, and
    // the release call clears the pointer.
    if (m_bOwnObject) {
        delete m_pDirectDraw;
        m_pDirectDraw = nullptr;
        m_bOwnObject = false;
    } else {
        CDDrawObjSingleton::Instance().ReleaseDDrawObj(&m_pDirectDraw);
    }
    sws_freeContext(m_pScaler);
    m_pScaler = nullptr;
    m_rcScreen = SF_RECT{};
    return 0;
}

int CDDrawRender::AddWindow(PLAY_HWND window)
{
    // Kept even if the setup fails, so that Render can try the same window again.
    hWnd = window;
    if (!SetPlayWindow(window)) {
        Close();
        return -1;
    }
    return 0;
}

bool CDDrawRender::DXInit(PLAY_HWND window)
{
    // Opened once and kept through Close, so window questions do not depend on which pooled object
    // is in use.
    if (!m_query.Get()) {
        if (!m_query.Open()) {
            return false;
        }
        m_monitors.SetDisplay(m_query.Get());
    }
    if (!m_monitors.GetMonitorOrigin(window, &m_nMonitorLeft, &m_nMonitorTop)) {
        m_nMonitorLeft = m_nMonitorTop = 0;
    }
    unsigned long monitor = 0;
    if (!m_monitors.GetMonitorGuid(window, &monitor)) {
        SF_LOG(6, "CDDrawRender::DXInit get monitor guid failed, hwnd is %d\n", int(window));
        // The monitor list may be out of date, so it is refreshed and asked once more after a
        // millisecond.
        m_monitors.UpdateMonitorList();
        usleep(1000);
        if (!m_monitors.GetMonitorGuid(window, &monitor)) {
            return false;
        }
    }
    m_monitors.MonitorChanged(window); // records the monitor the render is built on
    const std::string displayName = DisplayString(m_query.Get());
    // A free object of the same display and monitor saves opening a connection; otherwise a new
    // one is made and added to the pool.
    m_pDirectDraw = CDDrawObjSingleton::Instance().GetDDrawObj(displayName, monitor);
    if (m_pDirectDraw) {
        return true;
    }
    m_pDirectDraw = CDDrawObjSingleton::CreateObject(monitor);
    if (!m_pDirectDraw) {
        SF_LOG(6, "CDDrawRender::DXCreateOffScreenSurface CreateSurface Failed, ErorCode[%ld]\n", -1L);
        return false;
    }
    // With the pool full this render owns the object itself and Close must delete it.
    m_bOwnObject = !CDDrawObjSingleton::Instance().InsertDDrawObj(m_pDirectDraw);
    return true;
}

// Takes the first format that is not refused. The surface is plain zeroed memory, filled by
// CSurfaceCopy when the picture's planes cannot be used directly.
bool CDDrawRender::DXCreateOffScreenSurface(int width, int height)
{
    const unsigned refused = g_refusedFormats.load();
    for (int i = 0; i < 3; ++i) {
        if (refused & (1u << i)) {
            SF_LOG(2, "CDDrawRender::DXCreateOffScreenSurface CreateSurface Failed, ErorCode[%ld]\n", -1L);
            continue;
        }
        m_nFourCC = kFormats[i];
        // Rows end on a 16-byte boundary: width 722 gives 736 bytes for the planar format and
        // 1456, from 1444, for the packed ones.
        m_nPitch = i == 0 ? (width + 15) & ~15 : ((2 * width + 15) & ~15);
        m_offscreen.assign(CSurfaceCopy::SurfaceSize(m_nFourCC, m_nPitch, height), 0);
        SF_LOG(6, "ddpfPixelFormats[nIndex]= %d\n", i);
        return true;
    }
    SF_LOG(2, "CDDrawRender.nIndex >= 3\n");
    m_nFourCC = 0;
    return false;
}

bool CDDrawRender::CreateDrawSurface(int width, int height)
{
    // Called before the lock is taken, because it locks the same mutex itself.
    ReleaseDrawSurface();
    CSFAutoMutexLock lock(m_mutex);
    Display* display = m_pDirectDraw->connection.Get();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, Window(hWnd), &attributes) || m_pDirectDraw->connection.SyncError() != 0) {
        return false;
    }
    // The scaler writes blue, green, red and a filler byte, so only visuals with red in bits 16 to
    // 23 and blue in the lowest byte are accepted.
    if ((attributes.depth != 24 && attributes.depth != 32) || attributes.visual->red_mask != 0xFF0000 ||
        attributes.visual->blue_mask != 0xFF || width <= 0 || height <= 0) {
        return false;
    }
    DrawSurface* s = new DrawSurface;
    s->image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &s->info,
                               unsigned(width), unsigned(height));
    // A 24-bit depth can also be stored in three bytes a pixel, which the fixed step of four bytes
    // in DXRender would not fit.
    bool ok = s->image && s->image->bits_per_pixel == 32;
    if (ok) {
        // Uses the image's own row length, which may include padding, rather than width times
        // four.
        s->info.shmid = shmget(IPC_PRIVATE, size_t(s->image->bytes_per_line) * height, IPC_CREAT | 0600);
        ok = s->info.shmid >= 0;
    }
    if (ok) {
        s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
        ok = s->info.shmaddr != reinterpret_cast<char*>(-1);
        if (ok) {
            s->image->data = s->info.shmaddr;
            s->info.readOnly = False;
            ok = XShmAttach(display, &s->info) && m_pDirectDraw->connection.SyncError() == 0;
        }
        shmctl(s->info.shmid, IPC_RMID, nullptr); // freed once both sides detach
    }
    s->width = width;
    s->height = height;
    // Stored even after a failure, so that ReleaseDrawSurface below can unmap the segment and free
    // the structure.
    m_pDrawSurface = s;
    if (!ok) {
        if (s->image) {
            // Not attached: nothing to detach on the server.
            s->image->data = nullptr;
            XDestroyImage(s->image);
            s->image = nullptr;
        }
        // ReleaseDrawSurface takes the same mutex, so it is given up first.
        lock.Unlock();
        ReleaseDrawSurface();
        return false;
    }
    return true;
}

// Leaves what it has built so far in place when it returns false; both callers then run Close.
bool CDDrawRender::SetPlayWindow(PLAY_HWND window)
{
    SF_LOG(6, "Enter CDDrawRender SetPlayWindow, hWnd:%p\n", reinterpret_cast<void*>(window));
    if (!window || !DXInit(window)) {
        SF_LOG(2, "CDDrawRender DXInit Failed.\n");
        return false;
    }
    Display* display = m_pDirectDraw->connection.Get();
    // Collects errors left from earlier requests, so that the check after XCreateGC judges that
    // call alone.
    m_pDirectDraw->connection.SyncError();
    GC gc = XCreateGC(display, Window(window), 0, nullptr);
    // XCreateGC can return a context although the server refused it, for instance for a window
    // that is gone; the error shows only after a sync.
    if (m_pDirectDraw->connection.SyncError() != 0) {
        if (gc) {
            XFreeGC(display, gc);
        }
        SF_LOG(2, "CDDrawRender DXCreatePrimarySurface Failed.\n");
        return false;
    }
    m_pPrimary = gc;
    if (!DXCreateOffScreenSurface(m_nWidth, m_nHeight)) {
        SF_LOG(2, "CDDrawRender DXCreateOffScreenSurface Failed. width:%d, height:%d\n", m_nWidth, m_nHeight);
        return false;
    }
    if (!m_pDirectDraw->sharedMemory) {
        SF_LOG(2, "CDDrawRender Check Caps Failed.\n");
        return false;
    }
    return true;
}

// 1 draw, 0 skip.
int CDDrawRender::CheckWindowRect()
{
    SF_RECT r{};
    if (!m_monitors.GetWindowScreenRect(hWnd, &r)) {
        return 0;
    }
    // Makes the rectangle relative to the monitor: a window from 2000 to 2640 on a monitor
    // starting at 1920 becomes 80 to 720.
    r.left -= m_nMonitorLeft;
    r.right -= m_nMonitorLeft;
    r.top -= m_nMonitorTop;
    r.bottom -= m_nMonitorTop;
    // Skips only when all four edges are negative, so a window partly off the monitor is still
    // drawn.
    if (r.left < 0 && r.top < 0 && r.right < 0 && r.bottom < 0) {
        return 0;
    }
    const bool sameSize = r.right - r.left == m_rcScreen.right - m_rcScreen.left &&
                          r.bottom - r.top == m_rcScreen.bottom - m_rcScreen.top;
    // A window that merely moved keeps its shared image; only a new size needs another one.
    if (!sameSize || !m_pDrawSurface) {
        if (!CreateDrawSurface(r.right - r.left, r.bottom - r.top)) {
            return 0;
        }
    }
    m_rcScreen = r;
    return 1;
}

int CDDrawRender::Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst)
{
    SF_LOG(6, "Enter CDDrawRender Render\n");
    // Comes first, because the surface size below is compared with the reduced picture and not
    // with the one passed in.
    const SF_YUV_FRAME* p = m_reduce.Reduce(picture);
    if (!p) {
        return -1;
    }
    // A window moved to another monitor needs the pool object made for that monitor, so the whole
    // setup is repeated.
    if (!m_pDirectDraw || !m_pPrimary || m_offscreen.empty() || m_monitors.MonitorChanged(hWnd)) {
        Close();
        if (!SetPlayWindow(hWnd)) {
            Close();
            CallDraw(nullptr); // the window cannot be drawn to
            return -1;
        }
    }
    if (p->nWidth[0] != m_nWidth || p->nHeight[0] != m_nHeight) {
        if (!DXCreateOffScreenSurface(p->nWidth[0], p->nHeight[0])) {
            return -1;
        }
        // Recorded only once the surface exists, so after a failure the next picture still differs
        // and tries again.
        m_nWidth = p->nWidth[0];
        m_nHeight = p->nHeight[0];
    }
    if (!CheckWindowRect()) {
        return 0;
    }
    return DXRender(p, src, dst) ? 0 : -1;
}

// Needs the shared image that CheckWindowRect provides; Render calls it only after that check has
// returned 1.
bool CDDrawRender::DXRender(const SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst)
{
    SF_LOG(6, "Enter CDDrawRender DXRender\n");
    if (m_offscreen.empty()) {
        SF_LOG(2, "SF_NULL == m_lpDDOffScreen\n");
        return false;
    }
    uint8_t* surface = m_offscreen.data();
    // An 8-bit 4:2:0 picture on the planar surface is converted straight from its planes:
    // the copy into the surface would only move the same bytes.
    const bool direct = m_nFourCC == FOURCC_YV12 && picture->nBitDepth != 10 &&
                        picture->nWidth[1] == (m_nWidth + 1) / 2 && picture->nHeight[1] == (m_nHeight + 1) / 2 &&
                        picture->nWidth[2] == picture->nWidth[1] && picture->nHeight[2] == picture->nHeight[1] &&
                        picture->pPlane[0] && picture->pPlane[1] && picture->pPlane[2];
    if (!direct && CSurfaceCopy::Copy(m_nFourCC, picture, surface, m_nPitch, m_nWidth, m_nHeight) != 0) {
        CallDraw(nullptr);
        SF_LOG(2, "CDDrawRender::DXRender--FAILED(hr)\n");
        return false;
    }
    // Source part of the surface, kept inside it, left and top even for the chroma.
    int left = 0, top = 0, right = m_nWidth, bottom = m_nHeight;
    if (src && src->right > 0 && src->bottom > 0) {
        left = std::max(0, src->left) & ~1;
        top = std::max(0, src->top) & ~1;
        right = std::min(m_nWidth, src->right);
        bottom = std::min(m_nHeight, src->bottom);
        // Less than two pixels either way cannot hold a chroma sample pair, so the whole picture
        // is used: a source from 700 to 701 falls back to 0 to m_nWidth.
        if (right - left < 2 || bottom - top < 2) {
            left = top = 0;
            right = m_nWidth;
            bottom = m_nHeight;
        }
    }
    const uint8_t* in[4] = {};
    int inStride[4] = {};
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    if (direct) {
        // Chroma has half the rows and columns: an offset of left 100, top 50 becomes column 50 of
        // chroma row 25. The even left and top keep the planes aligned.
        in[0] = picture->pPlane[0] + size_t(top) * picture->nStride[0] + left;
        in[1] = picture->pPlane[1] + size_t(top / 2) * picture->nStride[1] + left / 2;
        in[2] = picture->pPlane[2] + size_t(top / 2) * picture->nStride[2] + left / 2;
        inStride[0] = picture->nStride[0];
        inStride[1] = picture->nStride[1];
        inStride[2] = picture->nStride[2];
    } else if (m_nFourCC == FOURCC_YV12) {
        const int cp = m_nPitch / 2, ch = (m_nHeight + 1) / 2;
        // V comes before U in this format. For 720x576 with a pitch of 720, V starts at byte
        // 414720 and U 103680 bytes later, at 518400.
        const uint8_t* v = surface + size_t(m_nPitch) * m_nHeight;
        const uint8_t* u = v + size_t(cp) * ch;
        in[0] = surface + size_t(top) * m_nPitch + left;
        in[1] = u + size_t(top / 2) * cp + left / 2;
        in[2] = v + size_t(top / 2) * cp + left / 2;
        inStride[0] = m_nPitch;
        inStride[1] = inStride[2] = cp;
    } else {
        format = m_nFourCC == FOURCC_UYVY ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUYV422;
        // Two bytes a pixel; the even left makes the row start at a full pixel pair, whose chroma
        // is shared.
        in[0] = surface + size_t(top) * m_nPitch + size_t(left) * 2;
        inStride[0] = m_nPitch;
    }
    // Destination: dst inside the client area, or all of it.
    const int cw = m_pDrawSurface->width, ch = m_pDrawSurface->height;
    int dx = 0, dy = 0, dw = cw, dh = ch;
    if (dst && dst->right > 0 && dst->bottom > 0) {
        dx = std::max(0, dst->left);
        dy = std::max(0, dst->top);
        // The source is stretched into the clipped rectangle rather than cropped with it: a
        // destination from -20 to 700 in a 640 wide client becomes 0 to 640 and still shows the
        // full source width.
        dw = std::min(cw, dst->right) - dx;
        dh = std::min(ch, dst->bottom) - dy;
        if (dw < 1 || dh < 1) {
            return true; // nothing of it lies in the window
        }
    }
    // Reuses the scaler while sizes and formats stay the same and replaces it otherwise, so the
    // returned pointer must be stored; Close frees it.
    m_pScaler = sws_getCachedContext(m_pScaler, right - left, bottom - top, format, dw, dh, AV_PIX_FMT_BGR0,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pScaler) {
        return false;
    }
    XImage* image = m_pDrawSurface->image;
    // Only the destination rectangle is written; the rest of the image keeps its earlier pixels.
    uint8_t* out[4] = {reinterpret_cast<uint8_t*>(image->data) + size_t(dy) * image->bytes_per_line + size_t(dx) * 4,
                       nullptr, nullptr, nullptr};
    const int outStride[4] = {image->bytes_per_line, 0, 0, 0};
    sws_scale(m_pScaler, in, inStride, 0, bottom - top, out, outStride);

    SF_DC dc{m_pDirectDraw->connection.Get(), hWnd, reinterpret_cast<uint8_t*>(image->data), cw, ch,
             image->bytes_per_line};
    // The callback paints straight into the shared pixels, so it must run after the scaling and
    // before the put.
    CallDraw(&dc);

    Display* display = m_pDirectDraw->connection.Get();
    // A callback may paint outside the destination rectangle, so the whole image is put then;
    // otherwise the rectangle is enough.
    const bool whole = m_pCallback != nullptr;
    if (whole) {
        XShmPutImage(display, Window(hWnd), static_cast<GC>(m_pPrimary), image, 0, 0, 0, 0, unsigned(cw),
                     unsigned(ch), False);
    } else {
        XShmPutImage(display, Window(hWnd), static_cast<GC>(m_pPrimary), image, dx, dy, dx, dy, unsigned(dw),
                     unsigned(dh), False);
    }
    // No completion event was asked for, so a put that the server refused is noticed here, and the
    // callback is told with a null context.
    if (m_pDirectDraw->connection.SyncError() != 0) {
        SF_LOG(2, "CDDrawRender::DXRender FAILED failed! hr is %d.\n", -1);
        CallDraw(nullptr);
        return false;
    }
    return true;
}

} // namespace klplay
