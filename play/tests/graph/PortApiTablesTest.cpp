// The port state machine, the error codes of the open, play, input and close functions,
// the port-100 prefix, the typed queries' buffer checks and the open trace line.
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "GraphTestSupport.h"
#include "LogCapture.h"
#include "PlayGraph/CPlayGraph.h"
#include "portmanager/CPortMgr.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PortApiTablesTest_cpp {
namespace {

namespace V = Tarvo::Vuzaz;


// Runs `body` on a thread of its own, so that the per-thread error starts at 0.
template <class Body>
void OnFreshThread(Body body)
{
    std::thread(body).join();
}

TEST(PortApiTables, StateMachineAndItsRefusals)
{
    OnFreshThread([] {
        const std::string path = Make(kH264Mp4);
        ASSERT_FALSE(path.empty());
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        struct Step {
            const char* what;
            int (*call)(int, const std::string&);
            int result;
            uint32_t error; // kErrorNone: not checked
            int state;
        };
        const Step steps[] = {
            {"play before open", [](int p, const std::string&) { return PLAY_Play(p, 0); }, 0, kErrorOrder, 1},
            {"stop before play", [](int p, const std::string&) { return PLAY_Stop(p); }, 0, kErrorOrder, 1},
            {"input before open", [](int p, const std::string&) { return PLAY_InputData(p, "x", 1); }, 0, kErrorOrder, 1},
            {"open", [](int p, const std::string& f) { return PLAY_OpenFile(p, f.c_str()); }, 1, kErrorNone, 2},
            {"open again", [](int p, const std::string& f) { return PLAY_OpenFile(p, f.c_str()); }, 0, kErrorPortBusy, 2},
            {"open stream on it", [](int p, const std::string&) { return PLAY_OpenStream(p, nullptr, 0, 4096); }, 0,
             kErrorPortBusy, 2},
            {"stream mode of a file", [](int p, const std::string&) { return PLAY_GetStreamOpenMode(p); }, -1, kErrorStreamMode, 2},
            {"stop while opened", [](int p, const std::string&) { return PLAY_Stop(p); }, 0, kErrorOrder, 2},
            {"play", [](int p, const std::string&) { return PLAY_Play(p, 0); }, 1, kErrorNone, 3},
            {"set stream mode while playing", [](int p, const std::string&) { return PLAY_SetStreamOpenMode(p, 1); },
             0, kErrorOrder, 3},
            {"play again", [](int p, const std::string&) { return PLAY_Play(p, 0); }, 1, kErrorNone, 3},
            {"stop", [](int p, const std::string&) { return PLAY_Stop(p); }, 1, kErrorNone, 4},
            {"seek while stopped", [](int p, const std::string&) { return PLAY_SetPlayPos(p, 0.5f); }, 0, kErrorOrder, 4},
            {"play after stop", [](int p, const std::string&) { return PLAY_Play(p, 0); }, 1, kErrorNone, 3},
            {"close", [](int p, const std::string&) { return PLAY_CloseFile(p); }, 1, kErrorNone, 0},
            {"close again", [](int p, const std::string&) { return PLAY_CloseFile(p); }, 0, kErrorPortClosed, 0},
            {"stream close of a free port", [](int p, const std::string&) { return PLAY_CloseStream(p); }, 0, kErrorOrder, 0},
            {"open a missing file", [](int p, const std::string&) { return PLAY_OpenFile(p, "/nonexistent/x.mp4"); },
             0, kErrorOpenFile, 0},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(s.call(port, path), s.result) << s.what;
            if (s.error != kErrorNone) {
                EXPECT_EQ(PLAY_GetLastErrorEx(), s.error) << s.what;
            }
            EXPECT_EQ(g_PortMgr.GetPortState(port), s.state) << s.what;
        }
    });
}

// The codes stay numbers here: they are what callers see.
TEST(PortApiTables, ArgumentAndPortCodes)
{
    OnFreshThread([] {
        struct Case {
            const char* what;
            int (*call)();
            uint32_t error;
        };
        const Case cases[] = {
            {"port -1", [] { return PLAY_Pause(-1, 1); }, 6},
            {"port 512", [] { return PLAY_Play(512, 0); }, 6},
            {"stream mode 2", [] { return PLAY_SetStreamOpenMode(7, 2); }, 14},
            {"speed above 64", [] { return PLAY_SetPlaySpeed(7, 64.5f); }, 12},
            {"rotation 4", [] { return PLAY_SetRotateAngle(7, 4); }, 2},
            {"colour 129", [] { return PLAY_SetColor(7, 0, 64, 64, 64, 129); }, 2},
            {"buffer type 5", [] { return PLAY_ResetBuffer(7, 5); }, 3}, // free port: state first
            {"direction 2", [] { return PLAY_SetPlayDirection(7, 2); }, 2},
            {"play method on a non-stream port",
             [] {
                 PLAY_SetStreamOpenMode(8, 1);
                 return PLAY_SetPlayMethod(8, 100, 50, 200, 1600);
             },
             14},
            {"play method inconsistent", [] { return PLAY_SetPlayMethod(9, 300, 50, 200, 0); }, 2},
            {"query type 9", [] { return PLAY_QueryInfo(7, 9, nullptr, 0, nullptr); }, 2},
            {"seek a non-file", [] { return PLAY_SetCurrentFrameNum(7, 3); }, 13},
            {"back", [] { return PLAY_Back(7); }, 9},
            {"large-picture level 5", [] { return PLAY_EnableLargePicAdjustment(7, 5); }, 2},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(), 0) << c.what;
            EXPECT_EQ(PLAY_GetLastErrorEx(), c.error) << c.what;
        }
        for (int port : {7, 8, 9}) {
            CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
            g_PortMgr.SetPortState(port, 0);
        }
    });
}

