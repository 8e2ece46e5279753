// The render front against scripted renders made through the factory's test seam: region
// table, fallback order, rectangles, second region, hardware pictures, side interfaces.
#include "Common/FrameTypes.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"
#include "VideoRender/CVideoRender.h"
#include "VideoRender/CVideoRenderFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace VideoRenderFrontTest_cpp {
namespace {

// Shared by a test and its fake renders: the test sets what fails and what is offered, and the
// fakes write down what the front asked of them. The fakes read it at each call, so a change also
// affects renders already made.
struct Script {
    std::set<int> failingTypes;     // AddWindow fails for these render types
    std::vector<int> createdTypes;  // every creation asked of the factory
    // Goes up in FakeRender's constructor and down in its destructor. TearDown expects 0, which
    // catches both a leaked render and one deleted twice.
    int live = 0;
    bool offerViews = false;
    std::vector<float> cleans;      // every CleanScreen of any render
};
// The creator is handed only a type, so the fakes reach the script through this pointer. Fronts
// must be gone before TearDown clears it, because FakeRender's destructor writes through it;
// fronts local to a test body are.
Script* g_script = nullptr;

class FakeRender : public ISFVideoRender, public IEffectEnable, public IChangeView {
public:
    explicit FakeRender(int type) : type(type) { ++g_script->live; }
    ~FakeRender() override { --g_script->live; }
    int Open() override { return 0; }
    // Stores the rectangles for the test, with -1 in all edges for a null pointer so that null
    // differs from a rectangle of zeros. The 7 is a value the front's own answers in these tests
    // (0 and -1) don't use, so seeing it shows that the render's result came through.
    int Render(SF_YUV_FRAME*, const SF_RECT* src, const SF_RECT* dst) override
    {
        ++renders;
        lastSrc = src ? *src : SF_RECT{-1, -1, -1, -1};
        lastDst = dst ? *dst : SF_RECT{-1, -1, -1, -1};
        // Draws back into the callback from inside Render, with the fake itself as the drawing
        // context and the region given at registration.
        if (callback) {
            callback->OnDraw(window, this, region);
        }
        return 7;
    }
    int Close() override { return 0; }
    // One number per call is enough to tell colours apart: 10, 20, 30 is recorded as 60. The
    // fourth value is ignored.
    void CleanScreen(float r, float g, float b, float) override { g_script->cleans.push_back(r + g + b); }
    // Fails by type, which makes the front go on to its next render type.
    int AddWindow(PLAY_HWND w) override
    {
        window = w;
        return g_script->failingTypes.count(type) ? -1 : 0;
    }
    int SetVideoRenderCallback(ISFVideoRenderCallback* c, int r) override
    {
        callback = c;
        region = r;
        return 1;
    }
    int QueryInterface(int kind, void** out) override
    {
        // Each interface is a separate base with its own address inside the object, so the cast
        // has to come before the conversion to void*. Storing plain this would hand out the wrong
        // base.
        if (kind == RENDER_IF_EFFECT) {
            *out = static_cast<IEffectEnable*>(this);
            return 0;
        }
        // Off by default, so that tests can see how the front behaves with a render that has no
        // IChangeView.
        if (kind == RENDER_IF_CHANGE_VIEW && g_script->offerViews) {
            *out = static_cast<IChangeView*>(this);
            return 0;
        }
        return -1;
    }
    // The setters below use the comma operator to store the value and then return 0.
    int VerticalSyncEnable(int e) override { return vsync = e, 0; }
    int AntiAliasEnable(int e) override { return antiAlias = e, 0; }
    int SetStereoPerspectiveFovy(float d) override { return fovy = d, 0; }
    int SetStereoEyeMoveDistance(int axis, float d) override { return eye[axis % 3] = d, 0; }
    int SetStereoRotate(float x, float y, float z) override { return rot[0] = x, rot[1] = y, rot[2] = z, 0; }
    int SetStereoView(float, float) override { return 0; }
    int SetCalibratMode(int m) override { return calib = m, 0; }
    int SetStereoViewMode(int) override { return 0; }
    int GetStereoPerspectiveFovy(float* out) override { return *out = fovy, 0; }
    int GetStereoEyeMoveDistance(int axis, float* out) override { return *out = eye[axis % 3], 0; }
    int GetStereoRotate(float* x, float* y, float* z) override { return *x = rot[0], *y = rot[1], *z = rot[2], 0; }
    // 9 differs from the 0 of the other setters, so a test can see that the call reached a render.
    int SetFishRenderParam(FISH_RENDER_PARAM* p) override { return fish = *p, 9; }

