// The play group over real ports: KLAV recordings of one clock that start at different
// times, played through the graph. The group's passes run on a tick count the test moves
// by hand (one pass per virtual second), while the ports play in real time; the local
// zone is set so that the recordings' date-times go through the zone rules.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGroup/CPlayGroup.h"
#include "SF_Platform/CSFSystem.h"
#include "TestSupport.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PlayGroupTest_cpp {
namespace {

constexpr const char* kZone = "Asia/Shanghai";

// Real microseconds and sleeps (the ports pace on them), a tick count only the test moves.
class TickClock : public ISFClock {
public:
    uint64_t Microseconds() override { return CSFSystem::SystemClock().Microseconds(); }
    uint32_t TickCount() override { return m_ticks.load(); }
    void Sleep(unsigned ms) override { CSFSystem::SystemClock().Sleep(ms); }
    void Advance(uint32_t ms) { m_ticks.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_ticks{5000};
};

int64_t Local(const char* when)
{
    return DateSeconds(kZone, when);
}

SF_PLAY_TIME_INFO State(int port)
{
    SF_PLAY_TIME_INFO info{};
    info.nCurTime = -1;
    if (std::shared_ptr<CPlayGraph> g = g_PortMgr.PeekPlayGraph(port)) {
        if (g->GetPlayTimeInfo(&info) < 0) {
            info.nCurTime = -1;
        }
    }
    return info;
}

// The shown picture's second, -1 before one is shown.
int64_t Cur(int port)
{
    return State(port).nCurTime;
}

// Whether the port shows a picture of second `lo` .. `hi`.
bool Shows(int port, int64_t lo, int64_t hi)
{
    const int64_t t = Cur(port);
    return t >= lo && t <= hi;
}

float Speed(int port)
{
    std::shared_ptr<CPlayGraph> g = g_PortMgr.PeekPlayGraph(port);
    return g ? g->GetPlaySpeed() : -1.0f;
}

class PlayGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sample packer takes its start as calendar seconds: it runs in UTC.
        m_zoneScope.emplace("UTC");
        m_early = KlavH264("20240102120007", 6); // 12:00:07 .. 12:00:12
        m_late = KlavH264("20240102120010", 6);  // 12:00:10 .. 12:00:15
        setenv("TZ", kZone, 1);
        tzset();
        ASSERT_FALSE(m_early.empty());
        ASSERT_FALSE(m_late.empty());
    }
    void TearDown() override
    {
        if (m_group != nullptr) {
            EXPECT_EQ(PLAY_ClosePlayGroup(m_group), 1);
        }
        for (int port : m_ports) {
            PLAY_CloseFile(port);
        }
        m_zoneScope.reset();
    }

    // A playing port paused on the picture `ms` into the file, showing second `second`.
    int OpenAt(const std::string& path, int ms, int64_t second)
    {
        int port = -1;
        EXPECT_EQ(PLAY_GetFreePort(&port), 1);
        EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        m_ports.push_back(port);
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
        EXPECT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
        // Paused and moved once the first picture is up, as a viewer would.
        EXPECT_TRUE(WaitUntil([&] { return Cur(port) >= 0; }, 10));
        EXPECT_EQ(PLAY_Pause(port, 1), 1);
        EXPECT_EQ(PLAY_SetPlayedTimeEx(port, ms), 1);
        // The seek's own picture (25 pictures a second): a picture of the same second shown
        // before the seek is not the end of it.
        const uint32_t frame = uint32_t(ms / 40);
        EXPECT_TRUE(WaitUntil(
            [&] { return State(port).nCurTime == second && PLAY_GetCurrentFrameNum(port) == frame; }, 10))
            << "port " << port << " shows " << State(port).nCurTime << " (picture " << PLAY_GetCurrentFrameNum(port)
            << "), wanted " << second << " (picture " << frame << ")";
        return port;
    }

    CPlayGroup* Group() { return static_cast<CPlayGroup*>(m_group); }

    // One pass of the sync thread: a virtual second (or the period at the group's speed).
    void Pass(uint32_t ms = 1000)
    {
        const uint64_t before = Group()->GetPassCount();
        clock.Advance(ms);
        ASSERT_TRUE(WaitUntil([&] { return Group()->GetPassCount() > before; }, 10));
    }

    void OpenGroup(std::initializer_list<int> ports)
    {
        m_group = PLAY_OpenPlayGroup();
        ASSERT_NE(m_group, nullptr);
        for (int port : ports) {
            ASSERT_EQ(PLAY_AddToPlayGroup(m_group, port), 1);
        }
    }

