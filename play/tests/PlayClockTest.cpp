// The pacing clock of AV sync type 1 in virtual time.
#include "Common/FrameTypes.h"
#include "PlayMethod/CPlayClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PlayClockTest_cpp {
namespace {

class PlayClockTest : public ::testing::Test {
protected:
    SF_PLAY_ENTRY Entry(uint32_t ts, int interval = 40000)
    {
        SF_PLAY_ENTRY e;
        std::memset(&e, 0, sizeof(e));
        e.stIndex = MakeVideoIndex(1, kSubTypeP, ts);
        e.nInterval = interval;
        e.fSpeed = 1.0f;
        return e;
    }
    // Presents the entry once it is due, advancing in 1 ms steps; returns when.
    uint64_t PresentWhenDue(uint32_t ts, int interval = 40000)
    {
        SF_PLAY_ENTRY e = Entry(ts, interval);
        for (int i = 0; i < 100000; ++i) {
            int64_t delay = 8000;
            if (clock.VideoStep(&e, &delay, 0) == 0) {
                return fake.Microseconds();
            }
            fake.Advance(1000);
        }
        return 0;
    }

    FakeClock fake;
    ScopedClock scoped{&fake};
    CPlayClock clock{1};
};

TEST_F(PlayClockTest, TwentyFiveFramesASecondAreDueFortyMillisecondsApart)
{
    uint64_t last = PresentWhenDue(1000);
    for (uint32_t ts = 1040; ts < 1400; ts += 40) {
        const uint64_t at = PresentWhenDue(ts);
        EXPECT_EQ(at - last, 40000u) << ts;
        last = at;
    }
}

TEST_F(PlayClockTest, TimestampsWrappingPast65535CompareAsSixteenBitDifferences)
{
    uint64_t last = PresentWhenDue(65500);
    // 65540, 65580 ms seen modulo 65536.
    for (uint32_t ts : {4u, 44u, 84u}) {
        const uint64_t at = PresentWhenDue(ts);
        EXPECT_EQ(at - last, 40000u) << ts;
        last = at;
    }
}

TEST_F(PlayClockTest, AJumpOfTenSecondsWaitsOneInterval)
{
    const uint64_t first = PresentWhenDue(1000);
    const uint64_t second = PresentWhenDue(11000);
    EXPECT_EQ(second - first, 40000u);
}

TEST_F(PlayClockTest, DriftAdjustsTheDelayAgainstTheAudioClock)
{
    const struct {
        int64_t videoAheadMs;
        int64_t delay;
        int64_t expected;
    } cases[] = {
        {150, 40000, 80000}, {-150, 40000, 0}, {150, 120000, 270000}, {30, 40000, 40000}, {-30, 40000, 40000},
        {0, 40000, 40000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.videoAheadMs);
        clock.SetClocks(5000000 + c.videoAheadMs * 1000, 5000000, fake.Microseconds());
        EXPECT_EQ(clock.AdjustDelay(c.delay), c.expected);
    }
}

SF_AUDIO_PCM Pcm20ms()
{
    SF_AUDIO_PCM pcm{};
    pcm.nDataLen = 320;
    pcm.nSamplesPerSec = 8000;
    pcm.nBitsPerSample = 16;
    pcm.nChannels = 1;
    return pcm;
}

TEST_F(PlayClockTest, TheFirstBlockIsDroppedOnlyWhenItIsTooOldForThePicture)
{
    const struct {
        int olderMs;
        int drop;
    } cases[] = {{500, 1}, {50, 0}, {999, 1}, {1000, 0}, {100, 0}, {101, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.olderMs);
        clock.ResetForStop();
        PresentWhenDue(20000);
        SF_AUDIO_PCM pcm = Pcm20ms();
        int drop = -1;
        EXPECT_EQ(clock.AudioStep(&pcm, uint32_t(20000 - c.olderMs), 0, &drop), 0);
        EXPECT_EQ(drop, c.drop);
    }
}

TEST_F(PlayClockTest, WithSoundOnTheOutputBufferDecides)
{
    clock.SetSoundOn(1);
    SF_AUDIO_PCM pcm = Pcm20ms();
    int drop = 0;
    EXPECT_EQ(clock.AudioStep(&pcm, 1000, 120, &drop), 1);
    EXPECT_EQ(clock.AudioStep(&pcm, 1000, 80, &drop), 0);
    EXPECT_EQ(drop, 0);
}

TEST_F(PlayClockTest, WithSoundOffAVirtualClockLetsAudioRunAtMostAhundredMsAhead)
{
    SF_AUDIO_PCM pcm = Pcm20ms();
    int drop = 0;
    int handed = 0;
    uint32_t ts = 1000;
    // Offered every 5 ms of wall time, blocks of 20 ms go out at real-time rate.
    for (int i = 0; i < 400; ++i) {
        if (clock.AudioStep(&pcm, ts, 0, &drop) == 0) {
            ++handed;
            ts += 20;
        }
        fake.Advance(5000);
    }
    // 2 s of wall time: 100 blocks plus the 100 ms allowed ahead.
    EXPECT_GE(handed, 100);
    EXPECT_LE(handed, 106);
}

TEST_F(PlayClockTest, TrimShortensTheVirtualClockOnly)
{
    SF_AUDIO_PCM pcm = Pcm20ms();
    int drop = 0;
    ASSERT_EQ(clock.AudioStep(&pcm, 1000, 0, &drop), 0);   // consumed 20 ms
    // Hold appears later after trimming: count blocks handed out before a hold.
    auto burst = [&](uint32_t startTs) {
        int n = 0;
        uint32_t ts = startTs;
        while (clock.AudioStep(&pcm, ts, 0, &drop) == 0 && n < 100) {
            ++n;
            ts += 20;
        }
        return n;
    };
    const int withoutTrim = burst(1020);
    for (int i = 0; i < 10; ++i) {
        clock.Trim(2);
    }
    const int afterTrim = burst(1020 + 20 * uint32_t(withoutTrim));
    EXPECT_GT(afterTrim, 0);
    clock.SetSoundOn(1);
    clock.Trim(2);   // no effect with sound on
}

// Regression: the video worker's follow-up (a jump in the pictures' time) moved the
// virtual audio clock that the audio thread steps at the same time, without a lock. Run
// under the thread checker, this shows any step left outside the clock's lock.
TEST_F(PlayClockTest, TheVideoWorkerAndTheAudioThreadStepTheClockTogether)
{
    std::atomic<int> ready{0};
    auto startTogether = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
    };
    uint32_t audioTs = 1000;
    std::thread audio([&] {
        startTogether();
        SF_AUDIO_PCM pcm = Pcm20ms();
        int drop = 0;
        for (int i = 0; i < 3000; ++i) {
            if (clock.AudioStep(&pcm, audioTs, 0, &drop) == 0) {
                audioTs += 20;
            }
            clock.Trim(i % 2 + 1);
            fake.Advance(1000);
        }
    });
    std::thread video([&] {
        startTogether();
        uint32_t ts = 1000;
        for (int i = 0; i < 3000; ++i) {
            // Two seconds a picture: every presentation is a jump the follow-up answers.
            SF_PLAY_ENTRY e = Entry(ts);
            int64_t delay = 8000;
            if (clock.VideoStep(&e, &delay, 0) == 0) {
                ts += 2000;
            }
            fake.Advance(1000);
        }
    });
    audio.join();
    video.join();
    // The virtual clock still holds the sound at most a hundred milliseconds ahead.
    SF_AUDIO_PCM pcm = Pcm20ms();
    int drop = 0;
    int handed = 0;
    while (clock.AudioStep(&pcm, audioTs, 0, &drop) == 0 && handed < 100) {
        ++handed;
        audioTs += 20;
    }
    EXPECT_LE(handed, 6);
}

} // namespace
}  // namespace PlayClockTest_cpp
} // namespace klplay::test
