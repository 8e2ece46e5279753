/*
 * Shows the pictures of one port in several window regions, each with its own render, source and
 * target rectangles and optional callback. AddWindow or the first picture creates a region's
 * render, falling back through simpler types; after that Render hands pictures to the regions,
 * while decoder surfaces go to a separate decode render. Settings such as vertical sync and
 * anti-aliasing are remembered here and applied again to each new render. One mutex guards the
 * regions, and methods call each other while holding it, so it must allow repeated locking by the
 * same thread.
 */
#include "VideoRender/CVideoRender.h"

#include "Common/FrameTypes.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoRender/CVideoRenderFactory.h"

#include <cstring>
#include <new>

namespace klplay {

namespace {
constexpr int kStatisticRenderTime = 6;

IVideoRenderFront* CreateVideoRenderFront(int port)
{
    return new (std::nothrow) CVideoRender(port);
}

// The constructor of g_register runs during static initialisation and gives the factory its
// creator function; no other code has to mention this object.
struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetVideoRenderCreator(CreateVideoRenderFront); }
} g_register;
} // namespace

CVideoRender::CVideoRender(int port)
    : m_nRenderType(RENDER_AUTO), m_regions{}, m_nVerticalSync(0), m_pDecodeRender(nullptr), m_nAntiAlias(0),
      m_bSecondRegion(0), m_bCleanColor(0), m_fRed(0), m_fGreen(0), m_fBlue(0), m_fAlpha(0), m_nPort(port)
{
}

// Deletes the region renders only; the decode render is not owned and is left alone.
CVideoRender::~CVideoRender()
{
    RemoveAllRegions();
}

// Sets the last error on failure, so callers need only return their own failure value.
bool CVideoRender::ValidRegion(int region)
{
    if (region >= 0 && region < kRegions) {
        return true;
    }
    SFSetLastError(kErrorParameter);
    return false;
}