    TickClock clock;
    ScopedClock scope{&clock};
    std::string m_early;
    std::string m_late;
    std::vector<int> m_ports;
    void* m_group = nullptr;
    std::optional<test::ZoneScope> m_zoneScope;
};

// The calling thread's last error after a call that answered `result`.
struct Answer {
    int result;
    uint32_t error;
};
Answer Call(int result)
{
    return Answer{result, PLAY_GetLastErrorEx()};
}

TEST_F(PlayGroup, ControlsAnswerAndRefuseAsDocumented)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    OpenGroup({});
    PLAY_DATETIME when{};
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        uint32_t error; // kErrorNone: not checked
    };
    const Case cases[] = {
        {"query before any pass", [&] { return PLAY_QueryGroupPlayingTime(m_group, &when); }, 0, kErrorFailed},
        {"add a port", [&] { return PLAY_AddToPlayGroup(m_group, port); }, 1, kErrorNone},
        {"add it twice", [&] { return PLAY_AddToPlayGroup(m_group, port); }, 0, kErrorGroupMember},
        {"add port 512", [&] { return PLAY_AddToPlayGroup(m_group, 512); }, 0, kErrorPortRange},
        {"add port -1", [&] { return PLAY_AddToPlayGroup(m_group, -1); }, 0, kErrorPortRange},
        {"base channel not a member", [&] { return PLAY_SetPlayGroupBaseChannel(m_group, port + 1); }, 0, kErrorPortRange},
        {"base channel a member", [&] { return PLAY_SetPlayGroupBaseChannel(m_group, port); }, 1, kErrorNone},
        {"speed out of range", [&] { return PLAY_SetPlayGroupSpeed(m_group, 100.0f); }, 0, kErrorSpeedRange},
        {"speed", [&] { return PLAY_SetPlayGroupSpeed(m_group, 2.0f); }, 1, kErrorNone},
        {"query with no record", [&] { return PLAY_QueryGroupPlayingTime(m_group, nullptr); }, 0, kErrorFailed},
        {"remove a port that is not open", [&] { return PLAY_DelFromPlayGroup(m_group, port); }, 0, kErrorPortClosed},
        {"remove port 512", [&] { return PLAY_DelFromPlayGroup(m_group, 512); }, 0, kErrorPortRange},
        {"null handle: add", [&] { return PLAY_AddToPlayGroup(nullptr, port); }, 0, kErrorNone},
        {"null handle: pause", [&] { return PLAY_PausePlayGroup(nullptr, 1); }, 0, kErrorNone},
        {"null handle: close", [&] { return PLAY_ClosePlayGroup(nullptr); }, 0, kErrorNone},
        {"foreign handle: step", [&] { return PLAY_StepPlayGroup(&when); }, 0, kErrorNone},
        {"foreign handle: close", [&] { return PLAY_ClosePlayGroup(&port); }, 0, kErrorNone},
    };
    for (const Case& c : cases) {
        const Answer a = Call(c.call());
        EXPECT_EQ(a.result, c.result) << c.what;
        if (c.error != kErrorNone) {
            EXPECT_EQ(a.error, c.error) << c.what;
        }
    }
    EXPECT_EQ(Group()->GetMembers(), std::vector<int>{});
    // A closed group's handle is refused, not followed.
    void* closed = m_group;
    ASSERT_EQ(PLAY_ClosePlayGroup(m_group), 1);
    m_group = nullptr;
    EXPECT_EQ(PLAY_PausePlayGroup(closed, 1), 0);
    EXPECT_EQ(PLAY_ClosePlayGroup(closed), 0);
}

TEST_F(PlayGroup, PassesFollowTheGroupSpeed)
{
    OpenGroup({});
    Pass(1000);
    ASSERT_EQ(PLAY_SetPlayGroupSpeed(m_group, 4.0f), 1);
    Pass(250);
    const uint64_t n = Group()->GetPassCount();
    clock.Advance(200);
    // No pass is due: a while for one to come anyway. A slow machine can only miss such
    // a pass here, never fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Group()->GetPassCount(), n);
    Pass(50);
    // Below speed 1 the period stays one second.
    ASSERT_EQ(PLAY_SetPlayGroupSpeed(m_group, 0.5f), 1);
    Pass(1000);
}

