// Sound through the whole graph to ALSA, with the real audio decode and render fronts and
// the real capture object, on the file plugin of a private ALSA configuration over the null
// device. A KLAV recording with a G.711 A-law track (a chirp, so that only one alignment
// fits) plays as ffmpeg decodes the same A-law bytes (aligned by cross-correlation, compared
// by SNR); tracks are chosen on a playing port; the decode-data process callback replaces
// the sound played; capture delivers the device's samples in clamped chunks.
#ifdef KLPLAY_GRAPH_ALSA
#include "AudioDecode/CAudioDecode.h"
#include "AudioRecorder/CAudioRecorder.h"
#include "AudioRender/CAudioRender.h"
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "LogCapture.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/SFLastError.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace AlsaSoundTest_cpp {
namespace {

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return s;
}

struct Match {
    long lag = 0;         // output sample k matches reference sample k + lag
    double correlation = 0;
    double snrDb = 0;
    size_t overlap = 0;
};

// The lag with the best normalised correlation, then the SNR after a least-squares gain.
Match Align(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, long maxLag)
{
    Match best;
    best.correlation = -2;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        size_t n = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const long r = long(k) + lag;
            if (r < 0 || r >= long(ref.size())) {
                continue;
            }
            const double x = ref[size_t(r)], y = out[k];
            xy += x * y;
            xx += x * x;
            yy += y * y;
            ++n;
        }
        if (n == 0 || xx == 0 || yy == 0) {
            continue;
        }
        const double c = xy / std::sqrt(xx * yy);
        if (c > best.correlation) {
            best.correlation = c;
            best.lag = lag;
            best.overlap = n;
            const double gain = xy / xx;
            const double noise = yy - 2 * gain * xy + gain * gain * xx;
            best.snrDb = noise <= 0 ? 200.0 : 10.0 * std::log10(gain * gain * xx / noise);
        }
    }
    return best;
}

// The library-wide capture object is made on first use: in this binary it is the real one.
const auto g_previousRecorder =
    CPlayFrontFactory::SetAudioRecorderCreator([]() -> IAudioRecorderFront* { return new (std::nothrow) CAudioRecorder; });

class AlsaSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UseTestAlsa(); }
    void SetUp() override
    {
        m_decode = CPlayFrontFactory::SetAudioDecodeCreator([](int) -> IAudioDecodeFront* { return new CAudioDecode; });
        m_render = CPlayFrontFactory::SetAudioRenderCreator([](int) -> IAudioRenderFront* { return new CAudioRender; });
    }
    void TearDown() override
    {
        CPlayFrontFactory::SetAudioDecodeCreator(m_decode);
        CPlayFrontFactory::SetAudioRenderCreator(m_render);
    }
    static std::string Output() { return UseTestAlsa().output; }

    CPlayFrontFactory::AudioDecodeCreator m_decode = nullptr;
    CPlayFrontFactory::AudioRenderCreator m_render = nullptr;
};

void OnEnd(int, void* user)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// After the file end: the play method has handed every sound frame to the render and the
// render every sample to ALSA, which keeps them for the close.
bool SoundHandedToAlsa(int port)
{
    return WaitUntil([&] {
        if (PLAY_GetBufferValue(port, 4) != 0) {
            return false;
        }
        std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
        int buffered = -1;
        return graph != nullptr && graph->GetAudioRender()->GetBufferedTime(&buffered) == 0 && buffered == 0;
    });
}

TEST_F(AlsaSound, AlawTrackReachesAlsaAsFfmpegDecodesIt)
{
    const std::string alaw =
        MakeMedia("g_alsa_chirp.alaw", "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(100+600*t)*t):s=8000:d=2' -ar 8000 -ac 1");
    ASSERT_FALSE(alaw.empty());
    const std::string path = KlavRecordingWithAlaw(alaw);
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> ref = Samples(FfmpegAlawPcm(alaw));
    ASSERT_EQ(ref.size(), 16000u);
    std::remove(Output().c_str());

    std::atomic<int> ends{0};
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &OnEnd, &ends), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_PlaySound(port), 1);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    ASSERT_TRUE(WaitUntil([&] { return ends.load() > 0; }));
    EXPECT_TRUE(SoundHandedToAlsa(port));
    EXPECT_EQ(PLAY_StopSound(), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);

    const std::vector<int16_t> out = Samples(ReadAll(Output()));
    ASSERT_GT(out.size(), ref.size() * 8 / 10) << "ALSA got " << out.size() << " samples of " << ref.size();
    const Match m = Align(ref, out, 2000);
    EXPECT_GT(m.correlation, 0.99) << "lag " << m.lag;
    EXPECT_GT(m.snrDb, 30.0) << "lag " << m.lag;
    EXPECT_GE(m.overlap, ref.size() * 8 / 10);
}

