// The play method and its presentation step in virtual time: a clock advanced by hand
// and a timer service ticked by hand every 4 ms.
#include "Common/FrameTypes.h"
#include "PlayMethod/CPlayMethod.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PlayMethodTest_cpp {
namespace {

class PlayMethodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        method = std::make_unique<CPlayMethod>(5, &graph, &timer);
        method->SetSourceMode(2);
        ASSERT_EQ(method->Start(), 1);
    }
    void TearDown() override
    {
        if (method->IsRunning()) {
            method->Stop();
        }
    }

    SF_YUV_FRAME Picture(int slot = 0)
    {
        SF_YUV_FRAME p;
        std::memset(&p, 0, sizeof(p));
        p.nFrameType = kPictureMemory;
        p.nWidth[0] = 64;
        p.nHeight[0] = 32;
        p.nBufIndex = slot;
        return p;
    }
    // A picture of 64x32 whose planes lie in `planes` (backward play copies them).
    SF_YUV_FRAME PlanarPicture(std::vector<uint8_t>& planes)
    {
        planes.resize(64 * 32 * 3 / 2 + 64);
        SF_YUV_FRAME p = Picture();
        p.pPlane[0] = planes.data();
        p.pPlane[1] = planes.data() + 64 * 32;
        p.pPlane[2] = planes.data() + 64 * 32 + 32 * 16;
        p.nStride[0] = 64;
        p.nStride[1] = p.nStride[2] = 32;
        p.nHeight[0] = 32;
        p.nHeight[1] = p.nHeight[2] = 16;
        return p;
    }
    void AddVideo(uint32_t id, int sub = kSubTypeP, int interval = 40000, uint32_t ts = 0, int slot = 0)
    {
        SF_INDEX_INFO index = MakeVideoIndex(id, sub, ts);
        SF_YUV_FRAME p = Picture(slot);
        ASSERT_EQ(method->AddVideoFrame(0, &p, &index, interval, 0), 1);
    }
    // Ticks every 4 ms for `ms` milliseconds.
    void Run(int ms)
    {
        for (int t = 0; t < ms; t += 4) {
            timer.Tick();
            clock.Advance(4000);
        }
    }
    static std::vector<int64_t> Gaps(const std::vector<VideoEvent>& events)
    {
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < events.size(); ++i) {
            gaps.push_back(int64_t(events[i].atUs) - int64_t(events[i - 1].atUs));
        }
        return gaps;
    }

    FakeClock clock;
    ScopedClock scoped{&clock};
    ManualTimer timer;
    RecordingGraph graph{&clock};
    std::unique_ptr<CPlayMethod> method;
};

