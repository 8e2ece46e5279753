/*
 * Routes each picture either to an OpenGL fisheye drawing path or to an ordinary inner render,
 * depending on the view mode last set. The inner render exists from construction and may be
 * swapped for a simpler one when a window is added. OpenGL is set up only when a 3D mode is first
 * requested, so the window must be added before that. Render, mode changes and Close share
 * m_mutex, which keeps the context from being released while a picture is drawn.
 */
#include "VideoRender/CVideoOpenWGL.h"

#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"
#include "VideoRender/CD3DObjSingleton.h"
#include "VideoRender/CD3DRender.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/CGDIRender.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include <atomic>
#include <new>

namespace klplay {

namespace {
// Process-wide, so it affects every instance until it is set back to false.
std::atomic<bool> g_failGlew{false};

bool ViewMode3D(int mode)
{
    return mode >= 26 && mode <= 31;
}
} // namespace

void CVideoOpenWGL::FailGlewForTests(bool fail)
{
    g_failGlew.store(fail);
}

// The result of Open is not seen by the creator; m_poRender may be null afterwards, which the
// other methods test for.
CVideoOpenWGL::CVideoOpenWGL() : hWnd(0), m_bGLReady(0), m_poRender(nullptr), m_bGLActive(0)
{
    Open();
}

CVideoOpenWGL::~CVideoOpenWGL()
{
    Close();
}

int CVideoOpenWGL::Open()
{
    // The constructor has already opened once, so a later Open normally finds the inner render and
    // changes nothing. After Close it builds a new one.
    if (m_poRender) {
        return 0;
    }
    m_poRender = new (std::nothrow) CD3DRender;
    if (!m_poRender) {
        SF_LOG(2, "new CD3DRender failed last error is %d,\n", SFGetLastError());
        return -1;
    }
    return m_poRender->Open();
}

int CVideoOpenWGL::AddWindow(PLAY_HWND window)
{
    // Kept even if the inner render refuses the window, because InitOpenGL and DrawGL use it for
    // the child window and the client size.
    hWnd = window;
    if (!m_poRender) {
        SF_LOG(2, "m_poRender is null.\n");
        return -1;
    }
    int result = m_poRender->AddWindow(window);
    if (result >= 0) {
        return result;
    }
    // Tries DirectDraw, then GDI, each time discarding the render that refused the window. A
    // replacement knows nothing of a callback given to its predecessor, so callbacks have to be
    // set after this call.
    for (int next = 0; next < 2; ++next) {
        m_poRender->Close();
        delete m_poRender;
        // The casts give both branches of the conditional one common type; the two class pointers
        // have none of their own.
        m_poRender = next == 0 ? static_cast<ISFVideoRender*>(new (std::nothrow) CDDrawRender)
                               : static_cast<ISFVideoRender*>(new (std::nothrow) CGDIRender);
        if (!m_poRender) {
            SF_LOG(2, "new CDDrawRender or CGDIRender failed last error is %d,\n", SFGetLastError());
            return -1;
        }
        if (m_poRender->Open() != 0) {
            SF_LOG(2, "open ddraw or gdi failed,\n");
            return -1;
        }
        result = m_poRender->AddWindow(window);
        if (result >= 0) {
            return result;
        }
    }
    return result;
}

int CVideoOpenWGL::Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst)
{
    SF_LOG(5, "Enter CVideoOpenWGL::Render\n");
    CSFAutoMutexLock lock(m_mutex);
    if (m_bGLActive) {
        return DrawGL(picture);
    }
    // Marks the mesh dirty on each picture that bypasses OpenGL, so the next 3D picture does not
    // start from a mesh considered current.
    m_gl.MarkMeshDirty();
    return m_poRender ? m_poRender->Render(picture, src, dst) : -1;
}

