/*
 * Exercises the thread classes, the thread manager, thread-specific slots and systemCall with real
 * threads and processes. Small workers publish what they observe through atomics, and the test
 * thread polls with waitFor until a condition holds before it checks them, so no result depends on
 * a fixed delay. Tests that look for diagnostics build a LogCapture first and then set the print
 * level, since the level decides whether a line appears.
 */
#include "TestSupport.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CThreadLite.h"
#include "vuzaz3/CThreadManager.h"
#include "vuzaz3/CThreadSpecific.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/SystemCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// This file's own names, apart from the other test sources built with it.
namespace ThreadTest_cpp {
using namespace coretest;
namespace V = Tarvo::Vuzaz;

namespace {

// A worker that loops until asked to stop.
class Looper : public V::CThread {
public:
    explicit Looper(const char* name, int priority = 64, int policy = 0) : V::CThread(name, priority, policy, 0) {}
    // The stop belongs in this destructor and not just in the base: the body uses the members of
    // this class, so the thread has to end before they are destroyed.
    ~Looper() override { destroyThread(); }
    std::atomic<int> passes{0};
    std::atomic<int> seenId{0};

protected:
    void threadProc() override
    {
        // Stored before the first pass is counted, so a test that has seen passes above 0 can rely
        // on seenId.
        seenId = getCurrentThreadID();
        while (looping()) {
            ++passes;
            sleep(1);
        }
    }
};

// Stops itself from inside its body.
class SelfStopper : public V::CThread {
public:
    SelfStopper() : V::CThread("self", 64, 0, 0) {}
    ~SelfStopper() override { destroyThread(); }
    // Stays -1 until the body has run, then holds 1 or 0 for what destroyThread() returned.
    std::atomic<int> result{-1};

protected:
    void threadProc() override
    {
        // The thread asks for its own end here, so the call has to return to the body instead of
        // waiting for it; the loop below then ends once looping() turns false.
        result = destroyThread() ? 1 : 0;
        while (looping()) {
            sleep(1);
        }
    }
};

} // namespace

TEST(CThread, NamesAreCutAndDefaulted)
{
    // The name has 40 characters and the expected one 31, so the rest is cut off. A null name
    // becomes "Nonamed", both in the constructor and in setThreadName().
    Looper longName("0123456789012345678901234567890123456789");
    EXPECT_EQ(std::string(longName.getThreadName()), "0123456789012345678901234567890");
    Looper noName(nullptr);
    EXPECT_STREQ(noName.getThreadName(), "Nonamed");
    noName.setThreadName(nullptr);
    EXPECT_STREQ(noName.getThreadName(), "Nonamed");
    // A thread that was never started reports -1 as its ID.
    EXPECT_EQ(noName.getThreadID(), -1);
}

TEST(CThread, PriorityMappingTable)
{
    const struct {
        int priority, policy, level;
    } table[] = {
        {1, 0, 15},    {5, 0, 15},    {6, 0, 2},     {59, 0, 2},    {60, 0, 1},   {63, 0, 1},
        {64, 0, 0},    {68, 0, 0},    {69, 0, -1},   {72, 0, -1},   {73, 0, -2},  {126, 0, -2},
        {127, 0, -15}, {200, 0, -15}, {64, 1, 15},   {127, 1, 15},  {-50, 0, 15},
    };
    // The policy 0 rows sit on the edges of the bands: 5 still gives 15 while 6 gives 2, and 126
    // gives -2 while 127 gives -15. With policy 1 both 64 and 127 give 15, so the priority makes
    // no difference there.
    for (const auto& row : table) {
        EXPECT_EQ(V::CThread::mapPriority(row.priority, row.policy), row.level)
            << "priority " << row.priority << " policy " << row.policy;
    }
    // The sign turns around between the two scales: a high level means a low nice value. Levels 15
    // and -15 land on the ends of the nice range, -20 and 19.
    EXPECT_EQ(V::CThread::niceForLevel(15), -20);
    EXPECT_EQ(V::CThread::niceForLevel(0), 0);
    EXPECT_EQ(V::CThread::niceForLevel(-15), 19);
}

TEST(CThread, StartStopRestart)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    Looper t("worker");
    EXPECT_TRUE(t.isThreadOver());
    ASSERT_TRUE(t.createThread());
    // A second start while the worker runs is refused and logged, and the running worker is left
    // alone.
    EXPECT_FALSE(t.createThread());
    EXPECT_TRUE(capture.contains("thread 'worker' is still running!"));
    ASSERT_TRUE(waitFor([&] { return t.passes.load() > 0; }));
    EXPECT_EQ(t.getThreadID(), t.seenId.load());
    EXPECT_TRUE(V::CThreadManager::instance()->hasThread(t.getThreadID()));
    V::flex_string name;
    EXPECT_TRUE(V::CThreadManager::instance()->getThreadNameByID(t.getThreadID(), name));
    EXPECT_EQ(name, "worker");