TEST_F(PlayMethodTest, PicturesArePacedByTheirIntervalAtEachSpeed)
{
    struct Case {
        float speed;
        int interval;
        int64_t gap;
    };
    const Case cases[] = {{1.0f, 40000, 40000}, {2.0f, 40000, 20000}, {0.5f, 40000, 80000}, {1.0f, 33333, 33333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        method->Stop();
        graph.video.clear();
        ASSERT_EQ(method->Start(), 1);
        method->SetPlaySpeed(c.speed);
        for (uint32_t id = 1; id <= 8; ++id) {
            AddVideo(id, id == 1 ? 0 : 1, c.interval);
        }
        Run(int(c.gap * 10 / 1000));
        const auto shown = graph.Shown();
        ASSERT_EQ(shown.size(), 8u);
        for (int64_t gap : Gaps(shown)) {
            // Ticks come every 4 ms; the pacing itself never drifts.
            EXPECT_GE(gap, c.gap - 4000);
            EXPECT_LE(gap, c.gap + 4000);
        }
        EXPECT_NEAR(double(shown.back().atUs - shown.front().atUs), double(7 * c.gap), 4000.0);
    }
}

TEST_F(PlayMethodTest, AStalledTickShowsOneFrameAndSkipsTheOnesThatFellDue)
{
    for (uint32_t id = 1; id <= 12; ++id) {
        AddVideo(id, id == 1 ? 0 : 1);
    }
    Run(84);   // frames 1, 2, 3 at 0, 40, 80 ms
    ASSERT_EQ(graph.Shown().size(), 3u);
    clock.Advance(200000);
    timer.Tick();
    std::vector<int> skipped;
    std::vector<int> shown;
    for (auto& e : graph.video) {
        (e.skip ? skipped : shown).push_back(int(e.frameId));
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(skipped, (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(method->GetQueuedVideoCount(), 4);
}

TEST_F(PlayMethodTest, TheGraphCanInsistOnShowingLateFrames)
{
    graph.forceShow = true;
    for (uint32_t id = 1; id <= 8; ++id) {
        AddVideo(id, id == 1 ? 0 : 1);
    }
    Run(4);
    clock.Advance(200000);
    timer.Tick();
    for (auto& e : graph.video) {
        EXPECT_EQ(e.skip, 0) << e.frameId;
    }
    EXPECT_GE(graph.video.size(), 5u);
}

TEST_F(PlayMethodTest, PausedShowsTheLastPictureAboutEvery100ms)
{
    AddVideo(1, kSubTypeI);
    AddVideo(2);
    Run(44);
    ASSERT_EQ(graph.Shown().size(), 2u);
    method->Pause(1);
    AddVideo(3);
    Run(1000);
    EXPECT_EQ(graph.Shown().size(), 2u);
    ASSERT_GE(graph.shows.size(), 9u);
    ASSERT_LE(graph.shows.size(), 11u);
    for (auto& s : graph.shows) {
        EXPECT_EQ(s.frameId, 2u);
        EXPECT_EQ(s.skip, 0);   // the flag is 0
    }
    method->Clear();
    const size_t before = graph.shows.size();
    Run(400);
    EXPECT_EQ(graph.shows.size(), before);
    method->Pause(0);
}

TEST_F(PlayMethodTest, AnEndMarkerIsReportedAfterThePicturesBeforeIt)
{
    AddVideo(1, kSubTypeI);
    AddVideo(2);
    SF_INDEX_INFO end = MakeVideoIndex(0, kSubTypeI);
    end.nFrameNum = 77;
    ASSERT_EQ(method->AddVideoFrame(0, nullptr, &end, 0, 1), 1);
    Run(4);
    EXPECT_TRUE(graph.fileEnds.empty());
    Run(80);
    ASSERT_EQ(graph.Shown().size(), 2u);
    ASSERT_EQ(graph.fileEnds.size(), 1u);
    EXPECT_GE(graph.fileEnds[0], graph.Shown()[1].atUs);
    EXPECT_EQ(method->IsEndMarker(), 1);
    SF_INDEX_INFO current;
    ASSERT_EQ(method->GetCurrentIndex(&current), 1);
    EXPECT_EQ(current.nFrameNum, 77u);
}

TEST_F(PlayMethodTest, ClearDropsEndMarkersWithoutReportingThem)
{
    AddVideo(1, kSubTypeI);
    SF_INDEX_INFO end = MakeVideoIndex(0, kSubTypeI);
    ASSERT_EQ(method->AddVideoFrame(0, nullptr, &end, 0, 1), 1);
    method->Clear();
    Run(200);
    EXPECT_TRUE(graph.fileEnds.empty());
}

TEST_F(PlayMethodTest, ClearSkipsEveryQueuedPictureAndReturnsEveryPoolReference)
{
    method->Pool().SetActiveSlots(16);
    for (int slot = 1; slot <= 5; ++slot) {
        AddVideo(uint32_t(slot), slot == 1 ? 0 : 1, 40000, 0, slot);
    }
    for (int slot = 1; slot <= 5; ++slot) {
        EXPECT_EQ(method->Pool().RefCount(slot), 1);
    }
    ASSERT_EQ(method->Clear(), 1);
    ASSERT_EQ(graph.video.size(), 5u);
    for (auto& e : graph.video) {
        EXPECT_EQ(e.skip, 1);
    }
    EXPECT_EQ(graph.releases.load(), 5);
    for (int slot = 1; slot <= 5; ++slot) {
        EXPECT_EQ(method->Pool().RefCount(slot), 0) << slot;
    }
    EXPECT_EQ(method->GetQueuedVideoCount(), 0);
    EXPECT_EQ(method->GetQueuedVideoTime(), 0);
}

TEST_F(PlayMethodTest, TheShownPictureKeepsItsReferenceUntilTheNextOneIsShown)
{
    method->Pool().SetActiveSlots(16);
    AddVideo(1, kSubTypeI, 40000, 0, 1);
    AddVideo(2, kSubTypeP, 40000, 0, 2);
    Run(4);
    EXPECT_EQ(method->Pool().RefCount(1), 1);
    Run(40);
    EXPECT_EQ(method->Pool().RefCount(1), 0);
    EXPECT_EQ(method->Pool().RefCount(2), 1);
    method->Clear();
    EXPECT_EQ(method->Pool().RefCount(2), 0);
}

TEST_F(PlayMethodTest, TheFirstPictureOfAStreamDropsWhatWasQueuedBefore)
{
    method->SetSourceMode(0);
    SF_INDEX_INFO audio = MakeAudioIndex(50, 0);
    uint8_t samples[320] = {};
    SF_AUDIO_PCM pcm{};
    pcm.pData = samples;
    pcm.nDataLen = sizeof(samples);
    pcm.nSamplesPerSec = 8000;
    pcm.nBitsPerSample = 16;
    pcm.nChannels = 1;
    ASSERT_EQ(method->AddAudioFrame(0, &audio, &pcm, 0), 1);
    EXPECT_EQ(method->GetQueuedAudioCount(), 1);
    AddVideo(1, kSubTypeI);
    EXPECT_EQ(method->GetQueuedAudioCount(), 0);
    ASSERT_EQ(graph.audio.size(), 1u);
    EXPECT_EQ(graph.audio[0].skip, 1);   // muted
}

TEST_F(PlayMethodTest, StoppedRefusesFrames)
{
    method->Stop();
    SF_INDEX_INFO index = MakeVideoIndex(1, kSubTypeI);
    SF_YUV_FRAME p = Picture();
    EXPECT_EQ(method->AddVideoFrame(0, &p, &index, 40000, 0), -1);
    SF_INDEX_INFO audio = MakeAudioIndex(2, 0);
    EXPECT_EQ(method->AddAudioFrame(0, &audio, nullptr, 0), -1);
    EXPECT_EQ(method->GetQueuedVideoCount(), 0);
}

TEST_F(PlayMethodTest, BackwardPlayReversesEachGroupWhenTheNextKeyFrameArrives)
{
    method->SetDirection(1);
    std::vector<uint8_t> planes;
    auto add = [&](uint32_t id, int sub) {
        SF_INDEX_INFO index = MakeVideoIndex(id, sub);
        SF_YUV_FRAME p = PlanarPicture(planes);
        std::memset(planes.data(), int(id), 64 * 32);
        ASSERT_EQ(method->AddVideoFrame(1, &p, &index, 40000, 0), 1);
    };
    // Groups arrive newest first: I1 P2 P3, then I4 P5 P6.
    add(1, 0);
    add(2, 1);
    add(3, 1);
    Run(100);
    EXPECT_TRUE(graph.video.empty());   // nothing before the next key frame
    add(4, 0);
    add(5, 1);
    add(6, 1);
    Run(200);
    std::vector<int> order;
    for (auto& e : graph.Shown()) {
        order.push_back(int(e.frameId));
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    SF_INDEX_INFO end = MakeVideoIndex(0, kSubTypeI);
    ASSERT_EQ(method->AddVideoFrame(1, nullptr, &end, 0, 1), 1);
    Run(200);
    order.clear();
    for (auto& e : graph.Shown()) {
        order.push_back(int(e.frameId));
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(graph.fileEnds.size(), 1u);
}

// A backward step waits for what comes after it asked, with a guard (on the library
// clock, which stands still here) that never ends it: the group's pictures, the end of
// backward reading at the file's start, or a stop each end the wait on their own.
TEST_F(PlayMethodTest, BackwardStepWaitEndsOnItsPictureTheFileStartOrAStop)
{
    std::vector<uint8_t> planes;
    enum Comes { kGroup, kFileStart, kStop };
    struct Case {
        Comes comes;
        int answer;
        size_t shown;
        size_t ends;
    };
    for (const Case c : {Case{kGroup, 1, 1, 0}, Case{kFileStart, 0, 0, 1}, Case{kStop, 0, 0, 0}}) {
        SCOPED_TRACE(int(c.comes));
        RecordingGraph backward{&clock};
        CPlayMethod stepped(6, &backward, &timer);
        stepped.SetSourceMode(2);
        ASSERT_EQ(stepped.Start(), 1);
        stepped.SetDirection(1);
        stepped.Pause(1);
        auto add = [&](uint32_t id, int sub) {
            SF_INDEX_INFO index = MakeVideoIndex(id, sub);
            SF_YUV_FRAME p = PlanarPicture(planes);
            ASSERT_EQ(stepped.AddVideoFrame(1, &p, &index, 40000, 0), 1);
        };
        const uint64_t mark = stepped.ShownPictures();
        auto step = std::async(std::launch::async, [&] { return stepped.WaitOneFrameSince(mark, 60000); });
        if (c.comes == kGroup) {
            // The group I1 P2 P3 goes out in reverse once the key frame before it comes.
            add(1, kSubTypeI);
            add(2, kSubTypeP);
            add(3, kSubTypeP);
            add(4, kSubTypeI);
        } else if (c.comes == kFileStart) {
            SF_INDEX_INFO end = MakeVideoIndex(0, kSubTypeI);
            ASSERT_EQ(stepped.AddVideoFrame(1, nullptr, &end, 0, 1), 1);
        } else {
            stepped.Stop();
        }
        ASSERT_EQ(step.wait_for(std::chrono::minutes(5)), std::future_status::ready); // a hang guard only
        EXPECT_EQ(step.get(), c.answer);
        const std::vector<VideoEvent> shown = backward.Shown();
        EXPECT_EQ(shown.size(), c.shown);
        if (!shown.empty()) {
            EXPECT_EQ(shown.back().frameId, 3u);
        }
        EXPECT_EQ(backward.fileEnds.size(), c.ends);
        if (stepped.IsRunning()) {
            stepped.Stop();
        }
    }
}

TEST_F(PlayMethodTest, BackwardPlayHoldsTheDecoderAtThreeQueuedKeyFrames)
{
    method->SetDirection(1);
    method->SetFrameSize(64, 32);
    for (uint32_t id = 1; id <= 3; ++id) {
        SF_INDEX_INFO index = MakeVideoIndex(id, kSubTypeI);
        ASSERT_EQ(method->AddVideoFrame(1, nullptr, &index, 40000, 0), 1);
        EXPECT_EQ(method->MayDecodeMore(), id < 3 ? 1 : 0);
    }
    Run(4);
    EXPECT_EQ(method->MayDecodeMore(), 1);
}

TEST_F(PlayMethodTest, AudioClockPacingFollowsTheTimestamps)
{
    method->SetAVSyncType(1);
    for (uint32_t id = 1; id <= 6; ++id) {
        AddVideo(id, id == 1 ? 0 : 1, 40000, 1000 + 40 * id);
    }
    Run(300);
    const auto shown = graph.Shown();
    ASSERT_EQ(shown.size(), 6u);
    for (int64_t gap : Gaps(shown)) {
        EXPECT_GE(gap, 36000);
        EXPECT_LE(gap, 48000);
    }
}

TEST_F(PlayMethodTest, AudioGoesOutOnTheAudioTickWithSyncTypeOne)
{
    method->SetAVSyncType(1);
    uint8_t samples[320] = {};   // 20 ms at 8 kHz, 16 bits
    for (uint32_t id = 1; id <= 10; ++id) {
        SF_INDEX_INFO audio = MakeAudioIndex(id, 20 * id);
        SF_AUDIO_PCM pcm{};
        pcm.pData = samples;
        pcm.nDataLen = sizeof(samples);
        pcm.nSamplesPerSec = 8000;
        pcm.nBitsPerSample = 16;
        pcm.nChannels = 1;
        ASSERT_EQ(method->AddAudioFrame(0, &audio, &pcm, 0), 1);
    }
    EXPECT_EQ(method->GetQueuedAudioTime(), 200);
    for (int i = 0; i < 100; ++i) {
        method->OnAudioTimer();
        clock.Advance(8000);
    }
    EXPECT_EQ(graph.audio.size(), 10u);
    EXPECT_EQ(method->GetQueuedAudioCount(), 0);
}

TEST_F(PlayMethodTest, LiveIntercomAudioBeyondTheDelayLimitIsDropped)
{
    method->Stop();
    method = std::make_unique<CPlayMethod>(100, &graph, &timer);
    method->SetSourceMode(0);
    ASSERT_EQ(method->Start(), 1);
    uint8_t samples[800] = {};   // 50 ms
    for (uint32_t id = 1; id <= 12; ++id) {
        SF_INDEX_INFO audio = MakeAudioIndex(id, 50 * id);
        SF_AUDIO_PCM pcm{};
        pcm.pData = samples;
        pcm.nDataLen = sizeof(samples);
        pcm.nSamplesPerSec = 8000;
        pcm.nBitsPerSample = 16;
        pcm.nChannels = 1;
        ASSERT_EQ(method->AddAudioFrame(0, &audio, &pcm, 0), 1);
    }
    Run(4);
    EXPECT_EQ(graph.audio.size(), 1u);
    EXPECT_EQ(method->GetQueuedAudioCount(), 0);
}

TEST_F(PlayMethodTest, SyncTypeOneIsRefusedForLiveIntercomPorts)
{
    CPlayMethod intercom(100, &graph, &timer);
    intercom.SetSourceMode(0);
    EXPECT_EQ(intercom.SetAVSyncType(1), 0);
    EXPECT_EQ(intercom.GetAVSyncType(), 0);
    intercom.SetSourceMode(2);
    EXPECT_EQ(intercom.SetAVSyncType(1), 1);
}

TEST_F(PlayMethodTest, StatisticsFollowThePresentedPictures)
{
    for (uint32_t id = 1; id <= 4; ++id) {
        AddVideo(id, id == 1 ? 0 : 1);
    }
    AddVideo(5, kSubTypeI);
    Run(200);
    EXPECT_EQ(method->GetCurrentFrameNum(), 4);   // -1 before the first
    EXPECT_EQ(method->GetPlayedTimeMs(), 200);
    EXPECT_EQ(method->GetLastFrameId(), 5u);
    // 4 frames of 1000 bytes in 160 ms before the second key frame.
    EXPECT_NEAR(method->GetBitRate(), 4000.0 * 8 * 1000000 / 160000 / 1024, 0.01);
    int w = 0;
    int h = 0;
    EXPECT_EQ(method->GetPictureSize(&w, &h), 1);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
}

TEST_F(PlayMethodTest, PictureBuffersWaitForTheDisplay)
{
    // The decoder's supply blocks (8 ms sleeps in virtual time) while every buffer is
    // held, and gives up once the play method stops.
    EXPECT_EQ(method->GetRefFrame(nullptr, 1), nullptr);   // no size yet
    method->SetFrameSize(64, 32);
    SF_REF_FRAME* a = method->GetRefFrame(nullptr, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nStrideY, 64 + 32);
    EXPECT_EQ(a->nLinesY, 64 + 32);   // height 32 + 32 rounded to 16, then + 32 lines
}

// A graph whose first shown picture's display runs a Clear on another thread, as a display
// callback calling PLAY_Pause waits for an API thread that clears under the port lock.
class ClearingGraph : public RecordingGraph {
public:
    ClearingGraph(ISFClock* clock, int decodeType) : RecordingGraph(clock), m_decodeType(decodeType) {}
    int GetDecodeType() override { return m_decodeType; }
    int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip) override
    {
        RecordingGraph::OnPlayVideo(picture, frame, skip);
        if (skip || method == nullptr || cleared.valid()) {
            return 1;
        }
        cleared = std::async(std::launch::async, [this] { return method->Clear(); });
        // A hang guard only: a Clear that waits for this display never ends.
        clearEndedDuringDisplay = cleared.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
        releasesDuringDisplay = releases.load();
        shownRefDuringDisplay = method->Pool().RefCount(1);
        return 1;
    }

    CPlayMethod* method = nullptr;
    std::future<int> cleared;
    bool clearEndedDuringDisplay = false;
    int releasesDuringDisplay = -1;
    int shownRefDuringDisplay = -1;

private:
    int m_decodeType;
};

// Regression: the SVAC decoders' presentation step held the clear lock through the
// display, so a Clear from another thread (under the port lock) waited for a display that
// waited for the port lock. The shown picture still outlives its display.
TEST(PlayMethodClear, AClearDuringADisplayEndsAndReturnsThePictureOnShowAfterwards)
{
    for (int decodeType : {4, 11, 13}) {
        SCOPED_TRACE(decodeType);
        FakeClock clock;
        ScopedClock scoped{&clock};
        ManualTimer timer;
        ClearingGraph graph{&clock, decodeType};
        CPlayMethod method(5, &graph, &timer);
        graph.method = &method;
        method.SetSourceMode(2);
        ASSERT_EQ(method.Start(), 1);
        method.Pool().SetActiveSlots(16);
        for (int slot = 1; slot <= 4; ++slot) {
            SF_INDEX_INFO index = MakeVideoIndex(uint32_t(slot), slot == 1 ? 0 : 1);
            SF_YUV_FRAME p;
            std::memset(&p, 0, sizeof(p));
            p.nFrameType = kPictureMemory;
            p.nWidth[0] = 64;
            p.nHeight[0] = 32;
            p.nBufIndex = slot;
            ASSERT_EQ(method.AddVideoFrame(0, &p, &index, 40000, 0), 1);
        }
        timer.Tick();
        ASSERT_TRUE(graph.cleared.valid());
        EXPECT_TRUE(graph.clearEndedDuringDisplay);
        EXPECT_EQ(graph.cleared.get(), 1);
        // Clear skipped pictures 2..4 and returned them; picture 1, on show, is
        // returned only once its display has ended.
        EXPECT_EQ(graph.releasesDuringDisplay, 3);
        EXPECT_EQ(graph.shownRefDuringDisplay, 1);
        EXPECT_EQ(graph.releases.load(), 4);
        EXPECT_EQ(method.Pool().RefCount(1), 0);
        EXPECT_EQ(method.GetQueuedVideoCount(), 0);
        method.Stop();
    }
}

// A graph that, while Clear drains its first picture, lets the display timer show the
// next one on the timer's own thread.
class TickDuringClearGraph : public RecordingGraph {
public:
    TickDuringClearGraph(FakeClock* clock, ManualTimer* timer) : RecordingGraph(clock), m_clock(clock), m_timer(timer)
    {
    }
    int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip) override
    {
        RecordingGraph::OnPlayVideo(picture, frame, skip);
        if (std::this_thread::get_id() == tickThread) {
            lastTicked.store(frame->nFrameID);
        } else if (clearing.load() && !ticked.exchange(true)) {
            m_clock->Advance(40000);
            std::thread tick([this] {
                tickThread = std::this_thread::get_id();
                m_timer->Tick(false);
            });
            tick.join();
        }
        return 1;
    }

    std::atomic<bool> clearing{false};
    std::atomic<bool> ticked{false};
    std::atomic<uint32_t> lastTicked{0};
    std::thread::id tickThread;

private:
    FakeClock* m_clock;
    ManualTimer* m_timer;
};

// Regression: Clear kept the current entry from before its drain and put it back after,
// so a picture the timer showed during the drain was lost from the port's position.
TEST(PlayMethodClear, APictureShownWhileClearDrainsStaysTheCurrentOne)
{
    FakeClock clock;
    ScopedClock scoped{&clock};
    ManualTimer timer;
    TickDuringClearGraph graph{&clock, &timer};
    CPlayMethod method(5, &graph, &timer);
    method.SetSourceMode(2);
    ASSERT_EQ(method.Start(), 1);
    for (uint32_t id = 1; id <= 8; ++id) {
        SF_INDEX_INFO index = MakeVideoIndex(id, id == 1 ? 0 : 1);
        SF_YUV_FRAME p;
        std::memset(&p, 0, sizeof(p));
        p.nFrameType = kPictureMemory;
        p.nWidth[0] = 64;
        p.nHeight[0] = 32;
        ASSERT_EQ(method.AddVideoFrame(0, &p, &index, 40000, 0), 1);
    }
    timer.Tick(false);   // picture 1 on show
    SF_INDEX_INFO current{};
    ASSERT_EQ(method.GetCurrentIndex(&current), 1);
    ASSERT_EQ(current.stFrameInfo.nFrameID, 1u);
    graph.clearing = true;
    EXPECT_EQ(method.Clear(), 1);
    ASSERT_TRUE(graph.ticked.load());
    ASSERT_NE(graph.lastTicked.load(), 0u);
    ASSERT_EQ(method.GetCurrentIndex(&current), 1);
    EXPECT_EQ(current.stFrameInfo.nFrameID, graph.lastTicked.load());
    EXPECT_EQ(method.GetQueuedVideoCount(), 0);
    method.Stop();
}

// A graph that holds one picture (`held`) until the test lets it go: in its display (the
// picture is the shown one, on its way to the renderer) or, with `beforeShown`, in the
// adaption check just before it becomes the shown one (taken off the queue, not shown).
class HoldingGraph : public RecordingGraph {
public:
    explicit HoldingGraph(ISFClock* clock, uint32_t heldId) : RecordingGraph(clock), held(heldId) {}
    int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip) override
    {
        if (inRender && frame->nFrameID == held) {
            Hold(); // a slow renderer: the picture reaches the screen once let go
        }
        RecordingGraph::OnPlayVideo(picture, frame, skip);
        if (!beforeShown && !inRender && frame->nFrameID == held) {
            Hold();
        }
        return 1;
    }
    int ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip) override
    {
        if (beforeShown && frame->nFrameID == held) {
            Hold();
        }
        return RecordingGraph::ThrowDeepAdaption(frame, skip);
    }
    void Hold()
    {
        std::unique_lock<std::mutex> guard(m_holdLock);
        m_inDisplay = true;
        m_wake.notify_all();
        m_wake.wait(guard, [this] { return m_released; });
    }
    void WaitInDisplay()
    {
        std::unique_lock<std::mutex> guard(m_holdLock);
        m_wake.wait(guard, [this] { return m_inDisplay; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_holdLock);
        m_released = true;
        m_wake.notify_all();
    }
    void Reset(bool holdBeforeShown)
    {
        {
            std::lock_guard<std::mutex> guard(m_holdLock);
            m_inDisplay = m_released = false;
        }
        beforeShown = holdBeforeShown;
        std::lock_guard<std::mutex> guard(m_lock);
        video.clear();
    }
    std::vector<uint32_t> ShownIds()
    {
        std::vector<uint32_t> ids;
        for (const VideoEvent& e : Shown()) {
            ids.push_back(e.frameId);
        }
        return ids;
    }

    std::atomic<bool> beforeShown{false};
    // Held in the renderer, before the picture is recorded as on the screen.
    std::atomic<bool> inRender{false};
    std::atomic<uint32_t> held;

private:
    std::mutex m_holdLock;
    std::condition_variable m_wake;
    bool m_inDisplay = false;
    bool m_released = false;
};

class PlayMethodInFlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        method.SetSourceMode(2);
        ASSERT_EQ(method.Start(), 1);
    }
    void TearDown() override { method.Stop(); }
    void Add(uint32_t id)
    {
        SF_INDEX_INFO index = MakeVideoIndex(id, id == 1 ? kSubTypeI : kSubTypeP);
        SF_YUV_FRAME p;
        std::memset(&p, 0, sizeof(p));
        p.nFrameType = kPictureMemory;
        p.nWidth[0] = 64;
        p.nHeight[0] = 32;
        ASSERT_EQ(method.AddVideoFrame(0, &p, &index, 40000, 0), 1);
    }
    // Picture 1 shown, then picture 2 taken by the timer on a thread of its own and held
    // in its display; the caller acts, then lets it go.
    std::thread ShowOneThenHoldTwo()
    {
        timer.Tick(false);
        clock.Advance(40000);
        std::thread ticker([this] { timer.Tick(false); });
        graph.WaitInDisplay();
        return ticker;
    }
    uint32_t LastShownId()
    {
        SF_FRAME_INFO f{};
        return method.GetLastShownFrameInfo(&f) ? f.nFrameID : 0;
    }

    FakeClock clock;
    ScopedClock scoped{&clock};
    ManualTimer timer;
    HoldingGraph graph{&clock, 2};
    CPlayMethod method{5, &graph, &timer};
};

// Regression: a step asked while a picture was on its way to the renderer counted that
// picture as its own and showed none. The step's picture is the one it takes off the
// queue: the next after the one in flight, one picture a step.
TEST_F(PlayMethodInFlight, AStepDuringAPresentationShowsThePictureAfterIt)
{
    for (uint32_t id = 1; id <= 6; ++id) {
        Add(id);
    }
    std::thread ticker = ShowOneThenHoldTwo();
    method.Pause(1);
    EXPECT_EQ(method.StepOne(), 1);
    graph.Release();
    ticker.join();
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2, 3}));
    // Paused: the ticks show nothing new; each step shows exactly one picture.
    for (int i = 0; i < 10; ++i) {
        clock.Advance(40000);
        timer.Tick(false);
    }
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(method.StepOne(), 1);
    EXPECT_EQ(method.StepOne(), 1);
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(LastShownId(), 5u);
}