// Called with m_mutex held. Returns 1 for a drawn picture and -1 on failure. The source and target
// rectangles given to Render play no part here.
int CVideoOpenWGL::DrawGL(const SF_YUV_FRAME* picture)
{
    const SF_YUV_FRAME* p = m_reduce.Reduce(picture);
    if (!p || !m_swapChain.Begin()) {
        return -1;
    }
    int cw = 0, ch = 0;
    // The child window does not follow its parent by itself, so its size is compared with the
    // viewport on each picture. If the client size cannot be read, the previous size stays in use.
    if (m_display.ClientSize(hWnd, &cw, &ch) && (cw != m_gl.ViewWidth() || ch != m_gl.ViewHeight())) {
        m_swapChain.Resize(cw, ch);
        m_gl.SetViewport(cw, ch);
    }
    const GL_PICTURE gl{p->pPlane[0],  p->pPlane[1], p->pPlane[2],  p->nStride[0],
                        p->nStride[1], p->nStride[2], p->nWidth[0], p->nHeight[0]};
    m_gl.Render3D(&gl);
    m_swapChain.Swap();
    // Waits until the GL commands are complete; it needs the current context and so comes before
    // End.
    glFinish();
    m_swapChain.End();
    if (m_display.SyncError() != 0) {
        return -1;
    }
    return 1;
}

// Called with m_mutex held; returns 1 when OpenGL is ready and 0 on failure. m_bGLReady is set
// last, so a failed attempt is repeated in full on the next request.
int CVideoOpenWGL::InitOpenGL()
{
    if (m_bGLReady) {
        return 1;
    }
    // The context and its child window ("InitWGL").
    int cw = 0, ch = 0;
    GLXFBConfig config = nullptr;
    // The order matters: the client size and the configuration both need the opened display.
    if (!m_display.Open() || !m_display.ClientSize(hWnd, &cw, &ch) ||
        !(config = CD3DObjSingleton::CreateD3DObj(m_display.Get()))) {
        SF_LOG(2, "Get DC failed.\n");
        return 0;
    }
    if (!m_swapChain.Create(m_display.Get(), config, hWnd, cw, ch) || m_display.SyncError() != 0) {
        SF_LOG(2, "wglCreateContext failed.\n");
        m_swapChain.Destroy();
        return 0;
    }
    // Stays hidden until a mode change has succeeded, otherwise it would cover what the inner
    // render draws.
    m_swapChain.Show(false);
    if (!m_swapChain.Begin()) {
        SF_LOG(2, "wglCreateContext failed.\n");
        m_swapChain.Destroy();
        return 0;
    }
    // GLEW looks up its functions through the current context, so this has to follow Begin.
    if (g_failGlew.load() || !CGlxSwapChain::InitGlew()) {
        m_swapChain.End();
        ReleaseOpenGL();
        SF_LOG(2, "glew init failed ,ret is %d\n", 1);
        return 0;
    }
    static const char* failures[3] = {"create program gl semi shpere failed.\n", "create program gl planet failed.\n",
                                      "create program gl double eye failed.\n"};
    for (int program = 1; program <= 3; ++program) {
        if (!m_gl.CreateProgramGL(program)) {
            // End comes before ReleaseOpenGL because that method opens its own Begin and End pair
            // to delete the GL objects.
            m_swapChain.End();
            ReleaseOpenGL();
            SF_LOG(2, "%s", failures[program - 1]);
            return 0;
        }
    }
    m_gl.CreateTextures();
    m_gl.InitViewport(cw, ch);
    m_swapChain.End();
    m_bGLReady = 1;
    return 1;
}

void CVideoOpenWGL::ReleaseOpenGL()
{
    if (m_swapChain.Valid()) {
        // GL objects can be deleted only with their context current. If Begin fails, that step is
        // skipped and the swap chain is destroyed all the same.
        if (m_swapChain.Begin()) {
            m_gl.ReleaseAll();
            m_swapChain.End();
        }
        m_swapChain.Destroy();
        m_display.SyncError();
    }
    m_bGLActive = 0;
    m_bGLReady = 0;
}

