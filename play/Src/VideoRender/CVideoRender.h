// The render front of a port: 64 display regions, each a window with optional source and
// destination rectangles and one render object made for it, with automatic fallback
// from Direct3D to DirectDraw to GDI.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/ISFVideoRender.h"

namespace klplay {

// One slot of m_regions. The rectangles are held by value, but the render object and the callback
// are plain pointers, so overwriting a slot frees nothing. A render made by CVideoRenderFactory
// belongs to the caller that asked for it.
struct RENDER_REGION {
    ISFVideoRender* pRender;
    ISFVideoRenderCallback* pCallback;
    PLAY_HWND hWnd;
    SF_RECT rcSrc;
    SF_RECT rcDst;
};

// Being a draw callback as well as a front, an instance can itself be passed to a render object's
// SetVideoRenderCallback.
class CVideoRender : public ISFVideoRenderCallback, public IVideoRenderFront {
public:
    // Sizes m_regions, so usable indexes run from 0 to 63.
    static constexpr int kRegions = 64;
    static constexpr int kSecondRegion = 16;

    explicit CVideoRender(int port);
    ~CVideoRender() override;
    // A copy would hold the same raw render pointers in its own table, leaving two owners for each
    // object.
    CVideoRender(const CVideoRender&) = delete;
    CVideoRender& operator=(const CVideoRender&) = delete;

    // ISFVideoRenderCallback
    int OnDraw(PLAY_HWND window, void* deviceContext, int region) override;

    // Property
    int SetInt32(int key, int32_t value) override;

    // IVideoRenderFront
    int Open() override { return 0; }
    int Render(SF_YUV_FRAME* picture, int region) override;
    int RemoveAllRegions() override;
    int AddWindow(PLAY_HWND window, int region, const SF_RECT* source, const SF_RECT* target) override;
    int DelWindow(int region) override;
    int SetVerticalSync(int on) override;
    int Refresh() override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    // value is a double*.
    int GetRegionValue(int region, int key, void* value) override;
    int SetRegionWindow(PLAY_HWND window, int region) override;
    // The scale and move calls report success and change nothing. The matching getters give 0.0f,
    // not the 1.0f a caller might expect for an unscaled picture.
    int Scale(float, int) override { return 0; }
    int Translate(float, float, int) override { return 0; }
    int SetIdentity(int) override { return 0; }
    float GetScale(int) override { return 0.0f; }
    float GetTranslateX(int) override { return 0.0f; }
    float GetTranslateY(int) override { return 0.0f; }
    int CleanScreen(int region, float red, float green, float blue, float alpha) override;
    int SetDisplayScale(float, int) override { return 0; }
    int OutsideRender(int, int, int, int, int) override { return 0; }
    int ViewResolutionChanged(int width, int height, int region) override;
    int AntiAliasEnable(int enable) override;
    int SetSecondRegion(int enable) override;
    int SetCalibratMode(int mode) override;
    int SetFishRenderParam(int centerX, int centerY, int radius, int mountType, int viewMode, int angle) override;
    int SetStereoPerspectiveFovy(int region, float degrees) override;
    int SetStereoEyeMoveDistance(int region, int axis, float distance) override;
    int SetStereoRotate(int region, float x, float y, float z) override;
    int SetStereoView(int region, float dx, float dy) override;
    int SetStereoViewMode(int region, int flag) override;
    // Open acquires nothing, so closing comes down to emptying the regions, and the result of that
    // is passed on.
    int Close() override { return RemoveAllRegions(); }
    int SetDecodeRender(IDecodeRender* decodeRender) override;

    int SetRegionVerticalSync(int region, int enable);
    int GetRenderType() const { return m_nRenderType; }
    // The region's render object (tests and the overlay path), null for none.
    ISFVideoRender* RegionRender(int region);

private:
    // m_regions is a plain array without bounds checks: index 64 would already lie past its end,
    // so a region number has to be tested before it is used.
    static bool ValidRegion(int region);
    static const SF_RECT* Normalise(SF_RECT* rect);
    int ShowMultiWindow(SF_YUV_FRAME* picture, int region);
    int CreateRenderWithFallback(int region);
    int CreateRender(int region);
    // A render may lack this side interface. ISFVideoRender::QueryInterface answers -1 by default
    // and leaves the out pointer as it was, so that pointer must start as null.
    IChangeView* ChangeView(int region);
    IEffectEnable* EffectEnable(int region);

    // One type for the whole port; RENDER_REGION has no type of its own.
    int m_nRenderType;
    RENDER_REGION m_regions[kRegions];
    CSFMutex m_mutex;
    int m_nVerticalSync;
    IDecodeRender* m_pDecodeRender;
    int m_nAntiAlias;
    int m_bSecondRegion;
    int m_bCleanColor;
    float m_fRed, m_fGreen, m_fBlue, m_fAlpha;
    int m_nPort;
};

} // namespace klplay