    int type;
    PLAY_HWND window = 0;
    ISFVideoRenderCallback* callback = nullptr;
    int region = -1;
    int renders = 0;
    SF_RECT lastSrc{}, lastDst{};
    int vsync = -1, antiAlias = -1, calib = -1;
    // The starting values differ from one another, so a getter that reads the wrong axis or field
    // returns a visibly wrong number.
    float fovy = 45, eye[3] = {1, 2, 3}, rot[3] = {4, 5, 6};
    FISH_RENDER_PARAM fish{};
};

ISFVideoRender* MakeFake(int type)
{
    // Recorded before the range check, so a request for a type that can't be made still shows in
    // the list, such as the 0 in {0, 3} of FailedCreationIsRetriedWithEveryPicture.
    g_script->createdTypes.push_back(type);
    if (type < RENDER_GDI || type > RENDER_OPENGL) {
        return nullptr;
    }
    // The front takes ownership and has to delete the render; the live count checks this.
    return new FakeRender(type);
}

class RecordingCallback : public ISFVideoRenderCallback {
public:
    int OnDraw(PLAY_HWND window, void* dc, int region) override
    {
        calls.push_back({window, region});
        lastDc = dc;
        return 42;
    }
    std::vector<std::pair<PLAY_HWND, int>> calls;
    void* lastDc = nullptr;
};

// Stands in for the decoder's own presenter. Its answers 11 and 12 tell which of the two streams
// the front chose.
class DecodeRenderDouble : public IDecodeRender {
public:
    // A null source is stored as zeros, and the counter goes up on each call.
    int PresentMain(SF_YUV_FRAME*, const SF_RECT* s) override { return main++, src = s ? *s : SF_RECT{}, 11; }
    int PresentSecond(SF_YUV_FRAME*, const SF_RECT*) override { return second++, 12; }
    int SetSecondWindow(PLAY_HWND*) override { return 0; }
    int SetRenderCallback(ISFVideoRenderCallback* c, int r) override { return callback = c, region = r, 0; }
    int main = 0, second = 0, region = -1;
    SF_RECT src{};
    ISFVideoRenderCallback* callback = nullptr;
};

class VideoRenderFrontTest : public ::testing::Test {
protected:
    // Puts MakeFake in place before a test makes its front. The picture has a size and a type but
    // no planes, which is enough because the fakes never read pixels.
    void SetUp() override
    {
        g_script = &m_script;
        m_previous = CVideoRenderFactory::SetCreatorForTests(MakeFake);
        m_picture.nWidth[0] = 64;
        m_picture.nHeight[0] = 48;
        m_picture.nFrameType = kPictureMemory;
    }
    void TearDown() override
    {
        // The earlier creator goes back in, so tests outside this fixture don't get fakes.
        CVideoRenderFactory::SetCreatorForTests(m_previous);
        EXPECT_EQ(m_script.live, 0) << "the front leaked or double-freed renders";
        g_script = nullptr;
    }
    // The cast holds because MakeFake makes the renders while a test of this fixture runs. A
    // region without a render gives null.
    FakeRender* Fake(CVideoRender& front, int region) { return static_cast<FakeRender*>(front.RegionRender(region)); }

