// The render front with scripted channel renders: routing, side selection, scaling,
// muting, settings; and the whole path from the decode front to ALSA's file plugin.
#include "AudioDecode/CAudioDecode.h"
#include "AudioRender/CAudioRender.h"
#include "AudioRender/CPcmRender.h"
#include "AudioRender/SpeechEnhanceLib.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"
#include "LogCapture.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace AudioRenderTest_cpp {
namespace {

namespace V = Tarvo::Vuzaz;

using test::LogCapture;

// Keeps a copy of every block it gets.
struct Recorded {
    std::map<int, int> opened;
    std::vector<std::vector<int16_t>> blocks;
    int volumeCalls = 0;
};

class RecordingRender : public ISFAudioRender {
public:
    RecordingRender(Recorded* r, int id) : m_r(r), m_id(id) {}
    int Open() override
    {
        ++m_r->opened[m_id];
        return 1;
    }
    int Render(SF_AUDIO_PCM* pcm) override
    {
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm->pData);
        m_r->blocks.emplace_back(s, s + pcm->nDataLen / 2);
        m_buffered = 7 + m_id;
        return 0;
    }
    int Reset() override { return 1; }
    int Pause(int) override { return 1; }
    int Close() override { return 1; }
    int GetVolume() override { return 1234; }
    int SetAudioVolume(int) override
    {
        ++m_r->volumeCalls;
        return 1;
    }
    int GetBufferedTime() override { return m_buffered; }

private:
    Recorded* m_r;
    int m_id;
    int m_buffered = 0;
};

CAudioRender::RenderFactory Recording(Recorded* r)
{
    auto next = std::make_shared<int>(0);
    return [r, next](int type) -> ISFAudioRender* { return type == 1 ? new RecordingRender(r, (*next)++) : nullptr; };
}

SF_AUDIO_PCM Block(std::vector<int16_t>& s, int channels, int channelId = 0)
{
    SF_AUDIO_PCM pcm{};
    pcm.pData = reinterpret_cast<uint8_t*>(s.data());
    pcm.nDataLen = uint32_t(2 * s.size());
    pcm.nBufSize = int32_t(pcm.nDataLen);
    pcm.nSamplesPerSec = 8000;
    pcm.nBitsPerSample = 16;
    pcm.nChannels = channels;
    pcm.nChannelID = uint16_t(channelId);
    return pcm;
}

TEST(AudioRenderFront, RoutesByChannelAndRefusesBadOnes)
{
    Recorded rec;
    CAudioRender front(Recording(&rec));
    std::vector<int16_t> s = {1, 2, 3, 4};
    SF_AUDIO_PCM pcm = Block(s, 1, 3);
    EXPECT_EQ(front.Render(&pcm), -1); // not open
    ASSERT_EQ(front.Open(), 0);
    EXPECT_EQ(front.Open(), 0); // already open: logged, nothing made
    EXPECT_EQ(rec.opened.size(), 1u);
    ASSERT_EQ(front.Render(&pcm), 0);
    EXPECT_EQ(rec.opened.size(), 2u); // channel 3's render made and opened
    EXPECT_EQ(front.GetBufferedTime(&pcm), 8);
    SF_AUDIO_PCM four = Block(s, 1, 4);
    EXPECT_EQ(front.GetBufferedTime(&four), 0);
    int ms = -5;
    EXPECT_EQ(front.GetBufferedTime(&ms), 0); // the last block's channel
    EXPECT_EQ(ms, 8);
    LogCapture log;
    SF_AUDIO_PCM ten = Block(s, 1, 10);
    EXPECT_EQ(front.Render(&ten), -1);
    EXPECT_TRUE(log.Has("nChannelID < 0 || nChannelID >= MAX_AUDIO_RENDER"));
    EXPECT_EQ(front.IsRenderFailed(&ten), 0);
    EXPECT_EQ(front.Close(), 0);
    EXPECT_EQ(front.GetBufferedTime(&ms), -1);
    // A factory that makes nothing: Open fails.
    CAudioRender none([](int) -> ISFAudioRender* { return nullptr; });
    EXPECT_EQ(none.Open(), -1);
    EXPECT_TRUE(log.Has("CreateAudioRender fail"));
}