// Can be called repeatedly, and the destructor calls it again: the pointer is cleared and the swap
// chain is tested before release.
int CVideoOpenWGL::Close()
{
    CSFAutoMutexLock lock(m_mutex);
    ReleaseOpenGL();
    if (m_poRender) {
        m_poRender->Close();
        delete m_poRender;
        m_poRender = nullptr;
    }
    return 0;
}

int CVideoOpenWGL::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    if (!m_poRender) {
        SF_LOG(2, "m_poRender is null.\n");
        return 0;
    }
    // Only the inner render receives the callback; DrawGL has no part in it.
    return m_poRender->SetVideoRenderCallback(callback, region);
}

int CVideoOpenWGL::QueryInterface(int type, void** out)
{
    if (!out) {
        return -1;
    }
    // The cast to IChangeView must happen before the pointer becomes void*: with two base classes
    // that part can lie at another address than this, and the caller casts straight back to
    // IChangeView.
    if (type == RENDER_IF_CHANGE_VIEW) {
        *out = static_cast<IChangeView*>(this);
        return 0;
    }
    if (type == RENDER_IF_EFFECT && m_poRender) {
        return m_poRender->QueryInterface(type, out);
    }
    return -1;
}

int CVideoOpenWGL::SetStereoPerspectiveFovy(float degrees)
{
    m_gl.SetFovy(degrees);
    return 1;
}

int CVideoOpenWGL::SetStereoEyeMoveDistance(int axis, float distance)
{
    m_gl.SetEye(axis, distance);
    return 1;
}

int CVideoOpenWGL::SetStereoRotate(float x, float y, float z)
{
    m_gl.SetRotate(x, y, z);
    return 1;
}

int CVideoOpenWGL::SetStereoView(float dx, float dy)
{
    m_gl.Look(dx, dy);
    return 1;
}

int CVideoOpenWGL::SetStereoViewMode(int flag)
{
    m_gl.SetStereoViewMode(flag);
    return 1;
}

int CVideoOpenWGL::GetStereoPerspectiveFovy(float* out)
{
    if (out) {
        *out = m_gl.GetFovy();
    }
    return 1;
}

int CVideoOpenWGL::GetStereoEyeMoveDistance(int axis, float* out)
{
    if (out) {
        *out = m_gl.GetEye(axis);
    }
    return 1;
}

int CVideoOpenWGL::GetStereoRotate(float* x, float* y, float* z)
{
    // Reading into locals first lets the caller pass null for any angle it does not want.
    float a = 0, b = 0, c = 0;
    m_gl.GetRotate(&a, &b, &c);
    if (x) *x = a;
    if (y) *y = b;
    if (z) *z = c;
    return 1;
}

int CVideoOpenWGL::SetCalibratMode(int mode)
{
    CSFAutoMutexLock lock(m_mutex);
    // OpenGL is prepared before the mode is stored, so a failure leaves the core in its former
    // mode. Modes 25 and 32 lie outside the range: they need no context and send pictures to the
    // inner render.
    if (ViewMode3D(mode) && !InitOpenGL()) {
        SF_LOG(2, "init opengl failed.\n");
        return 0;
    }
    m_gl.SetViewMode(mode);
    m_bGLActive = ViewMode3D(mode) ? 1 : 0;
    m_swapChain.Show(m_bGLActive != 0);
    return 1;
}

int CVideoOpenWGL::SetFishRenderParam(FISH_RENDER_PARAM* param)
{
    if (!param) {
        return 0;
    }
    CSFAutoMutexLock lock(m_mutex);
    // The same order as in SetCalibratMode: a failed setup returns before the parameters reach the
    // core.
    if (ViewMode3D(param->nViewMode) && !InitOpenGL()) {
        SF_LOG(2, "init opengl failed.\n");
        return 0;
    }
    m_gl.SetFishParam(param);
    m_bGLActive = ViewMode3D(param->nViewMode) ? 1 : 0;
    m_swapChain.Show(m_bGLActive != 0);
    return 1;
}

} // namespace klplay
