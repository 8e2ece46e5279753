/*
 * Checks the locks and the semaphore with real threads: re-entrancy, mutual exclusion, writer
 * priority, and return values when nothing is held. Ordering tests let one thread hold the lock,
 * start others, and use Blocker to wait until each one sleeps in the kernel before going on. Only
 * then is the lock released, and Order shows who got it first. That sequence matters: releasing
 * before the waiters are blocked would leave the order to the scheduler.
 */
#include "TestSupport.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/CReadWriteMutex.h"
#include "vuzaz3/CRecursiveMutex.h"
#include "vuzaz3/CSemaphore.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/TGuard.h"
#include "vuzaz3/legacy/CMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace LockTest_cpp {
using namespace coretest;
namespace V = Tarvo::Vuzaz;

namespace {

// A thread that announces its kernel id, so that the test can wait until it is blocked.
struct Blocker {
    // Zero stands for "not announced yet"; kernel thread ids are positive.
    std::atomic<long> tid{0};
    // Must run on the blocking thread itself, directly before its lock call, since gettid reports
    // the caller and any other sleep would look like waiting for the lock.
    void announce() { tid = ::syscall(SYS_gettid); }
    // True once the thread has announced itself and sleeps in the kernel (state S: waiting
    // on the lock), as /proc reports it; false only on a hang.
    bool waitBlocked()
    {
        return waitFor([&] {
            const long t = tid.load();
            if (t == 0) {
                return false;
            }
            std::ifstream stat("/proc/self/task/" + std::to_string(t) + "/stat");
            std::string all;
            std::getline(stat, all);
            // The thread name stands in parentheses and may contain ')' itself, so the last one is
            // searched for. The state letter follows one space later: in "42 (a) b) S 1" it is the
            // S.
            const size_t close = all.rfind(')');
            return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
        });
    }
};

// Records the order in which threads got a lock.
struct Order {
    std::mutex lock;
    std::vector<std::string> events;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    std::vector<std::string> get()
    {
        // The copy is made under the lock, so callers can read it while other threads still add
        // events.
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

// True when another thread cannot take m right now.
template <class Try>
bool heldElsewhere(Try tryTake)
{
    bool taken = true;
    // The attempt runs on a new thread because a re-entrant lock would let the current one in
    // again. tryTake must release whatever it takes.
    std::thread([&] { taken = tryTake(); }).join();
    return !taken;
}

} // namespace

TEST(CMutex, ReentrantAndTryEnterAcrossThreads)
{
    V::CMutex m;
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.enter());
    auto otherTry = [&] {
        const bool t = m.tryEnter();
        if (t) {
            // Without this the helper thread would end while owning the mutex, and later checks
            // would find it held.
            m.leave();
        }
        return t;
    };
    EXPECT_TRUE(heldElsewhere(otherTry));
    m.leave();
    EXPECT_TRUE(heldElsewhere(otherTry)); // still held once
    m.leave();
    EXPECT_FALSE(heldElsewhere(otherTry));
    {
        V::TGuard<V::CMutex> guard(m);
        EXPECT_TRUE(heldElsewhere(otherTry));
    }
    EXPECT_FALSE(heldElsewhere(otherTry));
}

TEST(CMutex, GuardsACounterUnderContention)
{
    V::CMutex m;
    V::CRecursiveMutex r;
    long plain = 0, recursive = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                {
                    // The inner scope frees m before r is taken, so the two locks are never
                    // nested.
                    V::TGuard<V::CMutex> g(m);
                    ++plain;
                }
                V::TGuard<V::CRecursiveMutex> g1(r);
                // Taking r a second time on the same thread would hang if the mutex were not
                // re-entrant.
                V::TGuard<V::CRecursiveMutex> g2(r);
                ++recursive;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 20000 rounds gives 80000; an increment lost to a race would lower it.
    EXPECT_EQ(plain, 80000);
    EXPECT_EQ(recursive, 80000);
}

TEST(CRecursiveMutex, ThirdLeaveFreesIt)
{
    V::CRecursiveMutex m;
    m.enter();
    m.enter();
    m.enter();
    m.leave();
    m.leave();
    std::atomic<bool> got{false};
    Blocker b;
    std::thread other([&] {
        b.announce();
        m.enter();
        got = true;
        m.leave();
    });
    // Waiting for the block first gives the next check its meaning: otherwise got could be false
    // just because the thread had not run yet.
    EXPECT_TRUE(b.waitBlocked());
    EXPECT_FALSE(got.load());
    m.leave();
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(LegacyMutex, EnterTryEnterLeave)
{
    ::CMutex m(1);
    EXPECT_TRUE(m.Enter());
    EXPECT_TRUE(m.TryEnter()); // re-entrant
    EXPECT_TRUE(heldElsewhere([&] {
        const bool t = m.TryEnter();
        if (t) {
            m.Leave();
        }
        return t;
    }));
    // Two leaves match the Enter and the re-entrant TryEnter above.
    EXPECT_TRUE(m.Leave());
    EXPECT_TRUE(m.Leave());
    {
        CGuard g(m);
    }
    EXPECT_TRUE(m.TryEnter());
    m.Leave();
}

TEST(CReadWriteMutex, ReadersShareWritersExclude)
{
    for (auto policy : {V::CReadWriteMutex::priorityDefault, V::CReadWriteMutex::priorityWriteFirst}) {
        V::CReadWriteMutex rw(policy);
        std::atomic<int> readers{0}, maxReaders{0}, writers{0};
        std::atomic<bool> overlap{false};
        long shared = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    // Every fourth round writes: 2000 / 4 = 500 writes per thread, 3000 over the
                    // six threads.
                    if ((i + t) % 4 == 0) {
                        rw.enterWriting();
                        // fetch_add returns the count before the increment, so anything but 0
                        // means a second writer was inside.
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) {
                            overlap = true;
                        }
                        ++shared;
                        // The count drops before the lock is released; the other way round, the
                        // next holder could see a stale writer and report a false overlap.
                        writers.fetch_sub(1);
                        EXPECT_TRUE(rw.leave());
                    } else {
                        rw.enterReading();
                        const int now = readers.fetch_add(1) + 1;
                        int seen = maxReaders.load();
                        // A failed exchange reloads seen, so the loop ends once this value is
                        // stored or a larger one is found.
                        while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
                        }
                        if (writers.load() != 0) {
                            overlap = true;
                        }
                        readers.fetch_sub(1);
                        EXPECT_TRUE(rw.leave());
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_FALSE(overlap.load()) << "policy " << policy;
        EXPECT_EQ(shared, 6 * 500) << "policy " << policy;
    }
}

TEST(CReadWriteMutex, WriteFirstWriterGoesBeforeLaterReader)
{
    V::CReadWriteMutex rw(V::CReadWriteMutex::priorityWriteFirst);
    Order order;
    rw.enterReading(); // first reader
    Blocker bw, br;
    std::thread writer([&] {
        bw.announce();
        rw.enterWriting();
        // Events are added while the lock is still held, so their order is the order in which it
        // was granted.
        order.add("writer");
        rw.leave();
    });
    EXPECT_TRUE(bw.waitBlocked()); // writer is waiting
    std::thread reader([&] {
        br.announce();
        rw.enterReading();
        order.add("reader");
        rw.leave();
    });
    // The lock is held only for reading, so this reader could have shared it; it waits because a
    // writer is queued.
    EXPECT_TRUE(br.waitBlocked()); // second reader waits too
    EXPECT_TRUE(order.get().empty());
    rw.leave();
    writer.join();
    reader.join();
    EXPECT_EQ(order.get(), (std::vector<std::string>{"writer", "reader"}));
}

TEST(CReadWriteMutex, WriteFirstWritersFollowWriters)
{
    V::CReadWriteMutex rw(V::CReadWriteMutex::priorityWriteFirst);
    Order order;
    rw.enterWriting();
    Blocker b1, b2, b3;
    std::thread w1([&] {
        b1.announce();
        rw.enterWriting();
        order.add("w");
        rw.leave();
    });
    std::thread w2([&] {
        b2.announce();
        rw.enterWriting();
        order.add("w");
        rw.leave();
    });
    EXPECT_TRUE(b1.waitBlocked());
    // Both writers must be queued before the reader starts. They log the same letter because their
    // order between themselves is not fixed.
    EXPECT_TRUE(b2.waitBlocked());
    std::thread r([&] {
        b3.announce();
        rw.enterReading();
        order.add("r");
        rw.leave();
    });
    EXPECT_TRUE(b3.waitBlocked());
    rw.leave();
    w1.join();
    w2.join();
    r.join();
    EXPECT_EQ(order.get(), (std::vector<std::string>{"w", "w", "r"}));
}

TEST(CReadWriteMutex, FreeLeaveAndBadPriority)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    {
        V::CReadWriteMutex rw0;
        EXPECT_FALSE(rw0.leave());
        EXPECT_TRUE(capture.contains("No lock, maybe err\n"));
    }
    capture.clear();
    {
        V::CReadWriteMutex rw1(V::CReadWriteMutex::priorityWriteFirst);
        // With write priority a leave without a lock still returns false, but logs nothing.
        EXPECT_FALSE(rw1.leave());
        EXPECT_TRUE(capture.all().empty());
    }
    V::CReadWriteMutex odd(static_cast<V::CReadWriteMutex::RWPriority>(5));
    EXPECT_TRUE(capture.contains("Input rwpriority level error, priorityDefault used!\n"));
    // Behaves as policy 0: a free leave logs.
    capture.clear();
    EXPECT_FALSE(odd.leave());
    EXPECT_TRUE(capture.contains("No lock, maybe err"));
}

