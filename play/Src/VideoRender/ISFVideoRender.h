// The render interface every render object implements, its two side interfaces and the
// render type numbers of key kKeyRenderType.
#pragma once

#include "PlayGraph/PlayFronts.h"

#include <cstdint>

namespace klplay {

enum RENDER_TYPE {
    RENDER_NONE = 0,
    RENDER_GDI = 1,
    RENDER_DDRAW = 2,
    RENDER_D3D = 3,
    RENDER_OPENGL = 4,
    RENDER_AUTO = 5,
};

struct FISH_RENDER_PARAM {
    int32_t nCenterX;
    int32_t nCenterY;
    int32_t nRadius;
    int32_t nMountType;
    int32_t nViewMode;
    int32_t nAngle;
};
static_assert(sizeof(FISH_RENDER_PARAM) == 24, "six 32-bit fields");

// What a draw callback gets as its device context from the X11 renders: the pixels of
// the client area about to be shown (or a layer blended over them), 4 bytes per pixel
// in the order blue, green, red, alpha.
struct SF_DC {
    void* display;     // Display*
    PLAY_HWND window;
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;    // bytes per row
};

class ISFVideoRender {
public:
    virtual ~ISFVideoRender() = default;
    virtual int Open() = 0;
    virtual int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) = 0;
    virtual int Close() = 0;
    virtual void CleanScreen(float /*red*/, float /*green*/, float /*blue*/, float /*alpha*/) {}
    virtual void ViewResolutionChanged(int /*width*/, int /*height*/) {}
    virtual void Reserved6(int /*a*/, int /*b*/) {}
    virtual int AddWindow(PLAY_HWND window) = 0;
    virtual int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) = 0;
    // 0 with *out set, when the interface of type 1 (IEffectEnable) or 2 (IChangeView) is
    // offered; otherwise *out is left as it is.
    virtual int QueryInterface(int /*type*/, void** /*out*/) { return -1; }
};

enum { RENDER_IF_EFFECT = 1, RENDER_IF_CHANGE_VIEW = 2 };

class IEffectEnable {
public:
    virtual ~IEffectEnable() = default;
    virtual int VerticalSyncEnable(int enable) = 0;
    virtual int AntiAliasEnable(int enable) = 0;
};

class IChangeView {
public:
    virtual ~IChangeView() = default;
    virtual void Reserved0(int, int, int, int) {}
    virtual void Reserved1(int) {}
    virtual void Reserved2(int, int) {}
    virtual void Reserved3() {}
    virtual float Reserved4() { return 0.0f; }
    virtual float Reserved5() { return 0.0f; }
    virtual float Reserved6() { return 0.0f; }
    virtual int SetStereoPerspectiveFovy(float degrees) = 0;
    virtual int SetStereoEyeMoveDistance(int axis, float distance) = 0;
    virtual int SetStereoRotate(float x, float y, float z) = 0;
    virtual int SetStereoView(float dx, float dy) = 0;
    virtual int SetCalibratMode(int mode) = 0;
    virtual int SetStereoViewMode(int flag) = 0;
    virtual int GetStereoPerspectiveFovy(float* out) = 0;
    virtual int GetStereoEyeMoveDistance(int axis, float* out) = 0;
    virtual int GetStereoRotate(float* x, float* y, float* z) = 0;
    virtual int SetFishRenderParam(FISH_RENDER_PARAM* param) = 0;
};

} // namespace klplay
