// The OpenGL core's mesh, presets and camera (no GL needed), and the OpenGL render under
// Xvfb with GLX: pictures through the inner render, a fisheye picture made by ffmpeg's
// v360 filter in the hemisphere view, switching views, and a failing GL set-up.
#include <gtest/gtest.h>

#include "Common/PropertyKeys.h"
#include "VideoRender/CD3DRender.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/COpenGLCommon.h"
#include "VideoRender/CVideoOpenWGL.h"
#include "VideoRender/CVideoRender.h"

#include "LeakScope.h"
#include "RenderTestSupport.h"
#include "XvfbSuite.h"

#include <cmath>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FisheyeTest_cpp {
namespace {

using test::TestWindow;
using test::YuvPicture;

// Checks the vertex grid and the triangle strip built over it. The grid has 321 rows of 641
// columns, which makes 205761 vertices of eight floats; 320 bands of 2 x 641 indices make 410240.
TEST(FisheyeMeshTest, CountsAndStripOrder)
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    COpenGLCommon::BuildMesh(26, 180, &vertices, &indices);
    EXPECT_EQ(vertices.size() / 8, 205761u);
    EXPECT_EQ(indices.size(), 410240u);
    // Band 0 zigzags between row 0 and row 1: 0, 641, 1, 642 and so on up to 640, 1281.
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 641u);
    EXPECT_EQ(indices[1281], 1281u) << "band 0 ends at column 640";
    // Running back from the same column keeps the strip joined: 1281, 1922, 1281 is a triangle
    // without area, so no stray triangle crosses the mesh between two bands.
    EXPECT_EQ(indices[1282], 2u * 641 + 640) << "band 1 runs back from column 640";
    EXPECT_EQ(indices[1283], 641u + 640);
    // An index past the last vertex would make GL read outside the vertex buffer.
    for (uint32_t i : indices) {
        ASSERT_LT(i, 205761u);
    }
    // Mode 26 at 180 degrees: the last row lies on the horizon, the first on the pole.
    EXPECT_NEAR(vertices[1], 1.0f, 1e-6);
    // Row 320 is the last row. Float 1 of a vertex is y, so it falls from 1 at the pole to 0 at
    // the horizon.
    EXPECT_NEAR(vertices[(320 * 641) * 8 + 1], 0.0f, 1e-6);
    EXPECT_EQ(vertices[3], vertices[0]) << "the position is stored twice";
    // Vertex 641 + 640 is the last column of row 1; float 6 follows the two copies of the
    // position.
    EXPECT_NEAR(vertices[(641 + 640) * 8 + 6], 1.0f, 1e-6) << "texture u of the last column";
    // Mode 27: a cylinder of radius 1.
    COpenGLCommon::BuildMesh(27, 180, &vertices, &indices);
    const float* v = &vertices[(100 * 641 + 77) * 8];
    // The axis is y, so x² + z² is the squared radius, whatever the row.
    EXPECT_NEAR(v[0] * v[0] + v[2] * v[2], 1.0f, 1e-5);
    // Another mode: everything at the origin.
    COpenGLCommon::BuildMesh(12, 180, &vertices, &indices);
    EXPECT_EQ(vertices[(5 * 641 + 5) * 8], 0.0f);
}

// Builds the parameters in the order the tables below use. The three sizes stay at 4096, so the
// cases differ only in mounting, mode and angle.
FISH_RENDER_PARAM Fish(int mount, int mode, int angle)
{
    return FISH_RENDER_PARAM{4096, 4096, 4096, mount, mode, angle};
}

