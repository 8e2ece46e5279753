// Sound through the whole graph to ALSA: a KLAV recording with a G.711 A-law track (a chirp, so that only one alignment fits) played
// on a port with the real audio decode and render fronts. ALSA's output is the file
// plugin of a private .asoundrc (over the null device), and the PCM it writes matches
// ffmpeg's decode of the same A-law bytes (aligned by cross-correlation, compared by SNR).
#ifdef KLPLAY_GRAPH_ALSA
#include "AudioDecode/CAudioDecode.h"
#include "AudioRender/CAudioRender.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace klplay::test {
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

class AlsaSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // ALSA reads ~/.asoundrc when it first loads its configuration.
        const std::string home = WorkDir() + "/alsa_home";
        ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
        std::ofstream rc(home + "/.asoundrc");
        rc << "pcm.vqrgraph { type file; slave.pcm \"null\"; file \"" << home << "/out.raw\"; format \"raw\" }\n";
        rc.close();
        setenv("HOME", home.c_str(), 1);
        setenv("VQR_ALSA_PLAYBACK", "vqrgraph", 1);
    }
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
    static std::string Output() { return WorkDir() + "/alsa_home/out.raw"; }

    CPlayFrontFactory::AudioDecodeCreator m_decode = nullptr;
    CPlayFrontFactory::AudioRenderCreator m_render = nullptr;
};

void OnEnd(int, void* user)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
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
    // What ALSA still buffers drains in real time before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(PLAY_StopSound(), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);

    const std::vector<int16_t> out = Samples(ReadAll(Output()));
    ASSERT_GT(out.size(), ref.size() * 8 / 10) << "ALSA got " << out.size() << " samples of " << ref.size();
    const Match m = Align(ref, out, 2000);
    EXPECT_GT(m.correlation, 0.99) << "lag " << m.lag;
    EXPECT_GT(m.snrDb, 30.0) << "lag " << m.lag;
    EXPECT_GE(m.overlap, ref.size() * 8 / 10);
}

} // namespace
} // namespace klplay::test
#endif
