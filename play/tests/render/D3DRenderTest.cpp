// The GL-backed Direct3D render on a private Xvfb with GLX (Mesa llvmpipe): every surface
// format against ffmpeg, 10-bit pictures, the draw layer and the skipped first callback,
// and a window that goes away.
#include <gtest/gtest.h>

#include "Common/FrameTypes.h"
#include "VideoRender/CD3DRender.h"
#include "VideoRender/CSurfaceCopy.h"
#include "VideoRender/CVideoRender.h"

#include "LeakScope.h"
#include "RenderTestSupport.h"
#include "XvfbSuite.h"

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace D3DRenderTest_cpp {
namespace {

using test::TestWindow;
using test::YuvPicture;

// Paints a rectangle over rows 10 to 29 and columns 10 to 49, clipped to the layer, and leaves the
// other pixels alone. The layer test reads the same colour back from the screen.
class LayerCallback : public ISFVideoRenderCallback {
public:
    int OnDraw(PLAY_HWND, void* dc, int) override
    {
        ++calls;
        lastDc = dc;
        // A null layer is a valid call: the render reports a lost device that way, so it is
        // counted but nothing is painted.
        if (dc) {
            SF_DC* c = static_cast<SF_DC*>(dc);
            for (int row = 10; row < 30 && row < c->height; ++row) {
                for (int x = 10; x < 50 && x < c->width; ++x) {
                    // The stride counts bytes, and a pixel takes four of them.
                    uint8_t* p = c->pixels + row * c->stride + x * 4;
                    p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 255;
                }
            }
        }
        return 0;
    }
    int calls = 0;
    void* lastDc = nullptr;
};

// The picture as 10-bit with 4:2:2 chroma, in planes of exactly their size.
struct TenBit {
    // The frame points into these vectors, so this object must outlive each render that uses it. A
    // copy would still point at the vectors of the object it was copied from.
    std::vector<uint16_t> y, u, v;
    SF_YUV_FRAME frame{};
    explicit TenBit(const YuvPicture& p)
    {
        const int w = p.width, h = p.height, cw = p.frame.nWidth[1];
        y.resize(size_t(w) * h);
        u.resize(size_t(cw) * h);
        v.resize(size_t(cw) * h);
        for (int row = 0; row < h; ++row) {
            // Shifting by two turns 8-bit samples into 10-bit ones, for example 235 into 940, so
            // the reference images made from the 8-bit picture serve both depths.
            for (int x = 0; x < w; ++x) y[row * w + x] = uint16_t(p.y[row * p.frame.nStride[0] + x] << 2);
            for (int x = 0; x < cw; ++x) {
                // The source has one chroma row for two luma rows, so each is used twice: rows 6
                // and 7 both read source row 3.
                u[row * cw + x] = uint16_t(p.u[(row / 2) * p.frame.nStride[1] + x] << 2);
                v[row * cw + x] = uint16_t(p.v[(row / 2) * p.frame.nStride[2] + x] << 2);
            }
        }
        frame.pPlane[0] = reinterpret_cast<uint8_t*>(y.data());
        frame.pPlane[1] = reinterpret_cast<uint8_t*>(u.data());
        frame.pPlane[2] = reinterpret_cast<uint8_t*>(v.data());
        // Strides are in bytes and samples take two, so 320 samples give 640.
        frame.nStride[0] = 2 * w;
        frame.nStride[1] = frame.nStride[2] = 2 * cw;
        frame.nWidth[0] = w;
        frame.nHeight[0] = h;
        frame.nWidth[1] = frame.nWidth[2] = cw;
        frame.nHeight[1] = frame.nHeight[2] = h;
        frame.nFrameType = kPictureMemory;
        frame.nBitDepth = 10;
    }
};

class D3DRenderTest : public test::XvfbSuite<D3DRenderTest> {
public:
    static std::vector<std::string> XvfbArguments() { return {"+extension", "GLX"}; }

protected:
    void SetUp() override
    {
        // The leak scope opens before the base set-up and closes in TearDown, so the whole test
        // body runs inside it.
        test::GlLeakScopeBegin();
        XvfbSuite::SetUp();
    }
    void TearDown() override
    {
        // The refused formats are static state. Clearing them here also covers a test that ended
        // early on an ASSERT, so the next one starts with every format allowed.
        CD3DRender::SetRefusedFormatsForTests(0);
        test::GlLeakScopeEnd();
    }
};

TEST_F(D3DRenderTest, EverySurfaceFormatShowsBlocksLikeFfmpeg)
{
    YuvPicture picture(320, 240, 336, 176);
    picture.FillBlocks();
    TenBit ten(picture);
    const std::vector<uint8_t> one = test::FfmpegBgr0(picture, "d3d1", "");
    // 320x240 to 800x450 stretches by 2.5 across and 1.875 down, so the render is expected to fill
    // the window without keeping the picture's proportions.
    const std::vector<uint8_t> scaled = test::FfmpegBgr0(picture, "d3d800", "scale=800:450:flags=bilinear");
    ASSERT_EQ(one.size(), 320u * 240 * 4);
    ASSERT_EQ(scaled.size(), 800u * 450 * 4);
    // The first column is a bit mask of refused formats. Refusing 2 moves an 8-bit picture from
    // YV12 to YUY2, and 6 moves it on to UYVY; refusing 1 moves a 10-bit picture from P010 to
    // YV12.
    const struct {
        unsigned refused;
        bool tenBit;
        uint32_t fourcc;
    } cases[] = {{0, false, FOURCC_YV12}, {2, false, FOURCC_YUY2}, {6, false, FOURCC_UYVY},
                 {0, true, FOURCC_P010},  {1, true, FOURCC_YV12}};
    for (const auto& c : cases) {
        // The mask must be in place before AddWindow, which already fails when no format is left.
        CD3DRender::SetRefusedFormatsForTests(c.refused);
        for (const auto& [w, h, want, inset] :
             {std::tuple{320, 240, &one, 4}, std::tuple{800, 450, &scaled, 8}}) {
            TestWindow window(0, 0, w, h);
            CD3DRender render;
            ASSERT_EQ(render.Open(), 0);
            ASSERT_EQ(render.AddWindow(window.Handle()), 0);
            ASSERT_EQ(render.Render(c.tenBit ? &ten.frame : &picture.frame, nullptr, nullptr), 0);
            EXPECT_EQ(render.SurfaceFourCC(), c.fourcc);
            // Blocks are compared inside a margin, wider for the scaled window, because filtering
            // blends colours at their edges. A difference of up to 3 is accepted for rounding.
            EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, w, h), *want, w, h, inset), 3)
                << std::hex << c.fourcc << std::dec << (c.tenBit ? " 10-bit " : " ") << w << "x" << h;
        }
    }
    // 15 sets all four bits, so there is nothing to fall back to and AddWindow itself fails.
    CD3DRender::SetRefusedFormatsForTests(15);
    TestWindow window(0, 0, 64, 64);
    CD3DRender none;
    EXPECT_EQ(none.AddWindow(window.Handle()), -1) << "no surface format left";
}

