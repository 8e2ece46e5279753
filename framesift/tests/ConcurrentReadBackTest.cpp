// Indexing on the engine's thread while another thread reads frames back, for the
// containers read by ranges and by stream (run under ThreadSanitizer through the 'tsan'
// label): the indexing thread waits, inside its callback, until the reader has read back
// earlier frames, so the two always overlap; every read-back gives the bytes indexing gave.
// And a handle destroyed from inside its own callback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "API/HandleMgr.h"
#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace ConcurrentReadBackTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

std::string Make(const std::string& name, const std::string& args)
{
    const std::string path = WorkDir() + "/" + name;
    const std::string tmp = WorkDir() + "/tmp_" + name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run("ffmpeg -v error -y " + args + " -threads 3 '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}

const char* const kAV = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a ";

struct Overlap {
    std::mutex lock;
    std::condition_variable changed;
    int readBacks = 0;
    bool released = false;
};
Overlap* g_overlap = nullptr;

// At frame 40 the indexing thread waits until the reader has read back ten frames.
void HoldAtForty(FileRun*, size_t number)
{
    if (number != 40 || !g_overlap) return;
    std::unique_lock<std::mutex> g(g_overlap->lock);
    g_overlap->changed.wait(g, [] { return g_overlap->readBacks >= 10; });
    g_overlap->released = true;
}
} // namespace

class ConcurrentReadBack : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ConcurrentReadBack, ReadBackWhileIndexing)
{
    const std::string path = Make(GetParam().first, GetParam().second);
    ASSERT_FALSE(path.empty());
    Overlap overlap;
    g_overlap = &overlap;
    FileRun run;
    run.hook = HoldAtForty;
    run.handle = FS_CreateFileParserEx1(0, path.c_str(), FileRun::OnFrame, FileRun::OnIndex, &run);
    ASSERT_GT(run.handle, 0);
    std::atomic<int> failures{0};
    std::thread reader([&] {
        size_t next = 0;
        for (;;) {
            size_t have = 0;
            bool done = false;
            {
                std::lock_guard<std::mutex> g(run.lock);
                have = run.frames.size();
                done = run.done;
            }
            if (next < have) {
                FS_FRAME_INFO info;
                Bytes body;
                if (ReadBack(run.handle, static_cast<int64_t>(next), info, nullptr, &body) != 0) {
                    ++failures;
                } else {
                    std::lock_guard<std::mutex> g(run.lock);
                    if (body != run.frames[next].body) ++failures;
                }
                int count = 0;
                FS_GetIndexCount(run.handle, -1, &count);
                int percent = 0;
                FS_GetProcess(run.handle, &percent);
                ++next;
                std::lock_guard<std::mutex> g(overlap.lock);
                ++overlap.readBacks;
                overlap.changed.notify_all();
            } else if (done) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
    });
    run.Wait();
    reader.join();
    g_overlap = nullptr;
    EXPECT_TRUE(overlap.released);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(run.frames.size(), 40u);
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Containers, ConcurrentReadBack,
                         ::testing::Values(std::make_pair("conc.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a aac -pes_payload_size 0 -f mpegts"),
                                           std::make_pair("conc.flv", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a aac -f flv"),
                                           std::make_pair("conc.asf", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a libmp3lame -f asf"),
                                           std::make_pair("conc.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a aac -f avi"),
                                           std::make_pair("conc.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 -c:v libx264 -g 12 -bf 0 -c:a aac -f mp4")),
                         [](const auto& info) {
                             std::string n = info.param.first;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

namespace {
std::atomic<int> g_calls{0};
std::atomic<bool> g_gone{false};
int DestroyAtTen(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO*, int, void* user)
{
    const int n = ++g_calls;
    if (n == 10 && frame) {
        EXPECT_EQ(FS_Destroy(*static_cast<int*>(user)), 0);
        g_gone = true;
    }
    return 0;
}
} // namespace

// A transport stream handle destroyed from inside its own frame callback: no callback
// follows, and the handle is gone.
TEST(ConcurrentReadBackDestroy, TsHandleDestroyedInsideItsCallback)
{
    const std::string path = Make("conc.ts", std::string(kAV) + "aac -pes_payload_size 0 -f mpegts");
    ASSERT_FALSE(path.empty());
    static int handle = 0;
    g_calls = 0;
    g_gone = false;
    handle = FS_CreateFileHandle(0, path.c_str());
    ASSERT_GT(handle, 0);
    ASSERT_EQ(FS_FileParser(handle, DestroyAtTen, nullptr, &handle), 0);
    while (!g_gone.load()) std::this_thread::yield();
    // The handle is gone for every later call.
    int percent = 0;
    while (FS_GetProcess(handle, &percent) == 0) std::this_thread::yield();
    EXPECT_NE(FS_GetProcess(handle, &percent), 0);
    EXPECT_EQ(g_calls.load(), 10);
}

// The same while another thread is inside a call on the handle (the engine cannot go yet):
// once FS_Destroy has returned no callback follows, and the last user deletes the engine,
// whose thread has ended when that user's call returns.
TEST(ConcurrentReadBackDestroy, DestroyInsideTheCallbackWhileAnotherCallIsInProgress)
{
    const std::string path = Make("conc.ts", std::string(kAV) + "aac -pes_payload_size 0 -f mpegts");
    ASSERT_FALSE(path.empty());
    static int handle = 0;
    g_calls = 0;
    g_gone = false;
    handle = FS_CreateFileHandle(0, path.c_str());
    ASSERT_GT(handle, 0);
    // A call in progress on another thread, as FS_ functions hold the handle.
    ASSERT_NE(CHandleMgr::Instance().Acquire(handle, FS_KIND_FILE), nullptr);
    ASSERT_EQ(FS_FileParser(handle, DestroyAtTen, nullptr, &handle), 0);
    while (!g_gone.load()) std::this_thread::yield();
    // The call ends: the engine goes with it, its thread joined.
    EXPECT_TRUE(CHandleMgr::Instance().Release(handle));
    EXPECT_EQ(g_calls.load(), 10);
    int percent = 0;
    EXPECT_NE(FS_GetProcess(handle, &percent), 0);
}
}  // namespace ConcurrentReadBackTest_cpp