    Script m_script;
    CVideoRenderFactory::Creator m_previous = nullptr;
    SF_YUV_FRAME m_picture{};
};

TEST_F(VideoRenderFrontTest, RegistersWithThePlayFrontFactory)
{
    // Goes through the general factory instead of naming CVideoRender, so it fails if the render
    // front isn't registered there. The caller owns the result.
    IVideoRenderFront* front = CPlayFrontFactory::CreateVideoRender(3);
    ASSERT_NE(front, nullptr);
    EXPECT_NE(dynamic_cast<CVideoRender*>(front), nullptr);
    delete front;
}

TEST_F(VideoRenderFrontTest, FallbackOrderFollowsTheRenderType)
{
    struct Case {
        int setType;               // 0: keep automatic
        std::set<int> failing;
        std::vector<int> tried;
        int finalType;
        int addResult;
    };
    // Read a row as type set, types that fail, types tried, final type, result. Automatic choice
    // goes 3, 2, 1. A chosen type is tried first and that sequence follows without leaving out a
    // type that has already failed: in the last row 2 is chosen, so the tries are 2, 3, 2, 1. When
    // none is left the type becomes 0.
    const Case cases[] = {
        {0, {}, {3}, 3, 0},
        {0, {3}, {3, 2}, 2, 0},
        {0, {3, 2}, {3, 2, 1}, 1, 0},
        {0, {3, 2, 1}, {3, 2, 1}, 0, -1},
        {4, {}, {4}, 4, 0},
        {4, {4}, {4, 3}, 3, 0},
        {1, {1}, {1, 3}, 3, 0},
        {1, {1, 3}, {1, 3, 2}, 2, 0},
        {2, {2, 3, 1}, {2, 3, 2, 1}, 0, -1},
    };
    for (const Case& c : cases) {
        m_script.failingTypes = c.failing;
        m_script.createdTypes.clear();
        CVideoRender front(1);
        // 0 can't be set through the key, so the automatic case leaves the front as constructed.
        if (c.setType) {
            ASSERT_EQ(front.SetInt32(kKeyRenderType, c.setType), 1);
        }
        // Clears the thread's last error, so that kErrorNoRender below must come from this
        // AddWindow.
        SFSetLastError(kErrorNone);
        EXPECT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), c.addResult) << "type " << c.setType;
        EXPECT_EQ(m_script.createdTypes, c.tried) << "type " << c.setType;
        EXPECT_EQ(front.GetRenderType(), c.finalType);
        if (c.addResult < 0) {
            EXPECT_EQ(SFGetLastError(), kErrorNoRender);
            EXPECT_EQ(front.Render(&m_picture, 0), -1) << "no render type left";
        }
    }
}