// Checks the starting rotation and eye position for combinations of mounting, lens angle, view
// flag and mode. With flag 0 the eye also depends on the view size, so the viewport is fixed
// first.
TEST(FisheyePresetTest, RotationAndEyeTables)
{
    const struct {
        int mount, angle, flag, mode;
        float rx, ry;
        float eyeY, eyeZ;
    } cases[] = {
        // Flag 0 on a 1920 x 1080 view: distance factor 1.3579.
        {0, 180, 0, 26, 193, 0, -0.3125f, 2.15f},
        {0, 220, 0, 26, 210, 0, -0.3125f, 2.15f},
        {0, 180, 0, 28, 90, 0, 0, 7.2f},
        {0, 220, 0, 28, 90, 0, 0, 8.9f},
        {2, 180, 0, 27, 270, 0, -0.0625f, 2.92f},
        {3, 220, 0, 27, 334, 0, 0.597f, 2.62f},
        // Non-zero flag: fixed eyes.
        {0, 180, 1, 26, 193, 0, -0.562f, 0.587f},
        {2, 220, 1, 27, 181, -5, -0.34f, 0.875f},
        {3, 180, 1, 28, 0, 0, 1.25f, 4.01f},
        {3, 180, 1, 26, -26.4f, 0, 0.375f, 0.962f},
        // Double-eye modes.
        {0, 180, 0, 29, 0, -90, 0, 2.79685f},
        {2, 180, 0, 30, 0, -90, 0, 3.593725f},
        {3, 180, 1, 30, 0, -90, 0, 0.984f},
    };
    for (const auto& c : cases) {
        // A new core for each case, so that no rotation or eye position carries over from the one
        // before.
        COpenGLCommon core;
        core.InitViewport(1920, 1080);
        FISH_RENDER_PARAM fish = Fish(c.mount, c.mode, c.angle);
        core.SetFishParam(&fish);
        core.SetStereoViewMode(c.flag);
        float x, y, z;
        core.GetRotate(&x, &y, &z);
        EXPECT_FLOAT_EQ(x, c.rx) << c.mount << "/" << c.angle << "/" << c.flag << "/" << c.mode;
        EXPECT_FLOAT_EQ(y, c.ry) << c.mount << "/" << c.angle << "/" << c.flag << "/" << c.mode;
        // Axis 0 is z and axis 2 is y, which is why the indices do not follow the order of the
        // names.
        EXPECT_NEAR(core.GetEye(2), c.eyeY, 1e-5) << c.mode;
        EXPECT_NEAR(core.GetEye(0), c.eyeZ, 1e-5) << c.mode;
    }
}

TEST(FisheyePresetTest, ViewSizeMovesTheEyeOnlyWithFlagZero)
{
    COpenGLCommon core;
    FISH_RENDER_PARAM fish = Fish(0, 26, 180);
    core.SetFishParam(&fish);
    core.SetViewport(1920, 1080);
    // The formula used for the narrow view below would give 1080 * 2.414 / 1920 / 0.8, about 1.70,
    // here; the wide view keeps the preset distance of 2.15 instead.
    EXPECT_NEAR(core.GetEye(0), 2.15f, 1e-5);
    core.SetViewport(400, 1000); // distance factor 6.035: z = 6.035 / 0.8
    // 1000 * 2.414 / 400 = 6.035, and divided by 0.8 about 7.54: a narrow view moves the eye back.
    EXPECT_NEAR(core.GetEye(0), 1000 * 2.414f / 400 / 0.8f, 1e-4);
    core.SetStereoViewMode(1);
    // Read after the flag has changed, then compared after a resize: with a non-zero flag the view
    // size must have no effect.
    const float fixed = core.GetEye(0);
    core.SetViewport(1920, 1080);
    EXPECT_EQ(core.GetEye(0), fixed);

    // Mode 30 with mounting kind 2 and flag 0 keeps the orientation; kind 0 resets it.
    for (int mount : {2, 0}) {
        COpenGLCommon c30;
        c30.InitViewport(800, 600);
        // Turns the camera before the mode is set, so that there is an orientation to keep or to
        // reset.
        c30.Look(40, 0);
        FISH_RENDER_PARAM f30 = Fish(mount, 30, 180);
        c30.SetFishParam(&f30);
        c30.SetStereoViewMode(0);
        // Look(40, 0) turns the yaw by 10 degrees, a quarter of the movement. Mounting 2 therefore
        // keeps -80, while mounting 0 goes back to the starting -90.
        EXPECT_FLOAT_EQ(c30.Camera().yaw, mount == 2 ? -90 + 10 : -90) << mount;
    }
}