// Regression: a step asked while the picture before was still in the renderer drew its own
// picture at once, and the one in the renderer came after it: the screen kept the earlier
// picture though the step's was the shown one. Pictures reach the renderer in the order
// they became the shown one; the step's waits for the one before it, and the step does not
// wait for it (the thread in the renderer draws it after its own).
TEST_F(PlayMethodInFlight, AStepsPictureReachesTheScreenAfterThePictureInTheRenderer)
{
    graph.inRender = true;
    for (uint32_t id = 1; id <= 4; ++id) {
        Add(id);
    }
    std::thread ticker = ShowOneThenHoldTwo(); // picture 2 shown, held in the renderer
    method.Pause(1);
    EXPECT_EQ(method.StepOne(), 1);
    EXPECT_EQ(LastShownId(), 3u);
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1})) << "the step's picture was drawn before picture 2";
    graph.Release();
    ticker.join();
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(LastShownId(), 3u);
}

// Regression: steps asked on two threads at once drew their pictures in either order.
// Each step's picture reaches the screen in the order the steps took them.
TEST_F(PlayMethodInFlight, StepsOnTwoThreadsDrawTheirPicturesInTheOrderTaken)
{
    graph.Release(); // picture 1 passes
    for (uint32_t id = 1; id <= 5; ++id) {
        Add(id);
    }
    timer.Tick(false);
    method.Pause(1);
    EXPECT_EQ(method.StepOne(), 1);
    ASSERT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2}));
    // The first step's picture (3) held in the renderer, the second step asked meanwhile.
    graph.Reset(false);
    graph.held = 3;
    graph.inRender = true;
    std::thread first([this] { EXPECT_EQ(method.StepOne(), 1); });
    graph.WaitInDisplay();
    std::thread second([this] { EXPECT_EQ(method.StepOne(), 1); });
    second.join(); // it returns with its picture taken, not drawn
    EXPECT_EQ(LastShownId(), 4u);
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{})) << "the second step drew before the first";
    graph.Release();
    first.join();
    // The first step drew its own picture; the one after it is the timer's to draw (a
    // step never draws on for the timer), on its next call.
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{3}));
    timer.Tick(false);
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(LastShownId(), 4u);
}

