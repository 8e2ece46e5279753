#include "TestSupport.h"
#include "vuzaz3/CSemaphore.h"
#include "vuzaz3/CTimer.h"
#include "vuzaz3/CThreadManager.h"
#include "vuzaz3/CTimerManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace TimerTest_cpp {
using namespace coretest;
namespace V = Tarvo::Vuzaz;

namespace {

// Virtual time for the scheduler: it sleeps until the test advances the clock, and
// advance() returns once the scheduler has read the new time and gone back to sleep.
class VirtualClock : public V::ITimerClock {
public:
    uint64_t now() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastRead = m_time;
        return m_time;
    }
    void sleep(int milliseconds) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_sleeping = true;
        m_readAtSleep = m_lastRead;
        m_cv.notify_all();
        // Wake once time has moved past the last reading: a test may have advanced the
        // clock before the scheduler came to sleep.
        const uint64_t until = m_lastRead + uint64_t(milliseconds);
        m_cv.wait(g, [&] { return m_released || m_time >= until; });
        m_sleeping = false;
    }
    // Moves time on by ms and waits for the scheduler's pass at the new time.
    bool advance(uint64_t ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_time += ms;
        const uint64_t target = m_time;
        m_cv.notify_all();
        // A hang guard only.
        return m_cv.wait_for(g, std::chrono::minutes(5), [&] { return m_sleeping && m_readAtSleep >= target; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    uint64_t m_time = 50000000;
    uint64_t m_lastRead = 0;
    uint64_t m_readAtSleep = 0;
    bool m_sleeping = false;
    bool m_released = false;
};

// Counts calls; optionally blocks inside the callback until released.
struct Probe {
    std::atomic<int> calls{0};
    std::atomic<bool> block{false};
    V::CSemaphore gate{0};
    std::atomic<unsigned long> lastParam{0};
    void run(unsigned long param)
    {
        lastParam = param;
        ++calls;
        if (block.load()) {
            gate.pend();
        }
    }
    V::CTimer::Proc proc() { return V::CTimer::Proc(&Probe::run, this); }
};

// Idle pooled threads, as the thread manager lists them.
int pooledThreads()
{
    LogCapture capture;
    V::setPrintLogLevel(4);
    V::CThreadManager::instance()->dumpThreads();
    int n = 0;
    for (const std::string& line : capture.lines()) {
        n += line.find("[Pooled]") != std::string::npos;
    }
    return n;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = new VirtualClock;
        V::CTimerManager::instance();
        V::CTimerManager::setClock(m_clock);
        // Let the scheduler leave any real sleep and settle on the virtual clock.
        ASSERT_TRUE(waitFor([&] { return m_clock->advance(10); }));
    }
    void TearDown() override
    {
        V::CTimerManager::setClock(nullptr);
        m_clock->release();
        // The clock stays alive to the end of the process: the scheduler may still be
        // returning from its sleep.
        static auto* retired = new std::vector<std::unique_ptr<VirtualClock>>;
        retired->emplace_back(m_clock);
    }
    // Advances in scheduler steps of 10 ms, letting each handed-out callback finish.
    void step(uint64_t ms, V::CTimer* timer = nullptr)
    {
        for (uint64_t done = 0; done < ms; done += 10) {
            ASSERT_TRUE(m_clock->advance(10));
            if (timer) {
                ASSERT_TRUE(waitFor([&] { return !timer->isRunning(); }));
            }
        }
    }
    VirtualClock* m_clock = nullptr;
};

} // namespace

TEST_F(TimerTest, OneShotWithoutDelayRunsAtOnce)
{
    Probe p;
    V::CTimer t("oneshot");
    EXPECT_TRUE(t.start(p.proc(), 0, 0, 77, 0));
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1; }));
    EXPECT_EQ(p.lastParam.load(), 77u);
    EXPECT_FALSE(t.isStarted());
    EXPECT_TRUE(t.isCalled());
    step(200, &t);
    EXPECT_EQ(p.calls.load(), 1);
}

