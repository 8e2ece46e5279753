// Backward play and frame stepping on an indexed file: the shown pictures against
// ffmpeg's decode of the same file.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace klplay::test {
namespace {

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
    std::vector<std::string> reference;
    ShownPictures shown;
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
    // are still to come when the position gets there.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const int at = IndexOf(shown.Last());
            return at >= 0 && at <= 9;
        },
        20))
        << IndexOf(shown.Last());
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
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetCurrentFrameNum(port) >= 47; }, 20));
    // The end: no new picture for a while (late ones may have been skipped); at most 5 s.
    size_t before = shown.Count();
    for (int quiet = 0, round = 0; quiet < 6 && round < 100; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = shown.Count();
        quiet = now == before ? quiet + 1 : 0;
        before = now;
    }
    ASSERT_EQ(PLAY_OneByOne(port), 1);
    EXPECT_TRUE(WaitUntil([&] { return shown.Count() > before && IndexOf(shown.Last()) == 49; }, 5))
        << IndexOf(shown.Last());
}

INSTANTIATE_TEST_SUITE_P(Table, BackwardPlay, ::testing::Values(kH264Mp4, kH264BMp4, kH264BTs, kH265Mp4),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(2, n.find('.') - 2) + "_" + n.substr(n.find('.') + 1);
                         });

} // namespace
} // namespace klplay::test