// Plays the chirp recording on a free port with sound on, after `prepare` (port); returns
// what ALSA played.
std::vector<int16_t> PlayChirp(const std::function<void(int)>& prepare)
{
    const std::string alaw =
        MakeMedia("g_alsa_chirp.alaw", "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(100+600*t)*t):s=8000:d=2' -ar 8000 -ac 1");
    const std::string path = alaw.empty() ? std::string() : KlavRecordingWithAlaw(alaw);
    EXPECT_FALSE(path.empty());
    std::remove(UseTestAlsa().output.c_str());
    std::atomic<int> ends{0};
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &OnEnd, &ends), 1);
    EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    EXPECT_EQ(PLAY_PlaySoundShare(port), 1);
    prepare(port);
    EXPECT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    EXPECT_TRUE(WaitUntil([&] { return ends.load() > 0; }));
    EXPECT_TRUE(SoundHandedToAlsa(port));
    EXPECT_EQ(PLAY_StopSoundShare(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    return Samples(ReadAll(UseTestAlsa().output));
}

std::vector<int16_t> ChirpReference()
{
    return Samples(FfmpegAlawPcm(WorkDir() + "/g_alsa_chirp.alaw"));
}

// Track choice on a port that plays sound: tracks 0..9 answer 1 and keep the flag, others
// 0 with the render's error line; the main track left unchosen plays silence.
TEST_F(AlsaSound, TrackChoiceOnAPortPlayingSound)
{
    LogCapture log;
    const std::vector<int16_t> out = PlayChirp([&](int port) {
        struct Case {
            int track;
            int flag;
            int result;
        };
        const Case cases[] = {{-1, 1, 0}, {10, 0, 0}, {9, 0, 1}, {5, 1, 1}, {0, 0, 1}};
        for (const Case& c : cases) {
            EXPECT_EQ(PLAY_ChooseAudio(port, c.track, c.flag), c.result) << c.track;
            int state = -1;
            EXPECT_EQ(PLAY_GetAudioChooseState(port, c.track, &state), c.result) << c.track;
            EXPECT_EQ(state, c.result ? c.flag : -1) << c.track;
        }
        EXPECT_EQ(log.Count("nChannelID < 0 || nChannelID >= MAX_AUDIO_RENDER"), 4);
    });
    ASSERT_GT(out.size(), 16000u * 8 / 10) << "ALSA got " << out.size() << " samples";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
}

struct Processing {
    bool process = true; // false: the callback leaves every block as it is
    std::mutex lock;
    std::vector<uint8_t> seen;
    int calls = 0;
    int wrongRecords = 0;

    // Plays the samples negated.
    static void OnProcess(int, PLAY_DECODE_INFO* info, PLAY_FRAME_INFO_EX* ex, void* record, void* user)
    {
        auto* self = static_cast<Processing*>(user);
        auto* p = static_cast<PLAY_PROCESS_INFO*>(record);
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->calls;
        if (p == nullptr || info == nullptr || ex == nullptr || p->pSrc != info->pData[0] ||
            p->nSrcLen != info->nStride[0] || p->nDstSize != 0x20000 || ex->nSamplesPerSec != 8000) {
            ++self->wrongRecords;
            return;
        }
        self->seen.insert(self->seen.end(), p->pSrc, p->pSrc + p->nSrcLen);
        if (!self->process) {
            return;
        }
        for (int i = 0; i + 1 < p->nSrcLen; i += 2) {
            const int16_t v = int16_t(p->pSrc[i] | (p->pSrc[i + 1] << 8));
            const uint16_t n = uint16_t(int16_t(v == -32768 ? 32767 : -v));
            p->pDst[i] = uint8_t(n);
            p->pDst[i + 1] = uint8_t(n >> 8);
        }
        p->nDstLen = p->nSrcLen;
        p->bProcessed = 1;
    }
};

// The decode-data process callback of type 1 gets every block with room for its processed
// sound: what it marks processed is played instead, a block it leaves is not played; with
// another type it is not called and the sound plays as it is.
TEST_F(AlsaSound, DecodeDataProcessReplacesTheSoundPlayed)
{
    const std::vector<int16_t> ref = ChirpReference();
    struct Case {
        const char* what;
        int type;
        bool process;
        int sign; // -1 the negated sound is played, 1 the sound, 0 nothing
    };
    const Case cases[] = {
        {"processed", 1, true, -1},
        {"left unprocessed", 1, false, 0},
        {"another process type", 0, true, 1},
    };
    for (const Case& c : cases) {
        Processing p;
        p.process = c.process;
        const std::vector<int16_t> out = PlayChirp([&](int port) {
            EXPECT_EQ(PLAY_SetDecodeDataProcessCallBack(port, c.type, &Processing::OnProcess, &p), 1);
        });
        std::lock_guard<std::mutex> guard(p.lock);
        EXPECT_EQ(p.wrongRecords, 0) << c.what;
        if (c.type != 1) {
            EXPECT_EQ(p.calls, 0) << c.what;
        } else {
            EXPECT_EQ(p.calls, 50) << c.what; // every 40 ms block of 2 s
            EXPECT_EQ(Samples(p.seen), ref) << c.what;
        }
        if (c.sign == 0) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }))
                << c.what << ": " << out.size() << " samples played";
            continue;
        }
        ASSERT_GT(out.size(), ref.size() * 8 / 10) << c.what;
        std::vector<int16_t> expected = ref;
        for (int16_t& v : expected) {
            v = c.sign < 0 ? int16_t(v == -32768 ? 32767 : -v) : v;
        }
        const Match m = Align(expected, out, 2000);
        EXPECT_GT(m.correlation, 0.99) << c.what << " lag " << m.lag;
        EXPECT_GT(m.snrDb, 30.0) << c.what;
    }
}