    EXPECT_TRUE(t.destroyThread());
    EXPECT_TRUE(t.isThreadOver());
    // Uses the ID the worker recorded itself, so the check does not depend on what getThreadID()
    // returns after the stop.
    EXPECT_FALSE(V::CThreadManager::instance()->hasThread(t.seenId.load()));
    capture.clear();
    EXPECT_FALSE(t.destroyThread());
    EXPECT_TRUE(capture.contains("has been destroyed!"));

    // A restart does not reset passes. The worker is stopped at this point, so the count is
    // stable, and only a larger one proves that the second run entered its loop.
    const int firstPasses = t.passes.load();
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitFor([&] { return t.passes.load() > firstPasses; }));
    EXPECT_TRUE(t.cancelThread());
    // Unlike after destroyThread(), the end is polled for here, so cancelThread() is not required
    // to have finished the thread when it returns.
    EXPECT_TRUE(waitFor([&] { return t.isThreadOver(); }));
}

TEST(CThread, DestroyNeverStartedAndFromInside)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    Looper idle("idle");
    // A thread that is over is the normal case: a trace line, not a warning.
    EXPECT_FALSE(idle.destroyThread());
    EXPECT_FALSE(capture.contains("has exited!"));
    // The same call is repeated at a higher level to show that the line exists and was merely held
    // back at level 3.
    V::setPrintLogLevel(5);
    EXPECT_FALSE(idle.destroyThread());
    EXPECT_TRUE(capture.contains("CThread::DestroyThread() thread 'idle' has exited!"));
    V::setPrintLogLevel(3);
    capture.clear();
    EXPECT_FALSE(idle.cancelThread());
    EXPECT_TRUE(capture.contains("thread 'idle' not exist!"));

    SelfStopper self;
    ASSERT_TRUE(self.createThread());
    ASSERT_TRUE(waitFor([&] { return self.isThreadOver(); }));
    EXPECT_EQ(self.result.load(), 1);
}

TEST(CThread, TerminateIsRefusedButStopsTheThread)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    Looper t("term");
    // The return value is false both for a thread never started and for a running one. The log
    // line marks the first case; in the second the thread must be over when the call returns.
    EXPECT_FALSE(t.terminateThread());
    EXPECT_TRUE(capture.contains("handle is null, can't be terminated"));
    ASSERT_TRUE(t.createThread());
    EXPECT_FALSE(t.terminateThread());
    EXPECT_TRUE(t.isThreadOver());
}

TEST(CThread, LiteRunsItsFunctorOnce)
{
    struct Body {
        std::atomic<int> calls{0};
        std::atomic<bool> sawSelf{false};
        V::CThreadLite* expected = nullptr;
        void run(V::CThreadLite& t)
        {
            ++calls;
            sawSelf = &t == expected;
        }
    } body;
    V::CThreadLite lite(V::CThreadLite::ThreadProc(&Body::run, &body), "lite");
    // Set before createThread(), because the worker reads expected without any lock.
    body.expected = &lite;
    ASSERT_TRUE(lite.createThread());
    ASSERT_TRUE(waitFor([&] { return lite.isThreadOver(); }));
    // The functor has no loop of its own, so a count of 1 shows that the thread ends after one
    // call instead of repeating it.
    EXPECT_EQ(body.calls.load(), 1);
    EXPECT_TRUE(body.sawSelf.load());
}

