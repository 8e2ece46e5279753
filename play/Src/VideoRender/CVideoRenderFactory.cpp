/*
 * Turns a render type number into a new render object, picking one of two implementations for
 * Direct3D at run time and letting a test hook replace the whole choice.
 */
#include "VideoRender/CVideoRenderFactory.h"

#include "VideoRender/CD3DRender.h"
#include "VideoRender/CD3DX11Render.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/CGDIRender.h"
#include "VideoRender/CVideoOpenWGL.h"

#include "Common/SFLog.h"

#include <atomic>
#include <new>

namespace klplay {

namespace {
std::atomic<CVideoRenderFactory::Creator> g_testCreator{nullptr};
} // namespace

CVideoRenderFactory::Creator CVideoRenderFactory::SetCreatorForTests(Creator creator)
{
    // The swap is one atomic step, so a test gets exactly the creator it displaced and can put it
    // back.
    return g_testCreator.exchange(creator);
}

ISFVideoRender* CVideoRenderFactory::CreateRender(int type)
{
    // Loaded once into a local, so clearing the hook on another thread cannot make the pointer
    // null between test and call.
    if (Creator creator = g_testCreator.load()) {
        return creator(type);
    }
    switch (type) {
    case RENDER_GDI:
        // A failed allocation yields null, the same answer as an unknown type.
        return new (std::nothrow) CGDIRender;
    case RENDER_DDRAW:
        return new (std::nothrow) CDDrawRender;
    case RENDER_D3D:
        // The Direct3D 11 drawing library when it is there, else the GL-backed render.
        if (CD3DX11Render::LoadD3DX11Library() == 0) {
            SF_LOG(4, "D3D11 drawing library loaded\n");
            return new (std::nothrow) CD3DX11Render;
        }
        SF_LOG(4, "LoadD3DX11Library Failed, maybe d3d11 library is not exist,change to d3d9.\n");
        return new (std::nothrow) CD3DRender;
    case RENDER_OPENGL:
        return new (std::nothrow) CVideoOpenWGL;
    default:
        return nullptr;
    }
}

} // namespace klplay
