// Backward play and frame stepping on an indexed file: the shown pictures against
// ffmpeg's decode of the same file.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayMethod/CPlayMethod.h"
#include "portmanager/CPortMgr.h"
#include "SF_Platform/CSFSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace BackwardPlayTest_cpp {
namespace {

// What the play method holds, for a failure's message.
std::string PlayState(int port)
{
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    if (!graph) {
        return " (no port)";
    }
    CPlayMethod* method = graph->GetPlayMethod();
    return " (key pictures counted " + std::to_string(method->KeyFrameCount()) + ", may decode more " +
           std::to_string(method->MayDecodeMore()) + ", queued pictures " +
           std::to_string(method->GetQueuedVideoCount()) + ", direction " + std::to_string(method->GetDirection()) +
           ", frame " + std::to_string(PLAY_GetCurrentFrameNum(port)) + ")";
}

// Recordings with and without B-frames: in both, display order differs from the order
// in which backward play decodes a group.
class BackwardPlay : public ::testing::TestWithParam<Recording> {
protected:
    void SetUp() override
    {
        path = Make(GetParam());
        reference = FfmpegFrameMd5(path);
        ASSERT_EQ(reference.size(), 50u);
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        ASSERT_EQ(PLAY_SetDisplayCallBack(port, &ShownPictures::OnDisplay, &shown), 1);
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        ASSERT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        ASSERT_EQ(PLAY_Pause(port, 1), 1);
    }
    void TearDown() override { EXPECT_EQ(PLAY_CloseFile(port), 1); }

    // Index of the shown picture in ffmpeg's list, -1 when it is none of them.
    int IndexOf(const std::string& md5) const
    {
        auto it = std::find(reference.begin(), reference.end(), md5);
        return it == reference.end() ? -1 : int(it - reference.begin());
    }
    void ShowFrame(uint32_t n)
    {
        ASSERT_EQ(PLAY_SetPlayPos(port, float(n) / 50.0f), 1);
        ASSERT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) == n; }, 10))
            << PLAY_GetCurrentFrameNum(port);
    }

    std::string path;
    // An object the port's threads may still reach (a clock, a callback's user data): it
    // lives until the fixture goes, after TearDown has closed the file and joined them.
    template <class T, class... Args>
    T& KeepUntilClosed(Args&&... args)
    {
        auto p = std::make_shared<T>(std::forward<Args>(args)...);
        kept.push_back(p);
        return *p;
    }

    std::vector<std::string> reference;
    ShownPictures shown;
    std::vector<std::shared_ptr<void>> kept;
    int port = -1;
};

TEST_P(BackwardPlay, StepsBackAndForthShowFfmpegsPictures)
{
    ShowFrame(25);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 25; }, 5)) << IndexOf(shown.Last());
    // Back across the group boundary, then forward again: each step shows its neighbour.
    const int steps[] = {-1, -1, -1, -1, -1, -1, +1, +1, +1};
    int expected = 25;
    for (int step : steps) {
        expected += step;
        SCOPED_TRACE(expected);
        ASSERT_EQ(step < 0 ? PLAY_OneByOneBack(port) : PLAY_OneByOne(port), 1);
        EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == expected; }, 5)) << IndexOf(shown.Last());
        EXPECT_EQ(int(PLAY_GetCurrentFrameNum(port)), expected);
    }
}

// The stepping thread's clock in a forward step: its sleeps return at once, except the
// last one of the step's wait, which lasts until the timer has shown a picture, as when
// the picture comes during that sleep on a busy machine. Other threads sleep as usual.
class LateStepClock : public ISFClock {
public:
    explicit LateStepClock(ShownPictures& shown) : m_shown(shown), m_stepper(std::this_thread::get_id()) {}
    uint64_t Microseconds() override { return CSFSystem::SystemClock().Microseconds(); }
    uint32_t TickCount() override { return CSFSystem::SystemClock().TickCount(); }
    void Sleep(unsigned milliseconds) override
    {
        if (std::this_thread::get_id() != m_stepper || milliseconds != 10) {
            CSFSystem::SystemClock().Sleep(milliseconds);
        } else if (++m_sleeps == 5) {
            WaitAtMost([&] { return m_shown.Count() > m_before; }, 5);
        }
    }
    void Arm()
    {
        m_sleeps = 0;
        m_before = m_shown.Count();
    }
    int Sleeps() const { return m_sleeps; }

private:
    ShownPictures& m_shown;
    const std::thread::id m_stepper;
    std::atomic<int> m_sleeps{0};
    std::atomic<size_t> m_before{0};
};