TEST(FisheyeCameraTest, LookClampsAndEyeAxes)
{
    CCamera camera;
    // Movements far past the limit in both directions: the pitch must stop one degree short of
    // straight up or down, where the view direction would be parallel to the up axis.
    camera.Look(0, 1000, true);
    EXPECT_FLOAT_EQ(camera.pitch, 89);
    camera.Look(0, -5000, true);
    EXPECT_FLOAT_EQ(camera.pitch, -89);
    camera.SetEye(0, 1.5f);
    camera.SetEye(1, 2.5f);
    camera.SetEye(2, 3.5f);
    // Writing an unknown axis changes nothing: y is still 3.5 afterwards. Reading an unknown axis,
    // as with 7 below, is different and gives y.
    camera.SetEye(3, 9.0f);
    EXPECT_FLOAT_EQ(camera.GetEye(0), 1.5f);
    EXPECT_FLOAT_EQ(camera.GetEye(1), 2.5f);
    EXPECT_FLOAT_EQ(camera.GetEye(2), 3.5f);
    EXPECT_FLOAT_EQ(camera.GetEye(7), 3.5f) << "any other axis reads y";
    // A second camera, because the first one has been turned down to -89 degrees.
    CCamera fresh;
    EXPECT_NEAR(fresh.front.z, -1.0f, 1e-6) << "yaw -90 looks along -z";
}

// A fisheye picture made by ffmpeg from an equirectangular one whose forward direction is
// green and everything else red.
struct FisheyePicture {
    YuvPicture picture{256, 256, 256, 128};
    std::vector<uint8_t> bgr0;
    // Fills the planes and their BGR reference. Returns false if ffmpeg fails, a plane comes back
    // short or the reference has the wrong size; the members are then not usable.
    bool Make()
    {
        YuvPicture equirect(512, 256, 512, 256);
        for (int row = 0; row < 256; ++row) {
            for (int x = 0; x < 512; ++x) {
                // 128 of 512 columns span 90 of 360 degrees and 128 of 256 rows span 90 of 180, so
                // the green patch is centred on the forward direction.
                const bool centre = x >= 192 && x < 320 && row >= 64 && row < 192;
                equirect.y[row * 512 + x] = centre ? 145 : 81;
                // One chroma sample serves 2 x 2 pixels, so it is written only for even positions.
                // The patch's borders are even too, so no sample mixes the two colours.
                if (!(row & 1) && !(x & 1)) {
                    equirect.u[(row / 2) * 256 + x / 2] = centre ? 54 : 90;
                    equirect.v[(row / 2) * 256 + x / 2] = centre ? 34 : 240;
                }
            }
        }
        const std::string dir = test::WorkDir();
        equirect.WriteRaw(dir + "/equirect.yuv");
        // Raw video has no header, so the size and pixel format must be given and must match the
        // picture written above.
        const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 512x256 -i " + dir +
                                    "/equirect.yuv -vf v360=input=e:output=fisheye:w=256:h=256 -f rawvideo "
                                    "-pix_fmt yuv420p " +
                                    dir + "/fisheye.yuv";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
        std::ifstream in(dir + "/fisheye.yuv", std::ios::binary);
        // The strides equal the widths (256 and 128), so each plane can be read in one piece, in
        // the file's order Y, U, V.
        in.read(reinterpret_cast<char*>(picture.y.data()), 256 * 256);
        in.read(reinterpret_cast<char*>(picture.u.data()), 128 * 128);
        in.read(reinterpret_cast<char*>(picture.v.data()), 128 * 128);
        // A file that is too short sets the stream's fail state, so this one test covers all three
        // reads and a failed open.
        if (!in) {
            return false;
        }
        bgr0 = test::FfmpegBgr0(picture, "fisheye_ref", "");
        return bgr0.size() == 256u * 256 * 4;
    }
};

