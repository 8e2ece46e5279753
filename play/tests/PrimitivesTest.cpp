// The platform primitives: threads, events, ring buffer, files, shared memory, loading,
// module path, processor count and the per-thread last error.
#include "SF_Platform/CSFEvent.h"
#include "SF_Platform/CSFFile.h"
#include "SF_Platform/CSFFileMemory.h"
#include "SF_Platform/CSFRingBuffer.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/CSFThread.h"
#include "SF_Platform/SFLastError.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace PrimitivesTest_cpp {
namespace {

// Drives the platform wrappers through their return codes: 1 or 0 for done or refused, and 0, 258
// or -1 for a wait that succeeded, timed out or had nothing to wait on. Threads that must overlap
// are ordered by atomics polled with a yield, not by guessed delays, so the outcomes don't hang on
// the machine's speed. The first thread test shares two globals with its routine and the later
// ones pass a worker object instead. That object sits on the test's stack, so the thread has to be
// joined before the test returns.
std::atomic<int> g_runs{0};
std::atomic<bool> g_release{false};

// Counts its own start, then spins until the test sets the flag. The test thus decides when the
// thread ends, and the count shows how many threads really ran.
unsigned WaitingRoutine(void*)
{
    g_runs.fetch_add(1);
    while (!g_release.load()) {
        std::this_thread::yield();
    }
    return 0;
}

TEST(SFThreadTest, OneThreadAtATimeAndJoinableAfterATimeOut)
{
    // Globals outlive a test run, so both are set again here. A flag left true would let the
    // routine return before the time-out check.
    g_runs = 0;
    g_release = false;
    CSFThread thread;
    EXPECT_EQ(thread.WaitForExit(0), -1);
    uint32_t id = 0;
    ASSERT_EQ(thread.CreateThread(0, &WaitingRoutine, nullptr, 0, &id), 1);
    EXPECT_NE(id, 0u);
    // Returns 1 without starting a second thread: the run count is still 1 after the join below.
    EXPECT_EQ(thread.CreateThread(0, &WaitingRoutine, nullptr), 1);   // already running
    // The flag is still false, so the routine can't have returned and even 1 ms must time out.
    EXPECT_EQ(thread.WaitForExit(1), 258);
    EXPECT_TRUE(thread.IsStarted());
    g_release = true;
    EXPECT_EQ(thread.WaitForExit(CSFThread::kInfinite), 0);
    EXPECT_EQ(g_runs.load(), 1);
    // The join already took the thread, so there is nothing left to terminate and the result is 0.
    EXPECT_EQ(thread.TerminateThread(0), 0);
    // The same object starts a new thread after the join.
    ASSERT_EQ(thread.CreateThread(0, &WaitingRoutine, nullptr), 1);
    // The flag is still true from the first round, so this second run ends at once.
    EXPECT_EQ(thread.WaitForExit(CSFThread::kInfinite), 0);
    EXPECT_EQ(g_runs.load(), 2);
}

// A worker stuck waiting for something that never comes, the way the library's loops wait:
// in short sleeps, asking between them whether it should end. It holds a resource.
struct Held {
    explicit Held(std::atomic<int>* released) : released(released) {}
    // The count rises only if the routine's frame is really left, so it shows that locals were
    // destroyed and the thread wasn't just cut off.
    ~Held() { released->fetch_add(1); }
    std::atomic<int>* released;
};

struct StuckWorker {
    std::atomic<int> released{0};
    std::atomic<bool> running{false};
    std::atomic<bool> heeds{true};   // false: ignores the request (spins on `free`)
    std::atomic<bool> free{false};