TEST_F(D3DRenderTest, LayerIsBlendedAndTheFirstPictureAfterARebuildSkipsTheCallback)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    TestWindow window(0, 0, 320, 240);
    CD3DRender render;
    LayerCallback callback;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    render.SetVideoRenderCallback(&callback, 1);
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_EQ(callback.calls, 0) << "first picture after the build";
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_EQ(callback.calls, 1);
    std::vector<uint8_t> shown = window.Root(0, 0, 320, 240);
    // Pixel (20, 20) lies inside the painted rectangle; its offset is (20 * 320 + 20) * 4 = 25680.
    const uint8_t* p = &shown[(20 * 320 + 20) * 4];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
    // Outside the painted part the picture shows through the zeroed layer.
    EXPECT_NE(shown[(60 * 320 + 60) * 4 + 1], 255);
    // A window size change skips the next callback again.
    window.Resize(400, 300);
    // The call count stays at 1 for the first picture at the new size and rises to 2 with the
    // next.
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_EQ(callback.calls, 1);
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_EQ(callback.calls, 2);
}

TEST_F(D3DRenderTest, VanishedWindowIsALostDevice)
{
    YuvPicture picture(64, 48, 64, 32);
    picture.FillBlocks();
    TestWindow window(0, 0, 64, 48);
    CD3DRender render;
    LayerCallback callback;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    render.SetVideoRenderCallback(&callback, 0);
    // This first picture skips the callback, so the call counted after the window is destroyed
    // comes from the loss. Since lastDc starts as null, the null check means something only
    // together with that count.
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    window.Destroy();
    EXPECT_EQ(render.Render(&picture.frame, nullptr, nullptr), -1);
    EXPECT_GE(callback.calls, 1);
    EXPECT_EQ(callback.lastDc, nullptr);
    // The loss is lasting: a further picture fails as well and does not revive the render.
    EXPECT_EQ(render.Render(&picture.frame, nullptr, nullptr), -1);
}

TEST_F(D3DRenderTest, FrontChoosesDirect3DWhenGlxWorks)
{
    YuvPicture picture(64, 48, 64, 32);
    picture.FillBlocks();
    TestWindow window(0, 0, 64, 48);
    CVideoRender front(3);
    ASSERT_EQ(front.AddWindow(window.Handle(), 0, nullptr, nullptr), 0);
    // The type is already settled by AddWindow, before any picture is drawn.
    EXPECT_EQ(front.GetRenderType(), 3);
    EXPECT_EQ(front.Render(&picture.frame, 0), 0);
}

// Halving repeats while the half is still larger than the target. 1920 for 400 goes to 960 and 480
// and stops, as 240 would be too small; 1920 for 1000 stays whole because 960 already falls short.
TEST(D3DRenderReduceTest, AntiAliasHalvesOnlyWhileTheResultStaysLarger)
{
    const struct {
        int n, c, want;
    } cases[] = {{1920, 800, 960}, {1920, 400, 480}, {1920, 1000, 1920}, {1080, 600, 1080}, {1080, 500, 540},
                 {720, 720, 720}};
    for (const auto& c : cases) {
        EXPECT_EQ(CD3DRender::ReducedExtent(c.n, c.c), c.want) << c.n << " in " << c.c;
    }
}

} // namespace
}  // namespace D3DRenderTest_cpp
} // namespace klplay