struct Chunks {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> got;
    static void Take(uint8_t* data, int length, void* user)
    {
        auto* self = static_cast<Chunks*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->got.emplace_back(data, data + length);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }
};

// Capture from the device: chunks of the length cut to 320..4096 bytes, the device's
// samples times the capture gain, raw or as A-law behind the 8-byte header.
TEST_F(AlsaSound, CaptureDeliversClampedChunksOfTheDevice)
{
    UseTestAlsa();
    struct Case {
        int length;
        int encode;
        float gain;
        size_t chunk; // bytes a callback gets
    };
    const Case cases[] = {
        {100, 0, 1.0f, 320},
        {10000, 0, 2.0f, 4096},
        {640, 1, 1.0f, 8 + 320},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(PLAY_SetAudioRecScaling(c.gain), 1);
        SFSetLastError(kErrorNone);
        Chunks r;
        ASSERT_EQ(PLAY_OpenAudioRecord(&Chunks::Take, 16, 8000, c.length, c.encode, &r), 1) << c.length;
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNone) << c.length;
        const bool three = WaitUntil([&] { return r.Count() >= 3; }, 10);
        EXPECT_EQ(PLAY_CloseAudioRecord(), 1);
        ASSERT_TRUE(three) << c.length;
        std::lock_guard<std::mutex> guard(r.lock);
        std::vector<uint8_t> raw;
        for (const std::vector<uint8_t>& chunk : r.got) {
            ASSERT_EQ(chunk.size(), c.chunk) << c.length;
            if (c.encode == 1) {
                const uint8_t header[8] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02, 0x40, 0x01};
                EXPECT_EQ(std::memcmp(chunk.data(), header, 8), 0) << c.length;
            }
            raw.insert(raw.end(), chunk.begin(), chunk.end());
        }
        if (c.encode != 0) {
            continue;
        }
        // The samples follow the device's input (the pattern repeats every 20000 samples;
        // where capture starts in it is ALSA's), times the gain.
        std::vector<int16_t> got = Samples(raw);
        got.resize(3 * c.chunk / 2); // the first chunks: ALSA's null device runs ahead of real time

        auto expected = [&](size_t i) {
            return int16_t(std::clamp(int(std::trunc(CaptureSample(i) * double(c.gain))), -32768, 32767));
        };
        auto startsAt = [&](size_t start) {
            for (size_t k = 0; k < 16; ++k) {
                if (got[k] != expected(start + k)) {
                    return false;
                }
            }
            return true;
        };
        size_t start = 0;
        while (start < 20000 && !startsAt(start)) {
            ++start;
        }
        ASSERT_LT(start, 20000u) << "length " << c.length << ": not the device's samples";
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected(start + i)) << "length " << c.length << " sample " << i;
        }
    }
    ASSERT_EQ(PLAY_SetAudioRecScaling(1.0f), 1);
}

// No capture device starts (the main one is absent and none other is listed): 0 and code
// 38; capture starts again once the device is there.
TEST_F(AlsaSound, CaptureFailsWithoutADevice)
{
    UseTestAlsa();
    Chunks r;
    setenv("VQR_ALSA_CAPTURE", "vqr_absent_device", 1);
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_OpenAudioRecord(&Chunks::Take, 16, 8000, 320, 0, &r), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorStartCapture);
    setenv("VQR_ALSA_CAPTURE", "vqrgraphin", 1);
    EXPECT_EQ(PLAY_OpenAudioRecord(&Chunks::Take, 16, 8000, 320, 0, &r), 1);
    EXPECT_TRUE(WaitUntil([&] { return r.Count() >= 1; }, 10));
    EXPECT_EQ(PLAY_CloseAudioRecord(), 1);
}

} // namespace
}  // namespace AlsaSoundTest_cpp
} // namespace klplay::test
#endif
