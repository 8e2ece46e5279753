// The GDI render and the front's fallback to it on a private Xvfb without GLX and
// MIT-SHM: pixels read back from the root window against ffmpeg's conversion.
// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>

#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "SF_Platform/SFLastError.h"
#include "VideoRender/CGDIRender.h"
#include "VideoRender/CVideoRender.h"
#include "VideoRender/CYuvToBgr24.h"

#include "RenderTestSupport.h"
#include "XvfbSuite.h"

#include <cstring>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace GdiRenderTest_cpp {
namespace {

using test::TestWindow;
using test::YuvPicture;

// Records each call's arguments and paints a green block (columns 10 to 49, rows 10 to 29) if
// there is a context. The loops stop at the context's edges, so a smaller image is not overrun.
class FillCallback : public ISFVideoRenderCallback {
public:
    int OnDraw(PLAY_HWND window, void* dc, int region) override
    {
        ++calls;
        lastWindow = window;
        lastRegion = region;
        lastDc = dc;
        if (dc) {
            SF_DC* c = static_cast<SF_DC*>(dc);
            for (int row = 10; row < 30 && row < c->height; ++row) {
                for (int x = 10; x < 50 && x < c->width; ++x) {
                    uint8_t* p = c->pixels + row * c->stride + x * 4;
                    p[0] = 0;
                    p[1] = 255;
                    p[2] = 0;
                }
            }
        }
        return 0;
    }
    // The region starts at -1, so a call for region 0 can be told from no call at all.
    int calls = 0, lastRegion = -1;
    PLAY_HWND lastWindow = 0;
    void* lastDc = nullptr;
};

class GdiRenderTest : public test::XvfbSuite<GdiRenderTest> {
public:
    // With both extensions gone, neither the OpenGL-based nor the shared-memory render can work,
    // which leaves GDI as the one the front can end up with.
    static std::vector<std::string> XvfbArguments() { return {"-extension", "GLX", "-extension", "MIT-SHM"}; }
};

TEST_F(GdiRenderTest, BlocksShownOneToOneAndScaledMatchFfmpeg)
{
    // Strides of 352 and 192 for rows of 320 and 160: the padding must be skipped in each row.
    YuvPicture picture(320, 240, 352, 192);
    picture.FillBlocks();
    const struct {
        int w, h;
        const char* filter;
        int inset;
    } cases[] = {{320, 240, "", 4}, {800, 450, "scale=800:450:flags=bilinear", 8}};
    for (const auto& c : cases) {
        // The width is part of the name, so the two cases do not share ffmpeg's files.
        const std::vector<uint8_t> want = test::FfmpegBgr0(picture, "blocks" + std::to_string(c.w), c.filter);
        ASSERT_EQ(want.size(), size_t(c.w) * c.h * 4);
        TestWindow window(0, 0, c.w, c.h);
        CGDIRender render;
        ASSERT_EQ(render.AddWindow(window.Handle()), 0);
        ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
        // An even width is taken by the scaler. Without this check the pictures could match while
        // the slower path did the work.
        EXPECT_FALSE(render.UsedOwnConverter());
        const std::vector<uint8_t> shown = window.Root(0, 0, c.w, c.h);
        EXPECT_LE(test::BlockInteriorDiff(shown, want, c.w, c.h, c.inset), 3) << c.w << "x" << c.h;
    }
}

TEST_F(GdiRenderTest, OddWidthUsesTheOwnConverterExactly)
{
    // 701 x 480 with stride 704: no scaler takes the odd width.
    YuvPicture picture(701, 480, 704, 352);
    // Noise makes neighbouring pixels differ, so a shift by a single column or a wrong chroma
    // sample shows up, which flat blocks would hide.
    picture.FillNoise(99);
    TestWindow window(0, 0, 701, 480);
    CGDIRender render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    ASSERT_TRUE(render.UsedOwnConverter());
    const RGB24_BUFFER& rgb = render.Rgb();
    // 3 * 701 = 2103 bytes, and one byte of padding brings the row to 2104, a multiple of four.
    ASSERT_EQ(3 * rgb.nWidth + rgb.nPadding, 2104);
    const std::vector<uint8_t> shown = window.Root(0, 0, 701, 480);
    int badBuffer = 0, badShown = 0;
    for (int row = 0; row < 480; ++row) {
        for (int x = 0; x < 701; ++x) {
            uint8_t want[3];
            // One chroma sample covers 2 x 2 pixels. The last column, x = 700, uses sample 350,
            // the 351st of the row, so the odd column still has its own.
            CYuvToBgr24::Pixel(picture.y[row * 704 + x], picture.u[(row / 2) * 352 + x / 2],
                               picture.v[(row / 2) * 352 + x / 2], want);
            // Mismatches are counted rather than asserted one by one: a fault could otherwise
            // report up to 336480 failures. The buffer and the window are counted apart, which
            // tells a conversion error from an error in the put.
            badBuffer += std::memcmp(rgb.pData + row * 2104 + 3 * x, want, 3) != 0;
            badShown += std::memcmp(&shown[(size_t(row) * 701 + x) * 4], want, 3) != 0;
        }
    }
    EXPECT_EQ(badBuffer, 0);
    EXPECT_EQ(badShown, 0) << "a 1:1 put keeps the converter's pixels";
}

TEST_F(GdiRenderTest, CallbackDrawsOnTheShownImageAndSourcePartFillsTheWindow)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    const std::vector<uint8_t> ref = test::FfmpegBgr0(picture, "blocks_part", "");
    ASSERT_FALSE(ref.empty());
    TestWindow window(0, 0, 320, 240);
    CGDIRender render;
    FillCallback callback;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    ASSERT_EQ(render.SetVideoRenderCallback(&callback, 5), 1);
    // Block 5 (second row, second column) over the whole client area.
    const SF_RECT part{90, 90, 150, 150};
    ASSERT_EQ(render.Render(&picture.frame, &part, nullptr), 0);
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(callback.lastRegion, 5);
    EXPECT_EQ(callback.lastWindow, window.Handle());
    const std::vector<uint8_t> shown = window.Root(0, 0, 320, 240);
    const uint8_t* fill = &shown[(20 * 320 + 20) * 4];
    EXPECT_EQ(fill[0], 0);
    EXPECT_EQ(fill[1], 255);
    EXPECT_EQ(fill[2], 0);
    // (120, 120) is the middle of the part in the unscaled reference.
    const uint8_t* block5 = &ref[(120 * 320 + 120) * 4];
    // All three points lie outside the green rectangle, so they show the picture and not the
    // callback's paint.
    for (const auto& [x, y] : {std::pair{100, 100}, {300, 220}, {160, 120}}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(shown[(size_t(y) * 320 + x) * 4 + c], block5[c], 3) << x << "," << y;
        }
    }
}