// Regression: a forward step after stepping back waits a while for its picture, then
// leaves the step to the timer. When the timer showed the picture during the last wait,
// the step was left to it all the same and one more picture came: one step showed two.
TEST_P(BackwardPlay, StepForwardWhoseWaitEndsLateShowsOnePicture)
{
    ShowFrame(25);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 25; }, 5)) << IndexOf(shown.Last());
    ASSERT_EQ(PLAY_OneByOneBack(port), 1);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 24; }, 5)) << IndexOf(shown.Last());
    auto& clock = KeepUntilClosed<LateStepClock>(shown);
    {
        ScopedClock scope(&clock);
        clock.Arm();
        ASSERT_EQ(PLAY_OneByOne(port), 1);
    }
    ASSERT_EQ(clock.Sleeps(), 5) << "the step found its picture before its last wait";
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) >= 25; }, 5)) << IndexOf(shown.Last());
    // Time for a picture the step should not have asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(IndexOf(shown.Last()), 25);
    EXPECT_EQ(PLAY_GetCurrentFrameNum(port), 25u);
    ASSERT_EQ(PLAY_OneByOne(port), 1);
    EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 26; }, 5)) << IndexOf(shown.Last());
}

TEST_P(BackwardPlay, BackwardPlayShowsTheFramesInReverse)
{
    ShowFrame(40);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 40; }, 5)) << IndexOf(shown.Last());
    ASSERT_EQ(PLAY_SetPlayDirection(port, 0), 0); // unchanged
    EXPECT_EQ(PLAY_GetLastError(port), kErrorOrder);
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    const size_t before = shown.Count();
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    // Into the first group; where backward play ends in it varies (frames due at once are
    // skipped), so the first frame itself is not waited for.
    // The shown picture, not the decoding position: pictures queued ahead of the screen
    // are still to come when the position gets there. Waited for as long as the other
    // events of these tests: on a loaded machine under the sanitizers the way there takes
    // what it takes.
    ASSERT_TRUE(WaitUntil([&] {
        const int at = IndexOf(shown.Last());
        return at >= 0 && at <= 9;
    }))
        << IndexOf(shown.Last()) << PlayState(port);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    // A picture shown again (while paused, at the start of the file) counts once.
    std::vector<int> order;
    {
        std::lock_guard<std::mutex> guard(shown.lock);
        for (size_t i = before; i < shown.md5.size(); ++i) {
            const int index = IndexOf(shown.md5[i]);
            if (order.empty() || order.back() != index) {
                order.push_back(index);
            }
        }
    }
    // Late pictures may be skipped on a busy machine; every one shown is one of ffmpeg's,
    // in falling order.
    ASSERT_GE(order.size(), 2u);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(order[i], 0) << i;
        if (i > 0) {
            EXPECT_LT(order[i], order[i - 1]) << i;
        }
    }
    EXPECT_LE(order.back(), 9);
    EXPECT_LE(order.front(), 40);
}

// Counts the sleeps of 20 ms the stepping thread asks of the clock (the length of each
// look of a backward step's old wait for its picture); every sleep still lasts.
class StepSleepCountingClock : public ISFClock {
public:
    StepSleepCountingClock() : m_stepper(std::this_thread::get_id()) {}
    uint64_t Microseconds() override { return CSFSystem::SystemClock().Microseconds(); }
    uint32_t TickCount() override { return CSFSystem::SystemClock().TickCount(); }
    void Sleep(unsigned milliseconds) override
    {
        CSFSystem::SystemClock().Sleep(milliseconds);
        if (std::this_thread::get_id() == m_stepper && milliseconds == 20) {
            ++m_sleeps;
        }
    }
    int Sleeps() const { return m_sleeps.load(); }

private:
    const std::thread::id m_stepper;
    std::atomic<int> m_sleeps{0};
};

// Holds every decoded picture once armed, until the stepping thread has slept 100 times
// 20 ms (two seconds: the old wait was over) or three seconds have passed.
struct LatePictures {
    StepSleepCountingClock* clock = nullptr;
    std::atomic<bool> armed{false};
    std::chrono::steady_clock::time_point from;
    std::atomic<int> held{0};

    static void OnDecode(int, PLAY_DECODE_INFO*, PLAY_FRAME_INFO_EX*, void* user)
    {
        auto* self = static_cast<LatePictures*>(user);
        if (!self->armed.load()) {
            return;
        }
        ++self->held;
        while (self->clock->Sleeps() < 100 && std::chrono::steady_clock::now() - self->from < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        self->armed.store(false);
    }
};

// Regression: a backward step looked for its picture 100 times every 20 ms and then gave
// up with no picture, so on a busy machine a group that decoded slowly showed nothing and
// the step failed. The step waits for the picture itself.
TEST_P(BackwardPlay, StepBackWaitsForAPictureThatComesLate)
{
    ShowFrame(25);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 25; }, 5)) << IndexOf(shown.Last());
    auto& clock = KeepUntilClosed<StepSleepCountingClock>();
    auto& late = KeepUntilClosed<LatePictures>();
    late.clock = &clock;
    ASSERT_EQ(PLAY_SetDecodeCallBack(port, &LatePictures::OnDecode, &late), 1);
    {
        ScopedClock scope(&clock);
        late.from = std::chrono::steady_clock::now();
        late.armed.store(true);
        EXPECT_EQ(PLAY_OneByOneBack(port), 1) << "error " << PLAY_GetLastError(port);
    }
    late.armed.store(false);
    EXPECT_GT(late.held.load(), 0) << "no picture was held back";
    EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 24; })) << IndexOf(shown.Last());
    EXPECT_EQ(PLAY_GetCurrentFrameNum(port), 24u);
    ASSERT_EQ(PLAY_SetDecodeCallBack(port, nullptr, nullptr), 1);
}

