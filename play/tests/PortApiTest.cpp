// The port table, the exported functions built so far, the statistics dispatcher and
// the callback manager's events.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/FrameTypes.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/SFLastError.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PortApiTest_cpp {
namespace {

// Polls on the calling thread, so a predicate must read atomics or take the lock that guards its
// data, as the statistics tests do. It returns false only once the limit has passed; callers wrap
// it in ASSERT_TRUE so that the test stops there instead of going on with a state that never came.
template <class Pred>
bool WaitFor(Pred pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
    // The predicate is tested before the clock, so a condition that already holds returns at once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Frees the ports a test used.
void FreePorts(int from, int to)
{
    // Both ends are included. Each port's own mutex is held while its state goes to 0, which also
    // drops the port's graph. Freeing a port that is already free does no harm, so callers may
    // pass a wider range than they used.
    for (int port = from; port <= to; ++port) {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        g_PortMgr.SetPortState(port, 0);
    }
}

// The port table is shared by the whole process, so this test depends on 101 and 102 being free
// when it starts. A test that leaves ports reserved would break it.
TEST(PortApiTest, FreePortsAreHandedOutFrom101Upwards)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    EXPECT_EQ(port, 101);
    EXPECT_EQ(g_PortMgr.GetPortState(101), PORT_STATE_RESERVED);
    int second = -1;
    ASSERT_EQ(PLAY_GetFreePort(&second), 1);
    EXPECT_EQ(second, 102);
    EXPECT_EQ(PLAY_ReleasePort(101), 1);   // changes nothing
    EXPECT_EQ(g_PortMgr.GetPortState(101), PORT_STATE_RESERVED);
    // PLAY_ReleasePort left 101 reserved, so the states have to be reset directly, or the next
    // test would not be given 101 first.
    FreePorts(101, 102);
}

TEST(PortApiTest, NoFreePortAndANullPointerSetTheirCodes)
{
    // The body runs on a fresh thread, where the last error is expected to start as kErrorNone
    // whatever earlier tests left on the main thread.
    std::thread([] {
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNone);
        EXPECT_EQ(PLAY_GetLastError(7), kErrorNone);
        EXPECT_EQ(PLAY_GetFreePort(nullptr), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorParameter);
        std::vector<int> taken;
        int port = 0;
        while (PLAY_GetFreePort(&port) == 1) {
            taken.push_back(port);
        }
        // Ports 101 to 511 inclusive make 511 - 101 + 1 = 411, so the loop ends exactly when the
        // whole range has been handed out.
        EXPECT_EQ(taken.size(), 411u);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortBusy);
        FreePorts(101, 511);
        // A success leaves the last failure's code.
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortBusy);
        // The port argument makes no difference to the answer: -1 here gives the same code as
        // PLAY_GetLastErrorEx.
        EXPECT_EQ(PLAY_GetLastError(-1), kErrorPortBusy);
        FreePorts(101, 101);
    }).join();
}