TEST_F(GdiRenderTest, TenBitPicturesAreReducedBeforeShowing)
{
    YuvPicture eight(320, 240, 320, 160);
    eight.FillBlocks();
    const std::vector<uint8_t> want = test::FfmpegBgr0(eight, "blocks10", "");
    ASSERT_FALSE(want.empty());
    // The same picture as 10-bit 4:2:2 in planes of exactly their size.
    std::vector<uint16_t> y(320 * 240), u(160 * 240), v(160 * 240);
    for (int row = 0; row < 240; ++row) {
        // Shifting by two turns 8 bits into 10, for example 145 into 580. The low bits are zero,
        // so the reduction loses nothing and the 8-bit reference still applies.
        for (int x = 0; x < 320; ++x) y[row * 320 + x] = uint16_t(eight.y[row * 320 + x] << 2);
        for (int x = 0; x < 160; ++x) {
            // 4:2:2 has chroma for every row, so each 4:2:0 chroma row is used twice: rows 0 and 1
            // both read row 0.
            u[row * 160 + x] = uint16_t(eight.u[(row / 2) * 160 + x] << 2);
            v[row * 160 + x] = uint16_t(eight.v[(row / 2) * 160 + x] << 2);
        }
    }
    // Zeroed first, so fields not set below hold no stray values. The frame only points into the
    // vectors, which must live until Render returns.
    SF_YUV_FRAME ten{};
    ten.pPlane[0] = reinterpret_cast<uint8_t*>(y.data());
    ten.pPlane[1] = reinterpret_cast<uint8_t*>(u.data());
    ten.pPlane[2] = reinterpret_cast<uint8_t*>(v.data());
    // Strides are in bytes and widths in samples: 320 samples of two bytes make 640.
    ten.nStride[0] = 640;
    ten.nStride[1] = ten.nStride[2] = 320;
    ten.nWidth[0] = 320;
    ten.nHeight[0] = 240;
    ten.nWidth[1] = ten.nWidth[2] = 160;
    ten.nHeight[1] = ten.nHeight[2] = 240;
    ten.nFrameType = kPictureMemory;
    ten.nBitDepth = 10;
    TestWindow window(0, 0, 320, 240);
    CGDIRender render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    ASSERT_EQ(render.Render(&ten, nullptr, nullptr), 0);
    EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, 320, 240), want, 320, 240, 4), 3);
}

