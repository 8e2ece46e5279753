// Stand-in for the Direct3D 11 drawing library: opens a handle for any non-null window,
// counts the calls and calls the draw callback after each picture. Built once complete
// and once without IWinSetRenderCallback.
#include "VideoRender/ISFVideoRender.h"
#include "WinDrawDoubleStats.h"

#include <cstdint>

using klplay::ISFVideoRenderCallback;
using klplay::PLAY_HWND;
using klplay::SF_RECT;
using klplay::SF_YUV_FRAME;


namespace {
// Totals for the whole process: they start at zero and no call here resets them.
WinDrawDoubleStats g_stats;
// What one IWinDrawOpen hands out as its opaque handle. The callback is borrowed: closing the
// handle deletes the Handle but not the callback.
struct Handle {
    PLAY_HWND window;
    ISFVideoRenderCallback* callback;
    int region;
};
} // namespace

extern "C" {

__attribute__((visibility("default"))) WinDrawDoubleStats* WinDrawDoubleGetStats()
{
    return &g_stats;
}

__attribute__((visibility("default"))) void* IWinDrawOpen(PLAY_HWND window)
{
    // A refused open isn't counted, so opens equals the number of handles given out.
    if (!window) {
        return nullptr;
    }
    ++g_stats.opens;
    return new Handle{window, nullptr, 0};
}

__attribute__((visibility("default"))) int IWinDrawRender(void* handle, SF_YUV_FRAME* picture, const SF_RECT*,
                                                          const SF_RECT*)
{
    Handle* h = static_cast<Handle*>(handle);
    ++g_stats.renders;
    // -1 marks a call without a picture, which still counts as a render and still reaches the
    // callback.
    g_stats.lastWidth = picture ? picture->nWidth[0] : -1;
    if (h->callback) {
        // The callback gets a non-null context, but it is just 16 bytes shared by all handles,
        // with nothing to draw on.
        static uint8_t context[16];
        h->callback->OnDraw(h->window, context, h->region);
    }
    return 0;
}

__attribute__((visibility("default"))) int IWinDrawClose(void* handle)
{
    ++g_stats.closes;
    delete static_cast<Handle*>(handle);
    return 0;
}

#ifndef WINDRAW_DOUBLE_PARTIAL
__attribute__((visibility("default"))) int IWinSetRenderCallback(void* handle, ISFVideoRenderCallback* callback,
                                                                 int region)
{
    Handle* h = static_cast<Handle*>(handle);
    ++g_stats.callbacksSet;
    g_stats.lastRegion = region;
    // Replaces any earlier callback; null turns the calls from IWinDrawRender off again.
    h->callback = callback;
    h->region = region;
    return 0;
}
#endif
}
