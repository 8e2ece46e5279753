// The shared-memory render on a private Xvfb with MIT-SHM and without GLX: pixels against
// ffmpeg, the packed surface formats, the per-monitor object pool with two virtual
// monitors, and the front's fallback when the server lacks MIT-SHM.
#include <gtest/gtest.h>

#include "SF_Platform/SFLastError.h"
#include "VideoRender/CDDrawObjSingleton.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/CSurfaceCopy.h"
#include "VideoRender/CVideoRender.h"

#include "RenderTestSupport.h"
#include "XvfbSuite.h"

#include <X11/extensions/Xrandr.h>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace DDrawRenderTest_cpp {
namespace {

using test::TestWindow;
using test::YuvPicture;

// Paints a magenta block (columns 10 to 49, rows 10 to 29) into the context's pixels, so a test
// can find it again in the window. The loops also stop at the context's width and height. A null
// context is counted and recorded, but nothing is painted.
class FillCallback : public ISFVideoRenderCallback {
public:
    int OnDraw(PLAY_HWND, void* dc, int) override
    {
        ++calls;
        lastDc = dc;
        if (dc) {
            SF_DC* c = static_cast<SF_DC*>(dc);
            for (int row = 10; row < 30 && row < c->height; ++row) {
                for (int x = 10; x < 50 && x < c->width; ++x) {
                    // The stride counts bytes per row and a pixel takes four bytes in the order
                    // blue, green, red; the fourth byte is left as it was.
                    uint8_t* p = c->pixels + row * c->stride + x * 4;
                    p[0] = 255, p[1] = 0, p[2] = 255;
                }
            }
        }
        return 0;
    }
    int calls = 0;
    // Null before the first call as well as after a call with no context, so a null here means a
    // lost window only once an earlier call is known to have painted.
    void* lastDc = nullptr;
};

class DDrawRenderTest : public test::XvfbSuite<DDrawRenderTest> {
public:
    // Only GLX is taken away; MIT-SHM stays, as the render under test needs it.
    static std::vector<std::string> XvfbArguments() { return {"-extension", "GLX"}; }

protected:
    // The refused formats are static state that outlives the render and the test. Clearing them
    // here also covers a test that an ASSERT ended early.
    void TearDown() override { CDDrawRender::SetRefusedFormatsForTests(0); }
};

TEST_F(DDrawRenderTest, EverySurfaceFormatShowsBlocksLikeFfmpeg)
{
    // The strides, 336 and 176, are wider than the rows of 320 and 160, so a copy that takes the
    // width for the stride would shear the picture.
    YuvPicture picture(320, 240, 336, 176);
    picture.FillBlocks();
    const std::vector<uint8_t> one = test::FfmpegBgr0(picture, "dd1", "");
    const std::vector<uint8_t> scaled = test::FfmpegBgr0(picture, "dd800", "scale=800:450:flags=bilinear");
    ASSERT_EQ(one.size(), 320u * 240 * 4);
    ASSERT_EQ(scaled.size(), 800u * 450 * 4);
    // Each bit of the mask refuses one format, in the order the render prefers them: 0 leaves
    // YV12, 1 refuses it and gives UYVY, 3 refuses both and gives YUY2.
    const struct {
        unsigned refused;
        uint32_t fourcc;
    } formats[] = {{0, FOURCC_YV12}, {1, FOURCC_UYVY}, {3, FOURCC_YUY2}};
    for (const auto& f : formats) {
        // Must come before AddWindow, which is where the surface format is picked.
        CDDrawRender::SetRefusedFormatsForTests(f.refused);
        // The inset keeps the comparison away from block edges. At 800 x 450 the picture is 2.5
        // times as wide, so bilinear filtering smears each edge over more pixels and the inset
        // grows from 4 to 8.
        for (const auto& [w, h, want, inset] :
             {std::tuple{320, 240, &one, 4}, std::tuple{800, 450, &scaled, 8}}) {
            TestWindow window(0, 0, w, h);
            CDDrawRender render;
            ASSERT_EQ(render.Open(), 0);
            ASSERT_EQ(render.AddWindow(window.Handle()), 0);
            ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
            EXPECT_EQ(render.SurfaceFourCC(), f.fourcc);
            // Up to 3 levels of difference are allowed, since two converters may round the same
            // colour differently.
            EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, w, h), *want, w, h, inset), 3)
                << std::hex << f.fourcc << std::dec << " at " << w << "x" << h;
        }
    }
    // 7 sets all three bits, so there is no format to fall back to and AddWindow itself must fail.
    CDDrawRender::SetRefusedFormatsForTests(7);
    TestWindow window(0, 0, 64, 64);
    CDDrawRender none;
    EXPECT_EQ(none.AddWindow(window.Handle()), -1) << "no surface format left";
}

