/*
 * Picks the GLX framebuffer configuration that windows of a display are drawn with, or logs and
 * yields null when GLX is older than 1.3 or nothing matches.
 */
#include "VideoRender/CD3DObjSingleton.h"

#include "Common/SFLog.h"

#include <GL/glx.h>

namespace klplay {

GLXFBConfig CD3DObjSingleton::CreateD3DObj(Display* display)
{
    int major = 0, minor = 0;
    if (!display || !glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
        SF_LOG(2, "load d3d library failed.\n");
        return nullptr;
    }
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count == 0) {
        if (configs) {
            XFree(configs);
        }
        SF_LOG(2, "Direct3DCreate9 Failed.\n");
        return nullptr;
    }
    // XFree releases only the list, not the configurations it names, so the first match stays
    // usable after it.
    GLXFBConfig chosen = configs[0];
    XFree(configs);
    return chosen;
}

} // namespace klplay