// The leader, 3 s ahead, is paused, moved to the group's time and resumed on the first
// pass; then both play in step.
TEST_F(PlayGroup, FirstPassMovesTheLeaderToTheGroupTime)
{
    const int64_t t10 = Local("2024-01-02 12:00:10");
    const int lagging = OpenAt(m_early, 3200, t10);   // 12:00:10
    const int leader = OpenAt(m_late, 3200, t10 + 3); // 12:00:13
    OpenGroup({lagging, leader});
    Pass();
    PLAY_DATETIME when{};
    ASSERT_EQ(PLAY_QueryGroupPlayingTime(m_group, &when), 1);
    EXPECT_EQ((std::vector<int>{when.nYear, when.nMonth, when.nDay, when.nHour, when.nMinute, when.nSecond,
                                when.nMillisecond}),
              (std::vector<int>{2024, 1, 2, 12, 0, 10, 0}));
    // Moved back from its 12:00:13 to the group time, and playing on from there.
    ASSERT_TRUE(WaitUntil([&] { return Shows(leader, t10, t10 + 2); })) << Cur(leader) - t10;
    EXPECT_EQ(State(leader).bPause, 0);
    EXPECT_EQ(State(lagging).bPause, 0);
    EXPECT_FLOAT_EQ(Speed(lagging), 1.0f);
    // Playing on, they stay within a second of each other.
    for (int i = 0; i < 3; ++i) {
        // Some pictures played first (or the end reached).
        const uint32_t f = PLAY_GetCurrentFrameNum(lagging);
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(lagging) >= f + 5 || State(lagging).bEnd; }));
        Pass();
        const SF_PLAY_TIME_INFO a = State(lagging), b = State(leader);
        if (a.nCurTime >= 0 && b.nCurTime >= 0 && !a.bEnd) {
            EXPECT_LE(std::llabs(a.nCurTime - b.nCurTime), 1) << "pass " << i;
        }
    }
}

// Without the first pass's move a port 2 s or more ahead waits paused; one second ahead
// plays at 0.8 of the group speed, one behind at 1.2, the base channel at the speed.
TEST_F(PlayGroup, DriftingPortsArePausedSlowedOrHurried)
{
    const int64_t t10 = Local("2024-01-02 12:00:10");
    const int early = OpenAt(m_early, 3200, t10);   // 12:00:10
    const int late = OpenAt(m_late, 1200, t10 + 1); // 12:00:11
    OpenGroup({early, late});
    ASSERT_EQ(PLAY_SetPlayGroupSpeed(m_group, 1.5f), 1);
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 1), 1);
    // Paused groups make no adjustment.
    Pass(666);
    EXPECT_EQ(State(early).bPause, 1);
    EXPECT_EQ(State(late).bPause, 1);
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 0), 1);
    Pass(666);
    EXPECT_EQ(State(late).bPause, 0);
    EXPECT_FLOAT_EQ(Speed(late), 1.5f * 0.8f);
    EXPECT_FLOAT_EQ(Speed(early), 1.5f);

    // The later port leads as the base channel; the earlier one lags a second behind.
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 1), 1);
    ASSERT_EQ(PLAY_SetPlayedTimeEx(late, 2200), 1);  // 12:00:12
    ASSERT_EQ(PLAY_SetPlayedTimeEx(early, 4200), 1); // 12:00:11
    ASSERT_TRUE(WaitUntil([&] { return Shows(late, t10 + 2, t10 + 2) && Shows(early, t10 + 1, t10 + 1); }, 10))
        << Cur(late) - t10 << " " << Cur(early) - t10;
    ASSERT_EQ(PLAY_SetPlayGroupBaseChannel(m_group, late), 1);
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 0), 1);
    Pass(666);
    EXPECT_EQ(State(late).bPause, 0);
    EXPECT_EQ(State(early).bPause, 0);
    EXPECT_FLOAT_EQ(Speed(late), 1.5f);
    EXPECT_FLOAT_EQ(Speed(early), 1.5f * 1.2f);
}

