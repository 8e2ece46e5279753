/*
 * Hands all drawing to an outside library whose four functions are looked up by name and kept in
 * pointers shared by the process. AddWindow binds the library if needed and opens a handle for the
 * window; Render, Close and SetVideoRenderCallback pass that handle on. A callback set before
 * AddWindow has succeeded is not kept, so it has to be set afterwards.
 */
#include "VideoRender/CD3DX11Render.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"

#include <atomic>

namespace klplay {

namespace {

typedef void* (*WinDrawOpen)(PLAY_HWND window);
typedef int (*WinDrawRender)(void* handle, SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst);
typedef int (*WinDrawClose)(void* handle);
typedef int (*WinSetRenderCallback)(void* handle, ISFVideoRenderCallback* callback, int region);

std::atomic<bool> g_loaded{false};
WinDrawOpen s_fWinDrawOpen = nullptr;
WinDrawRender s_fWinDrawRender = nullptr;
WinDrawClose s_fWinDrawClose = nullptr;
WinSetRenderCallback s_fWinSetRenderCallback = nullptr;

} // namespace

int CD3DX11Render::LoadD3DX11Library()
{
    if (g_loaded.load()) {
        return 0;
    }
    void* module = CLoadDependLibrary::LoadLibrary(kLibraryName);
    if (!module) {
        SF_LOG(2, "load %s failed.\n", kLibraryName);
        return -1;
    }
    s_fWinDrawOpen = reinterpret_cast<WinDrawOpen>(CSFSystem::SFGetProcAddress(module, "IWinDrawOpen"));
    s_fWinDrawRender = reinterpret_cast<WinDrawRender>(CSFSystem::SFGetProcAddress(module, "IWinDrawRender"));
    s_fWinDrawClose = reinterpret_cast<WinDrawClose>(CSFSystem::SFGetProcAddress(module, "IWinDrawClose"));
    s_fWinSetRenderCallback =
        reinterpret_cast<WinSetRenderCallback>(CSFSystem::SFGetProcAddress(module, "IWinSetRenderCallback"));
    // All four functions are required. If one is missing, g_loaded stays false and the next call
    // looks them up again.
    if (!s_fWinDrawOpen || !s_fWinDrawRender || !s_fWinDrawClose || !s_fWinSetRenderCallback) {
        SF_LOG(2,
               "GetProcAddress failed. s_fWinDrawOpen:%x, s_fWinDrawRender:%x, s_fWinDrawClose:%x, "
               "s_fWinSetRenderCallback:%x\n",
               unsigned(reinterpret_cast<uintptr_t>(s_fWinDrawOpen)),
               unsigned(reinterpret_cast<uintptr_t>(s_fWinDrawRender)),
               unsigned(reinterpret_cast<uintptr_t>(s_fWinDrawClose)),
               unsigned(reinterpret_cast<uintptr_t>(s_fWinSetRenderCallback)));
        return -1;
    }
    // Set last, so a thread that reads true also sees the four pointers filled in.
    g_loaded.store(true);
    return 0;
}

void CD3DX11Render::ResetBindingForTests()
{
    g_loaded.store(false);
}

int CD3DX11Render::AddWindow(PLAY_HWND window)
{
    if (LoadD3DX11Library() != 0) {
        SF_LOG(5, "LoadD3DX11Library Failed.\n");
        return -1;
    }
    // Gives up the handle of an earlier window, which the assignment below would otherwise lose.
    Close();
    m_hRender = s_fWinDrawOpen(window);
    if (!m_hRender) {
        SF_LOG(5, "CD3DX11Render Open Failed.\n");
        return -1;
    }
    return 0;
}

int CD3DX11Render::Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst)
{
    SF_LOG(6, "Enter D3D11 Render!\n");
    if (!m_hRender) {
        SF_LOG(2, "render handle is NULL in D3DX11Render\n");
        return -1;
    }
    // The library's result is not passed on: 0 means only that a handle was there.
    s_fWinDrawRender(m_hRender, picture, src, dst);
    return 0;
}

int CD3DX11Render::Close()
{
    if (m_hRender) {
        s_fWinDrawClose(m_hRender);
        // Cleared so that a second Close, such as the destructor's, does not close the handle
        // twice.
        m_hRender = nullptr;
    }
    return 0;
}

int CD3DX11Render::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    if (m_hRender) {
        s_fWinSetRenderCallback(m_hRender, callback, region);
    }
    return 1;
}

} // namespace klplay