// Null for the whole picture (or client area); odd coordinates are made even in place.
const SF_RECT* CVideoRender::Normalise(SF_RECT* rect)
{
    // A rectangle whose right or bottom is 0 counts as not set, which is how AddWindow stores a
    // missing one.
    if (!rect || rect->right == 0 || rect->bottom == 0) {
        return nullptr;
    }
    // Odd values go up by one: 1, 1, 101, 51 becomes 2, 2, 102, 52. The stored rectangle itself
    // changes, so later pictures find it already even.
    int32_t* v[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
    for (int32_t* c : v) {
        if (*c & 1) {
            *c += 1;
        }
    }
    return rect;
}

ISFVideoRender* CVideoRender::RegionRender(int region)
{
    if (!ValidRegion(region)) {
        return nullptr;
    }
    CSFAutoMutexLock lock(m_mutex);
    // The lock ends with this return, so the pointer is good only until the region is deleted or
    // given another window.
    return m_regions[region].pRender;
}

// Renders are given this object as their callback together with their region number; the call is
// passed on here to whatever callback the region holds at that moment. A bad region returns 0
// without setting the last error.
int CVideoRender::OnDraw(PLAY_HWND window, void* deviceContext, int region)
{
    if (region < 0 || region >= kRegions) {
        return 0;
    }
    ISFVideoRenderCallback* callback = m_regions[region].pCallback;
    return callback ? callback->OnDraw(window, deviceContext, region) : 0;
}

int CVideoRender::SetInt32(int key, int32_t value)
{
    // Returns 0 for another key or a type outside the range, 1 when stored.
    if (key != kKeyRenderType || value < RENDER_GDI || value > RENDER_OPENGL) {
        return 0;
    }
    CSFAutoMutexLock lock(m_mutex);
    // Existing renders stay as they are; the type counts when the next one is created. It also
    // replaces a RENDER_NONE left by a failed search, which makes Render accept pictures again.
    m_nRenderType = value;
    return 1;
}

int CVideoRender::Render(SF_YUV_FRAME* picture, int region)
{
    if (!picture || !ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    // Surface pictures bypass the region renders, and so also the plane size test below.
    if (picture->nFrameType == kPictureSurface || picture->nFrameType == kPictureSurface2) {
        if (!m_pDecodeRender) {
            return -1;
        }
        // The crop of region 0 applies to both outputs, including the second region's.
        const SF_RECT* source = Normalise(&m_regions[0].rcSrc);
        return region == kSecondRegion ? m_pDecodeRender->PresentSecond(picture, source)
                                       : m_pDecodeRender->PresentMain(picture, source);
    }
    if (m_nRenderType == RENDER_NONE || picture->nWidth[0] <= 0 || picture->nHeight[0] <= 0) {
        return -1;
    }
    return ShowMultiWindow(picture, region);
}

// Called with m_mutex held. Returns the result of the last render that drew, or 0 if no region has
// one.
int CVideoRender::ShowMultiWindow(SF_YUV_FRAME* picture, int region)
{
    const uint64_t start = CSFSystem::SFGetMicroseconds();
    int result = 0;
    // A picture meant for the second region goes there alone, uncropped and over the whole client
    // area.
    if (region == kSecondRegion) {
        RENDER_REGION& r = m_regions[kSecondRegion];
        if (r.hWnd && !r.pRender) {
            CreateRenderWithFallback(kSecondRegion);
        }
        if (r.pRender) {
            result = r.pRender->Render(picture, nullptr, nullptr);
        }
    } else {
        // Any other region number sends the picture to every region with a render, not just the
        // one named.
        for (int i = 0; i < kRegions; ++i) {
            // With the second region enabled it receives pictures of its own, so the common
            // picture must not overwrite them.
            if (i == kSecondRegion && m_bSecondRegion) {
                continue;
            }
            RENDER_REGION& r = m_regions[i];
            // Covers a window set through SetRegionWindow, which creates no render. If creation
            // fails, pRender stays null and the region is passed over.
            if (r.hWnd && !r.pRender) {
                CreateRenderWithFallback(i);
            }
            if (r.pRender) {
                result = r.pRender->Render(picture, Normalise(&r.rcSrc), Normalise(&r.rcDst));
            }
        }
    }
    // Includes the time for creating renders. The message carries microseconds as low and high
    // 32-bit halves, the log whole milliseconds: 16700 is sent as 16700 and 0 and logged as 16.
    const uint64_t elapsed = CSFSystem::SFGetMicroseconds() - start;
    MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, kStatisticRenderTime, int64_t(elapsed & 0xFFFFFFFFu),
                                                        int64_t(elapsed >> 32));
    SF_LOG(5, "[VidCore statistic] ShowMultiWindow port: %d, time: %d\n", m_nPort, int(elapsed / 1000));
    return result;
}

// Explicit types first, then Direct3D, DirectDraw and GDI; OpenGL only when asked for.
int CVideoRender::CreateRenderWithFallback(int region)
{
    // m_nRenderType is shared by all regions and keeps the type that last worked, so the next
    // region tries that one first. When it fails, the search starts again from RENDER_AUTO.
    if (m_nRenderType != RENDER_AUTO) {
        if (CreateRender(region)) {
            return 1;
        }
        m_nRenderType = RENDER_AUTO;
    }
    // This first step passes over OpenGL; the step inside the loop then lands on Direct3D,
    // DirectDraw and GDI in turn.
    m_nRenderType -= 1;
    for (;;) {
        m_nRenderType -= 1;
        if (m_nRenderType <= 0) {
            // Render refuses plane pictures in this state. A later AddWindow for a region without
            // a render can still search again, since a failed explicit type leads back to
            // RENDER_AUTO.
            m_nRenderType = RENDER_NONE;
            return 0;
        }
        if (CreateRender(region)) {
            return 1;
        }
    }
}

// Builds one render of the current type for the region, and returns 1 only when it is open and
// attached to the window.
int CVideoRender::CreateRender(int region)
{
    CSFAutoMutexLock lock(m_mutex);
    SF_LOG(5, "CreateRender type is %d\n", m_nRenderType);
    RENDER_REGION& r = m_regions[region];
    r.pRender = CVideoRenderFactory::CreateRender(m_nRenderType);
    if (!r.pRender) {
        SF_LOG(5, "CreateRender CVideoRenderFactory failed.\n");
        return 0;
    }
    const char* failed = nullptr;
    if (r.pRender->Open() < 0) {
        failed = "CreateRender Open failed.\n";
    } else if (r.pRender->AddWindow(r.hWnd) < 0) {
        failed = "CreateRender AddWindow failed.\n";
    }
    // A render that failed halfway is closed and removed, so a non-null pRender elsewhere means
    // one that took its window.
    if (failed) {
        SF_LOG(5, "%s", failed);
        r.pRender->Close();
        delete r.pRender;
        r.pRender = nullptr;
        return 0;
    }
    // Comes after AddWindow because CVideoOpenWGL may exchange its inner render there, which would
    // lose a callback set earlier.
    if (r.pCallback) {
        r.pRender->SetVideoRenderCallback(this, region);
    } else {
        r.pRender->SetVideoRenderCallback(nullptr, 0);
    }
    // Brings the new render up to the settings made before it existed; renders without the effect
    // interface are left as they are.
    SetRegionVerticalSync(region, m_nVerticalSync);
    if (IEffectEnable* effect = EffectEnable(region)) {
        effect->AntiAliasEnable(m_nAntiAlias);
    }
    return 1;
}

int CVideoRender::AddWindow(PLAY_HWND window, int region, const SF_RECT* source, const SF_RECT* target)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    RENDER_REGION& r = m_regions[region];
    // Another window, or null, discards the region completely, its callback included. The same
    // window keeps the render and only the rectangles change.
    if (r.hWnd && r.hWnd != window) {
        DelWindow(region);
    }
    r.hWnd = window;
    if (!r.pRender && window) {
        // On failure the window stays recorded in the region, but the new rectangles are not
        // stored.
        if (!CreateRenderWithFallback(region)) {
            SFSetLastError(kErrorNoRender);
            return -1;
        }
    }
    // The rectangles are copied, so the caller's need not outlive the call.
    r.rcSrc = source ? *source : SF_RECT{};
    r.rcDst = target ? *target : SF_RECT{};
    return 0;
}

