// Presentation in virtual time: a graph of its own on a hand-ticked timer and a clock
// advanced by hand, fed decoded frames of a 25 fps stream; the display callback shows a
// picture every 40 ms, every 20 ms at speed 2, none while paused but the one a single
// step asks for.
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PresentationTest_cpp {
namespace {

// Virtual time that only the test moves: the library's waits (a decoder waiting for a
// free picture buffer) sleep for real without moving it.
class HandClock : public ISFClock {
public:
    uint64_t Microseconds() override { return m_us.load(); }
    uint32_t TickCount() override { return uint32_t(m_us.load() / 1000); }
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Advance(uint64_t us) { m_us.fetch_add(us); }

private:
    std::atomic<uint64_t> m_us{1000000000ull};
};

struct Shown {
    std::vector<std::pair<uint64_t, int>> events; // virtual time, stamp
    HandClock* clock = nullptr;
};

void OnDisplay(int, uint8_t*, int, int, int, int stamp, int, void* user)
{
    auto* s = static_cast<Shown*>(user);
    s->events.emplace_back(s->clock->Microseconds(), stamp);
}

class Presentation : public ::testing::Test {
protected:
    Presentation() : scope(&clock) {}

    // Ticks every millisecond until `count` new pictures were shown (or `ms` passed);
    // returns the times of the new ones.
    std::vector<uint64_t> TickFor(int count, int ms)
    {
        std::vector<uint64_t> times;
        for (int i = 0; i < ms && int(times.size()) < count; ++i) {
            // The feeder keeps up before the next tick, however long it takes.
            EXPECT_TRUE(WaitUntil([&] { return fed.load() || method->GetQueuedVideoCount() >= 2; }));
            clock.Advance(1000);
            const size_t before = shown.events.size();
            timer.Tick();
            for (size_t k = before; k < shown.events.size(); ++k) {
                if (shown.events[k].second != lastStamp) {
                    lastStamp = shown.events[k].second;
                    times.push_back(shown.events[k].first);
                }
            }
        }
        return times;
    }

    HandClock clock;
    ScopedClock scope;
    ManualTimer timer;
    Shown shown;
    int lastStamp = -1;
    std::atomic<bool> fed{false};
    CPlayMethod* method = nullptr;
};

std::vector<int64_t> Intervals(const std::vector<uint64_t>& times)
{
    std::vector<int64_t> out;
    for (size_t i = 1; i < times.size(); ++i) {
        out.push_back(int64_t(times[i] - times[i - 1]));
    }
    return out;
}

TEST_F(Presentation, PacingSpeedPauseAndSingleSteps)
{
    shown.clock = &clock;
    const std::vector<uint8_t> bytes = ReadAll(KlavSourceStream());
    const std::vector<AccessUnit> units = SplitAccessUnits(bytes);
    ASSERT_EQ(units.size(), 50u);
    auto graph = std::make_shared<CPlayGraph>(72, &timer);
    ASSERT_EQ(graph->SetStreamOpenMode(1), 1);
    ASSERT_EQ(graph->SetCallBack(kCbDisplay, reinterpret_cast<void*>(&OnDisplay), &shown), 1);
    ASSERT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
    method = graph->GetPlayMethod();
    // The source thread: frames decoded into the play method's few picture buffers.
    std::thread feeder([&] {
    for (size_t i = 0; i < 30; ++i) {
        SF_INDEX_INFO e;
        std::memset(&e, 0, sizeof(e));
        e.nFrameNum = 0xFFFFFFFFu;
        SF_FRAME_INFO& f = e.stFrameInfo;
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = units[i].intra ? 0 : 1;
        f.nEncodeType = VIDEO_H264;
        f.nWidth = 160;
        f.nHeight = 120;
        f.nFrameRate = 25;
        f.nFrameID = uint32_t(i + 1);
        f.nTimeStamp = uint32_t(i * 40);
        f.pFrameData = f.pFrameBodyData = const_cast<uint8_t*>(bytes.data()) + units[i].begin;
        f.nFrameLen = f.nFrameBodyLen = uint32_t(units[i].end - units[i].begin);
        graph->DealFrame(0, &e, 0);
    }
    graph->FlushFrame(0, 0);
    fed.store(true);
    });
    // On any early return: the stop ends the feeder's wait for a buffer.
    struct Joiner {
        std::shared_ptr<CPlayGraph> graph;
        std::thread& thread;
        ~Joiner()
        {
            graph->Stop();
            thread.join();
        }
    } joiner{graph, feeder};

    const std::vector<uint64_t> normal = TickFor(6, 2000);
    ASSERT_EQ(normal.size(), 6u);
    for (int64_t d : Intervals(normal)) {
        EXPECT_NEAR(d, 40000, 1000);
    }
    ASSERT_EQ(graph->SetPlaySpeed(2.0f), 1);
    TickFor(1, 100); // the picture already due at the old pace
    const std::vector<uint64_t> fast = TickFor(6, 2000);
    ASSERT_EQ(fast.size(), 6u);
    for (int64_t d : Intervals(fast)) {
        EXPECT_NEAR(d, 20000, 1000);
    }
    ASSERT_EQ(graph->Pause(1), 1);
    EXPECT_TRUE(TickFor(1, 500).empty()) << "a picture shown while paused";
    const int before = lastStamp;
    EXPECT_EQ(graph->OneByOne(), 1);
    EXPECT_EQ(shown.events.back().second, before + 40); // exactly the next picture
    lastStamp = shown.events.back().second;
    EXPECT_TRUE(TickFor(1, 300).empty());
    ASSERT_EQ(graph->Pause(0), 1);
    EXPECT_EQ(TickFor(1, 200).size(), 1u);
}

} // namespace
}  // namespace PresentationTest_cpp
} // namespace klplay::test