TEST(PortApiTest, ConcurrentCallersNeverShareAPort)
{
    // Sized before the threads start, and thread t appends only to got[t], so the inner vectors
    // need no lock. The joins below must come before they are read.
    std::vector<std::vector<int>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 40; ++i) {
                int port = 0;
                if (PLAY_GetFreePort(&port) == 1) {
                    got[t].push_back(port);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::vector<int> all;
    for (auto& g : got) {
        all.insert(all.end(), g.begin(), g.end());
    }
    // Sorting brings equal ports next to each other, which is what adjacent_find needs to detect a
    // port given out twice.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // 8 threads times 40 calls is 320, fewer than the 411 ports available, so no call may fail. A
    // smaller count would mean a refused request, which the threads themselves do not report.
    EXPECT_EQ(all.size(), 320u);
    FreePorts(101, 511);
}

// GetPlayGraph creates the graph on first use and returns the same one afterwards, while
// PeekPlayGraph only looks and gives null when there is none. Setting state 0 removes the graph
// from the table.
TEST(PortApiTest, AGraphLivesUntilThePortIsFreed)
{
    const int port = 30;
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    EXPECT_EQ(g_PortMgr.PeekPlayGraph(port), nullptr);
    CPlayGraph* graph = g_PortMgr.GetPlayGraph(port);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(g_PortMgr.GetPlayGraph(port), graph);
    // This second reference keeps the object alive after the table lets go of it; the raw pointer
    // in graph would not.
    std::shared_ptr<CPlayGraph> held = g_PortMgr.PeekPlayGraph(port);
    // SetPortState returns the previous state, so the three calls in this test give 0, then 2,
    // then 0.
    EXPECT_EQ(g_PortMgr.SetPortState(port, 2), 0);
    EXPECT_EQ(g_PortMgr.GetPlayGraph(port), graph);
    EXPECT_EQ(g_PortMgr.SetPortState(port, 0), 2);
    EXPECT_EQ(g_PortMgr.PeekPlayGraph(port), nullptr);
    EXPECT_EQ(g_PortMgr.SetPortState(port, 0), 0);
    // A reader that took the graph without the lock still has it.
    EXPECT_EQ(held->GetPort(), port);
}

// The sound port and the share list are global too. The first two checks need them untouched, and
// the last line puts the sound port back to -1 for the same reason.
TEST(PortApiTest, ShareSoundListHasNoDuplicates)
{
    EXPECT_EQ(g_PortMgr.GetSoundPort(), -1);
    EXPECT_EQ(g_PortMgr.IsShareSoundMode(), 0);
    EXPECT_EQ(g_PortMgr.AddShareSoundPort(3), 1);
    EXPECT_EQ(g_PortMgr.AddShareSoundPort(3), 1);
    EXPECT_EQ(g_PortMgr.IsShareSoundPort(3), 1);
    // Removing a port that is not in the list still returns 1.
    EXPECT_EQ(g_PortMgr.DelShareSoundPort(4), 1);
    EXPECT_EQ(g_PortMgr.DelShareSoundPort(3), 1);
    // One removal was enough to leave share mode, which shows that the second add of port 3 stored
    // nothing.
    EXPECT_EQ(g_PortMgr.IsShareSoundMode(), 0);
    g_PortMgr.SetSoundPort(5);
    EXPECT_EQ(g_PortMgr.IsSoundMode(), 1);
    g_PortMgr.SetSoundPort(-1);
}

TEST(PortApiTest, LibraryWideQueries)
{
    EXPECT_EQ(PLAY_GetSdkVersion(), 34243688u);
    // Inactive entry points give their fixed value and leave the last error.
    std::thread([] {
        // Setting a value first makes any write visible: had one of the calls below changed the
        // last error, the final check would no longer read 17.
        SFSetLastError(17);
        EXPECT_EQ(PLAY_InitDDraw(0), 1);
        EXPECT_EQ(PLAY_RealeseDDraw(), 1);
        EXPECT_EQ(PLAY_GetCaps(), 0);
        EXPECT_EQ(PLAY_SetOverlayMode(-1, 0, 0), 0);
        EXPECT_EQ(PLAY_SetSpeakerAutoEnable(1), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), 17u);
    }).join();
}

// A null key record is refused with one error line, its thread named once (the log
// adds " tid:N, " itself).
TEST(PortApiTest, NullKeyRecordIsLoggedOnce)
{
    LogCapture log;
    EXPECT_EQ(PLAY_SetSecurityKeyEx(7, 1, nullptr, 44), 0);
    const std::string text = log.Text();
    const size_t at = text.find("DECRYPT_PARAM is NULL.port:7");
    ASSERT_NE(at, std::string::npos) << text;
    // Finds the start of the line that holds the message. rfind gives npos when it is the first
    // line in the log, so the start is then 0; otherwise it is one past the newline.
    const size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::string line = text.substr(lineStart, at - lineStart);
    EXPECT_NE(line.find(" tid:"), std::string::npos) << line;
    // The first and the last match being at the same position means the text occurs exactly once
    // in the part of the line before the message.
    EXPECT_EQ(line.find(" tid:"), line.rfind(" tid:")) << line;
}

// These counters let the test tell that the registered pair of functions was really used, and that
// a second release did not destroy the object again.
int g_created = 0;
int g_destroyed = 0;
void* CreateThing()
{
    ++g_created;
    return new int(42);
}
void DestroyThing(void* p)
{
    ++g_destroyed;
    // The cast back to int* is required: the object was made as an int, and deleting through void*
    // is undefined.
    delete static_cast<int*>(p);
}

