// The outside drawing libraries through doubles: the Direct3D 11 library (complete, and
// missing an entry point, when the factory falls back to the GL-backed render) and the
// overlay library behind the overlay drawer.
#include <gtest/gtest.h>

#include "LeakScope.h"
#include "doubles/IvsDrawDoubleLog.h"
#include "doubles/WinDrawDoubleStats.h"

#include "Common/CLoadDependLibrary.h"
#include "IvsDrawer/CIvsDrawer.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoRender/CD3DRender.h"
#include "VideoRender/CD3DX11Render.h"
#include "VideoRender/CVideoRender.h"
#include "VideoRender/CVideoRenderFactory.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace CompanionTest_cpp {
namespace {

// Loads a double and points the companion loader at its folder; returns the handle.
void* UseDoubleFolder(const std::string& folder, const char* name, const char* anchor)
{
    // The partial and the complete Direct3D double have the same file name, libwindraw11.so, so
    // the folder alone decides which one is loaded.
    const std::string path = std::string(KLPLAY_RENDER_DOUBLES) + "/" + folder + "/" + name;
    // RTLD_NOW resolves the library's function references at load time, so a double that cannot be
    // linked gives null here and not a crash at its first call. The tests leave the handle open,
    // which keeps the statistics and log pointers obtained through it valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle) {
        // What is passed on is the address of a symbol inside the double, not the dlopen handle.
        // After a failed load the module handle stays as it was, and the caller's ASSERT on null
        // ends the test.
        CLoadDependLibrary::SetModuleHandle(dlsym(handle, anchor));
    }
    return handle;
}

class CountingCallback : public ISFVideoRenderCallback {
public:
    int OnDraw(PLAY_HWND window, void*, int region) override
    {
        ++calls;
        lastWindow = window;
        lastRegion = region;
        return 0;
    }
    // The region starts at -1, so the 4 checked later must have come from a call.
    int calls = 0, lastRegion = -1;
    PLAY_HWND lastWindow = 0;
};

// The three binding states follow each other in one process: unbound, a library lacking an entry
// point, the complete library. A failed load must leave nothing behind that stops the next one, so
// LoadD3DX11Library answers -1 and later 0, once the module handle has moved.
TEST(Direct3D11CompanionTest, MissingEntryPointFallsBackThenTheCompleteLibraryDraws)
{
    test::GlLeakScopeBegin(); // the fallback makes a GL-backed render
    // Locals are destroyed in reverse order, so the leak scope ends after the renders declared
    // below it are gone, and it also ends when an ASSERT returns early.
    struct End {
        ~End() { test::GlLeakScopeEnd(); }
    } end;
    const void* savedModule = CLoadDependLibrary::GetModuleHandle();
    SF_YUV_FRAME picture{};
    picture.nWidth[0] = 64;
    picture.nHeight[0] = 48;

    // Before binding: no handle, no library call.
    CD3DX11Render early;
    // The two calls answer differently without a library: drawing fails with -1, while setting a
    // callback reports 1.
    EXPECT_EQ(early.Render(&picture, nullptr, nullptr), -1);
    EXPECT_EQ(early.SetVideoRenderCallback(nullptr, 0), 1);

    void* partial = UseDoubleFolder("partial", "libwindraw11.so", "WinDrawDoubleGetStats");
    ASSERT_NE(partial, nullptr) << dlerror();
    EXPECT_EQ(CD3DX11Render::LoadD3DX11Library(), -1);
    ISFVideoRender* render = CVideoRenderFactory::CreateRender(RENDER_D3D);
    EXPECT_NE(dynamic_cast<CD3DRender*>(render), nullptr) << "type 3 falls back to the GL-backed render";
    delete render;

    void* full = UseDoubleFolder("full", "libwindraw11.so", "WinDrawDoubleGetStats");
    ASSERT_NE(full, nullptr) << dlerror();
    // The counters live inside the double and are read through this pointer as they change. They
    // are asked of the complete library's own handle because the partial one is looked up under
    // the same anchor name.
    auto stats = reinterpret_cast<WinDrawDoubleStats* (*)()>(dlsym(full, "WinDrawDoubleGetStats"))();
    EXPECT_EQ(CD3DX11Render::LoadD3DX11Library(), 0);

    // Through the front: region 4 gets the library's render with the front's callback.
    CountingCallback callback;
    {
        // The front sits in its own block so that its destructor runs before the close counter is
        // checked below.
        CVideoRender front(1);
        // The callback is registered before region 4 has a window, so the front has to keep it and
        // hand it over when AddWindow makes the render.
        ASSERT_EQ(front.SetVideoRenderCallback(&callback, 4), 0);
        ASSERT_EQ(front.AddWindow(0x4242, 4, nullptr, nullptr), 0);
        EXPECT_EQ(front.GetRenderType(), 3);
        EXPECT_NE(dynamic_cast<CD3DX11Render*>(front.RegionRender(4)), nullptr);
        EXPECT_EQ(stats->opens, 1);
        EXPECT_EQ(stats->callbacksSet, 1);
        EXPECT_EQ(stats->lastRegion, 4);
        // One call runs the whole chain: front, library render, double, then back into the
        // callback with the window and region given to AddWindow.
        EXPECT_EQ(front.Render(&picture, 0), 0);
        EXPECT_EQ(stats->renders, 1);
        EXPECT_EQ(stats->lastWidth, 64);
        EXPECT_EQ(callback.calls, 1);
        EXPECT_EQ(callback.lastWindow, PLAY_HWND(0x4242));
        EXPECT_EQ(callback.lastRegion, 4);
    }
    EXPECT_EQ(stats->closes, 1);
    // A null window: the library refuses to open, the render fails its AddWindow.
    CD3DX11Render none;
    EXPECT_EQ(none.AddWindow(0), -1);
    EXPECT_EQ(none.Render(&picture, nullptr, nullptr), -1);
    CLoadDependLibrary::SetModuleHandle(savedModule);
    // The binding outlives this test, so it is dropped once the module handle is restored;
    // otherwise later tests in the process would still draw through the double.
    CD3DX11Render::ResetBindingForTests();
}

