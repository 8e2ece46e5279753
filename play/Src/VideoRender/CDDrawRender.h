// The shared-memory render: the picture is copied into a YUV surface in memory, converted
// and stretched (bilinear) into a BGRX image of the window's size in a MIT-SHM segment,
// and put with XShmPutImage. The connection with the segment is a pooled per-monitor
// object; a move to another monitor rebuilds the render on that monitor's object.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/CDDrawObjSingleton.h"
#include "VideoRender/CMonitorManager.h"
#include "VideoRender/CPictureReduce.h"
#include "VideoRender/ISFVideoRender.h"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace klplay {

class CDDrawRender : public ISFVideoRender, public IEffectEnable {
public:
    CDDrawRender();
    ~CDDrawRender() override;
    CDDrawRender(const CDDrawRender&) = delete;
    CDDrawRender& operator=(const CDDrawRender&) = delete;

    int Open() override;
    // 0 shown or skipped, -1 failure.
    int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) override;
    int Close() override;
    int AddWindow(PLAY_HWND window) override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    int QueryInterface(int type, void** out) override;

    int VerticalSyncEnable(int enable) override;
    int AntiAliasEnable(int enable) override;

    // Test seam: surface formats (bit 0 YV12, 1 UYVY, 2 YUY2) that "fail" to be made.
    static void SetRefusedFormatsForTests(unsigned mask);
    uint32_t SurfaceFourCC() const { return m_nFourCC; }
    const CDDrawObject* DrawObject() const { return m_pDirectDraw; }

private:
    bool SetPlayWindow(PLAY_HWND window);
    bool DXInit(PLAY_HWND window);
    bool DXCreateOffScreenSurface(int width, int height);
    bool CreateDrawSurface(int width, int height);
    void ReleaseDrawSurface();
    int CheckWindowRect();
    bool DXRender(const SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst);
    void CallDraw(void* deviceContext);

    CDDrawObject* m_pDirectDraw;
    bool m_bOwnObject;             // not pooled (pool full): freed at Close
    void* m_pPrimary;              // GC of the window on the object's connection
    std::vector<uint8_t> m_offscreen;
    uint32_t m_nFourCC;
    int m_nPitch;
    struct DrawSurface;
    DrawSurface* m_pDrawSurface;   // the shared BGRX image of the client size
    PLAY_HWND hWnd;
    int m_nHeight, m_nWidth;
    ISFVideoRenderCallback* m_pCallback;
    int m_nRegion;
    CSFMutex m_mutex;
    SF_RECT m_rcScreen;
    CXConnection m_query;          // window and monitor queries
    CMonitorManager m_monitors;
    int m_bVerticalSync;
    int m_nMonitorLeft, m_nMonitorTop;
    int m_bAntiAlias;
    SwsContext* m_pScaler;
    CPictureReduce m_reduce;
};

} // namespace klplay