TEST(PortApiTest, CreateInstanceByClassIdentifier)
{
    // A marker address that is never dereferenced. It shows that a failed call leaves the caller's
    // pointer as it was.
    void* object = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(PLAY_CreateInstance(nullptr, &object), 0);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
    const uint8_t unknown[16] = {1, 2, 3};
    EXPECT_EQ(PLAY_CreateInstance(unknown, &object), 0);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
    // A known identifier without a registered class.
    EXPECT_EQ(PLAY_CreateInstance(CInstanceFactory::kFisheyeProcClassId, &object), 0);
    CInstanceFactory::Register(CInstanceFactory::kFileKLClassId, &CreateThing, &DestroyThing);
    ASSERT_EQ(PLAY_CreateInstance(CInstanceFactory::kFileKLClassId, &object), 1);
    EXPECT_EQ(*static_cast<int*>(object), 42);
    PLAY_Release(object);
    PLAY_Release(object);   // gone: ignored
    PLAY_Release(nullptr);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(g_destroyed, 1);
    // The library registers its own class there at load: put it back for the tests after.
    CFileKL::RegisterClass();
}

// Messages are appended by the callback while the test thread polls the size, so both sides take
// the lock.
struct StatisticLog {
    std::mutex lock;
    std::vector<statistic_info> messages;
};

void OnStatistic(statistic_info* info, void* user)
{
    auto* log = static_cast<StatisticLog*>(user);
    std::lock_guard<std::mutex> guard(log->lock);
    // The record is copied, so nothing here relies on the dispatcher's pointer after the callback
    // returns.
    log->messages.push_back(*info);
}

TEST(StatisticsTest, MessagesReachThePortsCallbackInOrder)
{
    StatisticLog log;
    EXPECT_EQ(PLAY_SetStatisticCallBack(512, &OnStatistic, &log), 0);
    EXPECT_EQ(PLAY_SetStatisticCallBack(-1, &OnStatistic, &log), 0);
    ASSERT_EQ(PLAY_SetStatisticCallBack(7, &OnStatistic, &log), 1);
    MessageDispatcher* dispatcher = MessageDispatcher::Instance();
    EXPECT_EQ(dispatcher->PostStatisticMessage(8, 1, 1, 1), -1);   // no callback there
    for (int i = 0; i < 100; ++i) {
        // i and -i differ from message to message, so the later loop notices a lost, reordered or
        // swapped value. Message 3, for example, must arrive as 3 and -3.
        ASSERT_EQ(dispatcher->PostStatisticMessage(7, 5, i, -i), 0);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.messages.size() == 100;
    }));
    // All 100 posts have arrived by now, so nothing more is appended while this loop reads without
    // the lock.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(log.messages[i].nPort, 7);
        EXPECT_EQ(log.messages[i].nType, 5);
        EXPECT_EQ(log.messages[i].nValue1, i);
        EXPECT_EQ(log.messages[i].nValue2, -i);
    }
    // The log is a local variable, so the callback has to be removed before the test ends. The
    // next post then returns -1, as for a port that never had one.
    ASSERT_EQ(PLAY_SetStatisticCallBack(7, nullptr, nullptr), 1);
    EXPECT_EQ(dispatcher->PostStatisticMessage(7, 5, 0, 0), -1);
}

TEST(StatisticsTest, AFullQueueDoublesInsteadOfDropping)
{
    StatisticLog log;
    ASSERT_EQ(PLAY_SetStatisticCallBack(9, &OnStatistic, &log), 1);
    MessageDispatcher* dispatcher = MessageDispatcher::Instance();
    // With delivery held, nothing leaves the queue while it is being filled, so Size below is
    // exact and the growth does not depend on thread timing.
    dispatcher->HoldDelivery(true);
    // 1025 is one more than 1024 slots can hold, so a queue that grows by doubling must reach at
    // least 2048.
    for (int i = 0; i < 1025; ++i) {
        ASSERT_EQ(dispatcher->PostStatisticMessage(9, 2, i, 0), 0);
    }
    EXPECT_GE(dispatcher->Capacity(), 2048u);
    EXPECT_EQ(dispatcher->Size(), 1025u);
    dispatcher->HoldDelivery(false);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.messages.size() == 1025;
    }));
    // The last index posted was 1024, so finding it at the back shows that order survived the
    // growth.
    EXPECT_EQ(log.messages.back().nValue1, 1024);
    PLAY_SetStatisticCallBack(9, nullptr, nullptr);
}

// ---- callback manager ----

