// The graph's pacing decisions on a graph of its own in virtual time: the drop decision
// before decoding (large-picture adjustment), the frame interval, and the real-time
// speed control by the buffered delay.
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/SFLastError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace AdaptionTest_cpp {
namespace {

SF_FRAME_INFO VideoFrame(int subType, int width, int height, uint32_t id, int rate = 25)
{
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = uint8_t(subType);
    f.nWidth = uint16_t(width);
    f.nHeight = uint16_t(height);
    f.nFrameRate = uint8_t(rate);
    f.nFrameID = id;
    return f;
}

class GraphInVirtualTime : public ::testing::Test {
protected:
    GraphInVirtualTime() : scope(&clock) {}
    FakeClock clock;
    ScopedClock scope;
    ManualTimer timer;
};

TEST_F(GraphInVirtualTime, LargePictureAdjustmentDropsByLoad)
{
    auto graph = std::make_shared<CPlayGraph>(40, &timer);
    ASSERT_EQ(graph->SetStreamOpenMode(1), 1);
    struct Case {
        int adjust;
        float speed;
        int width, height;
        int subType;
        int expected; // 1 dropped, -1 decoded
    };
    const Case cases[] = {
        {0, 32.0f, 1280, 720, 1, -1},  // off: everything decoded
        {1, 16.0f, 1280, 720, 1, -1},  // 400 <= 485
        {1, 32.0f, 1280, 720, 1, 1},   // 800: only key frames
        {1, 32.0f, 1280, 720, 0, -1},
        {1, 32.0f, 1280, 720, 18, -1},
        {1, 4.0f, 1920, 1080, 1, -1},  // 100 <= 125
        {1, 8.0f, 1920, 1080, 1, 1},   // 200 > 125
        {1, 8.0f, 1920, 1080, 20, -1},
    };
    for (const Case& c : cases) {
        graph->EnableLargePicAdjustment(c.adjust);
        ASSERT_EQ(graph->SetPlaySpeed(c.speed), 1);
        const SF_FRAME_INFO f = VideoFrame(c.subType, c.width, c.height, 7);
        EXPECT_EQ(graph->Presenter().ThrowFrame(&f), c.expected)
            << c.adjust << " " << c.speed << " " << c.width << " " << c.subType;
    }
    // A real-time stream never drops before decoding.
    ASSERT_EQ(graph->SetStreamOpenMode(0), 1);
    const SF_FRAME_INFO p = VideoFrame(kSubTypeP, 1920, 1080, 8);
    EXPECT_EQ(graph->Presenter().ThrowFrame(&p), -1);
}

TEST_F(GraphInVirtualTime, FrameIntervalFollowsTheRecord)
{
    auto graph = std::make_shared<CPlayGraph>(41, &timer);
    SF_FRAME_INFO f = VideoFrame(kSubTypeP, 160, 120, 1, 0);
    EXPECT_EQ(graph->Presenter().UpdateFrameRate(&f), 40000);
    EXPECT_EQ(f.nFrameRate, 25); // written back
    f.nFrameRate = 30;
    f.fFrameRate = 29.97f;
    EXPECT_EQ(graph->Presenter().UpdateFrameRate(&f), 33366);
    EXPECT_EQ(graph->GetCurrentFrameRate(), 30);
    EXPECT_FLOAT_EQ(graph->GetCurrentFrameRateEx(), 29.97f);
}

// With dropping active the budget can exceed the group's time (a group shorter than the
// first budget): such frames are dropped, compared as signed values.
TEST_F(GraphInVirtualTime, DropBudgetLargerThanTheGroupDrops)
{
    auto graph = std::make_shared<CPlayGraph>(42, &timer);
    ASSERT_EQ(graph->OpenFile(Make(kH264Mp4).c_str()), 1); // a file: the rule runs without a source buffer
    graph->EnableLargePicAdjustment(3);
    ASSERT_EQ(graph->SetPlaySpeed(16.0f), 1); // 400 frames/s of a small picture
    uint32_t id = 1;
    // Groups of 2 frames (a key, a P), arriving far slower than 16 times real time.
    int dropped = 0;
    for (int group = 0; group < 12; ++group) {
        SF_FRAME_INFO key = VideoFrame(kSubTypeI, 640, 480, id++);
        EXPECT_EQ(graph->Presenter().ThrowFrame(&key), -1); // key frames are always decoded
        clock.Advance(100000);
        SF_FRAME_INFO p = VideoFrame(kSubTypeP, 640, 480, id++);
        dropped += graph->Presenter().ThrowFrame(&p) == 1 ? 1 : 0;
        clock.Advance(100000);
    }
    EXPECT_GT(dropped, 0);
}

// Regression: a stop reset the adaption from the API thread while the source thread was
// still deciding on frames with it, without a lock. Run under the thread checker, this
// shows any part of the adaption left outside the lock. After the stop, nothing drops.
TEST_F(GraphInVirtualTime, AStopResetsTheAdaptionWhileTheSourceDecides)
{
    auto graph = std::make_shared<CPlayGraph>(43, &timer);
    ASSERT_EQ(graph->OpenFile(Make(kH264Mp4).c_str()), 1);
    graph->EnableLargePicAdjustment(3);
    ASSERT_EQ(graph->SetPlaySpeed(16.0f), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> decided{0};
    std::thread source([&] {
        for (uint32_t id = 1; !stop.load(); ++id) {
            const SF_FRAME_INFO f = VideoFrame(id % 2 == 1 ? kSubTypeI : kSubTypeP, 640, 480, id);
            graph->Presenter().ThrowFrame(&f);
            decided.fetch_add(1);
            clock.Advance(100000);
        }
    });
    for (int round = 0; round < 100; ++round) {
        // Each stop meets frames being decided on.
        const int before = decided.load();
        while (decided.load() < before + 2) {
            std::this_thread::yield();
        }
        EXPECT_EQ(graph->Stop(), 1);
        ASSERT_EQ(graph->SetPlaySpeed(16.0f), 1);
    }
    stop.store(true);
    source.join();
    EXPECT_EQ(graph->Stop(), 1);
    SF_FRAME_INFO p = VideoFrame(kSubTypeP, 640, 480, 1000);
    int skip = -1;
    EXPECT_EQ(graph->Presenter().ThrowDeepAdaption(&p, &skip), 0);
    EXPECT_EQ(skip, -1);
}

// Regression: the gap correction for missing frame numbers took the jumps of backward
// reading (group by group against the numbering) for gaps and held pictures 7 and 13
// frame times. Backward every picture keeps one frame time; forward a real gap still
// lengthens the picture before it.
TEST_F(GraphInVirtualTime, FrameGapsLengthenPicturesOnlyForward)
{
    auto graph = std::make_shared<CPlayGraph>(44, &timer);
    ASSERT_EQ(graph->OpenFile(Make(kH264Mp4).c_str()), 1);
    auto interval = [&](uint32_t id) {
        SF_FRAME_INFO f = VideoFrame((id - 1) % 12 == 0 ? 0 : 1, 160, 120, id);
        const int us = graph->Presenter().GetFrameInterval(&f);
        graph->FramePath().UpdateLastFrame(&f, 0); // shown
        return us;
    };
    // Backward: the groups of 12 come last group first, each in decoding order.
    graph->GetPlayMethod()->SetDirection(1);
    for (uint32_t group : {25u, 13u, 1u}) {
        for (uint32_t id = group; id < group + 12; ++id) {
            EXPECT_EQ(interval(id), 40000) << "frame " << id;
        }
    }
    graph->GetPlayMethod()->SetDirection(0);
    for (uint32_t id = 13; id <= 16; ++id) {
        EXPECT_EQ(interval(id), 40000) << "frame " << id;
    }
    EXPECT_EQ(interval(19), 3 * 40000); // frames 17 and 18 missing
}

TEST_F(GraphInVirtualTime, RealTimeSpeedFollowsTheDelay)
{
    auto graph = std::make_shared<CPlayGraph>(43, &timer);
    ASSERT_EQ(graph->SetStreamOpenMode(0), 1);
    ASSERT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
    CPlayMethod* method = graph->GetPlayMethod();
    auto queue = [&](int frames) {
        method->Clear();
        SF_INDEX_INFO e;
        std::memset(&e, 0, sizeof(e));
        e.stFrameInfo = VideoFrame(kSubTypeP, 160, 120, 1);
        for (int i = 0; i < frames; ++i) {
            method->AddVideoFrame(0, nullptr, &e, 40000, 0);
        }
    };
    struct Step {
        int frames; // 40 ms each
        float speed;
    };
    // Fast threshold 240 ms, slow 80 ms: above twice the fast 1.5, above the fast 1.2,
    // kept while above half the fast, 1.0 below that, 0.8 below the slow.
    const Step steps[] = {{15, 1.5f}, {8, 1.2f}, {5, 1.2f}, {4, 1.2f}, {3, 1.0f}, {1, 0.8f}, {3, 1.0f}, {13, 1.5f}, {1, 0.8f}};
    for (const Step& s : steps) {
        queue(s.frames);
        graph->Presenter().ChangeRealStreamPlaySpeed();
        EXPECT_FLOAT_EQ(graph->GetPlaySpeed(), s.speed)
            << s.frames << " frames queued " << method->GetQueuedVideoTime();
    }
    // Start 0 with the default fast threshold: play at 4.
    ASSERT_EQ(graph->SetPlayMethod(0, 0, 240, 1920), 1);
    queue(1);
    graph->Presenter().ChangeRealStreamPlaySpeed();
    EXPECT_FLOAT_EQ(graph->GetPlaySpeed(), 4.0f);
    graph->Stop();
}

// A real-time port refuses input with code 40 once the buffered delay passes the failed
// time; the data stays with the feeder. Exactly the failed time is still accepted.
TEST_F(GraphInVirtualTime, RealTimeInputRefusedPastTheFailedTime)
{
    std::thread([this] {
        auto graph = std::make_shared<CPlayGraph>(44, &timer);
        ASSERT_EQ(graph->SetStreamOpenMode(0), 1);
        ASSERT_EQ(graph->OpenStream(1 << 20), 1);
        ASSERT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
        CPlayMethod* method = graph->GetPlayMethod();
        SF_INDEX_INFO e;
        std::memset(&e, 0, sizeof(e));
        e.stFrameInfo = VideoFrame(kSubTypeP, 160, 120, 1);
        const uint8_t bytes[16] = {};
        // Default thresholds: failed 1920 ms.
        for (int i = 0; i < 48; ++i) {
            method->AddVideoFrame(0, nullptr, &e, 40000, 0);
        }
        EXPECT_EQ(graph->InputData(bytes, sizeof bytes), 1); // 1920 ms: accepted
        method->AddVideoFrame(0, nullptr, &e, 40000, 0);
        EXPECT_EQ(graph->InputData(bytes, sizeof bytes), 0);
        EXPECT_EQ(SFGetLastError(), kErrorInputRefused);
        // No failed time: no limit.
        ASSERT_EQ(graph->SetPlayMethod(100, 0, 200, 0), 1);
        EXPECT_EQ(graph->InputData(bytes, sizeof bytes), 1);
        EXPECT_EQ(graph->InputData(nullptr, 4), 0);
        EXPECT_EQ(SFGetLastError(), kErrorParameter);
        graph->Stop();
        graph->CloseStream();
    }).join();
}

} // namespace
}  // namespace AdaptionTest_cpp
} // namespace klplay::test