TEST_F(TimerTest, PeriodicRunsOnItsGrid)
{
    Probe p;
    V::CTimer t("periodic");
    ASSERT_TRUE(t.start(p.proc(), 0, 100, 0, 0));
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !t.isRunning(); }));
    step(100, &t); // due at +100 is not yet strictly before now
    EXPECT_EQ(p.calls.load(), 1);
    step(10, &t);
    EXPECT_EQ(p.calls.load(), 2);
    step(890, &t); // up to +1000
    EXPECT_EQ(p.calls.load(), 10);
    EXPECT_TRUE(t.isStarted());
    EXPECT_TRUE(t.stop(false));
    step(200, &t);
    EXPECT_EQ(p.calls.load(), 10);
}

TEST_F(TimerTest, SlowCallbackSkipsCallsAndKeepsTheGrid)
{
    Probe p;
    p.block = true;
    V::CTimer t("slow");
    ASSERT_TRUE(t.start(p.proc(), 0, 100, 0, 0));
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1; }));
    step(250); // calls due at +100 and +200 come while the first still runs
    EXPECT_EQ(p.calls.load(), 1);
    EXPECT_TRUE(t.isRunning());
    p.block = false;
    p.gate.post();
    ASSERT_TRUE(waitFor([&] { return !t.isRunning(); }));
    step(50, &t); // +300: the grid point is not strictly passed
    EXPECT_EQ(p.calls.load(), 1);
    step(10, &t);
    EXPECT_EQ(p.calls.load(), 2);
    t.stopAndWait();
}

TEST_F(TimerTest, StalledSchedulerCallsOnceThenResumes)
{
    Probe p;
    V::CTimer t("stalled");
    ASSERT_TRUE(t.start(p.proc(), 100, 100, 0, 0));
    ASSERT_TRUE(m_clock->advance(1000));
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1 && !t.isRunning(); }));
    step(100, &t); // the next due time is +1100
    EXPECT_EQ(p.calls.load(), 1);
    step(10, &t);
    EXPECT_EQ(p.calls.load(), 2);
}

TEST_F(TimerTest, EqualDueTimesNewestFirst)
{
    Probe p;
    V::CTimer first("first-started"), second("second-started");
    first.start(p.proc(), 500, 0, 0, 0);
    second.start(p.proc(), 500, 0, 0, 0);
    LogCapture capture;
    V::setPrintLogLevel(4);
    V::CTimerManager::instance()->dumpTimers();
    const std::string dump = capture.all();
    const size_t a = dump.find("second-started");
    const size_t b = dump.find("first-started");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(dump.find("Timers: ("), std::string::npos);
}

TEST_F(TimerTest, StopWithCallNow)
{
    Probe p;
    V::CTimer once("pending");
    once.start(p.proc(), 1000, 0, 0, 0);
    EXPECT_TRUE(once.stop(true));
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1; }));
    EXPECT_FALSE(once.stop(true)); // no longer started

    Probe q;
    V::CTimer periodic("periodic-stop");
    periodic.start(q.proc(), 1000, 100, 0, 0);
    EXPECT_TRUE(periodic.stop(true));
    step(1200, &periodic);
    EXPECT_EQ(q.calls.load(), 0);
}

TEST_F(TimerTest, StopAndWaitInsideOwnCallbackReturns)
{
    struct Self {
        V::CTimer* timer = nullptr;
        std::atomic<int> returned{0};
        void run(unsigned long)
        {
            if (timer->stopAndWait()) {
                ++returned;
            }
        }
    } self;
    V::CTimer t("self-wait");
    self.timer = &t;
    t.start(V::CTimer::Proc(&Self::run, &self), 0, 100, 0, 0);
    ASSERT_TRUE(waitFor([&] { return self.returned.load() == 1; }));
    EXPECT_FALSE(t.isStarted());
}

TEST_F(TimerTest, TimerDeletedInsideItsCallback)
{
    struct Deleter {
        V::CTimer* timer = nullptr;
        std::atomic<int> done{0};
        void run(unsigned long)
        {
            delete timer;
            timer = nullptr;
            ++done;
        }
    } d;
    d.timer = new V::CTimer("self-delete");
    d.timer->start(V::CTimer::Proc(&Deleter::run, &d), 0, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return d.done.load() == 1; }));
    // The pool still serves other timers.
    Probe p;
    V::CTimer after("after-delete");
    after.start(p.proc(), 0, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 1; }));
}