struct Calls {
    std::atomic<int> dec{0};
    std::atomic<int> decode{0};
    std::atomic<int> enc{0};
    std::atomic<int> encEx{0};
    // Plain ints are enough, because CheckEncodeChange calls OnEncEx before it returns and the
    // test reads them on the same thread.
    int width = 0;
    int height = 0;
    std::atomic<int> fileEnd{0};
    // Not atomic, so it is written and read under g_fileEndLock.
    std::thread::id fileEndThread;
    std::atomic<int> drawEx{0};
};

void OnDec(int, uint8_t*, int, PLAY_FRAME_INFO*, void* user, intptr_t)
{
    static_cast<Calls*>(user)->dec.fetch_add(1);
}
void OnDecode(int, PLAY_DECODE_INFO*, PLAY_FRAME_INFO_EX*, void* user)
{
    static_cast<Calls*>(user)->decode.fetch_add(1);
}
void OnEnc(int, void* user)
{
    static_cast<Calls*>(user)->enc.fetch_add(1);
}
void OnEncEx(int, void* user, int w, int h)
{
    auto* c = static_cast<Calls*>(user);
    c->encEx.fetch_add(1);
    c->width = w;
    c->height = h;
}
void OnDrawEx(int, int, void*, void* user)
{
    static_cast<Calls*>(user)->drawEx.fetch_add(1);
}

// The returned picture only points into planes. The caller must keep that vector alive, and must
// not resize it, for as long as the picture is in use.
SF_YUV_FRAME SmallPicture(std::vector<uint8_t>& planes)
{
    // A 64x32 luma plane takes 2048 bytes and two 32x16 chroma planes take 512 each: 3072 in all,
    // which is 64 * 32 * 3 / 2. The chroma planes therefore start at 2048 and 2560.
    planes.assign(64 * 32 * 3 / 2, 7);
    SF_YUV_FRAME p;
    std::memset(&p, 0, sizeof(p));
    p.nFrameType = kPictureMemory;
    p.pPlane[0] = planes.data();
    p.pPlane[1] = planes.data() + 64 * 32;
    p.pPlane[2] = planes.data() + 64 * 32 + 32 * 16;
    p.nStride[0] = p.nWidth[0] = 64;
    p.nStride[1] = p.nStride[2] = p.nWidth[1] = p.nWidth[2] = 32;
    p.nHeight[0] = 32;
    p.nHeight[1] = p.nHeight[2] = 16;
    return p;
}

TEST(CallBackManagerTest, TheStreamTypeSelectsWhatTheDecodeCallbacksSee)
{
    Calls calls;
    CCallBackManager manager(3, nullptr);
    ASSERT_EQ(manager.SetCallBack(kCbDec, reinterpret_cast<void*>(&OnDec), &calls), 1);
    ASSERT_EQ(manager.SetCallBack(kCbDecode, reinterpret_cast<void*>(&OnDecode), &calls), 1);
    EXPECT_EQ(manager.SetCallBack(kKeyAnalyzeFrameId, reinterpret_cast<void*>(&OnDec), &calls), 0);
    // A value out of range is refused and leaves the setting alone: it still reads 3, which lets
    // both pictures and audio through.
    EXPECT_EQ(manager.SetInt32(kKeyDecodeStreams, 4), 0);
    EXPECT_EQ(manager.GetStreamType(), 3);
    ASSERT_EQ(manager.SetInt32(kKeyDecodeStreams, 2), 1);
    std::vector<uint8_t> planes;
    SF_YUV_FRAME picture = SmallPicture(planes);
    SF_FRAME_INFO video = MakeVideoIndex(1, kSubTypeI).stFrameInfo;
    manager.OnDecodedPicture(&video, &picture);
    // With stream type 2 the picture reaches neither callback. The audio that follows reaches
    // both, so each count becomes 1.
    EXPECT_EQ(calls.dec.load() + calls.decode.load(), 0);
    SF_FRAME_INFO audio = MakeAudioIndex(2, 0).stFrameInfo;
    uint8_t samples[64] = {};
    SF_AUDIO_PCM pcm{};
    pcm.pData = samples;
    pcm.nDataLen = sizeof(samples);
    manager.OnDecodedAudio(&audio, &pcm);
    EXPECT_EQ(calls.dec.load(), 1);
    EXPECT_EQ(calls.decode.load(), 1);
    manager.SetInt32(kKeyDecodeStreams, 3);
    manager.OnDecodedPicture(&video, &picture);
    EXPECT_EQ(calls.dec.load(), 2);
    EXPECT_EQ(calls.decode.load(), 2);
}

