// Sound of a real-time stream in virtual time: a graph of its own on a hand-ticked timer,
// fed the pictures and A-law sound of a 10 frames/s stream faster or slower than real
// time. Each sound block reaches the output with the speed-up that the stream's delay
// asks for: none on time, slight while the delay is above the fast threshold, strong
// (after new thresholds) or slight past it by 300 ms; slight too while the sound alone
// piles up, until it is down to 250 ms.
#ifdef KLPLAY_GRAPH_ALSA
#include "AudioDecode/CAudioDecode.h"
#include "Common/FrameTypes.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/NullFronts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace AudioDelayTest_cpp {
namespace {

struct Block {
    int speedUp;
    int catchUp;
    int64_t videoDelayMs; // pictures queued when the block went out
    int soundQueuedMs;    // sound queued when the block went out
};

// The null output (it drains in clock time), keeping what each block came with.
class KeepingOutput : public CNullAudioRenderFront {
public:
    int Render(SF_AUDIO_PCM* pcm) override
    {
        if (pcm != nullptr) {
            std::lock_guard<std::mutex> guard(s_lock);
            CPlayMethod* m = s_method.load();
            s_blocks.push_back(Block{pcm->nSpeedUp, pcm->bCatchUp, m ? m->GetQueuedVideoTime() / 1000 : 0,
                                     m ? m->GetQueuedAudioTime() : 0});
        }
        return CNullAudioRenderFront::Render(pcm);
    }
    static std::vector<Block> Take()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        std::vector<Block> out;
        out.swap(s_blocks);
        return out;
    }
    static std::mutex s_lock;
    static std::vector<Block> s_blocks;
    static std::atomic<CPlayMethod*> s_method;
};

std::mutex KeepingOutput::s_lock;
std::vector<Block> KeepingOutput::s_blocks;
std::atomic<CPlayMethod*> KeepingOutput::s_method{nullptr};

// The speed-up values in the order they came, runs of one value folded into one.
std::vector<int> Runs(const std::vector<Block>& blocks)
{
    std::vector<int> runs;
    for (const Block& b : blocks) {
        if (runs.empty() || runs.back() != b.speedUp) {
            runs.push_back(b.speedUp);
        }
    }
    return runs;
}

std::string Describe(const std::vector<Block>& blocks)
{
    std::string s;
    for (const Block& b : blocks) {
        s += std::to_string(b.speedUp) + "(" + std::to_string(b.videoDelayMs) + "/" + std::to_string(b.soundQueuedMs) +
             ") ";
    }
    return s;
}

class AudioDelay : public ::testing::Test {
protected:
    AudioDelay() : scope(&clock) {}

    void SetUp() override
    {
        m_decode = CPlayFrontFactory::SetAudioDecodeCreator([](int) -> IAudioDecodeFront* { return new CAudioDecode; });
        m_render = CPlayFrontFactory::SetAudioRenderCreator([](int) -> IAudioRenderFront* { return new KeepingOutput; });
        const std::string alaw =
            MakeMedia("g_delay_tone.alaw", "-f lavfi -i sine=frequency=300:sample_rate=8000:duration=5 -ar 8000 -ac 1");
        ASSERT_FALSE(alaw.empty());
        sound = ReadAll(alaw);
        ASSERT_GE(sound.size(), 40000u);
        video = ReadAll(KlavSourceStream());
        units = SplitAccessUnits(video);
        ASSERT_EQ(units.size(), 50u);
        KeepingOutput::Take();
    }
    void TearDown() override
    {
        if (graph) {
            graph->Stop();
        }
        KeepingOutput::s_method.store(nullptr);
        CPlayFrontFactory::SetAudioDecodeCreator(m_decode);
        CPlayFrontFactory::SetAudioRenderCreator(m_render);
    }

    void Start(int port, int mode, int avSync)
    {
        graph = std::make_shared<CPlayGraph>(port, &timer);
        ASSERT_EQ(graph->SetStreamOpenMode(mode), 1);
        ASSERT_EQ(graph->SetAVSyncType(avSync), 1);
        ASSERT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
        ASSERT_EQ(graph->PlaySound(), 1);
        KeepingOutput::s_method.store(graph->GetPlayMethod());
    }

    // Picture `i` (unless `soundOnly`) and its 100 ms of sound, decoded on this thread.
    void Feed(size_t i, bool soundOnly = false)
    {
        if (!soundOnly) {
            SF_INDEX_INFO e;
            std::memset(&e, 0, sizeof(e));
            e.nFrameNum = 0xFFFFFFFFu;
            SF_FRAME_INFO& f = e.stFrameInfo;
            f.nFrameType = kFrameVideo;
            f.nFrameSubType = units[i].intra ? 0 : 1;
            f.nEncodeType = VIDEO_H264;
            f.nWidth = 160;
            f.nHeight = 120;
            f.nFrameRate = 10;
            f.nFrameID = uint32_t(i + 1);
            f.nTimeStamp = uint32_t(i * 100);
            f.pFrameData = f.pFrameBodyData = video.data() + units[i].begin;
            f.nFrameLen = f.nFrameBodyLen = uint32_t(units[i].end - units[i].begin);
            graph->DealFrame(0, &e, 0);
        }
        SF_INDEX_INFO a;
        std::memset(&a, 0, sizeof(a));
        a.nFrameNum = 0xFFFFFFFFu;
        SF_FRAME_INFO& s = a.stFrameInfo;
        s.nFrameType = kFrameAudio;
        s.nEncodeType = AUDIO_G711A;
        s.nSamplesPerSec = 8000;
        s.nBitsPerSample = 16;
        s.nChannels = 1;
        s.nFrameID = uint32_t(i + 1);
        s.nTimeStamp = uint32_t(i * 100);
        s.pFrameData = s.pFrameBodyData = sound.data() + 800 * i;
        s.nFrameLen = s.nFrameBodyLen = 800;
        graph->DealFrame(0, &a, 0);
    }