TEST(CThreadManager, TimedOutThreadsNewestFirst)
{
    Looper a("a"), b("b");
    ASSERT_TRUE(a.createThread());
    // Waiting until a is registered before b is created fixes the order in the manager, which the
    // newest-first check below depends on.
    ASSERT_TRUE(waitFor([&] { return a.getThreadID() > 0 && V::CThreadManager::instance()->hasThread(a.getThreadID()); }));
    ASSERT_TRUE(b.createThread());
    ASSERT_TRUE(waitFor([&] { return b.getThreadID() > 0 && V::CThreadManager::instance()->hasThread(b.getThreadID()); }));
    V::flex_string names;
    EXPECT_FALSE(V::CThreadManager::instance()->getTimeOutThreads(names));
    // Deadlines in the past: 1 ms after time 0.
    a.setTimeout(1, 0);
    b.setTimeout(1, 0);
    EXPECT_TRUE(a.isTimeout());
    ASSERT_TRUE(V::CThreadManager::instance()->getTimeOutThreads(names));
    // With IDs 101 for a and 102 for b the text would be "b(102)a(101)", with no separator between
    // entries.
    const std::string expected = "b(" + std::to_string(b.getThreadID()) + ")a(" + std::to_string(a.getThreadID()) + ")";
    EXPECT_EQ(std::string(names.c_str()), expected);
    // A timeout of 0 removes the deadline, whereas 60000 sets one a minute ahead; neither counts
    // as timed out. The deadline of b stays in the past for the dump below.
    a.setTimeout(0);
    EXPECT_FALSE(a.isTimeout());
    a.setTimeout(60000);
    EXPECT_FALSE(a.isTimeout());

    LogCapture capture;
    V::setPrintLogLevel(4);
    V::CThreadManager::instance()->dumpThreads();
    EXPECT_TRUE(capture.contains("Threads:\n"));
    EXPECT_TRUE(capture.contains("Timeout"));
    EXPECT_TRUE(capture.contains("                    Main"));
}

TEST(CThread, SetCurrentTimeoutOnlyForOwnThreads)
{
    // The test's own thread was not started through these classes, so it has no deadline to set
    // and the call is refused. The same call inside a CThreadLite body succeeds.
    EXPECT_FALSE(V::CThread::setCurrentTimeout(100));
    struct Body {
        std::atomic<int> result{-1};
        void run(V::CThreadLite&) { result = V::CThread::setCurrentTimeout(100) ? 1 : 0; }
    } body;
    V::CThreadLite lite(V::CThreadLite::ThreadProc(&Body::run, &body), "timeouts");
    ASSERT_TRUE(lite.createThread());
    ASSERT_TRUE(waitFor([&] { return lite.isThreadOver(); }));
    EXPECT_EQ(body.result.load(), 1);
}