// The manager remembers the size of the last key frame and reports only when a key frame differs
// from it. The first key frame counts as a change.
TEST(CallBackManagerTest, ASizeChangeOnAKeyFrameIsReportedOnce)
{
    Calls calls;
    CCallBackManager manager(3, nullptr);
    manager.SetCallBack(kCbEncTypeChange, reinterpret_cast<void*>(&OnEnc), &calls);
    manager.SetCallBack(kCbEncTypeChangeEx, reinterpret_cast<void*>(&OnEncEx), &calls);
    SF_FRAME_INFO f = MakeVideoIndex(1, kSubTypeI).stFrameInfo;
    f.nWidth = 1280;
    f.nHeight = 720;
    EXPECT_EQ(manager.CheckEncodeChange(&f), 1);
    EXPECT_EQ(manager.CheckEncodeChange(&f), 0);
    SF_FRAME_INFO p = f;
    p.nFrameSubType = kSubTypeP;
    p.nWidth = 1920;
    p.nHeight = 1080;
    EXPECT_EQ(manager.CheckEncodeChange(&p), 0);   // not a key frame
    f.nWidth = 1920;
    f.nHeight = 1080;
    // Still reported as new, although the P frame above already had this size: a frame that is not
    // a key frame is not remembered either.
    EXPECT_EQ(manager.CheckEncodeChange(&f), 1);
    EXPECT_EQ(manager.CheckEncodeChange(&f), 0);
    EXPECT_EQ(calls.enc.load(), 2);
    EXPECT_EQ(calls.encEx.load(), 2);
    EXPECT_EQ(calls.width, 1920);
    EXPECT_EQ(calls.height, 1080);
}

// A region must pass both conditions. 70 was enabled but is out of range, 4 is in range but was
// never enabled, and only 5 meets both.
TEST(CallBackManagerTest, OnlyEnabledRegionsWithinRangeAreDrawn)
{
    Calls calls;
    CCallBackManager manager(3, nullptr);
    manager.SetCallBack(kCbDrawEx, reinterpret_cast<void*>(&OnDrawEx), &calls);
    manager.EnableDrawRegion(70, 1);
    manager.EnableDrawRegion(5, 1);
    manager.OnDraw(0, nullptr, 70);
    manager.OnDraw(0, nullptr, 4);
    EXPECT_EQ(calls.drawEx.load(), 0);
    manager.OnDraw(0, nullptr, 5);
    EXPECT_EQ(calls.drawEx.load(), 1);
}

std::mutex g_fileEndLock;
void OnFileEndRecord(int, void* user)
{
    auto* c = static_cast<Calls*>(user);
    std::lock_guard<std::mutex> guard(g_fileEndLock);
    c->fileEndThread = std::this_thread::get_id();
    c->fileEnd.fetch_add(1);
}

class FileEndTest : public ::testing::Test {
protected:
    static constexpr int kPort = 40;
    // Call with the port's mutex held. The port table owns the returned graph, so the raw pointer
    // is good only until the port's state is set to 0.
    CPlayGraph* OpenGraph(Calls* calls, PLAY_FILEEND_CALLBACK callback)
    {
        CPlayGraph* graph = g_PortMgr.GetPlayGraph(kPort);
        g_PortMgr.SetPortState(kPort, 2);
        graph->SetCallBack(kCbFileEnd, reinterpret_cast<void*>(callback), calls);
        return graph;
    }
    void TearDown() override
    {
        // Pending notices are finished before the port is freed. This must run without the port's
        // mutex, because a notice waits for that mutex and the join would never return.
        g_PortMgr.JoinFileEndNotices();
        FreePorts(kPort, kPort);
    }
};

TEST_F(FileEndTest, TheCallbackRunsOnAThreadOfItsOwn)
{
    Calls calls;
    CPlayGraph* graph = nullptr;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(kPort));
        graph = OpenGraph(&calls, &OnFileEndRecord);
    }
    // Called after the block above has released the port's mutex, which the notice needs before it
    // can call back.
    graph->OnFileEnd();
    g_PortMgr.JoinFileEndNotices();
    EXPECT_EQ(calls.fileEnd.load(), 1);
    std::lock_guard<std::mutex> guard(g_fileEndLock);
    EXPECT_NE(calls.fileEndThread, std::this_thread::get_id());
}

