/*
 * Loads the drawing library once per process, resolves its entry points and runs its startup call.
 * Callers get an object even after a failure, so they have to test loaded before calling through a
 * pointer.
 */
#include "IvsDrawer/CIvsDrawerSymbol.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"

namespace klplay {

namespace {

template <typename T>
bool Bind(void* module, const char* name, T* out)
{
    *out = reinterpret_cast<T>(CSFSystem::SFGetProcAddress(module, name));
    return *out != nullptr;
}

CIvsDrawerSymbol* Make()
{
    CIvsDrawerSymbol* s = new CIvsDrawerSymbol; // never freed: the library stays loaded
    s->module = CLoadDependLibrary::LoadLibrary(CIvsDrawerSymbol::kLibraryName);
    if (!s->module) {
        SF_LOG(2, "load %s failed\n", CIvsDrawerSymbol::kLibraryName);
        return s;
    }
    // The single & evaluates all the lookups, so one missing symbol does not stop the others from
    // being bound.
    const bool all = Bind(s->module, "DRAW_Startup", &s->pStartup) & Bind(s->module, "DRAW_Open", &s->pOpen) &
                     Bind(s->module, "DRAW_Close", &s->pClose) &
                     Bind(s->module, "DRAW_InputJsonData", &s->pInputJsonData) &
                     Bind(s->module, "DRAW_InputTrackData", &s->pInputTrackData) &
                     Bind(s->module, "DRAW_InputTrackDataEx2", &s->pInputTrackDataEx2) &
                     Bind(s->module, "DRAW_Draw", &s->pDraw) & Bind(s->module, "DRAW_SetPen", &s->pSetPen) &
                     Bind(s->module, "DRAW_Clean", &s->pClean) &
                     Bind(s->module, "DRAW_SetLifeCount", &s->pSetLifeCount);
    if (!all) {
        SF_LOG(2, "Load symbol fail\n");
        return s;
    }
    if (s->pStartup() != 0) {
        SF_LOG(2, "IVSDrawer startup failed\n");
        return s;
    }
    // Set last: true means that every pointer is bound and startup returned 0.
    s->loaded = true;
    return s;
}

} // namespace

CIvsDrawerSymbol& GetIvsDrawerSymbol()
{
    // A local static is initialised once even when several threads make the first call together.
    static CIvsDrawerSymbol* symbol = Make();
    return *symbol;
}

} // namespace klplay
