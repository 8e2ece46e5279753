// The process's check of the GL path: the display must offer GLX 1.3 or later and one
// double-buffered RGBA8 window configuration, which every render on that display uses.
#pragma once

typedef struct _XDisplay Display;
typedef struct __GLXFBConfigRec* GLXFBConfig;

namespace klplay {

class CD3DObjSingleton {
public:
    // The configuration for windows of the display, or null when GLX cannot draw there.
    static GLXFBConfig CreateD3DObj(Display* display);
};

} // namespace klplay
