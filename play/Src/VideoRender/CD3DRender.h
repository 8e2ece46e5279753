// The Direct3D render on GLX: a child window with a GL context is its swap chain, a YUV
// surface in memory is copied into textures (P010, YV12, YUY2 or UYVY) that a shader
// converts and stretches onto the back buffer, and the swap presents it.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/CGlYuvSurface.h"
#include "VideoRender/CGlxSwapChain.h"
#include "VideoRender/CXConnection.h"
#include "VideoRender/ISFVideoRender.h"

#include <cstdint>
#include <vector>

namespace klplay {

class CD3DRender : public ISFVideoRender, public IEffectEnable {
public:
    CD3DRender();
    ~CD3DRender() override;
    CD3DRender(const CD3DRender&) = delete;
    CD3DRender& operator=(const CD3DRender&) = delete;

    int Open() override;
    // 0 shown or skipped, -1 failure.
    int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) override;
    int Close() override;
    void CleanScreen(float red, float green, float blue, float alpha) override;
    int AddWindow(PLAY_HWND window) override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    int QueryInterface(int type, void** out) override;

    int VerticalSyncEnable(int enable) override;
    int AntiAliasEnable(int enable) override;

    // Test seam: surface formats (bit 0 P010, 1 YV12, 2 YUY2, 3 UYVY) that "fail".
    static void SetRefusedFormatsForTests(unsigned mask);
    uint32_t SurfaceFourCC() const { return m_nFourCC; }
    // The reduced extent of anti-alias mode for picture extent n in client extent c.
    static int ReducedExtent(int n, int c);

private:
    // 0, or -1 no GLX, -4 no context, -5 no swap chain, -6 no surface format.
    int Create(PLAY_HWND window, int width, int height, int bitDepth);
    bool CreateMainSurface(int width, int height, int bitDepth);
    void CallDrawLost();

    CXConnection m_display;
    void* m_pConfig;               // GLXFBConfig of the display
    CGlxSwapChain m_swapChain;
    CGlYuvSurface m_surface;
    std::vector<uint8_t> m_locked; // the surface's memory the picture is copied into
    int m_nPitch;
    int m_nWidth, m_nHeight;
    int m_nSurfaceWidth, m_nSurfaceHeight;
    int m_nClientWidth, m_nClientHeight;
    PLAY_HWND hWnd;
    ISFVideoRenderCallback* m_pCallback;
    int m_nRegion;
    CSFMutex m_mutex;
    uint32_t m_nFourCC;
    int m_bDeviceFailed;
    int m_bAntiAlias;
    int m_bVerticalSync;
    int m_nPresentCount;
    int m_nBitDepth;
    std::vector<uint8_t> m_layer;  // the zeroed BGRA layer a draw callback paints
    std::vector<uint8_t> m_scaled; // anti-alias mode: the picture halved in software
};

} // namespace klplay