TEST(PortApiTables, SettingsRoundTrip)
{
    const int port = 20;
    int b = 0, c = 0, s = 0, h = 0;
    EXPECT_EQ(PLAY_SetColor(port, 0, 64, 64, 64, 64), 1);
    EXPECT_EQ(PLAY_GetColor(port, 0, &b, &c, &s, &h), 1);
    EXPECT_EQ((std::vector<int>{b, c, s, h}), (std::vector<int>{64, 64, 64, 64}));
    EXPECT_EQ(PLAY_SetColor(port, 0, 0, 128, 0, 0), 1);
    EXPECT_EQ(PLAY_GetColor(port, 0, &b, &c, &s, &h), 1);
    EXPECT_EQ((std::vector<int>{b, c, s, h}), (std::vector<int>{0, 128, 0, 0}));
    EXPECT_EQ(PLAY_SetPlaySpeed(port, 64.0f), 1);
    EXPECT_EQ(PLAY_SetPlaySpeed(port, 1.0f / 64), 1);
    EXPECT_EQ(PLAY_Slow(port), 0); // 1/128 refused, the speed stays
    EXPECT_EQ(PLAY_SetDisplayRegion(port, 64, nullptr, 0, 1), 0);
    EXPECT_EQ(PLAY_SetViewProportion(port, 1, 1), 0);
    EXPECT_EQ(PLAY_SetEngine(port, 0, 0), 1);
    EXPECT_EQ(PLAY_SetInt32(port, kKeyFrameGapCorrection, 0), 1);
    EXPECT_EQ(PLAY_SetInt32(port, 0x1001, 1), 0); // no owner bit
    EXPECT_EQ(PLAY_SetInt32(port, kOwnerRecorder | 1, 1), -1); // no recorder runs
    EXPECT_EQ(PLAY_GetInt32(port, kOwnerSource | 1, nullptr), 0);
    uint8_t osd[276] = {};
    void* osdEx[3] = {};
    EXPECT_EQ(PLAY_SetYUVOSDInfo(port, nullptr), 0);
    EXPECT_EQ(PLAY_SetYUVOSDInfo(port, osd), 1);
    EXPECT_EQ(PLAY_SetYUVOSDInfoEx(port, nullptr), 0);
    EXPECT_EQ(PLAY_SetYUVOSDInfoEx(port, osdEx), 1);
    EXPECT_EQ(PLAY_ResolutionScale(port, 640, 480), 1);
    EXPECT_EQ(PLAY_RenderPrivateData(port, 1, 0), 1);
    EXPECT_EQ(PLAY_RenderPrivateData(port, 0, 0), 1);
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    g_PortMgr.SetPortState(port, 0);
}