// Seeks by calendar time: members that hold the time show it and play, one that does not
// waits paused; the group's time is the target.
TEST_F(PlayGroup, SeekStepAndDirectionReachEveryMember)
{
    const int64_t t10 = Local("2024-01-02 12:00:10");
    const int early = OpenAt(m_early, 200, t10 - 3); // 12:00:07
    const int late = OpenAt(m_late, 200, t10);       // 12:00:10
    OpenGroup({early, late});
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 1), 1);

    PLAY_DATETIME at11{2024, 1, 2, 12, 0, 11, 0};
    ASSERT_EQ(PLAY_SeekPlayGroup(m_group, &at11), 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(early, t10 + 1, t10 + 2) && Shows(late, t10 + 1, t10 + 2); }, 10))
        << Cur(early) - t10 << " " << Cur(late) - t10;
    PLAY_DATETIME when{};
    ASSERT_EQ(PLAY_QueryGroupPlayingTime(m_group, &when), 1);
    EXPECT_EQ(when.nSecond, 11);

    // Single steps: paused members move on by exactly one picture each, the one after the
    // picture on show (nothing else is in flight: the seek showed its one picture).
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 1), 1);
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const uint32_t e0 = PLAY_GetCurrentFrameNum(early), l0 = PLAY_GetCurrentFrameNum(late);
        ASSERT_EQ(PLAY_StepPlayGroup(m_group), 1);
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(early) != e0; }));
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(late) != l0; }));
        EXPECT_EQ(PLAY_GetCurrentFrameNum(early), e0 + 1);
        EXPECT_EQ(PLAY_GetCurrentFrameNum(late), l0 + 1);
    }

    // Backward: both go back in time.
    ASSERT_EQ(PLAY_SetPlayGroupDirection(m_group, 1), 1);
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 0), 1);
    for (int port : {early, late}) {
        ASSERT_EQ(PLAY_Pause(port, 0), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return Shows(early, t10 - 3, t10 - 1) && Shows(late, t10, t10); }, 15))
        << Cur(early) - t10 << " " << Cur(late) - t10;

    // A time only the later recording holds: the earlier waits paused.
    ASSERT_EQ(PLAY_SetPlayGroupDirection(m_group, 0), 1);
    PLAY_DATETIME at14{2024, 1, 2, 12, 0, 14, 0};
    ASSERT_EQ(PLAY_SeekPlayGroup(m_group, &at14), 1);
    EXPECT_TRUE(WaitUntil([&] { return Shows(late, t10 + 4, t10 + 5); }, 10)) << Cur(late) - t10;
    EXPECT_EQ(State(early).bPause, 1);
}

// Regression: after a seek on a paused group, a member whose recording does not hold the
// time was paused with its queue cleared, and so reported no time (-1) though its picture
// stayed on show. It keeps its picture and that picture's time; the member that holds the
// time shows it and plays on.
TEST_F(PlayGroup, SeekOnAPausedGroupLeavesEveryMemberWithThePictureItShows)
{
    const int64_t t10 = Local("2024-01-02 12:00:10");
    const int early = OpenAt(m_early, 200, t10 - 3); // 12:00:07 .. 12:00:12
    const int late = OpenAt(m_late, 200, t10);       // 12:00:10 .. 12:00:15
    OpenGroup({early, late});
    ASSERT_EQ(PLAY_PausePlayGroup(m_group, 1), 1);
    const uint32_t earlyFrame = PLAY_GetCurrentFrameNum(early);

    PLAY_DATETIME at14{2024, 1, 2, 12, 0, 14, 0};
    ASSERT_EQ(PLAY_SeekPlayGroup(m_group, &at14), 1);
    // Until the seek's own picture comes, the later member's picture stays on the screen.
    const int64_t lateNow = Cur(late);
    EXPECT_TRUE(lateNow == t10 || (lateNow >= t10 + 4 && lateNow <= t10 + 5)) << lateNow - t10;
    EXPECT_EQ(State(early).bPause, 1);
    EXPECT_EQ(Cur(early), t10 - 3);
    EXPECT_EQ(PLAY_GetCurrentFrameNum(early), earlyFrame);
    EXPECT_TRUE(WaitUntil([&] { return Shows(late, t10 + 4, t10 + 5); }, 10)) << Cur(late) - t10;
    EXPECT_EQ(Cur(early), t10 - 3);
}

// A member closed under the group while passes run: the next pass drops it, nothing
// crashes; removing a paused member lets it play on alone.
TEST_F(PlayGroup, ClosedMemberLeavesAndRemovedMemberPlaysOn)
{
    const int64_t t10 = Local("2024-01-02 12:00:10");
    const int early = OpenAt(m_early, 3200, t10);
    const int late = OpenAt(m_late, 3200, t10 + 3);
    OpenGroup({early, late});
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            clock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Closed while passes run.
    EXPECT_TRUE(WaitUntil([&] { return Group()->GetPassCount() >= 3; }));
    EXPECT_EQ(PLAY_CloseFile(early), 1);
    const uint64_t after = Group()->GetPassCount();
    EXPECT_TRUE(WaitUntil([&] { return Group()->GetPassCount() > after + 2; }, 10));
    stop.store(true);
    ticker.join();
    EXPECT_EQ(Group()->GetMembers(), std::vector<int>{late});

    ASSERT_EQ(PLAY_Pause(late, 1), 1);
    ASSERT_EQ(PLAY_DelFromPlayGroup(m_group, late), 1);
    EXPECT_EQ(State(late).bPause, 0);
    EXPECT_EQ(Group()->GetMembers(), std::vector<int>{});
}

} // namespace
}  // namespace PlayGroupTest_cpp
} // namespace klplay::test