TEST(AudioRenderFront, SidesScalingAndMuting)
{
    Recorded rec;
    CAudioRender front(Recording(&rec));
    ASSERT_EQ(front.Open(), 0);
    struct Case {
        int first, second;
        double scaling;
        bool chosen;
        std::vector<int16_t> expect;
    } cases[] = {
        {1, 1, 1.0, true, {100, -200, 30000, -30000}},
        {1, 0, 1.0, true, {100, 100, 30000, 30000}},   // the first channel on both sides
        {0, 1, 1.0, true, {-200, -200, -30000, -30000}},
        {0, 0, 1.0, true, {0, 0, 0, 0}},
        {1, 1, 0.5, true, {50, -100, 15000, -15000}},
        {1, 1, 2.0, true, {200, -400, 32767, -32768}}, // clamped
        {1, 1, -0.3, true, {-30, 60, -9000, 9000}},    // truncated toward zero
        {1, 1, 1.0, false, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        front.EnableAudioChannel(0, k.first);
        front.EnableAudioChannel(1, k.second);
        EXPECT_EQ(front.SetDouble(kKeyAudioScaling, k.scaling), 1);
        double got = 0;
        EXPECT_EQ(front.GetDouble(kKeyAudioScaling, &got), 1);
        EXPECT_EQ(got, k.scaling);
        front.ChooseAudio(0, k.chosen);
        std::vector<int16_t> s = {100, -200, 30000, -30000};
        SF_AUDIO_PCM pcm = Block(s, 2);
        ASSERT_EQ(front.Render(&pcm), 0);
        EXPECT_EQ(rec.blocks.back(), k.expect) << k.first << k.second << " " << k.scaling << k.chosen;
    }
    int state = -1;
    EXPECT_EQ(front.GetAudioChooseState(0, &state), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(front.GetAudioChooseState(10, &state), 0);
    EXPECT_EQ(front.ChooseAudio(-1, 1), 0);
    EXPECT_EQ(front.EnableAudioChannel(2, 0), 1);
    EXPECT_EQ(front.SetDouble(kKeyAudioScaling + 1, 1.0), 0);
    EXPECT_EQ(front.SetInt32(kKeyAudioScaling, 1), 0);
    // Close restores both sides.
    front.Close();
    front.Open();
    front.ChooseAudio(0, 1);
    front.SetDouble(kKeyAudioScaling, 1.0);
    std::vector<int16_t> s = {5, 6};
    SF_AUDIO_PCM pcm = Block(s, 2);
    front.Render(&pcm);
    EXPECT_EQ(rec.blocks.back(), (std::vector<int16_t>{5, 6}));
}

TEST(AudioRenderFront, VolumeAndEnhanceSettings)
{
    Recorded rec;
    CAudioRender front(Recording(&rec));
    LogCapture log;
    SFSetLastError(kErrorNone);
    EXPECT_EQ(front.GetAudioVolume(), 0);
    EXPECT_EQ(SFGetLastError(), kErrorOrder);
    EXPECT_EQ(front.SetAudioVolume(100), -1);
    EXPECT_TRUE(log.Has("m_pRender[MAIN_AUDIO_RENDER] is null"));
    front.Open();
    std::vector<int16_t> s = {1, 2};
    SF_AUDIO_PCM pcm = Block(s, 1, 2);
    front.Render(&pcm);
    EXPECT_EQ(front.GetAudioVolume(), 1234);
    EXPECT_EQ(front.SetAudioVolume(100), 0);
    EXPECT_EQ(rec.volumeCalls, 2); // every channel render
    for (int level : {-2, 5}) EXPECT_EQ(front.SetSEnhanceMode(level), 0);
    for (int level : {-1, 0, 4}) EXPECT_EQ(front.SetSEnhanceMode(level), 1);
    // Level 4 plays as level 3: said once, however often it is set.
    EXPECT_EQ(front.SetSEnhanceMode(4), 1);
    EXPECT_EQ(log.Count("speech enhancement level 4 plays as level 3"), 1);
}

// Holds the caller for a few microseconds without giving its processor away: a yield on a
// loaded machine can wait for whole time slices, which made this test take many minutes.
void Dawdle()
{
    static std::atomic<int> sink{0};
    for (int i = 0; i < 2000; ++i) sink.fetch_add(1, std::memory_order_relaxed);
}

// A channel render that knows whether it is alive and open when it is called.
struct Watch {
    std::atomic<int> faults{0};
    std::atomic<int> volumeCalls{0};
    std::atomic<int> made{0};
};

class WatchedRender : public ISFAudioRender {
public:
    WatchedRender(Watch* w, bool opens) : m_w(w), m_opens(opens) { ++m_w->made; }
    ~WatchedRender() override { m_state = kGone; }
    int Open() override
    {
        // A render being made stays so for a while, and one that fails goes at once.
        Dawdle();
        m_state = m_opens ? kOpen : kMade;
        return m_opens ? 1 : -1;
    }
    int Render(SF_AUDIO_PCM*) override { return Check() ? 0 : -1; }
    int Reset() override { return 1; }
    int Pause(int) override { return 1; }
    int Close() override
    {
        Check();
        m_state = kClosed;
        Dawdle();
        return 1;
    }
    int GetVolume() override { return 1; }
    int SetAudioVolume(int) override
    {
        ++m_w->volumeCalls;
        return Check() ? 1 : 0;
    }
    void SetAudioClearTime(int, int) override { Check(); }

private:
    enum { kMade = 0x3a3a, kOpen = 0x5c5c, kClosed = 0x7e7e, kGone = 0x0d0d };
    bool Check()
    {
        if (m_state.load() != kOpen) {
            ++m_w->faults;
            return false;
        }
        return true;
    }
    Watch* m_w;
    bool m_opens;
    std::atomic<int> m_state{kMade};
};

// Volume and clear-time changes from an API thread while the audio thread makes channel
// renders (some of which fail to open and are deleted at once) and the port closes and
// opens: no setter reaches a render that is being made, closed or deleted.
TEST(AudioRenderFront, SettersNeverReachARenderBeingMadeOrDeleted)
{
    Watch w;
    CAudioRender front([&w](int) -> ISFAudioRender* { return new WatchedRender(&w, w.made.load() % 4 != 3); });
    ASSERT_EQ(front.Open(), 0);
    std::atomic<bool> done{false};
    std::thread api([&] {
        while (!done.load()) {
            front.SetAudioVolume(0x8000);
            front.SetAudioClearTime(1, 40);
        }
    });
    std::vector<int16_t> s = {1, 2, 3, 4};
    for (int i = 0; i < 20000; ++i) {
        SF_AUDIO_PCM pcm = Block(s, 1, 1 + i % 9);
        front.Render(&pcm);
        if (i % 25 == 24) {
            front.Close();
            front.Open();
        }
    }
    // The API thread has had its turns: wait for some volume calls before stopping it.
    while (w.volumeCalls.load() < 100) {
        SF_AUDIO_PCM pcm = Block(s, 1, 5);
        front.Render(&pcm);
        std::this_thread::yield();
    }
    done = true;
    api.join();
    front.Close();
    EXPECT_EQ(w.faults.load(), 0);
}

// Without the WebRTC library the port plays its sound unenhanced: the missing library is
// logged once, not once per block, and no enhancer instance is made for each block.
TEST(AudioRenderFront, MissingEnhancementLibraryIsLoggedOnce)
{
    SpeechEnhanceRebindForTest("libvqr_no_such_webrtc.so");
    Recorded rec;
    CAudioRender front(Recording(&rec));
    ASSERT_EQ(front.Open(), 0);
    ASSERT_EQ(front.SetSEnhanceMode(2), 1);
    LogCapture log;
    for (int i = 0; i < 50; ++i) {
        std::vector<int16_t> s(160, int16_t(100 + i));
        SF_AUDIO_PCM pcm = Block(s, 1, i % 2);
        ASSERT_EQ(front.Render(&pcm), 0);
        EXPECT_EQ(rec.blocks.back(), std::vector<int16_t>(160, int16_t(100 + i)));
    }
    EXPECT_EQ(log.Count("load SpeechEnhance dll failed."), 1);
    EXPECT_FALSE(log.Has("Speech_enhance_setFormat Failed"));
    EXPECT_FALSE(log.Has("Speech_enhance_init Failed"));
    EXPECT_EQ(SpeechEnhanceBindLibrary(nullptr), 0);

    // With the library back, the same port enhances: blocks of 160 samples come out as 160.
    SpeechEnhanceRebindForTest("libwebrtc_audio_processing.so.1");
    EXPECT_EQ(SpeechEnhanceBindLibrary(nullptr), 1);
    ASSERT_EQ(front.SetSEnhanceMode(3), 1);
    std::vector<int16_t> s(160, 0);
    SF_AUDIO_PCM pcm = Block(s, 1, 0);
    ASSERT_EQ(front.Render(&pcm), 0);
    EXPECT_EQ(rec.blocks.back().size(), 160u);
    EXPECT_EQ(log.Count("load SpeechEnhance dll failed."), 1);
}

TEST(AudioRenderFront, FactoryMakesTheFront)
{
    IAudioRenderFront* f = CPlayFrontFactory::CreateAudioRender(1);
    EXPECT_NE(dynamic_cast<CAudioRender*>(f), nullptr);
    delete f;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// sox's PCM through the decode front and the render front on ALSA (the file plugin of the
// test's .asoundrc): the bytes arrive as they were.
TEST(AudioRenderFront, DecodeToAlsaIsByteIdentical)
{
    const std::string dir = AREN_TEST_WORK;
    const std::string raw = dir + "/path.raw";
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 2 -b 16 -e signed -t raw '" + raw + "' synth 2 sine 440 sine 660 2>/dev/null").c_str()), 0);
    std::vector<uint8_t> in = ReadAll(raw);
    ASSERT_EQ(in.size(), 64000u);
    CPcmRender::SetVolumeWord(0xFFFFFFFF);
    CAudioDecode decode;
    {
        CAudioRender front;
        ASSERT_EQ(front.Open(), 0);
        for (size_t p = 0; p < in.size(); p += 640) {
            SF_FRAME_INFO f;
            std::memset(&f, 0, sizeof f);
            f.nEncodeType = AUDIO_PCM16;
            f.pFrameBodyData = in.data() + p;
            f.nFrameBodyLen = 640;
            f.nSamplesPerSec = 8000;
            f.nBitsPerSample = 16;
            f.nChannels = 2;
            SF_AUDIO_PCM pcm{};
            ASSERT_EQ(decode.Decode(&f, &pcm), 0);
            ASSERT_EQ(front.Render(&pcm), 0);
            EXPECT_EQ(front.IsRenderFailed(&pcm), 0);
        }
        // Wait until the writer has handed everything over before closing; the deadline
        // is a hang guard only.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        int ms = 1;
        for (;;) {
            front.GetBufferedTime(&ms);
            if (ms <= 0 || std::chrono::steady_clock::now() > limit) {
                break;
            }
            usleep(2000);
        }
        EXPECT_EQ(ms, 0);
        front.Close();
    }
    EXPECT_EQ(ReadAll(dir + "/out.raw"), in);
}

} // namespace
}  // namespace AudioRenderTest_cpp
} // namespace klplay