TEST_F(DDrawRenderTest, OddSizesThroughEveryCopyStayInBounds)
{
    // Odd sizes through the packed copies; the planes are exactly as long as their rows.
    CDDrawRender::SetRefusedFormatsForTests(1);
    TestWindow window(0, 0, 301, 211);
    CDDrawRender render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    // An odd width of 301 needs (301 + 1) / 2 = 151 chroma samples per row. Only return codes are
    // checked here; a read past the end of a plane shows up through a memory checker.
    YuvPicture odd(301, 211, 301, 151);
    odd.FillBlocks();
    EXPECT_EQ(render.Render(&odd.frame, nullptr, nullptr), 0);
    // With nothing refused, the second render takes the planar YV12 copy, so the same odd picture
    // goes through both kinds of copy.
    CDDrawRender::SetRefusedFormatsForTests(0);
    CDDrawRender yv12;
    ASSERT_EQ(yv12.AddWindow(window.Handle()), 0);
    EXPECT_EQ(yv12.Render(&odd.frame, nullptr, nullptr), 0);
}

TEST_F(DDrawRenderTest, CallbackPaintsTheImageBeforeItIsPut)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    TestWindow window(0, 0, 320, 240);
    CDDrawRender render;
    FillCallback callback;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    render.SetVideoRenderCallback(&callback, 2);
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_EQ(callback.calls, 1);
    const std::vector<uint8_t> shown = window.Root(0, 0, 320, 240);
    // Pixel (20, 20) lies inside the callback's block, so magenta here proves that the callback's
    // writes reached the window.
    const uint8_t* p = &shown[(20 * 320 + 20) * 4];
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 255);
    // After this the render must fail and still call the callback. The first call had a real
    // context, or nothing would have been painted, so the null found below comes from the second.
    window.Destroy();
    EXPECT_EQ(render.Render(&picture.frame, nullptr, nullptr), -1);
    EXPECT_EQ(callback.lastDc, nullptr) << "a lost window gives a null context";
}

TEST_F(DDrawRenderTest, DestinationRectangleLimitsTheDrawnPart)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    TestWindow window(0, 0, 320, 240);
    // Paint the window white first through a full-size white picture.
    YuvPicture white(320, 240, 320, 160);
    // Luma 235 is full white in limited-range video, so the untouched pixels checked below read
    // 255.
    std::fill(white.y.begin(), white.y.end(), 235);
    CDDrawRender render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    ASSERT_EQ(render.Render(&white.frame, nullptr, nullptr), 0);
    // The lower right quarter of the window. The first probe, (10, 10), is outside it and must
    // stay white; the second, (300, 200), is inside.
    const SF_RECT dst{160, 120, 320, 240};
    ASSERT_EQ(render.Render(&picture.frame, nullptr, &dst), 0);
    const std::vector<uint8_t> shown = window.Root(0, 0, 320, 240);
    EXPECT_EQ(shown[(10 * 320 + 10) * 4], 255) << "outside dst stays";
    EXPECT_NE(shown[(200 * 320 + 300) * 4 + 1], 255) << "inside dst is the picture";
}

// Defines virtual RandR monitors over a borrowed display connection, which must outlive this
// object. There is no clean-up: a monitor that was set stays defined on the server.
struct Monitors {
    Display* display;
    explicit Monitors(Display* d) : display(d) {}
    // Returns true only if the server lists the monitor afterwards, so a server that ignores the
    // request counts as a failure too.
    bool Set(const char* name, int x, int y, int w, int h)
    {
        // Zero outputs: the monitor is a plain rectangle of the screen, tied to no real output.
        XRRMonitorInfo* m = XRRAllocateMonitor(display, 0);
        if (!m) {
            return false;
        }
        m->name = XInternAtom(display, name, False);
        m->x = x;
        m->y = y;
        m->width = w;
        m->height = h;
        // Four pixels per millimetre, about 100 dpi: 960 pixels become 240 mm.
        m->mwidth = w / 4;
        m->mheight = h / 4;
        m->primary = False;
        m->automatic = False;
        XRRSetMonitor(display, DefaultRootWindow(display), m);
        XFree(m);
        // Waits until the server has handled the request, so that the list read next reflects it.
        XSync(display, False);
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, DefaultRootWindow(display), True, &n);
        bool found = false;
        for (int i = 0; i < n; ++i) {
            found = found || list[i].name == XInternAtom(display, name, False);
        }
        XRRFreeMonitors(list);
        return found;
    }
};