// Pictures shown since `from`, as indexes into ffmpeg's list; a picture shown again
// (while paused, or at the end of the file) counts once.
std::vector<int> ShownOrder(ShownPictures& shown, size_t from, const std::vector<std::string>& reference)
{
    std::vector<int> order;
    std::lock_guard<std::mutex> guard(shown.lock);
    for (size_t i = from; i < shown.md5.size(); ++i) {
        auto it = std::find(reference.begin(), reference.end(), shown.md5[i]);
        const int index = it == reference.end() ? -1 : int(it - reference.begin());
        if (order.empty() || order.back() != index) {
            order.push_back(index);
        }
    }
    return order;
}

// At normal speed in real time: from the start frame down to the first frame of the
// file, ffmpeg's pictures in reverse. A tick delayed on a busy machine skips a late
// picture, so only the order, the first and the last picture are certain here; the
// pacing itself is checked in virtual time (PresentationTest).
TEST_P(BackwardPlay, AtNormalSpeedEveryPictureDownToTheFirst)
{
    ShowFrame(23);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 23; }, 5)) << IndexOf(shown.Last());
    ASSERT_EQ(PLAY_SetPlaySpeed(port, 1.0f), 1);
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    const size_t before = shown.Count();
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 0; }, 20)) << IndexOf(shown.Last());
    EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) == 0; }, 5)) << PLAY_GetCurrentFrameNum(port);
    const std::vector<int> order = ShownOrder(shown, before, reference);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 23);
    EXPECT_EQ(order.back(), 0);
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_LT(order[i], order[i - 1]) << i;
        EXPECT_GE(order[i], 0) << i;
    }
}

// Stepping back from the second group to the first frame of the file: each step shows
// ffmpeg's picture before the last one, across the group boundary, down to frame 0; one
// step more has nothing to show.
TEST_P(BackwardPlay, StepsBackToTheFirstFrame)
{
    ShowFrame(12);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 12; }, 5)) << IndexOf(shown.Last());
    for (int expected = 11; expected >= 0; --expected) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(PLAY_OneByOneBack(port), 1);
        EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == expected; }, 5)) << IndexOf(shown.Last());
        EXPECT_EQ(int(PLAY_GetCurrentFrameNum(port)), expected);
    }
    EXPECT_EQ(PLAY_OneByOneBack(port), 0);
    EXPECT_EQ(PLAY_GetLastError(port), kErrorNoPicture);
    EXPECT_EQ(IndexOf(shown.Last()), 0);
}

// Regression: played backward at the speed of a port without a window (pictures fall due
// faster than the timer ticks and late ones are skipped), the last picture of the file
// was skipped too, so play ended on frame 2 to 6 and frames 0 and 1 were never shown.
TEST_P(BackwardPlay, FastBackwardPlayEndsOnTheFirstFrame)
{
    ShowFrame(25);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 25; }, 5)) << IndexOf(shown.Last());
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    const size_t before = shown.Count();
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 0; }, 20)) << IndexOf(shown.Last());
    EXPECT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) == 0; }, 5)) << PLAY_GetCurrentFrameNum(port);
    const std::vector<int> order = ShownOrder(shown, before, reference);
    ASSERT_FALSE(order.empty());
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_GE(order[i], 0) << i;
        EXPECT_LT(order[i], order[i - 1]) << i;
    }
}

// Regression: stepping forward at the end of the file asked the source to read on in its
// unchanged direction, which it refused, so the step never showed a picture.
TEST_P(BackwardPlay, StepForwardAtTheEndShowsTheLastFrame)
{
    // The end is the end-of-file callback: on a busy machine the first picture may take
    // longer than any quiet spell, and before it the frame number is all ones.
    std::atomic<int> ends{0};
    ASSERT_EQ(PLAY_SetFileEndCallBack(
                  port, [](int, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }, &ends),
              1);
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return ends.load() > 0; }, 30));
    EXPECT_EQ(IndexOf(shown.Last()), 49);
    const size_t before = shown.Count();
    ASSERT_EQ(PLAY_OneByOne(port), 1);
    EXPECT_TRUE(WaitUntil([&] { return shown.Count() > before && IndexOf(shown.Last()) == 49; }, 5))
        << IndexOf(shown.Last());
    EXPECT_EQ(PLAY_GetCurrentFrameNum(port), 49u);
}

INSTANTIATE_TEST_SUITE_P(Table, BackwardPlay, ::testing::Values(kH264Mp4, kH264BMp4, kH264BTs, kH265Mp4),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(2, n.find('.') - 2) + "_" + n.substr(n.find('.') + 1);
                         });

} // namespace
}  // namespace BackwardPlayTest_cpp
} // namespace klplay::test