// The picture on the screen stays the last one shown across a clear (a seek leaves it
// there until its own picture comes); a stop forgets it.
TEST_F(PlayMethodInFlight, TheFrameOnTheScreenOutlivesAClearNotAStop)
{
    graph.Release(); // nothing held
    SF_FRAME_INFO f{};
    EXPECT_EQ(method.GetOnScreenFrameInfo(&f), 0);
    Add(1);
    Add(2);
    timer.Tick(false);
    ASSERT_EQ(method.GetOnScreenFrameInfo(&f), 1);
    EXPECT_EQ(f.nFrameID, 1u);
    method.Pause(1);
    EXPECT_EQ(method.Clear(), 1);
    EXPECT_EQ(method.GetLastShownFrameInfo(&f), 0);
    ASSERT_EQ(method.GetOnScreenFrameInfo(&f), 1);
    EXPECT_EQ(f.nFrameID, 1u);
    EXPECT_EQ(method.SetStepCount(1), 1);
    Add(7);
    clock.Advance(40000);
    timer.Tick(false);
    ASSERT_EQ(method.GetOnScreenFrameInfo(&f), 1);
    EXPECT_EQ(f.nFrameID, 7u);
    method.Stop();
    EXPECT_EQ(method.GetOnScreenFrameInfo(&f), 0);
    ASSERT_EQ(method.Start(), 1);
    EXPECT_EQ(method.GetOnScreenFrameInfo(&f), 0);
}