TEST_F(DDrawRenderTest, ObjectsArePooledPerMonitorAndFollowTheWindow)
{
    // Serves only to lend its display connection for the monitor calls.
    TestWindow control(0, 0, 10, 10);
    Monitors monitors(control.display);
    if (!monitors.Set("RENDER-LEFT", 0, 0, 960, 1080) || !monitors.Set("RENDER-RIGHT", 960, 0, 960, 1080)) {
        GTEST_SKIP() << "the server takes no virtual monitors";
    }
    // A monitor is identified by the atom of its name. Atoms belong to the server, not to a
    // connection, so they can be compared with what the render found over its own.
    const unsigned long left = XInternAtom(control.display, "RENDER-LEFT", False);
    const unsigned long right = XInternAtom(control.display, "RENDER-RIGHT", False);
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();

    // Both windows lie wholly on the left half (x 100 to 299 and 300 to 499), so two different
    // objects cannot be explained by two monitors.
    TestWindow a(100, 100, 200, 150), b(300, 100, 200, 150);
    // On the heap so that it can be destroyed in mid-test, which hands its object back to the
    // pool.
    auto r1 = std::make_unique<CDDrawRender>();
    CDDrawRender r2;
    ASSERT_EQ(r1->AddWindow(a.Handle()), 0);
    ASSERT_EQ(r2.AddWindow(b.Handle()), 0);
    ASSERT_NE(r1->DrawObject(), nullptr);
    EXPECT_EQ(r1->DrawObject()->monitor, left);
    EXPECT_NE(r1->DrawObject(), r2.DrawObject()) << "one object per open render";
    // Kept only to compare addresses after the render is gone; it is not dereferenced again.
    const CDDrawObject* freed = r1->DrawObject();
    // The pool is a singleton and may already hold objects from earlier tests, so the count is
    // compared with this value and not with a fixed number.
    const size_t pooled = CDDrawObjSingleton::Instance().Count();
    r1.reset();
    CDDrawRender r3;
    ASSERT_EQ(r3.AddWindow(a.Handle()), 0);
    EXPECT_EQ(r3.DrawObject(), freed) << "a freed object is lent again";
    EXPECT_EQ(CDDrawObjSingleton::Instance().Count(), pooled);

    // Across to the right monitor: the render rebuilds on that monitor's object.
    ASSERT_EQ(r3.Render(&picture.frame, nullptr, nullptr), 0);
    // x = 1200 is beyond the border at 960, so the whole window is now on the right monitor.
    // Without the XSync the move could still sit in this connection's buffer when the render looks
    // up the position.
    XMoveWindow(a.display, a.window, 1200, 100);
    XSync(a.display, False);
    ASSERT_EQ(r3.Render(&picture.frame, nullptr, nullptr), 0);
    ASSERT_NE(r3.DrawObject(), nullptr);
    EXPECT_EQ(r3.DrawObject()->monitor, right);
    const std::vector<uint8_t> want = test::FfmpegBgr0(picture, "ddmon", "scale=200:150:flags=bilinear");
    ASSERT_FALSE(want.empty());
    EXPECT_LE(test::BlockInteriorDiff(a.Root(1200, 100, 200, 150), want, 200, 150, 6), 3);

    // A window wholly left of and above its monitor's origin is not drawn.
    TestWindow off(-400, -300, 100, 80);
    CDDrawRender r4;
    ASSERT_EQ(r4.AddWindow(off.Handle()), 0);
    EXPECT_EQ(r4.Render(&picture.frame, nullptr, nullptr), 0);
}

TEST_F(DDrawRenderTest, FrontPicksSharedMemoryWithoutGlxAndGdiWithoutSharedMemory)
{
    YuvPicture picture(64, 48, 64, 32);
    picture.FillBlocks();
    {
        TestWindow window(0, 0, 64, 48);
        CVideoRender front(3);
        ASSERT_EQ(front.AddWindow(window.Handle(), 0, nullptr, nullptr), 0);
        // Type 2 is the shared-memory render and type 1, expected below, the GDI render.
        EXPECT_EQ(front.GetRenderType(), 2);
        EXPECT_EQ(front.Render(&picture.frame, 0), 0);
    }
    test::XvfbServer bare;
    ASSERT_TRUE(bare.Start({"-extension", "GLX", "-extension", "MIT-SHM"}, "640x480x24"));
    {
        // Opened after the second server has started, so that it connects there. The inner block
        // closes the window and the front before Stop takes their server away.
        TestWindow window(0, 0, 64, 48);
        CVideoRender front(3);
        ASSERT_EQ(front.AddWindow(window.Handle(), 0, nullptr, nullptr), 0);
        EXPECT_EQ(front.GetRenderType(), 1) << "Check Caps fails without MIT-SHM";
    }
    bare.Stop();
}

} // namespace
}  // namespace DDrawRenderTest_cpp
} // namespace klplay