TEST_F(TimerTest, StatisticsAndPeriodChange)
{
    struct Busy {
        std::atomic<int> calls{0};
        void run(unsigned long)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++calls;
        }
    } busy;
    V::CTimer t("stats");
    t.enableStat(true); // start turns it off again
    t.start(V::CTimer::Proc(&Busy::run, &busy), 0, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return busy.calls.load() == 1 && !t.isRunning(); }));
    V::CTimer u("stats-on");
    u.start(V::CTimer::Proc(&Busy::run, &busy), 100, 1000, 0, 0);
    u.enableStat(true);
    LogCapture capture;
    V::setPrintLogLevel(4);
    step(110, &u);
    ASSERT_EQ(busy.calls.load(), 2);
    V::CTimerManager::instance()->dumpTimers();
    // The periodic timer's line shows at least the 20 ms spent in its callback.
    const std::string dump = capture.all();
    const size_t line = dump.find("stats-on");
    ASSERT_NE(line, std::string::npos);
    unsigned long long next = 0, running = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + line + 8, "%llu %llu", &next, &running), 2);
    EXPECT_GE(running, 20u);

    // Changing the period moves the next due time by the difference.
    u.setPeriodTime(200);
    step(200, &u); // was due at +1100, now at +300 from the start
    EXPECT_EQ(busy.calls.load(), 3);
}

TEST_F(TimerTest, NamesAreCut)
{
    V::CTimer t("0123456789012345678901234567890123456789");
    EXPECT_EQ(std::string(t.getName()), "0123456789012345678901234567890");
    t.setName("renamed");
    EXPECT_STREQ(t.getName(), "renamed");
}

TEST_F(TimerTest, IdleLimitTrimsThePool)
{
    Probe p;
    p.block = true;
    std::vector<V::CTimer*> timers;
    for (int i = 0; i < 5; ++i) {
        timers.push_back(new V::CTimer("pool"));
        timers.back()->start(p.proc(), 0, 0, 0, 0);
    }
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 5; }));
    p.block = false;
    for (int i = 0; i < 5; ++i) {
        p.gate.post();
    }
    for (V::CTimer* t : timers) {
        ASSERT_TRUE(waitFor([&] { return !t->isRunning(); }));
    }
    EXPECT_TRUE(waitFor([&] { return pooledThreads() >= 5; }));
    V::CTimerManager::instance()->limitIdlePooled(2);
    V::CTimer extra("extra");
    extra.start(p.proc(), 0, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return p.calls.load() == 6 && !extra.isRunning(); }));
    EXPECT_TRUE(waitFor([&] { return pooledThreads() == 2; }));
    V::CTimerManager::instance()->limitIdlePooled(-1);
    for (V::CTimer* t : timers) {
        delete t;
    }
}

// ---- the scheduler at process exit ---------------------------------------------------

namespace {

const char* const kExitChildVariable = "VQR_TIMER_EXIT_CHILD";

// Registered before any library's static objects are built, so it runs after all of them
// are destroyed: in the child, the scheduler keeps reading the system clock meanwhile.
void lingerAfterStaticDestruction()
{
    if (std::getenv(kExitChildVariable)) {
        usleep(100 * 1000);
    }
}
void registerLinger()
{
    std::atexit(&lingerAfterStaticDestruction);
}
__attribute__((section(".preinit_array"), used)) void (*const g_registerLinger)() = &registerLinger;

} // namespace

// Body of the child below: a periodic timer on the system clock, then exit while it runs.
TEST(TimerExit, ChildBody)
{
    if (!std::getenv(kExitChildVariable)) {
        GTEST_SKIP() << "runs only as the child of TimerExit.SystemClockOutlivesTheScheduler";
    }
    Probe probe;
    V::CTimer timer("exit");
    ASSERT_TRUE(timer.start(probe.proc(), 0, 1));
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 3; }));
    std::exit(0);
}

TEST(TimerExit, SystemClockOutlivesTheScheduler)
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    for (int round = 0; round < 3; ++round) {
        std::string filter = "--gtest_filter=TimerExit.ChildBody";
        char* argv[] = {self, filter.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back(std::string(kExitChildVariable) + "=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
}  // namespace TimerTest_cpp