int CVideoRender::DelWindow(int region)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    RENDER_REGION& r = m_regions[region];
    if (r.pRender) {
        SF_LOG(5, "Check Clean Screen. %d\n", m_bCleanColor);
        // The clean colour is one setting for all regions, and the screen has to be cleaned while
        // the render is still open.
        if (m_bCleanColor) {
            r.pRender->CleanScreen(m_fRed, m_fGreen, m_fBlue, m_fAlpha);
        }
        r.pRender->Close();
        delete r.pRender;
    }
    // Clears window, render, callback and rectangles together. An empty region passes through here
    // harmlessly and returns 0.
    r = RENDER_REGION{};
    return 0;
}

int CVideoRender::RemoveAllRegions()
{
    CSFAutoMutexLock lock(m_mutex);
    for (int i = 0; i < kRegions; ++i) {
        DelWindow(i);
    }
    return 0;
}

// The caller must have checked the region and hold m_mutex. The result belongs to the render and
// must not be kept after the render is deleted.
IEffectEnable* CVideoRender::EffectEnable(int region)
{
    ISFVideoRender* render = m_regions[region].pRender;
    void* out = nullptr;
    if (!render || render->QueryInterface(RENDER_IF_EFFECT, &out) != 0) {
        return nullptr;
    }
    return static_cast<IEffectEnable*>(out);
}

// Null when the region has no render or its render offers no view control; the setters below then
// do nothing. The same preconditions hold as for EffectEnable.
IChangeView* CVideoRender::ChangeView(int region)
{
    ISFVideoRender* render = m_regions[region].pRender;
    void* out = nullptr;
    if (!render || render->QueryInterface(RENDER_IF_CHANGE_VIEW, &out) != 0) {
        return nullptr;
    }
    return static_cast<IChangeView*>(out);
}

int CVideoRender::SetRegionVerticalSync(int region, int enable)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    // Although called for one region, this value is also what renders created later in other
    // regions receive.
    m_nVerticalSync = enable;
    IEffectEnable* effect = EffectEnable(region);
    return effect ? effect->VerticalSyncEnable(enable) : 0;
}

int CVideoRender::SetVerticalSync(int on)
{
    CSFAutoMutexLock lock(m_mutex);
    // Stored first, so it is kept even when no region has a render yet.
    m_nVerticalSync = on;
    for (int i = 0; i < kRegions; ++i) {
        SetRegionVerticalSync(i, on);
    }
    return 1;
}

int CVideoRender::Refresh()
{
    // No render offers side interface 0: nothing to refresh.
    return 0;
}

int CVideoRender::SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    RENDER_REGION& r = m_regions[region];
    // Kept in the region so that CreateRender can register it with a render made later.
    r.pCallback = callback;
    if (r.pRender) {
        if (callback) {
            // The render gets this object rather than the caller's callback, so OnDraw stays in
            // between and supplies the region.
            r.pRender->SetVideoRenderCallback(this, region);
        } else {
            r.pRender->SetVideoRenderCallback(nullptr, 0);
        }
    }
    // The decode render is told only if it is already set, so SetDecodeRender has to come before
    // this call.
    if (m_pDecodeRender) {
        m_pDecodeRender->SetRenderCallback(callback ? this : nullptr, callback ? region : 0);
    }
    return 0;
}

