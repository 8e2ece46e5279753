#include "VideoRender/CVideoRenderFactory.h"

#include "VideoRender/CD3DRender.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/CGDIRender.h"

#include <atomic>
#include <new>

namespace klplay {

namespace {
std::atomic<CVideoRenderFactory::Creator> g_testCreator{nullptr};
} // namespace

CVideoRenderFactory::Creator CVideoRenderFactory::SetCreatorForTests(Creator creator)
{
    return g_testCreator.exchange(creator);
}

ISFVideoRender* CVideoRenderFactory::CreateRender(int type)
{
    if (Creator creator = g_testCreator.load()) {
        return creator(type);
    }
    switch (type) {
    case RENDER_GDI:
        return new (std::nothrow) CGDIRender;
    case RENDER_DDRAW:
        return new (std::nothrow) CDDrawRender;
    case RENDER_D3D:
        return new (std::nothrow) CD3DRender;
    default:
        // The OpenGL render is not built yet: the front falls back.
        return nullptr;
    }
}

} // namespace klplay