// The three numbers differ, so an expected value shows which query it came from.
int g_frameRate = 25;
int g_frameOnScreen = 1234;
int g_currentFrame = 77;
bool g_queryFails = false;

// Stands in for the player's info query: 1 with a four-byte integer in the buffer, or 0 with the
// buffer untouched when failure is switched on or the buffer is too short. Type 2 gives 25, type 7
// gives 1234, and other types give 77.
int FakeQuery(int, int type, char* buffer, int length, int* returned)
{
    if (g_queryFails || length < 4) {
        return 0;
    }
    int32_t value = type == 2 ? g_frameRate : type == 7 ? g_frameOnScreen : g_currentFrame;
    std::memcpy(buffer, &value, 4);
    if (returned) {
        *returned = 4;
    }
    return 1;
}

// Follows one drawer from closed to open, through input and drawing, to closed again. The log
// count is set to 0 before each step, so calls[0] is the first library call of that step.
TEST(IvsDrawerTest, PassesRecordsAndDrawsWithTheLifeCountOfTheFrameRate)
{
    IIvsDrawerFront* made = CPlayFrontFactory::CreateIvsDrawer(3);
    EXPECT_NE(dynamic_cast<CIvsDrawer*>(made), nullptr) << "registered with the play front factory";
    delete made;

    const void* savedModule = CLoadDependLibrary::GetModuleHandle();
    void* library = UseDoubleFolder("ivs", "libivsdraw.so", "IvsDrawDoubleGetLog");
    ASSERT_NE(library, nullptr) << dlerror();
    IvsDrawDoubleLog* log = reinterpret_cast<IvsDrawDoubleLog* (*)()>(dlsym(library, "IvsDrawDoubleGetLog"))();
    CIvsDrawer::SetQueryInfoForTests(FakeQuery);

    CIvsDrawer drawer(9);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(drawer.InputIVSInfo(data, 6, 4, 0, 0), 0) << "closed: nothing passed";
    EXPECT_EQ(drawer.DrawIvs(nullptr), 0);
    drawer.Close();
    ASSERT_EQ(drawer.Open(), 1);
    // Opening logs Startup and Open at 0 and 1, then pens 1 to 3 at 2 to 4, hence the index 1 +
    // pen. The count is asserted first so that no unwritten entry is read.
    ASSERT_GE(log->count, 5);
    EXPECT_STREQ(log->calls[0].name, "Startup");
    EXPECT_STREQ(log->calls[1].name, "Open");
    for (int pen = 1; pen <= 3; ++pen) {
        EXPECT_STREQ(log->calls[1 + pen].name, "SetPen");
        EXPECT_EQ(log->calls[1 + pen].args[1], pen);
        EXPECT_EQ(log->calls[1 + pen].args[2], -1);
    }
    log->count = 0;

    drawer.SetWindow(0x77);
    // The last column is the expected second argument, whose meaning depends on the call: the data
    // pointer for JSON, 0 for InputTrackData, and the input type itself for InputTrackDataEx2.
    const struct {
        int type;
        const char* call;
        intptr_t second;
    } inputs[] = {{5, "InputJsonData", intptr_t(data)}, {6, "InputTrackData", 0}, {7, "InputTrackDataEx2", 7},
                  {19, "InputTrackDataEx2", 19},          {21, "InputTrackDataEx2", 21}};
    for (const auto& in : inputs) {
        log->count = 0;
        EXPECT_EQ(drawer.InputIVSInfo(data, in.type, 4, 0, 55), 1);
        ASSERT_EQ(log->count, 1) << in.type;
        EXPECT_STREQ(log->calls[0].name, in.call);
        EXPECT_EQ(log->calls[0].args[1], in.second) << in.type;
    }
    EXPECT_EQ(log->calls[0].args[4], 55) << "extra value passed";
    log->count = 0;
    EXPECT_EQ(drawer.InputIVSInfo(data, 5, 4, 0, 0), 1);
    EXPECT_EQ(log->calls[0].args[3], g_currentFrame) << "JSON data carries the current frame number";
    log->count = 0;
    // An unknown type counts as accepted, yet nothing reaches the library.
    EXPECT_EQ(drawer.InputIVSInfo(data, 99, 4, 0, 0), 1);
    EXPECT_EQ(log->count, 0);

    log->count = 0;
    uint8_t context[8];
    EXPECT_EQ(drawer.DrawIvs(context), 1);
    ASSERT_EQ(log->count, 2);
    EXPECT_STREQ(log->calls[0].name, "SetLifeCount");
    EXPECT_EQ(log->calls[0].args[1], 2);
    // 75 is three times the frame rate of 25 that the fake query reports.
    EXPECT_EQ(log->calls[0].args[2], 75);
    EXPECT_STREQ(log->calls[1].name, "Draw");
    EXPECT_EQ(log->calls[1].args[1], intptr_t(context));
    EXPECT_EQ(log->calls[1].args[2], 0x77);
    EXPECT_EQ(log->calls[1].args[3], g_frameOnScreen);

    // With the query failing, drawing still answers 1 but makes no library call, while JSON input,
    // which needs the frame number, answers 0.
    g_queryFails = true;
    log->count = 0;
    EXPECT_EQ(drawer.DrawIvs(context), 1) << "a failed query skips one overlay";
    EXPECT_EQ(drawer.InputIVSInfo(data, 5, 4, 0, 0), 0);
    EXPECT_EQ(log->count, 0);
    g_queryFails = false;

    log->count = 0;
    drawer.Close();
    ASSERT_EQ(log->count, 2);
    EXPECT_STREQ(log->calls[0].name, "Clean");
    EXPECT_STREQ(log->calls[1].name, "Close");
    log->count = 0;
    drawer.Close();
    EXPECT_EQ(log->count, 0) << "closing a closed drawer does nothing";

    // When the library refuses to open, Open answers 0 and the drawer stays closed. The result is
    // set back because the log belongs to the loaded double, not to this drawer.
    log->openResult = 0;
    EXPECT_EQ(drawer.Open(), 0);
    EXPECT_FALSE(drawer.IsOpen());
    log->openResult = 1;
    CIvsDrawer::SetQueryInfoForTests(nullptr);
    CLoadDependLibrary::SetModuleHandle(savedModule);
}

} // namespace
}  // namespace CompanionTest_cpp
} // namespace klplay