TEST(PortApiTables, RealTimeThresholds)
{
    const int port = 21;
    CPlayGraph* graph = nullptr;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        graph = g_PortMgr.GetPlayGraph(port);
    }
    ASSERT_NE(graph, nullptr);
    struct Case {
        int (*call)(int);
        int start, slow, fast, failed;
    };
    const Case cases[] = {
        {[](int p) { return PLAY_SetDelayTime(p, 0, 0); }, 120000, 0, 240000, 1920000},
        {[](int p) { return PLAY_SetDelayTime(p, 100, 300); }, 100000, 0, 300000, 2400000},
        {[](int p) { return PLAY_SetDelayTime(p, 1, 1); }, 0, 0, 240000, 1920000},
        {[](int p) { return PLAY_AdjustFluency(p, 0); }, 1000, 0, 1000, 8000},
        {[](int p) { return PLAY_SetPlayMethod(p, 100, 50, 200, 1600); }, 100000, 50000, 200000, 1600000},
        {[](int p) { return PLAY_SetPlayMethod(p, 0, 0, 200000, 0); }, 0, 0, 200000000, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.call(port), 1);
        int t[4];
        graph->GetPlayMethodTimes(&t[0], &t[1], &t[2], &t[3]);
        EXPECT_EQ((std::vector<int>{t[0], t[1], t[2], t[3]}), (std::vector<int>{c.start, c.slow, c.fast, c.failed}));
    }
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    g_PortMgr.SetPortState(port, 0);
}

// The keys as callers pass them. The other tests use the names, so a name whose value
// changes fails here (ArgumentAndPortCodes does the same for the error codes).
TEST(PortApiTables, KeysKeepTheirNumbers)
{
    OnFreshThread([] {
        const int port = 22;
        ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
        const struct {
            int key;
            int value;
            int result;
        } keys[] = {
            {0x102, 0, 1}, {0x281, 1, 1}, {0x482, 3, 1},  {0x484, 1, 1},
            {0x484, 2, 0}, {0x487, 1, 1}, {0x20A7, 2, 1}, {0x20A7, 4, 0},
        };
        for (const auto& k : keys) {
            EXPECT_EQ(PLAY_SetInt32(port, k.key, k.value), k.result) << std::hex << k.key << " = " << k.value;
        }
        EXPECT_EQ(PLAY_CloseStream(port), 1);
    });
}

// Port 100 sends an 8-byte prefix before each input; its last two bytes are the size
// modulo 65536.
TEST(PortApiTables, Port100PrefixCarriesTheSize)
{
    OnFreshThread([] {
        const int port = 100;
        ASSERT_EQ(PLAY_SetStreamOpenMode(port, 1), 1);
        ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
        EXPECT_EQ(PLAY_InputData(port, "abc", 3), 0); // not playing yet
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorOrder);
        EXPECT_EQ(PLAY_InputVideoData(port, "abc", 3), 1); // no state check, no prefix
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        std::vector<uint8_t> data(70000, 0x5A);
        EXPECT_EQ(PLAY_InputData(port, data.data(), uint32_t(data.size())), 1);
        const uint8_t* prefix = CPortMgr::Port100Prefix(70000);
        EXPECT_EQ(std::vector<uint8_t>(prefix, prefix + 8),
                  (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xF0, 0x1E, 0x02, 0x70, 0x11}));
        EXPECT_EQ(PLAY_CloseStream(port), 1);
        EXPECT_EQ(PLAY_CloseStream(port), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorOrder);
    });
}

TEST(PortApiTables, QueryInfoChecksBufferLengths)
{
    OnFreshThread([] {
        const int port = 22;
        char small[2] = {};
        int returned = 0;
        ASSERT_EQ(PLAY_Pause(port, 0), 1); // creates the graph
        EXPECT_EQ(PLAY_QueryInfo(port, 7, small, 2, &returned), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorParameter);
        char buffer[16] = {};
        EXPECT_EQ(PLAY_QueryInfo(port, 1, buffer, 16, &returned), 0);
        EXPECT_EQ(returned, 24);
        char four[4] = {};
        EXPECT_EQ(PLAY_QueryInfo(port, 7, four, 4, &returned), 1);
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        g_PortMgr.SetPortState(port, 0);
    });
}

TEST(PortApiTables, OpenTraceHidesEfsCredentials)
{
    LogCapture log;
    const int port = 23;
    EXPECT_EQ(PLAY_OpenFile(port, "efs://admin:s3cret@127.0.0.1:1/record/a.kav"), 0);
    const std::string text = log.Text();
    const size_t at = text.find("Enter PLAY_OpenFile.port:23,");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line, "Enter PLAY_OpenFile.port:23,file:efs://127.0.0.1:1/record/a.kav");
}

} // namespace
}  // namespace PortApiTablesTest_cpp
} // namespace klplay::test