TEST_F(VideoRenderFrontTest, RenderTypeKeyAcceptsOnlyOneToFour)
{
    CVideoRender front(1);
    // The rows run in order on one front. The 5 in the first rows is the type a new front reports,
    // and refused values leave it as it is. The last row sends 5 again after 4 was accepted: the
    // type stays 4, so a refused value isn't stored.
    const struct {
        int key, value, result, type;
    } cases[] = {{kKeyRenderType, 5, 0, 5},     {kKeyRenderType, 0, 0, 5},
                 {kKeyRenderType, -1, 0, 5},    {kKeyRenderType + 1, 2, 0, 5},
                 {kKeyRenderType, 1, 1, 1},     {kKeyRenderType, 4, 1, 4},
                 {kKeyRenderType, 5, 0, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(front.SetInt32(c.key, c.value), c.result) << c.key << "=" << c.value;
        EXPECT_EQ(front.GetRenderType(), c.type);
    }
}

TEST_F(VideoRenderFrontTest, FailedCreationIsRetriedWithEveryPicture)
{
    m_script.failingTypes = {3, 2};
    CVideoRender front(1);
    ASSERT_EQ(front.SetInt32(kKeyRenderType, 3), 1);
    m_script.failingTypes = {3, 2, 1};
    // Succeeds although no type can work, so the failure first shows when a picture comes.
    ASSERT_EQ(front.SetRegionWindow(0x100, 0), 0);
    // The answer is 0 here, against the -1 in FallbackOrderFollowsTheRenderType, where AddWindow
    // had already brought the type down to 0 before the picture came.
    EXPECT_EQ(front.Render(&m_picture, 0), 0) << "no render drawn";
    EXPECT_EQ(front.GetRenderType(), 0);
    // Type 0 restarts the automatic sequence at the next window.
    m_script.failingTypes = {};
    m_script.createdTypes.clear();
    EXPECT_EQ(front.AddWindow(0x200, 0, nullptr, nullptr), 0);
    // The front first asks for its present type 0, for which MakeFake returns null, and then
    // starts the automatic sequence at 3, which now works.
    EXPECT_EQ(m_script.createdTypes, (std::vector<int>{0, 3}));
    EXPECT_EQ(front.Render(&m_picture, 0), 7);
}

TEST_F(VideoRenderFrontTest, RectanglesAreNormalisedAndNullMeansWhole)
{
    CVideoRender front(1);
    // Odd edges go up to the next even number, on the right and bottom too: 1, 3, 641, 481 becomes
    // 2, 4, 642, 482. The result isn't cut to the 64 x 48 picture.
    const SF_RECT src{1, 3, 641, 481};
    const SF_RECT dst{10, 20, 0, 300};
    ASSERT_EQ(front.AddWindow(0x100, 0, &src, &dst), 0);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    FakeRender* r = Fake(front, 0);
    EXPECT_EQ(r->lastSrc.left, 2);
    EXPECT_EQ(r->lastSrc.top, 4);
    EXPECT_EQ(r->lastSrc.right, 642);
    EXPECT_EQ(r->lastSrc.bottom, 482);
    // The front passes a null target in this case, which the fake records as -1; the other three
    // edges of dst are dropped with it.
    EXPECT_EQ(r->lastDst.left, -1) << "right 0 means the whole client area";
}

TEST_F(VideoRenderFrontTest, AddWindowSameOrOtherWindow)
{
    CVideoRender front(1);
    RecordingCallback callback;
    ASSERT_EQ(front.AddWindow(0x100, 3, nullptr, nullptr), 0);
    ASSERT_EQ(front.SetVideoRenderCallback(&callback, 3), 0);
    // Gives the front a colour, which it later uses when it replaces this region's render.
    ASSERT_EQ(front.CleanScreen(3, 1, 2, 3, 0), 0);
    FakeRender* first = Fake(front, 3);
    const SF_RECT src{0, 0, 32, 32};
    // Same window: render and callback stay, rectangles change.
    ASSERT_EQ(front.AddWindow(0x100, 3, &src, nullptr), 0);
    EXPECT_EQ(Fake(front, 3), first);
    // The render is given the front as its callback, not the test's object. The front's OnDraw
    // then passes the call on to the callback kept for that region.
    EXPECT_EQ(first->callback, &front);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    EXPECT_EQ(first->lastSrc.right, 32);
    ASSERT_EQ(callback.calls.size(), 1u);
    EXPECT_EQ(callback.calls[0], (std::pair<PLAY_HWND, int>(0x100, 3)));
    // Another window: the old render is cleared with the colour and deleted, the
    // callback forgotten.
    const int created = int(m_script.createdTypes.size());
    // A new window always means a new render here, even though the type is the same, because the
    // old one is tied to its window.
    ASSERT_EQ(front.AddWindow(0x200, 3, nullptr, nullptr), 0);
    EXPECT_EQ(int(m_script.createdTypes.size()), created + 1);
    EXPECT_EQ(m_script.live, 1);
    EXPECT_EQ(Fake(front, 3)->callback, nullptr);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    // Still one call from before the change: the new render draws without a callback until one is
    // set again.
    EXPECT_EQ(callback.calls.size(), 1u);
    // A null window records nothing.
    EXPECT_EQ(front.AddWindow(0, 5, nullptr, nullptr), 0);
    EXPECT_EQ(front.RegionRender(5), nullptr);
}

TEST_F(VideoRenderFrontTest, SecondRegionTakesTheSecondStreamOnly)
{
    CVideoRender front(1);
    for (int region : {0, 16, 40}) {
        ASSERT_EQ(front.AddWindow(0x100 + region, region, nullptr, nullptr), 0);
    }
    // From here region 16 belongs to the second stream. Pictures for region 0 go to the other
    // regions, and a picture for region 16 goes to that one alone.
    front.SetSecondRegion(1);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    EXPECT_EQ(Fake(front, 0)->renders, 1);
    EXPECT_EQ(Fake(front, 16)->renders, 0);
    EXPECT_EQ(Fake(front, 40)->renders, 1);
    ASSERT_EQ(front.Render(&m_picture, 16), 7);
    EXPECT_EQ(Fake(front, 16)->renders, 1);
    EXPECT_EQ(Fake(front, 0)->renders, 1);
    EXPECT_EQ(Fake(front, 16)->lastSrc.left, -1) << "no rectangles for the second stream";
    // With the second region off, region 16 is drawn with the rest again, so its count goes from 1
    // to 2.
    front.SetSecondRegion(0);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    EXPECT_EQ(Fake(front, 16)->renders, 2);
}

TEST_F(VideoRenderFrontTest, HardwarePicturesGoToTheDecodeFront)
{
    CVideoRender front(1);
    DecodeRenderDouble decode;
    const SF_RECT src{1, 1, 101, 101};
    ASSERT_EQ(front.AddWindow(0x100, 0, &src, nullptr), 0);
    // Such pictures don't fall back to the region's own render: without a decode front they are
    // refused, even though region 0 has a window.
    for (int kind : {3, 4}) {
        m_picture.nFrameType = kind;
        EXPECT_EQ(front.Render(&m_picture, 0), -1) << "no decode front yet";
    }
    front.SetDecodeRender(&decode);
    m_picture.nFrameType = kPictureSurface;
    EXPECT_EQ(front.Render(&m_picture, 0), 11);
    // The source rectangle of region 0 gets the same rounding to even edges as for memory
    // pictures, 1 to 2 and 101 to 102.
    EXPECT_EQ(decode.src.left, 2);
    EXPECT_EQ(decode.src.right, 102);
    m_picture.nFrameType = kPictureSurface2;
    // Region 16 selects PresentSecond even though SetSecondRegion wasn't called in this test.
    EXPECT_EQ(front.Render(&m_picture, 16), 12);
    EXPECT_EQ(Fake(front, 0)->renders, 0);
    RecordingCallback callback;
    // Region 9 has no window, yet the decode front is still told, again with the front itself as
    // the callback.
    front.SetVideoRenderCallback(&callback, 9);
    EXPECT_EQ(decode.callback, &front);
    EXPECT_EQ(decode.region, 9);
    // Removing the callback also puts the decode front's region back to 0, not 9.
    front.SetVideoRenderCallback(nullptr, 9);
    EXPECT_EQ(decode.callback, nullptr);
    EXPECT_EQ(decode.region, 0);
}

TEST_F(VideoRenderFrontTest, BadPicturesAreRefusedBeforeAnyRender)
{
    CVideoRender front(1);
    // A working region is set up first, so that the refusals below can only be due to the picture.
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    SF_YUV_FRAME bad = m_picture;
    bad.nWidth[0] = 0;
    EXPECT_EQ(front.Render(&bad, 0), -1);
    // Starts again from the good picture, so the height is the one bad value.
    bad = m_picture;
    bad.nHeight[0] = -4;
    EXPECT_EQ(front.Render(&bad, 0), -1);
    EXPECT_EQ(front.Render(nullptr, 0), -1);
    EXPECT_EQ(Fake(front, 0)->renders, 0);
}

TEST_F(VideoRenderFrontTest, RegionIndicesOutsideTheTableAreRefused)
{
    CVideoRender front(1);
    RecordingCallback callback;
    double value = 3.5;
    // Each entry takes the region as its argument, so all calls that accept a region go through
    // the same check of result and last error.
    const std::function<int(int)> operations[] = {
        [&](int r) { return front.AddWindow(0x100, r, nullptr, nullptr); },
        [&](int r) { return front.DelWindow(r); },
        [&](int r) { return front.SetVideoRenderCallback(&callback, r); },
        [&](int r) { return front.GetRegionValue(r, kKeyStereoFovy, &value); },
        [&](int r) { return front.SetRegionWindow(0x100, r); },
        [&](int r) { return front.CleanScreen(r, 1, 1, 1, 1); },
        [&](int r) { return front.ViewResolutionChanged(10, 10, r); },
        [&](int r) { return front.SetRegionVerticalSync(r, 1); },
        [&](int r) { return front.SetStereoPerspectiveFovy(r, 1); },
        [&](int r) { return front.SetStereoEyeMoveDistance(r, 0, 1); },
        [&](int r) { return front.SetStereoRotate(r, 1, 1, 1); },
        [&](int r) { return front.SetStereoView(r, 1, 1); },
        [&](int r) { return front.SetStereoViewMode(r, 1); },
        [&](int r) { return front.Render(&m_picture, r); },
    };
    // The table holds regions 0 to 63. The values are one below it, the first two above it and one
    // far beyond.
    for (int region : {-1, 64, 65, 1 << 20}) {
        for (size_t i = 0; i < std::size(operations); ++i) {
            // Reset for each operation; otherwise the error left by the one before would hide an
            // operation that sets none.
            SFSetLastError(kErrorNone);
            EXPECT_EQ(operations[i](region), -1) << "operation " << i << " region " << region;
            EXPECT_EQ(SFGetLastError(), kErrorParameter) << "operation " << i << " region " << region;
        }
    }
    EXPECT_EQ(value, 3.5);
    // OnDraw answers 0 for a bad region, unlike the -1 of the operations above.
    EXPECT_EQ(front.OnDraw(0x100, nullptr, 64), 0);
    // The refusals come before any render is asked of the factory.
    EXPECT_TRUE(m_script.createdTypes.empty());
    // The edges of the table work.
    EXPECT_EQ(front.AddWindow(0x100, 63, nullptr, nullptr), 0);
    EXPECT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
}

TEST_F(VideoRenderFrontTest, SideInterfacesReachEveryRender)
{
    CVideoRender front(1);
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    // The front answers 1 here, while the fake's VerticalSyncEnable returns 0, so the render's own
    // result isn't passed on.
    EXPECT_EQ(front.SetVerticalSync(1), 1);
    EXPECT_EQ(front.AntiAliasEnable(1), 1);
    EXPECT_EQ(Fake(front, 0)->vsync, 1);
    EXPECT_EQ(Fake(front, 0)->antiAlias, 1);
    // A render made later gets the recorded settings.
    ASSERT_EQ(front.AddWindow(0x200, 7, nullptr, nullptr), 0);
    EXPECT_EQ(Fake(front, 7)->vsync, 1);
    EXPECT_EQ(Fake(front, 7)->antiAlias, 1);

    // Without IChangeView every key answers 1 and leaves the output untouched.
    double value = -2;
    EXPECT_EQ(front.GetRegionValue(0, 0x808, &value), 1);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(front.SetFishRenderParam(1, 2, 3, 4, 26, 180), 0);

    // The fakes look at this flag on each query, so the two renders made above offer IChangeView
    // from now on.
    m_script.offerViews = true;
    ASSERT_EQ(front.SetStereoRotate(0, 10, 20, 30), 1);
    // Axis 2 is Z, so that eye value goes from 3 to 8, while X and Y keep the fake's starting
    // values 1 and 2.
    ASSERT_EQ(front.SetStereoEyeMoveDistance(0, 2, 8), 1);
    // The values mix starting values (45, 1, 2) with those set above, so both reading and writing
    // are checked, and rotations that are swapped would show.
    const struct {
        int key;
        double value;
    } keys[] = {{kKeyStereoFovy, 45},   {kKeyStereoRotateX, 10}, {kKeyStereoRotateY, 20}, {kKeyStereoRotateZ, 30},
                 {kKeyStereoEyeX, 1},    {kKeyStereoEyeY, 2},     {kKeyStereoEyeZ, 8}};
    for (const auto& k : keys) {
        EXPECT_EQ(front.GetRegionValue(0, k.key, &value), 1);
        EXPECT_EQ(value, k.value) << std::hex << k.key;
    }
    // The unknown key now answers 0: with IChangeView present the front does look at the key,
    // where it answered 1 for any key before.
    EXPECT_EQ(front.GetRegionValue(0, 0x808, &value), 0);
    // The 9 is the fake's answer. Region 7 is checked below to show that the parameters go beyond
    // region 0, and that 26 and 180 end up as view mode and angle.
    EXPECT_EQ(front.SetFishRenderParam(1, 2, 3, 4, 26, 180), 9);
    EXPECT_EQ(Fake(front, 7)->fish.nViewMode, 26);
    EXPECT_EQ(Fake(front, 7)->fish.nAngle, 180);
    EXPECT_EQ(front.SetCalibratMode(1), 1);
    EXPECT_EQ(Fake(front, 0)->calib, 1);
}

TEST_F(VideoRenderFrontTest, CleanColourIsUsedWhenARegionIsFreed)
{
    CVideoRender front(1);
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    front.DelWindow(0);
    EXPECT_TRUE(m_script.cleans.empty()) << "no colour given yet";
    // Region 0 was just freed, so the call succeeds without keeping the colour. DelWindow(1) below
    // proves it: nothing is cleared.
    ASSERT_EQ(front.CleanScreen(0, 9, 9, 9, 0), 0) << "a region without render records nothing";
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    ASSERT_EQ(front.AddWindow(0x200, 1, nullptr, nullptr), 0);
    front.DelWindow(1);
    EXPECT_TRUE(m_script.cleans.empty());
    ASSERT_EQ(front.AddWindow(0x200, 1, nullptr, nullptr), 0);
    ASSERT_EQ(front.CleanScreen(0, 10, 20, 30, 0), 0);
    // Region 0 is cleared at once with 10 + 20 + 30 = 60, and region 1 isn't touched.
    EXPECT_EQ(m_script.cleans, (std::vector<float>{60}));
    front.Close();
    // The first 60 is from CleanScreen and the other two are from Close. Region 1 was never given
    // a colour itself, so the colour belongs to the front and not to a region.
    EXPECT_EQ(m_script.cleans, (std::vector<float>{60, 60, 60})) << "both regions cleared when freed";
    EXPECT_EQ(front.RegionRender(0), nullptr);
    EXPECT_EQ(front.RegionRender(1), nullptr);
}

// Guards g_stats, because the dispatcher may call OnStatistic on a thread other than the test's.
std::mutex g_statLock;
std::condition_variable g_statCv;
std::vector<statistic_info> g_stats;

void OnStatistic(statistic_info* info, void*)
{
    std::lock_guard<std::mutex> lock(g_statLock);
    // Copied here, so nothing depends on info after the callback returns.
    g_stats.push_back(*info);
    g_statCv.notify_all();
}

TEST_F(VideoRenderFrontTest, EachShowPostsItsTimeAsStatisticSix)
{
    const int port = 37;
    // Registered before the picture is shown, so that its message finds the callback.
    ASSERT_EQ(MessageDispatcher::Instance()->RegisterStatisticCallBack(port, OnStatistic, nullptr), 0);
    CVideoRender front(port);
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    ASSERT_EQ(front.Render(&m_picture, 0), 7);
    std::unique_lock<std::mutex> lock(g_statLock);
    // The condition is checked before waiting, so a message that came earlier isn't missed, and a
    // wake-up without a message goes back to waiting.
    ASSERT_TRUE(g_statCv.wait_for(lock, std::chrono::minutes(5), [] { return !g_stats.empty(); }));   // a hang guard
    EXPECT_EQ(g_stats[0].nPort, port);
    EXPECT_EQ(g_stats[0].nType, 6);
    // The fake draws almost at once, so a measured time of 0 is valid.
    EXPECT_GE(g_stats[0].nValue1, 0);
    EXPECT_EQ(g_stats[0].nValue2, 0);
    // Released before the callback is removed, since OnStatistic needs the same lock and a late
    // call would otherwise block on it.
    lock.unlock();
    MessageDispatcher::Instance()->RegisterStatisticCallBack(port, nullptr, nullptr);
}

// Results aren't checked, because they depend on timing. Trouble shows as a crash, a hang, a
// sanitizer report or a wrong live count in TearDown.
TEST_F(VideoRenderFrontTest, RenderAndRegionChangesFromTwoThreads)
{
    CVideoRender front(1);
    ASSERT_EQ(front.AddWindow(0x100, 0, nullptr, nullptr), 0);
    std::atomic<bool> stop{false};
    std::thread player([&] {
        while (!stop.load()) {
            front.Render(&m_picture, 0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The window alternates between 0x100 and 0x101, so after the first pass each call
        // replaces the render of region 0 while the other thread may be drawing with it.
        front.AddWindow(0x100 + (i & 1), 0, nullptr, nullptr);
        // Goes through regions 1 to 60, which stay inside the table, and frees each again in the
        // same pass, so the region table changes while Render goes over it.
        front.AddWindow(0x300, 1 + i % 60, nullptr, nullptr);
        double v = 0;
        front.GetRegionValue(0, kKeyStereoFovy, &v);
        front.DelWindow(1 + i % 60);
    }
    stop = true;
    // The thread uses front and stop by reference, so it must end before they go out of scope.
    player.join();
}

} // namespace
}  // namespace VideoRenderFrontTest_cpp
} // namespace klplay
