// A GL drawing target inside a window: a child window with the visual of one
// double-buffered RGBA8 GLX configuration, its GLX window and a context that is current
// only between Begin and End.
#pragma once

#include "SF_Platform/CSFSystem.h"

typedef struct _XDisplay Display;
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef struct __GLXcontextRec* GLXContext;

namespace klplay {

class CGlxSwapChain {
public:
    CGlxSwapChain() = default;
    ~CGlxSwapChain() { Destroy(); }
    CGlxSwapChain(const CGlxSwapChain&) = delete;
    CGlxSwapChain& operator=(const CGlxSwapChain&) = delete;

    // A child of parent of the given size; false on failure (nothing left behind).
    bool Create(Display* display, GLXFBConfig config, PLAY_HWND parent, int width, int height);
    void Destroy();
    bool Resize(int width, int height);
    bool Valid() const { return m_context != nullptr; }

    bool Begin();
    void End();
    // Swap interval: 1 waits for the vertical blank, 0 presents at once.
    void SetInterval(int interval);
    void Swap();

    // Binds the GL entry points (GLEW) once per process; needs a current context.
    static bool InitGlew();

    void Show(bool shown);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    unsigned long Child() const { return m_child; }

private:
    Display* m_display = nullptr;
    unsigned long m_child = 0;
    unsigned long m_colormap = 0;
    unsigned long m_glxWindow = 0;
    GLXContext m_context = nullptr;
    int m_width = 0, m_height = 0;
};

} // namespace klplay