// Returns 1 for a known key, and also when the region has no view control, in which case value is
// left untouched; an unknown key gives 0. The value is written as a double, so the caller must
// supply one.
int CVideoRender::GetRegionValue(int region, int key, void* value)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    IChangeView* view = ChangeView(region);
    if (!view) {
        return 1;
    }
    double* out = static_cast<double*>(value);
    float f[3] = {0, 0, 0};
    switch (key) {
    case kKeyStereoFovy:
        view->GetStereoPerspectiveFovy(&f[0]);
        break;
    case kKeyStereoRotateX:
    case kKeyStereoRotateY:
    case kKeyStereoRotateZ:
        view->GetStereoRotate(&f[0], &f[1], &f[2]);
        // Relies on the X, Y and Z keys being consecutive: the Z key gives index 2 and so picks
        // f[2].
        f[0] = f[key - kKeyStereoRotateX];
        break;
    case kKeyStereoEyeX:
    case kKeyStereoEyeY:
    case kKeyStereoEyeZ:
        view->GetStereoEyeMoveDistance(key - kKeyStereoEyeX, &f[0]);
        break;
    default:
        return 0;
    }
    if (out) {
        *out = f[0];
    }
    return 1;
}

int CVideoRender::SetRegionWindow(PLAY_HWND window, int region)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    // Only records the window: an existing render stays attached to its former one, and a region
    // without a render gets one with the next picture.
    m_regions[region].hWnd = window;
    return 0;
}

int CVideoRender::CleanScreen(int region, float red, float green, float blue, float alpha)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    ISFVideoRender* render = m_regions[region].pRender;
    // The colour is remembered only if the region has a render to clean; DelWindow uses it again
    // for whichever region is removed later.
    if (render) {
        m_bCleanColor = 1;
        m_fRed = red;
        m_fGreen = green;
        m_fBlue = blue;
        m_fAlpha = alpha;
        render->CleanScreen(red, green, blue, alpha);
    }
    return 0;
}

int CVideoRender::ViewResolutionChanged(int width, int height, int region)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (ISFVideoRender* render = m_regions[region].pRender) {
        render->ViewResolutionChanged(width, height);
    }
    return 0;
}

int CVideoRender::AntiAliasEnable(int enable)
{
    CSFAutoMutexLock lock(m_mutex);
    // Remembered for renders created later, then passed to those that exist and support it.
    m_nAntiAlias = enable;
    for (int i = 0; i < kRegions; ++i) {
        if (IEffectEnable* effect = EffectEnable(i)) {
            effect->AntiAliasEnable(enable);
        }
    }
    return 1;
}

int CVideoRender::SetSecondRegion(int enable)
{
    CSFAutoMutexLock lock(m_mutex); // read by the timer thread while it shows a picture
    m_bSecondRegion = enable;
    return 0;
}

int CVideoRender::SetDecodeRender(IDecodeRender* decodeRender)
{
    // Only the pointer is kept, so the object must outlive its use here or be replaced with null
    // first.
    m_pDecodeRender = decodeRender;
    return 0;
}

// The mode is not remembered: a render created afterwards does not receive it. The result is 1
// even if a view refuses the mode.
int CVideoRender::SetCalibratMode(int mode)
{
    CSFAutoMutexLock lock(m_mutex);
    for (int i = 0; i < kRegions; ++i) {
        if (IChangeView* view = ChangeView(i)) {
            view->SetCalibratMode(mode);
        }
    }
    return 1;
}

int CVideoRender::SetFishRenderParam(int centerX, int centerY, int radius, int mountType, int viewMode, int angle)
{
    FISH_RENDER_PARAM param{centerX, centerY, radius, mountType, viewMode, angle};
    CSFAutoMutexLock lock(m_mutex);
    int result = 0;
    for (int i = 0; i < kRegions; ++i) {
        if (IChangeView* view = ChangeView(i)) {
            // Each view overwrites the result, so the last one decides; 0 also means that no
            // region has view control.
            result = view->SetFishRenderParam(&param);
        }
    }
    return result;
}

// Returns 1 even when the region has no view control, as do the other stereo setters; only a bad
// region gives -1.
int CVideoRender::SetStereoPerspectiveFovy(int region, float degrees)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (IChangeView* view = ChangeView(region)) {
        view->SetStereoPerspectiveFovy(degrees);
    }
    return 1;
}

int CVideoRender::SetStereoEyeMoveDistance(int region, int axis, float distance)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (IChangeView* view = ChangeView(region)) {
        view->SetStereoEyeMoveDistance(axis, distance);
    }
    return 1;
}

int CVideoRender::SetStereoRotate(int region, float x, float y, float z)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (IChangeView* view = ChangeView(region)) {
        view->SetStereoRotate(x, y, z);
    }
    return 1;
}

int CVideoRender::SetStereoView(int region, float dx, float dy)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (IChangeView* view = ChangeView(region)) {
        view->SetStereoView(dx, dy);
    }
    return 1;
}

int CVideoRender::SetStereoViewMode(int region, int flag)
{
    if (!ValidRegion(region)) {
        return -1;
    }
    CSFAutoMutexLock lock(m_mutex);
    if (IChangeView* view = ChangeView(region)) {
        view->SetStereoViewMode(flag);
    }
    return 1;
}

} // namespace klplay