    // Returns 5 when it gives way to a stop request and 9 when it is freed, so the exit code tells
    // which way the loop ended.
    static unsigned Routine(void* self)
    {
        auto* w = static_cast<StuckWorker*>(self);
        // Built before `running` is set, so a test that has seen `running` knows the resource is
        // held.
        Held held(&w->released);
        w->running = true;
        while (!w->free.load()) {
            if (w->heeds.load() && CSFThread::StopRequested()) {
                return 5;
            }
            CSFSystem::SFSleep(w->heeds.load() ? 5 : 0);
        }
        return 9;
    }
};

TEST(SFThreadTest, TerminateEndsAStuckWorkerAndReleasesWhatItHeld)
{
    // The test's own thread has had no stop request, so asking from it gives false.
    EXPECT_FALSE(CSFThread::StopRequested());
    StuckWorker w;
    CSFThread thread;
    EXPECT_EQ(thread.TerminateThread(3), 0);   // none runs
    ASSERT_EQ(thread.CreateThread(0, &StuckWorker::Routine, &w), 1);
    while (!w.running.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(thread.WaitForExit(20), 258);     // stuck
    // With no limit on the wait, the result depends only on the worker noticing the request
    // between its 5 ms sleeps.
    thread.SetTerminateWait(CSFThread::kInfinite);
    EXPECT_EQ(thread.TerminateThread(3), 1);
    EXPECT_FALSE(thread.IsStarted());
    // The code passed to TerminateThread is reported, not the 5 that the routine itself returned.
    EXPECT_EQ(thread.GetExitCode(), 3u);
    EXPECT_EQ(w.released.load(), 1);
    EXPECT_EQ(thread.WaitForExit(0), -1);
    // The object starts a new thread afterwards, which runs to its own end.
    w.running = false;
    // Set before the start, so the routine skips its loop and returns 9.
    w.free = true;
    ASSERT_EQ(thread.CreateThread(0, &StuckWorker::Routine, &w), 1);
    EXPECT_EQ(thread.WaitForExit(CSFThread::kInfinite), 0);
    EXPECT_EQ(thread.GetExitCode(), 9u);
    // One release from the terminated run and one from this run.
    EXPECT_EQ(w.released.load(), 2);
}

TEST(SFThreadTest, AWorkerThatIgnoresTheRequestIsLeftRunningAndJoinable)
{
    StuckWorker w;
    w.heeds = false;
    CSFThread thread;
    ASSERT_EQ(thread.CreateThread(0, &StuckWorker::Routine, &w), 1);
    while (!w.running.load()) {
        std::this_thread::yield();
    }
    thread.SetTerminateWait(30);
    // The 30 ms pass without the worker ending, so the call gives 0 and the object still owns a
    // running thread.
    EXPECT_EQ(thread.TerminateThread(3), 0);
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_EQ(w.released.load(), 0);          // nothing freed under it
    // The owner's bounded join falls back to waiting, says so once, and returns once the
    // worker ends. The worker is freed only after that line, whatever the machine's speed.
    test::LogCapture log(2);
    // Needs a thread of its own, because the test's thread is blocked in JoinOrTerminate until the
    // worker is freed.
    std::thread freer([&] {
        while (!log.Has("waiting for it without limit")) {
            std::this_thread::yield();
        }
        w.free = true;
    });
    EXPECT_EQ(thread.JoinOrTerminate(10, 3), 0);
    freer.join();
    EXPECT_EQ(log.Count("waiting for it without limit"), 1);
    EXPECT_FALSE(thread.IsStarted());
    // The worker ended by itself, so its own 9 stands and not the 3 offered for a termination.
    EXPECT_EQ(thread.GetExitCode(), 9u);
    EXPECT_EQ(w.released.load(), 1);
}

TEST(SFEventTest, ResultsFollowTheWaitCodes)
{
    CSFEvent event;
    EXPECT_EQ(event.SFWaitEvent(0), -1);
    EXPECT_EQ(event.SFSetEvent(), 0);
    // With both arguments 0 the event starts unsignalled and one successful wait uses up the
    // signal.
    ASSERT_EQ(event.SFCreateEvent(0, 0), 1);
    EXPECT_EQ(event.SFWaitEvent(1), 258);
    EXPECT_EQ(event.SFSetEvent(), 1);
    EXPECT_EQ(event.SFWaitEvent(0), 0);
    EXPECT_EQ(event.SFWaitEvent(0), 258);   // automatic reset
    // Creating again on the same object replaces the event. With both arguments 1 it starts
    // signalled and stays so until it is reset.
    ASSERT_EQ(event.SFCreateEvent(1, 1), 1);
    EXPECT_EQ(event.SFWaitEvent(0), 0);
    EXPECT_EQ(event.SFWaitEvent(0), 0);     // manual reset stays signalled
    EXPECT_EQ(event.SFResetEvent(), 1);
    EXPECT_EQ(event.SFWaitEvent(0), 258);
    EXPECT_EQ(event.SFCloseEvent(), 1);
    EXPECT_EQ(event.SFWaitEvent(0), -1);

    CSFEvent crossThread;
    crossThread.SFCreateEvent(0, 1);
    std::thread setter([&] { crossThread.SFSetEvent(); });
    EXPECT_EQ(crossThread.SFWaitEvent(CSFEvent::kInfinite), 0);
    setter.join();
}

TEST(SFRingBufferTest, WrapsAndRefusesWhatDoesNotFit)
{
    CSFRingBuffer ring;
    uint8_t out[16];
    EXPECT_EQ(ring.Write("x", 1), 0);   // no memory yet
    ASSERT_EQ(ring.Create(8), 1);
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(ring.Write(in, 6), 1);
    ASSERT_EQ(ring.Read(out, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // The write index goes from 6 to 11 and is not folded back at 8, so unread bytes are simply 11
    // - 4 = 7. The last three of these five bytes land at the start of the buffer.
    ASSERT_EQ(ring.Write(in + 1, 5), 1);
    EXPECT_EQ(ring.WriteIndex(), 11u);
    EXPECT_EQ(ring.Read(out, 8), 0u);   // only 7 unread: nothing consumed
    ASSERT_EQ(ring.Read(out, 7), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{5, 6, 2, 3, 4, 5, 6}));
    // Once the reader passes the end, the size comes off both indices: 11 - 8 = 3 for each.
    EXPECT_EQ(ring.ReadIndex(), 3u);
    EXPECT_EQ(ring.WriteIndex(), 3u);
    EXPECT_EQ(ring.Write(in, 9), 0);
    // All 8 bytes are usable. The write starts at index 3, so it wraps as well.
    ASSERT_EQ(ring.Write(in, 8), 1);
    EXPECT_EQ(ring.Write(in, 1), 0);   // full
    ASSERT_EQ(ring.Read(out, 8), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Chunks of 37 don't divide 1000: 27 of them fill 999 bytes and the next one straddles the end.
// Both sides stop by the same rule, after 5406 chunks or 200022 bytes, so neither waits for bytes
// that never come.
TEST(SFRingBufferTest, OneWriterAndOneReaderKeepTheByteOrder)
{
    CSFRingBuffer ring;
    ASSERT_EQ(ring.Create(1000), 1);
    constexpr int kTotal = 200000;
    std::thread writer([&] {
        uint8_t chunk[37];
        int next = 0;
        while (next < kTotal) {
            for (int i = 0; i < 37; ++i) {
                chunk[i] = uint8_t(next + i);
            }
            // A write is all or nothing, so a refused chunk is built again from the same `next`
            // and no byte is skipped.
            if (ring.Write(chunk, 37)) {
                next += 37;
            } else {
                std::this_thread::yield();
            }
        }
    });
    int expected = 0;
    uint8_t chunk[37];
    while (expected < kTotal) {
        if (ring.Read(chunk, 37) == 37) {
            for (int i = 0; i < 37; ++i) {
                ASSERT_EQ(chunk[i], uint8_t(expected + i));
            }
            expected += 37;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
}

TEST(SFFileTest, SeekFromTheEndCountsBackwards)
{
    const std::string path = std::string(KLPLAY_TEST_WORK) + "/seek.bin";
    std::system(("mkdir -p '" KLPLAY_TEST_WORK "'"));
    CSFFile file;
    ASSERT_EQ(file.SFCreateFile(path.c_str(), CSFFile::kGenericRead | CSFFile::kGenericWrite, 0,
                                CSFFile::kCreateAlways, 0),
              1);
    std::vector<uint8_t> bytes(100);
    for (int i = 0; i < 100; ++i) {
        bytes[i] = uint8_t(i);
    }
    ASSERT_EQ(file.SFWriteFile(bytes.data(), 100), 100u);
    // Starts at 1 so that the zero checked below must have been written by the call.
    uint32_t high = 1;
    uint32_t low = 0;
    ASSERT_EQ(file.SFGetFileSize(&high, &low), 1);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 100u);
    // The distance from the end is given as a positive number: 100 - 10 = 90, and the byte there
    // has the value 90.
    EXPECT_EQ(file.SFSeekFile(10, 2), 1);
    uint8_t b = 0;
    ASSERT_EQ(file.SFReadFile(&b, 1), 1u);
    EXPECT_EQ(b, 90);
    file.SFCloseFile();
    EXPECT_EQ(file.SFIsInvalid(), 1);
    EXPECT_EQ(file.SFReadFile(&b, 1), 0u);
    // The path goes through seek.bin, a plain file, as if it were a folder, so the open must fail.
    EXPECT_EQ(file.SFCreateFile((path + "/missing/x").c_str(), CSFFile::kGenericRead, 0, CSFFile::kOpenExisting, 0),
              0);
    int64_t size = 0;
    // Success is 0 here, unlike the 1 of the other file calls.
    EXPECT_EQ(CSFFile::SFStat(path.c_str(), &size, nullptr), 0);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(CSFFile::SFAccess(path.c_str(), 0), 1);
}

TEST(SFFileMemoryTest, AMappingKeepsItsBytesAcrossViews)
{
    CSFFileMemory memory;
    EXPECT_EQ(memory.SFMapViewOfFile(0, 10), nullptr);
    ASSERT_EQ(memory.SFCreateFileMapping(1 << 20), 1);
    auto* view = static_cast<uint8_t*>(memory.SFMapViewOfFile(0, 1 << 20));
    ASSERT_NE(view, nullptr);
    view[12345] = 77;
    // The first view is gone before the second is made, so the 77 must have been kept by the
    // mapping itself.
    memory.SFUnmapViewOfFile(view);
    auto* again = static_cast<uint8_t*>(memory.SFMapViewOfFile(0, 1 << 20));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[12345], 77);
    // One byte more than the mapping holds is refused, not shortened.
    EXPECT_EQ(memory.SFMapViewOfFile(0, (1 << 20) + 1), nullptr);
    memory.SFCloseFileMapping();
}

TEST(SFSystemTest, ProcessorCountIsCappedAndReplaceable)
{
    const struct {
        int cpus;
        int maximum;
        // The smaller of count and maximum is expected, except that -1 yields the maximum.
        int expected;
    } cases[] = {{8, 16, 8}, {32, 16, 16}, {16, 16, 16}, {-1, 16, 16}, {2, 16, 2}};
    for (const auto& c : cases) {
        // The earlier override is put back after each case, so later tests see the count they
        // would have had.
        const int previous = CSFSystem::SetCPUCountOverride(c.cpus);
        EXPECT_EQ(CSFSystem::SFGetCPUCount(c.maximum), c.expected) << c.cpus;
        CSFSystem::SetCPUCountOverride(previous);
    }
}

// Regression: the library's timer threads read the system clock while a process that
// left a port open runs its static destructors; the clock was one of them. In a fresh
// process, an exit handler registered before the clock's first use runs after every
// static destructor registered later.
TEST(SFSystemTest, SystemClockOutlivesStaticDestruction)
{
    // This style runs the test binary anew for the child, so earlier tests can't have used the
    // clock there already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(CSFSystem::SystemClock().Microseconds() > 0 ? 7 : 8); });
            CSFSystem::SystemClock().TickCount();
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

// The ending must be exactly ".so": neither a version number after it nor capitals will do. A path
// with a folder is needed too.
TEST(SFSystemTest, OnlyLibrariesNamedSoAreLoaded)
{
    EXPECT_EQ(CSFSystem::SFLoadLibrary(nullptr), nullptr);
    EXPECT_EQ(CSFSystem::SFLoadLibrary("/lib/x86_64-linux-gnu/libm.so.6"), nullptr);
    EXPECT_EQ(CSFSystem::SFLoadLibrary("/tmp/lib.SO"), nullptr);
    EXPECT_EQ(CSFSystem::SFLoadLibrary("libm.so"), nullptr);   // no folder: never searched
    void* module = CSFSystem::SFLoadLibrary(KLPLAY_LIBRARY_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(CSFSystem::SFGetProcAddress(module, "PLAY_GetSdkVersion"), nullptr);
    EXPECT_EQ(CSFSystem::SFGetProcAddress(module, "logFilter"), nullptr);
    CSFSystem::SFFreeLibrary(module);
}

TEST(SFSystemTest, ModulePathEndsWithTheFolderSeparator)
{
    char buffer[1024];
    // Filled with non-zero bytes so that the terminator must come from the call.
    std::memset(buffer, 'x', sizeof(buffer));
    CSFSystem::SFGetModulePath(nullptr, buffer, sizeof(buffer));
    const std::string folder = buffer;
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.find("klplay_tests"), std::string::npos);
    // Too small for the path: the result is an empty string, not a cut one.
    char small[2];
    CSFSystem::SFGetModulePath(nullptr, small, sizeof(small));
    EXPECT_EQ(small[0], '\0');
}

TEST(SFSystemTest, StrDupCopiesAndTerminates)
{
    EXPECT_EQ(CSFSystem::SFStrDup(nullptr, 3), nullptr);
    EXPECT_EQ(CSFSystem::SFStrDup("abc", 0), nullptr);
    char* copy = CSFSystem::SFStrDup("abcdef", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    // The caller owns the copy, which has to be released with the array form of delete.
    delete[] copy;
}

TEST(LastErrorTest, EachThreadKeepsItsOwnLastFailure)
{
    std::thread([] { EXPECT_EQ(SFGetLastError(), 0); }).join();
    // Passes the turn between the threads: a stores 6 (1), b stores 3 (2), a still finds 6 and
    // stores 8 (3), b still finds 3. Both threads are alive throughout, so their ids can't
    // coincide.
    std::atomic<int> step{0};
    std::thread a([&] {
        SFSetLastError(6);
        step = 1;
        while (step != 2) {
            std::this_thread::yield();
        }
        EXPECT_EQ(SFGetLastError(), 6);
        SFSetLastError(8);
        EXPECT_EQ(SFGetLastError(), 8);
        step = 3;
    });
    while (step != 1) {
        std::this_thread::yield();
    }
    std::thread b([&] {
        SFSetLastError(3);
        EXPECT_EQ(SFGetLastError(), 3);
        step = 2;
        while (step != 3) {
            std::this_thread::yield();
        }
        EXPECT_EQ(SFGetLastError(), 3);
    });
    a.join();
    b.join();
}

TEST(LastErrorTest, OneEntryPerThreadId)
{
    CSFLastErrorInfo store;
    for (int i = 0; i < 100; ++i) {
        store.Set(uint32_t(i % 7), i);
    }
    EXPECT_EQ(store.Size(), 7u);
    // The last i below 100 with i % 7 == 3 is 94 (13 * 7 + 3), so a later Set replaces the earlier
    // value. An id never stored reads as 0.
    EXPECT_EQ(store.Get(3), 94);
    EXPECT_EQ(store.Get(99), 0);
}

} // namespace
}  // namespace PrimitivesTest_cpp
} // namespace klplay