class OpenGLRenderTest : public test::XvfbSuite<OpenGLRenderTest> {
public:
    static std::vector<std::string> XvfbArguments() { return {"+extension", "GLX"}; }

protected:
    // The leak scope comes first: it sets the driver's thread count and maps the driver, and both
    // must be in place before a GL context is made.
    void SetUp() override
    {
        test::GlLeakScopeBegin();
        XvfbSuite::SetUp();
    }
    void TearDown() override
    {
        // The forced failure is static, so it is cleared after each test, even one that an ASSERT
        // ended early; otherwise later tests would get no OpenGL view.
        CVideoOpenWGL::FailGlewForTests(false);
        test::GlLeakScopeEnd();
    }
};

TEST_F(OpenGLRenderTest, WithoutA3DViewItIsTheDirect3DRender)
{
    YuvPicture picture(320, 240, 320, 160);
    picture.FillBlocks();
    const std::vector<uint8_t> want = test::FfmpegBgr0(picture, "gl_inner", "");
    ASSERT_FALSE(want.empty());
    TestWindow window(0, 0, 320, 240);
    CVideoOpenWGL render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    EXPECT_NE(dynamic_cast<CD3DRender*>(render.InnerRender()), nullptr);
    void* effect = nullptr;
    ASSERT_EQ(render.QueryInterface(RENDER_IF_EFFECT, &effect), 0);
    // A void pointer carries no type, so it must hold exactly the address of the IEffectEnable
    // base. With several bases that may differ from the render's own address, hence the two casts.
    EXPECT_EQ(effect, static_cast<IEffectEnable*>(static_cast<CD3DRender*>(render.InnerRender())));
    ASSERT_GE(render.Render(&picture.frame, nullptr, nullptr), 0);
    EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, 320, 240), want, 320, 240, 4), 3);
}

TEST_F(OpenGLRenderTest, HemisphereViewCentreShowsTheCircleCentreAndViewsSwitchBack)
{
    FisheyePicture fisheye;
    ASSERT_TRUE(fisheye.Make());
    // The middle of the fisheye circle is the forward direction and therefore the middle of the
    // green patch.
    const uint8_t* centre = &fisheye.bgr0[(128 * 256 + 128) * 4];
    YuvPicture blocks(320, 240, 320, 160);
    blocks.FillBlocks();
    const std::vector<uint8_t> inner = test::FfmpegBgr0(blocks, "gl_back", "");

    TestWindow window(0, 0, 320, 240);
    CVideoRender front(5);
    // Set before AddWindow, which creates the render for the region.
    ASSERT_EQ(front.SetInt32(kKeyRenderType, 4), 1);
    ASSERT_EQ(front.AddWindow(window.Handle(), 0, nullptr, nullptr), 0);
    auto* gl = dynamic_cast<CVideoOpenWGL*>(front.RegionRender(0));
    ASSERT_NE(gl, nullptr) << "type 4 makes the OpenGL render";

    EXPECT_EQ(front.SetFishRenderParam(4096, 4096, 4096, 0, 26, 180), 1);
    ASSERT_TRUE(gl->GLActive());
    // 1 means that OpenGL drew the frame; the inner render returns 0 further down.
    ASSERT_EQ(front.Render(&fisheye.picture.frame, 0), 1);
    // Turn the pole of the hemisphere to the camera on the z axis.
    front.SetStereoRotate(0, 90, 0, 0);
    // Axis 2 is y and axis 0 is z, so the camera ends up at height 0 and distance 3, looking
    // straight at the pole.
    front.SetStereoEyeMoveDistance(0, 2, 0);
    front.SetStereoEyeMoveDistance(0, 0, 3);
    ASSERT_EQ(front.Render(&fisheye.picture.frame, 0), 1);
    std::vector<uint8_t> shown = window.Root(0, 0, 320, 240);
    const uint8_t* mid = &shown[(120 * 320 + 160) * 4];
    for (int c = 0; c < 3; ++c) {
        // The window's centre must show the circle's centre. The limit of 6 leaves room for GL's
        // own colour conversion and texture filtering.
        EXPECT_NEAR(mid[c], centre[c], 6) << "channel " << c;
    }
    double value = 0;
    EXPECT_EQ(front.GetRegionValue(0, kKeyStereoRotateX, &value), 1);
    EXPECT_EQ(value, 90);
    EXPECT_EQ(front.GetRegionValue(0, kKeyStereoFovy, &value), 1);
    EXPECT_EQ(value, 45);
    // A key that is not readable here is reported by the return value 0.
    EXPECT_EQ(front.GetRegionValue(0, 0x808, &value), 0);

    // Back to the inner render, then to the hemisphere again (the mesh is rebuilt).
    EXPECT_EQ(front.SetCalibratMode(1), 1);
    // Mode 1 is not a 3D view, so the OpenGL path is switched off and the next frame goes to the
    // inner render.
    EXPECT_FALSE(gl->GLActive());
    ASSERT_EQ(front.Render(&blocks.frame, 0), 0);
    EXPECT_LE(test::BlockInteriorDiff(window.Root(0, 0, 320, 240), inner, 320, 240, 4), 3);
    EXPECT_EQ(front.SetCalibratMode(26), 1);
    ASSERT_EQ(front.Render(&fisheye.picture.frame, 0), 1);
    shown = window.Root(0, 0, 320, 240);
    // The window still held the blocks from the inner render, so any difference proves that a new
    // picture was drawn over them.
    EXPECT_NE(test::BlockInteriorDiff(shown, inner, 320, 240, 4), 0) << "drawn by OpenGL again";
}