    // Virtual milliseconds, one timer tick each.
    void Run(int ms)
    {
        for (int k = 0; k < ms; ++k) {
            clock.Advance(1000);
            timer.Tick();
        }
    }

    // Fed on time, then 600 ms at once, drained, fed slowly, and 600 ms at once again.
    std::vector<Block> FeedOnTimeThenInBursts()
    {
        size_t i = 0;
        for (; i < 8; ++i) { // on time: one picture every 100 ms
            Feed(i);
            Run(100);
        }
        for (int k = 0; k < 6; ++k) { // faster than real time
            Feed(i++);
        }
        Run(1000);
        for (int k = 0; k < 4; ++k) { // slower than real time
            Feed(i++);
            Run(200);
        }
        for (int k = 0; k < 6; ++k) {
            Feed(i++);
        }
        Run(1200);
        return KeepingOutput::Take();
    }

    FakeClock clock;
    ScopedClock scope;
    ManualTimer timer;
    std::shared_ptr<CPlayGraph> graph;
    std::vector<uint8_t> sound;
    std::vector<uint8_t> video;
    std::vector<AccessUnit> units;
    CPlayFrontFactory::AudioDecodeCreator m_decode = nullptr;
    CPlayFrontFactory::AudioRenderCreator m_render = nullptr;
};

TEST_F(AudioDelay, RealTimeSoundSpeedsUpWithTheStreamDelay)
{
    Start(46, 0, 1);
    // Fast threshold 100 ms (the frame interval): slight above 100 ms, strong above 400 ms
    // while the new thresholds are fresh.
    ASSERT_EQ(graph->SetPlayMethod(50, 40, 100, 0), 1);
    const std::vector<Block> blocks = FeedOnTimeThenInBursts();
    ASSERT_GE(blocks.size(), 20u);
    // On time nothing; the first burst strong, slight once the delay is below 400 ms (the
    // thresholds are no longer fresh), none on time again; the second burst only slight.
    EXPECT_EQ(Runs(blocks), (std::vector<int>{0, 2, 1, 0, 1, 0})) << Describe(blocks);
    for (const Block& b : blocks) {
        EXPECT_EQ(b.catchUp, 1); // a real-time stream of 10 frames/s or more
        const int expected = b.videoDelayMs > 400 ? -1 : (b.videoDelayMs > 100 ? 1 : 0);
        if (expected >= 0) {
            EXPECT_EQ(b.speedUp, expected) << Describe(blocks);
        } else {
            EXPECT_GE(b.speedUp, 1) << Describe(blocks);
        }
    }
}

// Sound alone fed 1.2 s at once: there are no pictures to be late, but on a real-time
// stream paced by its sound every block is sped up while more than 500 ms of sound wait,
// until they are down to 250 ms. Off real time, or paced by pictures, nothing is.
TEST_F(AudioDelay, PiledUpSoundSpeedsUpUntilItIsDownTo250ms)
{
    struct Case {
        const char* what;
        int mode;
        int avSync;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {"real-time stream paced by its sound", 0, 1, {1, 0}},
        {"real-time stream paced by pictures", 0, 0, {0}},
        {"file-like stream", 1, 1, {0}},
    };
    int port = 47;
    for (const Case& c : cases) {
        Start(port++, c.mode, c.avSync);
        for (size_t i = 0; i < 12; ++i) {
            Feed(i, true);
        }
        Run(1500);
        const std::vector<Block> blocks = KeepingOutput::Take();
        ASSERT_EQ(blocks.size(), 12u) << c.what;
        EXPECT_EQ(Runs(blocks), c.runs) << c.what << ": " << Describe(blocks);
        for (const Block& b : blocks) {
            EXPECT_EQ(b.catchUp, c.mode == 0 ? 1 : 0) << c.what;
            // What the output still holds (up to a block) comes on top of the queue.
            if (c.runs.size() > 1 && b.soundQueuedMs > 250) {
                EXPECT_EQ(b.speedUp, 1) << c.what << ": " << Describe(blocks);
            } else if (c.runs.size() > 1 && b.soundQueuedMs < 150) {
                EXPECT_EQ(b.speedUp, 0) << c.what << ": " << Describe(blocks);
            }
        }
        graph->Stop();
        graph.reset();
    }
}

} // namespace
}  // namespace AudioDelayTest_cpp
} // namespace klplay::test
#endif