TEST_F(GdiRenderTest, VanishedWindowFailsTheCallNotTheProcess)
{
    YuvPicture picture(64, 48, 64, 32);
    picture.FillBlocks();
    TestWindow window(0, 0, 64, 48);
    CGDIRender render;
    FillCallback callback;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    render.SetVideoRenderCallback(&callback, 0);
    ASSERT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0);
    // The second Render has to notice the loss itself. It returns its own error code and still
    // calls the callback, so the count below is 2.
    window.Destroy();
    EXPECT_EQ(render.Render(&picture.frame, nullptr, nullptr), CGDIRender::kNoDrawObject);
    EXPECT_EQ(callback.calls, 2);
    EXPECT_EQ(callback.lastDc, nullptr) << "a lost window gives a null context";

    CGDIRender unbound;
    EXPECT_EQ(unbound.Render(&picture.frame, nullptr, nullptr), 0) << "no window: nothing to do";
    // Xlib's default error handler ends the process on a bad window, so the failure has to come
    // back as -1 instead.
    EXPECT_EQ(unbound.AddWindow(PLAY_HWND(0x7FFFFF0)), -1) << "not a window";
}

TEST_F(GdiRenderTest, FrontFallsBackToGdiWithoutGlxAndSharedMemory)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    const std::vector<uint8_t> want = test::FfmpegBgr0(picture, "front", "");
    ASSERT_FALSE(want.empty());
    TestWindow window(0, 0, 320, 240);
    CVideoRender front(3);
    ASSERT_EQ(front.AddWindow(window.Handle(), 0, nullptr, nullptr), 0);
    // Type 1 is the GDI render.
    EXPECT_EQ(front.GetRenderType(), 1);
    ASSERT_EQ(front.Render(&picture.frame, 0), 0);
    EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, 320, 240), want, 320, 240, 4), 3);

    CVideoRender lost(4);
    // Clears any earlier error, so the code read below can only come from this AddWindow.
    SFSetLastError(kErrorNone);
    EXPECT_EQ(lost.AddWindow(PLAY_HWND(0x7FFFFF0), 0, nullptr, nullptr), -1);
    EXPECT_EQ(SFGetLastError(), kErrorNoRender);
    // Type 0 means that the front holds no render after the failed call.
    EXPECT_EQ(lost.GetRenderType(), 0);
}

} // namespace
}  // namespace GdiRenderTest_cpp
} // namespace klplay