TEST_F(OpenGLRenderTest, FailingGlSetupKeepsTheInnerRender)
{
    YuvPicture picture(64, 48, 64, 32);
    picture.FillBlocks();
    TestWindow window(0, 0, 64, 48);
    CVideoOpenWGL render;
    ASSERT_EQ(render.AddWindow(window.Handle()), 0);
    // Set after AddWindow, so the inner render already works, and before the 3D view is requested,
    // which is when OpenGL is set up.
    CVideoOpenWGL::FailGlewForTests(true);
    FISH_RENDER_PARAM fish = Fish(0, 29, 180);
    // 0 reports that the view was not taken. The render must stay usable all the same, which the
    // next two checks show.
    EXPECT_EQ(render.SetFishRenderParam(&fish), 0);
    EXPECT_FALSE(render.GLActive());
    EXPECT_EQ(render.Render(&picture.frame, nullptr, nullptr), 0) << "the inner render draws";
}

TEST_F(OpenGLRenderTest, InnerRenderFallsBackToSharedMemoryWithoutGlx)
{
    test::XvfbServer bare;
    ASSERT_TRUE(bare.Start({"-extension", "GLX"}, "640x480x24"));
    {
        TestWindow window(0, 0, 64, 48);
        CVideoOpenWGL render;
        ASSERT_EQ(render.AddWindow(window.Handle()), 0);
        // Without GLX the Direct3D render cannot be used, so the inner one must be the
        // shared-memory render; the effect interface must then come from that object.
        auto* ddraw = dynamic_cast<CDDrawRender*>(render.InnerRender());
        ASSERT_NE(ddraw, nullptr);
        void* effect = nullptr;
        ASSERT_EQ(render.QueryInterface(RENDER_IF_EFFECT, &effect), 0);
        EXPECT_EQ(effect, static_cast<IEffectEnable*>(ddraw));
        FISH_RENDER_PARAM fish = Fish(0, 26, 180);
        EXPECT_EQ(render.SetFishRenderParam(&fish), 0) << "no GLX: no 3D views";
    }
    // Comes after the inner block, so the render and window have closed their connections before
    // the server goes away.
    bare.Stop();
}

} // namespace
}  // namespace FisheyeTest_cpp
} // namespace klplay