TEST(CThread, IdentityAndThreadSpecific)
{
    EXPECT_EQ(V::CThread::getCurrentThreadID(), int(syscall(SYS_gettid)));
    EXPECT_EQ(V::getCurrectProcessID(), (unsigned long long)getpid());
    V::CThreadSpecific slot;
    ASSERT_TRUE(slot.valid());
    // Starts as a non-null marker, so finding nullptr afterwards proves that getValue() wrote to
    // it.
    void* value = reinterpret_cast<void*>(1);
    EXPECT_TRUE(slot.getValue(&value));
    EXPECT_EQ(value, nullptr);
    int mine = 5;
    EXPECT_TRUE(slot.setValue(&mine));
    void* other = reinterpret_cast<void*>(1);
    int otherId = 0;
    // The join makes other and otherId complete before they are read. The new thread must find its
    // slot empty although this thread has already stored a value.
    std::thread([&] {
        slot.getValue(&other);
        otherId = V::CThread::getCurrentThreadID();
    }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(otherId, V::CThread::getCurrentThreadID());
    EXPECT_TRUE(slot.getValue(&value));
    EXPECT_EQ(value, &mine);
}

TEST(SystemCall, RunsAnArgvNeverAShell)
{
    TempDir dir;
    // A null command gives 1, which differs from the -1 expected for a program that cannot be
    // started.
    EXPECT_EQ(V::systemCall(nullptr), 1);
    const std::string marker = dir.file("made");
    EXPECT_EQ(V::systemCall(("/usr/bin/touch " + marker).c_str()), 0);
    EXPECT_TRUE(exists(marker));
    // Shell syntax is only words: no redirection, no second command.
    const std::string injected = dir.file("injected");
    // echo receives ">", ";" and the rest as plain arguments and exits with 0, so the missing file
    // is what proves that no shell took part.
    EXPECT_EQ(V::systemCall(("/bin/echo hi > " + injected + " ; /usr/bin/touch " + injected).c_str()), 0);
    EXPECT_FALSE(exists(injected));
    // Double quotes group a word with blanks.
    EXPECT_EQ(V::systemCall(("/usr/bin/touch \"" + dir.file("two words") + "\"").c_str()), 0);
    EXPECT_TRUE(exists(dir.file("two words")));
    EXPECT_EQ(V::systemCall("/nonexistent/program"), -1);
}

TEST(SystemCall, LengthLimit)
{
    TempDir dir;
    // "/usr/bin/touch " + path padded to 259 and 260 characters in all.
    const std::string head = "/usr/bin/touch " + dir.path() + "/";
    // With a 22-character folder path, head has 38 characters and the padding is 221, or 222 for
    // the refused command. Both file names stay under the usual 255-character limit, so the
    // difference comes from the command's length.
    const std::string ok = head + std::string(259 - head.size(), 'a');
    const std::string tooLong = head + std::string(260 - head.size(), 'b');
    ASSERT_EQ(ok.size(), 259u);
    EXPECT_EQ(V::systemCall(ok.c_str()), 0);
    // Drops the 15 characters of "/usr/bin/touch " to leave the path of the file.
    EXPECT_TRUE(exists(ok.substr(15)));
    EXPECT_EQ(V::systemCall(tooLong.c_str()), -1);
    EXPECT_FALSE(exists(tooLong.substr(15)));
}

TEST(CThread, LoadAcceptsPercentages)
{
    LogCapture capture;
    V::setPrintLogLevel(3);
    V::CThread::load(50);
    // A valid percentage logs nothing at this level; 0 is already outside the accepted range.
    EXPECT_TRUE(capture.all().empty());
    V::CThread::load(0);
    EXPECT_TRUE(capture.contains("thread load percent 0 is invalid!\n"));
}

TEST(CThreadSpecific, RefusedSlotReportsInvalid)
{
    // The platform grants a bounded number of slots; take them until one is refused.
    std::vector<std::unique_ptr<V::CThreadSpecific>> slots;
    V::CThreadSpecific* refused = nullptr;
    // The bound keeps the loop finite: if no slot is refused within 4096 tries, the assertion
    // below fails.
    for (int i = 0; i < 4096 && refused == nullptr; ++i) {
        // The objects must stay alive to hold their slots, and being on the heap they keep their
        // addresses while the vector grows, so refused stays valid until the clear() below.
        slots.push_back(std::make_unique<V::CThreadSpecific>());
        if (!slots.back()->valid()) {
            refused = slots.back().get();
        }
    }
    ASSERT_NE(refused, nullptr);
    int value = 1;
    EXPECT_FALSE(refused->setValue(&value));
    void* out = nullptr;
    EXPECT_FALSE(refused->getValue(&out));
    slots.clear();
    // Succeeds because destroying the earlier objects gave their slots back.
    V::CThreadSpecific again;
    EXPECT_TRUE(again.valid());
}

TEST(CThread, NormalPriorityIsNotInheritedFromTheCreator)
{
    // A lowered creator: its nice value would pass to the threads it starts.
    struct Body {
        // Lies outside the nice range of -20 to 19, so a body that never ran cannot pass for a
        // real value.
        std::atomic<int> childNice{-100};
        void run(V::CThreadLite&)
        {
            childNice = getpriority(PRIO_PROCESS, id_t(V::CThread::getCurrentThreadID()));
        }
    } body;
    std::atomic<int> creatorNice{-100};
    // Linux keeps the nice value per thread, so lowering it in a separate thread leaves the test's
    // own thread as it was.
    std::thread creator([&] {
        setpriority(PRIO_PROCESS, id_t(V::CThread::getCurrentThreadID()), 5);
        creatorNice = getpriority(PRIO_PROCESS, id_t(V::CThread::getCurrentThreadID()));
        // Priority 64 with policy 0 maps to level 0, which is nice 0, so the new thread has to
        // undo the inherited 5.
        V::CThreadLite lite(V::CThreadLite::ThreadProc(&Body::run, &body), "normal", 64, 0, 0);
        lite.createThread();
        waitFor([&] { return lite.isThreadOver(); });
    });
    creator.join();
    ASSERT_EQ(creatorNice.load(), 5);
    // Back to normal needs the privilege to raise priority; without it the thread keeps 5.
    const bool privileged = setpriority(PRIO_PROCESS, id_t(V::CThread::getCurrentThreadID()), -1) == 0;
    // The probe above really changes this thread's nice value when it is permitted, so it is set
    // back to 0 for the tests that follow.
    setpriority(PRIO_PROCESS, id_t(V::CThread::getCurrentThreadID()), 0);
    EXPECT_EQ(body.childNice.load(), privileged ? 0 : 5);
}

TEST(CThread, ForkedChildSeesItsOwnThreadId)
{
    // Asked before the fork, so an ID remembered in this thread would be copied into the child and
    // show up there as the parent's.
    const int parent = V::CThread::getCurrentThreadID();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int child = V::CThread::getCurrentThreadID();
        const int ok = child == int(syscall(SYS_gettid)) && child != parent;
        (void)!write(fds[1], &ok, sizeof(ok));
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // so the child neither repeats output nor goes on with the remaining tests.
        _exit(0);
    }
    int ok = 0;
    EXPECT_EQ(read(fds[0], &ok, sizeof(ok)), ssize_t(sizeof(ok)));
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(ok, 1);
}
}  // namespace ThreadTest_cpp
