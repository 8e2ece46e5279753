/*
 * Gives a GL context its own X child window to draw into and present from. Create makes the
 * colormap, child window, GLX window and context in that order, and Destroy takes them down in
 * reverse. A frame runs Begin, drawing, Swap, End, and InitGlew has to succeed under a current
 * context before extension entry points are called. A non-null m_display marks that there is
 * something to use or release.
 */
#include "VideoRender/CGlxSwapChain.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include <mutex>
#include <string>

namespace klplay {

bool CGlxSwapChain::Create(Display* display, GLXFBConfig config, PLAY_HWND parent, int width, int height)
{
    // Create may be called on a live object: the earlier window and context go first.
    Destroy();
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual) {
        return false;
    }
    m_display = display;
    // X rejects a window with a zero side, so a 0x0 request becomes 1x1.
    m_width = width > 0 ? width : 1;
    m_height = height > 0 ? height : 1;
    m_colormap = XCreateColormap(display, DefaultRootWindow(display), visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    // The configuration's visual may differ from the parent's; X then refuses the window unless it
    // brings its own colormap and border pixel.
    attributes.colormap = m_colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    m_child = XCreateWindow(display, Window(parent), 0, 0, unsigned(m_width), unsigned(m_height), 0, visual->depth,
                            InputOutput, visual->visual, CWColormap | CWBorderPixel | CWBackPixmap, &attributes);
    XFree(visual);
    XMapWindow(display, m_child);
    m_glxWindow = glXCreateWindow(display, config, m_child, nullptr);
    m_context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    // m_display is already set, so Destroy can free whichever pieces were made.
    if (!m_glxWindow || !m_context) {
        Destroy();
        return false;
    }
    return true;
}

void CGlxSwapChain::Destroy()
{
    if (!m_display) {
        return;
    }
    if (m_context) {
        glXDestroyContext(m_display, m_context);
    }
    if (m_glxWindow) {
        glXDestroyWindow(m_display, m_glxWindow);
    }
    if (m_child) {
        XDestroyWindow(m_display, m_child);
    }
    if (m_colormap) {
        XFreeColormap(m_display, m_colormap);
    }
    // With the handles cleared, a second Destroy, such as the destructor's, returns at once.
    m_context = nullptr;
    m_glxWindow = m_child = m_colormap = 0;
    m_display = nullptr;
}

bool CGlxSwapChain::Resize(int width, int height)
{
    if (!m_display || width <= 0 || height <= 0) {
        return false;
    }
    // The GLX window and context stay valid across a resize; the GL viewport is left to the
    // caller.
    XResizeWindow(m_display, m_child, unsigned(width), unsigned(height));
    m_width = width;
    m_height = height;
    return true;
}

bool CGlxSwapChain::Begin()
{
    return m_context && glXMakeContextCurrent(m_display, m_glxWindow, m_glxWindow, m_context);
}

void CGlxSwapChain::End()
{
    if (m_display) {
        glXMakeContextCurrent(m_display, None, None, nullptr);
    }
}

void CGlxSwapChain::SetInterval(int interval)
{
    typedef int (*SwapIntervalMesa)(unsigned);
    typedef void (*SwapIntervalExt)(Display*, GLXDrawable, int);
    if (!m_display) {
        return;
    }
    const char* list = glXQueryExtensionsString(m_display, DefaultScreen(m_display));
    const std::string extensions = list ? list : "";
    auto has = [&](const char* name) { return extensions.find(name) != std::string::npos; };
    // The trailing space keeps the longer name GLX_EXT_swap_control_tear from matching.
    if (has("GLX_EXT_swap_control ")) {
        if (auto ext = reinterpret_cast<SwapIntervalExt>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))) {
            ext(m_display, m_glxWindow, interval);
        }
    } else if (has("GLX_MESA_swap_control")) {
        if (auto mesa = reinterpret_cast<SwapIntervalMesa>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")))) {
            // This call takes no drawable and acts on the current context, so it needs Begin
            // first.
            mesa(unsigned(interval));
        }
    }
}

bool CGlxSwapChain::InitGlew()
{
    static std::mutex lock;
    static bool ready = false;
    // Held through glewInit so that two threads cannot both run it. A failure leaves ready false,
    // and the next call tries again.
    std::lock_guard<std::mutex> guard(lock);
    if (!ready) {
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
        // GLEW may report a missing GLX display after binding every GL entry point: only a
        // missing GL entry point is fatal.
        if (result != GLEW_OK && !glCreateShader) {
            return false;
        }
        ready = true;
    }
    return true;
}

void CGlxSwapChain::Show(bool shown)
{
    if (!m_display || !m_child) {
        return;
    }
    if (shown) {
        XMapRaised(m_display, m_child);
    } else {
        XUnmapWindow(m_display, m_child);
    }
}

void CGlxSwapChain::Swap()
{
    glXSwapBuffers(m_display, m_glxWindow);
}

} // namespace klplay