TEST_F(FileEndTest, APortClosedOrReopenedMeanwhileGetsNoCall)
{
    Calls oldCalls;
    Calls newCalls;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(kPort));
        CPlayGraph* graph = OpenGraph(&oldCalls, &OnFileEndRecord);
        graph->OnFileEnd();   // the notice waits for the port lock we hold
        // Closes and reopens the port while the notice is still pending. When it gets the lock it
        // finds a different graph, so it must call neither the old callback nor the new one.
        g_PortMgr.SetPortState(kPort, 0);
        OpenGraph(&newCalls, &OnFileEndRecord);
    }
    g_PortMgr.JoinFileEndNotices();
    EXPECT_EQ(oldCalls.fileEnd.load(), 0);
    EXPECT_EQ(newCalls.fileEnd.load(), 0);
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(kPort));
        // This is the second graph, opened above. The shared pointer keeps it valid to the end of
        // the block, even after the port is closed.
        std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(kPort);
        graph->OnFileEnd();
        g_PortMgr.SetPortState(kPort, 0);   // closed, not reopened
    }
    g_PortMgr.JoinFileEndNotices();
    EXPECT_EQ(newCalls.fileEnd.load(), 0);
}

void CloseOwnPort(int port, void* user)
{
    g_PortMgr.SetPortState(port, 0);
    // The counter belongs to the test and not to the graph, so it can still be used after the port
    // has been closed.
    static_cast<Calls*>(user)->fileEnd.fetch_add(1);
}

TEST_F(FileEndTest, ACallbackThatClosesItsOwnPortIsSafe)
{
    Calls calls;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(kPort));
        CPlayGraph* graph = OpenGraph(&calls, &CloseOwnPort);
        graph->OnFileEnd();
    }
    g_PortMgr.JoinFileEndNotices();
    EXPECT_EQ(calls.fileEnd.load(), 1);
    EXPECT_EQ(g_PortMgr.GetPortState(kPort), 0);
    EXPECT_EQ(g_PortMgr.PeekPlayGraph(kPort), nullptr);
}

// A graph closed from inside its own display callback (on a play-timer thread) stops
// without joining that thread, and is deleted once the tick has returned.
void CloseFromDisplay(int port, uint8_t*, int, int, int, int, int, void* user)
{
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    g_PortMgr.SetPortState(port, 0);
    // Counted last, so a count of 1 tells the waiting test that the port has already been closed.
    static_cast<Calls*>(user)->dec.fetch_add(1);
}

TEST(PlayGraphTest, ClosingFromADisplayCallbackOnTheTimerThreadIsSafe)
{
    const int port = 41;
    Calls calls;
    std::vector<uint8_t> planes;
    SF_YUV_FRAME picture = SmallPicture(planes);
    // Keeps the graph, and with it the play method used below, alive while frames are added
    // outside the lock, even if the callback closes the port in the meantime.
    std::shared_ptr<CPlayGraph> graph;
    {
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        ASSERT_NE(g_PortMgr.GetPlayGraph(port), nullptr);
        graph = g_PortMgr.PeekPlayGraph(port);
        g_PortMgr.SetPortState(port, 3);
        graph->SetCallBack(kCbDisplay, reinterpret_cast<void*>(&CloseFromDisplay), &calls);
    }
    // Started outside the port lock: the display callback takes it on the timer thread.
    CPlayMethod* method = graph->GetPlayMethod();
    method->SetSourceMode(2);
    for (uint32_t id = 1; id <= 3; ++id) {
        SF_INDEX_INFO index = MakeVideoIndex(id, id == 1 ? 0 : 1);
        if (id == 1) {
            ASSERT_EQ(method->Start(), 1);
        }
        ASSERT_EQ(method->AddVideoFrame(0, &picture, &index, 40000, 0), 1);
    }
    // Drops the test's own reference, which would otherwise keep the graph alive until the end of
    // the test.
    graph.reset();
    ASSERT_TRUE(WaitFor([&] { return calls.dec.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return g_PortMgr.PeekPlayGraph(port) == nullptr; }));
    // The thread that ran the callback cannot join itself, so one thread may still be counted
    // here. The video workers must already be down to 0.
    ASSERT_TRUE(WaitFor([&] { return CPlayTimer::Instance()->LiveThreadCount() <= 1; }));
    EXPECT_EQ(CPlayTimer::Instance()->VideoWorkerCount(), 0);
    // Three frames were queued, but the first display closed the port, so no second call may have
    // followed.
    EXPECT_EQ(calls.dec.load(), 1);
}

} // namespace
}  // namespace PortApiTest_cpp
} // namespace klplay::test
