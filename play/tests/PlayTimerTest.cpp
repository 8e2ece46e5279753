// The shared play timer on real threads (this binary also runs under ThreadSanitizer).
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/CSFSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace PlayTimerTest_cpp {
namespace {

// Waits for a condition that other threads make true; fails after a generous limit so
// that a deadlock shows as a failure, not a hang.
template <class Pred>
bool WaitFor(Pred pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

struct Counter : IPlayTimer {
    std::atomic<int> video{0};
    std::atomic<int> audio{0};
    int OnTimer() override
    {
        video.fetch_add(1);
        return 0;
    }
    int OnAudioTimer() override
    {
        audio.fetch_add(1);
        return 0;
    }
};

class CpuCount {
public:
    explicit CpuCount(int n) { m_previous = CSFSystem::SetCPUCountOverride(n); }
    ~CpuCount() { CSFSystem::SetCPUCountOverride(m_previous); }

private:
    int m_previous;
};

TEST(PlayTimerTest, VideoWorkersFollowTheProcessorCountUpTo16)
{
    const struct {
        int cpus;
        int workers;
    } cases[] = {{2, 2}, {8, 8}, {32, 16}, {16, 16}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpus);
        CpuCount cpus(c.cpus);
        CPlayTimer timer;
        Counter object;
        const int handle = timer.Register(&object);
        ASSERT_EQ(handle, 0);
        EXPECT_EQ(timer.VideoWorkerCount(), c.workers);
        EXPECT_EQ(timer.LiveThreadCount(), c.workers + 1);
        ASSERT_TRUE(WaitFor([&] { return object.video.load() > 3 && object.audio.load() > 3; }));
        EXPECT_EQ(timer.Unregister(handle), 1);
        EXPECT_EQ(timer.VideoWorkerCount(), 0);
        EXPECT_EQ(timer.LiveThreadCount(), 0);
        const int after = object.video.load();
        EXPECT_EQ(timer.Unregister(handle), -1);
        EXPECT_EQ(object.video.load(), after);
    }
}

TEST(PlayTimerTest, SlotsAreHandedOutLowestFirstUpTo512)
{
    CpuCount cpus(2);
    CPlayTimer timer;
    std::vector<Counter> objects(CPlayTimer::kSlots + 1);
    for (int i = 0; i < CPlayTimer::kSlots; ++i) {
        ASSERT_EQ(timer.Register(&objects[i]), i);
    }
    EXPECT_EQ(timer.Register(&objects[CPlayTimer::kSlots]), -1);
    EXPECT_EQ(timer.Register(nullptr), -1);
    EXPECT_EQ(timer.Unregister(7), 1);
    EXPECT_EQ(timer.Register(&objects[CPlayTimer::kSlots]), 7);
    EXPECT_EQ(timer.Unregister(-1), -1);
    EXPECT_EQ(timer.Unregister(CPlayTimer::kSlots), -1);
    ASSERT_TRUE(WaitFor([&] { return objects[CPlayTimer::kSlots].video.load() > 0; }));
    for (int i = 0; i < CPlayTimer::kSlots; ++i) {
        EXPECT_EQ(timer.Unregister(i), 1);
    }
    EXPECT_EQ(timer.LiveThreadCount(), 0);
    // Registering again starts the workers anew.
    EXPECT_EQ(timer.Register(&objects[0]), 0);
    EXPECT_EQ(timer.LiveThreadCount(), 3);
    EXPECT_EQ(timer.Unregister(0), 1);
}

// A tick that waits for the test to let it go.
struct Latched : IPlayTimer {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::atomic<int> ticks{0};
    int OnTimer() override
    {
        ticks.fetch_add(1);
        if (!entered.exchange(true)) {
            while (!release.load()) {
                std::this_thread::yield();
            }
            ended.store(true);
        }
        return 0;
    }
    int OnAudioTimer() override { return 0; }
};

TEST(PlayTimerTest, UnregisterWaitsForTheRunningTickAndNoTickFollows)
{
    CpuCount cpus(4);
    CPlayTimer timer;
    Latched object;
    Counter other;
    const int handle = timer.Register(&object);
    timer.Register(&other);
    ASSERT_TRUE(WaitFor([&] { return object.entered.load(); }));
    std::atomic<bool> tickEndedBeforeReturn{false};
    std::atomic<bool> returned{false};
    std::thread unregister([&] {
        EXPECT_EQ(timer.Unregister(handle), 1);
        tickEndedBeforeReturn.store(object.ended.load());
        returned.store(true);
    });
    // Other objects keep ticking meanwhile: a busy slot is skipped, never waited for.
    const int before = other.video.load();
    ASSERT_TRUE(WaitFor([&] { return other.video.load() > before + 10; }));
    EXPECT_FALSE(returned.load());
    object.release.store(true);
    unregister.join();
    EXPECT_TRUE(tickEndedBeforeReturn.load());
    const int ticks = object.ticks.load();
    const int now = other.video.load();
    ASSERT_TRUE(WaitFor([&] { return other.video.load() > now + 10; }));
    EXPECT_EQ(object.ticks.load(), ticks);
    timer.Shutdown();
}

// An object that stops the timer from inside its own tick, as a stop or close from a
// display or audio callback does.
struct SelfStopping : IPlayTimer {
    CPlayTimer* timer = nullptr;
    std::atomic<int> handle{-1};
    bool fromAudio = false;
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::atomic<int> ticksAfter{0};
    void Stop()
    {
        if (done.load()) {
            ticksAfter.fetch_add(1);
            return;
        }
        if (handle.load() < 0) {
            return;   // the registration has not returned yet
        }
        result.store(timer->Unregister(handle.load()));
        done.store(true);
    }
    int OnTimer() override
    {
        if (!fromAudio) {
            Stop();
        }
        return 0;
    }
    int OnAudioTimer() override
    {
        if (fromAudio) {
            Stop();
        }
        return 0;
    }
};

TEST(PlayTimerTest, TheLastUnregistrationFromATimerThreadDoesNotJoinItself)
{
    for (bool fromAudio : {false, true}) {
        SCOPED_TRACE(fromAudio);
        CpuCount cpus(4);
        CPlayTimer timer;
        SelfStopping object;
        object.timer = &timer;
        object.fromAudio = fromAudio;
        object.handle.store(timer.Register(&object));
        ASSERT_GE(object.handle.load(), 0);
        ASSERT_TRUE(WaitFor([&] { return object.done.load(); }));
        EXPECT_EQ(object.result.load(), 1);
        EXPECT_EQ(timer.VideoWorkerCount(), 0);
        // Only the stopping thread may still be finishing its tick.
        ASSERT_TRUE(WaitFor([&] { return timer.LiveThreadCount() <= 1; }));
        // The timer starts again for the next registration and reaps the old thread.
        Counter next;
        ASSERT_GE(timer.Register(&next), 0);
        ASSERT_TRUE(WaitFor([&] { return next.video.load() > 2; }));
        timer.Shutdown();
        EXPECT_EQ(timer.LiveThreadCount(), 0);
        EXPECT_EQ(object.ticksAfter.load(), 0);
    }
}

TEST(PlayTimerTest, ManyThreadsRegisterAndUnregisterConcurrently)
{
    CpuCount cpus(8);
    CPlayTimer timer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&timer] {
            Counter objects[4];
            for (int round = 0; round < 50; ++round) {
                int handles[4];
                for (int i = 0; i < 4; ++i) {
                    handles[i] = timer.Register(&objects[i]);
                    ASSERT_GE(handles[i], 0);
                }
                for (int i = 0; i < 4; ++i) {
                    ASSERT_EQ(timer.Unregister(handles[i]), 1);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(timer.RegisteredCount(), 0);
    EXPECT_EQ(timer.LiveThreadCount(), 0);
}

} // namespace
}  // namespace PlayTimerTest_cpp
} // namespace klplay