TEST(CSemaphore, CountsAndTimedWait)
{
    V::CSemaphore s(2);
    EXPECT_EQ(s.tryPend(), 0);
    EXPECT_EQ(s.tryPend(), 0);
    EXPECT_EQ(s.tryPend(), -1);
    EXPECT_EQ(s.post(), 0);
    EXPECT_EQ(s.pend(0u), 0);

    const uint64_t start = V::CTime::getCurrentMilliSecond();
    // The unsigned argument is a limit in milliseconds; the count is 0 here, so the wait runs its
    // full length.
    EXPECT_EQ(s.pend(100u), -1);
    EXPECT_GE(V::CTime::getCurrentMilliSecond() - start, 100u);

    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.post();
    });
    // Works whichever side comes first: a post made before the wait stays in the count.
    EXPECT_EQ(s.pend(), 0);
    poster.join();
}

TEST(CSemaphore, PostAtMaximumFails)
{
    V::CSemaphore s(0x7FFFFFFF);
    // The count already stands at its maximum, so the post is refused; taking one unit makes room
    // for exactly one more.
    EXPECT_EQ(s.post(), -1);
    EXPECT_EQ(s.tryPend(), 0);
    EXPECT_EQ(s.post(), 0);
}
}  // namespace LockTest_cpp
