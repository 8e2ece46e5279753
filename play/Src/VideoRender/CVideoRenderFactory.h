// Makes the render object of a render type (1 GDI, 2 DirectDraw, 3 Direct3D, 4 OpenGL).
#pragma once

#include "VideoRender/ISFVideoRender.h"

namespace klplay {

class CVideoRenderFactory {
public:
    typedef ISFVideoRender* (*Creator)(int type);

    // A new render (owned by the caller), or null for a type that cannot be made.
    static ISFVideoRender* CreateRender(int type);

    // Test seam: while set, every render is made by this creator. Returns the previous one.
    static Creator SetCreatorForTests(Creator creator);
};

} // namespace klplay