// Steps asked before their pictures are decoded wait for them: the timer shows one
// picture for each, and no more.
TEST_F(PlayMethodInFlight, StepsAskedBeforeThePicturesComeShowOneEach)
{
    graph.Release(); // nothing held
    Add(1);
    timer.Tick(false);
    method.Pause(1);
    EXPECT_EQ(method.StepOne(), 1);
    EXPECT_EQ(method.StepOne(), 1);
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1}));
    for (uint32_t id = 2; id <= 5; ++id) {
        Add(id);
    }
    for (int i = 0; i < 10; ++i) {
        clock.Advance(40000);
        timer.Tick(false);
    }
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2, 3}));
}

// Regression: a paused seek clears the queue and asks the timer for one picture (a step).
// A picture already on its way to the renderer when the seek cleared took that step as it
// ended, so the target was never shown and the port had no current time after the seek.
TEST_F(PlayMethodInFlight, ASeekWhilePausedShowsItsTargetWhateverWasInFlight)
{
    // Picture 2 held on show, or taken but not yet shown: shown before the clear, or
    // not at all once the clear has run.
    for (bool beforeShown : {false, true}) {
        SCOPED_TRACE(beforeShown);
        method.Stop();
        graph.Reset(beforeShown);
        ASSERT_EQ(method.Start(), 1);
        for (uint32_t id = 1; id <= 4; ++id) {
            Add(id);
        }
        timer.Tick(false);
        if (beforeShown) {
            // Paused, picture 2 is taken for a step (a pause lets no other be taken).
            method.Pause(1);
            method.SetStepCount(1);
        }
        clock.Advance(40000);
        std::thread ticker([this] { timer.Tick(false); });
        graph.WaitInDisplay();
        if (!beforeShown) {
            method.Pause(1);
        }
        // The seek as the source's reader makes it: clear, then one picture asked for.
        EXPECT_EQ(method.Clear(), 1);
        EXPECT_EQ(method.SetStepCount(1), 1);
        graph.Release();
        ticker.join();
        Add(20); // the target
        Add(21);
        for (int i = 0; i < 10; ++i) {
            clock.Advance(40000);
            timer.Tick(false);
        }
        EXPECT_EQ(LastShownId(), 20u);
        SF_INDEX_INFO current{};
        ASSERT_EQ(method.GetCurrentIndex(&current), 1);
        EXPECT_EQ(current.stFrameInfo.nFrameID, 20u);
        EXPECT_EQ(graph.ShownIds(), beforeShown ? (std::vector<uint32_t>{1, 20}) : (std::vector<uint32_t>{1, 2, 20}));
    }
}

// Regression: a backward step waits for its picture and shows one itself when none came
// and no step is pending. When the timer had taken the step's picture but not yet shown
// it, the wait took the next one as well: one step showed two pictures.
TEST_F(PlayMethodInFlight, AStepsWaitLeavesAPictureTheTimerTookToIt)
{
    graph.beforeShown = true; // picture 2 held after it was taken, before it is shown
    for (uint32_t id = 1; id <= 4; ++id) {
        Add(id);
    }
    timer.Tick(false);
    const uint64_t mark = method.ShownPictures();
    method.Pause(1);
    method.SetStepCount(1); // the step's picture is the timer's to show
    clock.Advance(40000);
    std::thread ticker([this] { timer.Tick(false); });
    graph.WaitInDisplay();
    std::thread waiter([this, mark] { EXPECT_EQ(method.ShowOneFrameSince(mark), 1); });
    // Time for the wait to come to the picture in flight; one that comes later finds it
    // shown and passes the same, so this can only miss the fault, never fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    graph.Release();
    ticker.join();
    waiter.join();
    EXPECT_EQ(graph.ShownIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(LastShownId(), 2u);
}

} // namespace
}  // namespace PlayMethodTest_cpp
} // namespace klplay::test
