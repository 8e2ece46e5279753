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

#include "framewrap/FrameWrapAPI.h"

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

std::vector<uint8_t> FfmpegAlawPcm(const std::string& alaw)
{
    std::vector<uint8_t> out;
    FILE* p = popen(("ffmpeg -nostdin -v error -f alaw -ar 8000 -ac 1 -i '" + alaw + "' -f s16le -ac 1 -ar 8000 -")
                        .c_str(),
                    "r");
    if (p == nullptr) {
        return out;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    pclose(p);
    return out;
}

void Collect(FW_PACKET_INFO* info, void* user)
{
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const size_t at = info->seek_origin == 1 ? out->size() : size_t(info->offset64);
    if (out->size() < at + info->length) {
        out->resize(at + info->length);
    }
    std::copy(info->data, info->data + info->length, out->begin() + long(at));
}

// The graph tests' H.264 pictures with 40 ms of `alaw` (8000 Hz mono) after each.
std::string PackWithAlaw(const std::string& path, const std::string& alaw)
{
    const std::vector<uint8_t> video = ReadAll(KlavSourceStream());
    const std::vector<uint8_t> sound = ReadAll(alaw);
    const std::vector<AccessUnit> units = SplitAccessUnits(video);
    std::vector<uint8_t> out;
    FW_CREATE_PARAM param{};
    param.size = sizeof param;
    param.user = &out;
    param.data_callback = Collect;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &param);
    if (h == nullptr || units.empty() || sound.empty()) {
        return std::string();
    }
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    header.has_video = 1;
    header.video_encode_type = 4;
    header.width = 160;
    header.height = 120;
    header.frame_rate = 25;
    header.has_audio = 1;
    header.audio_encode_type = 14;
    header.channels = 1;
    header.bits_per_sample = 16;
    header.sample_rate = 8000;
    int rc = FW_CreateHeader(h, &header);
    const uint32_t start = 1704164645;
    for (size_t i = 0; rc == 0 && i < units.size(); ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = const_cast<uint8_t*>(video.data()) + units[i].begin;
        f.frame_size = uint32_t(units[i].end - units[i].begin);
        f.frame_type = 1;
        f.frame_sub_type = units[i].intra ? 0 : 1;
        f.encode_type = 4;
        f.timestamp = uint32_t(i * 40);
        f.utc_time = start + uint32_t(i / 25);
        f.width = 160;
        f.height = 120;
        f.frame_rate = 25;
        f.frame_seq = uint32_t(i + 1);
        rc = FW_InputFrame(h, &f);
        const size_t at = i * 320;
        if (rc == 0 && at < sound.size()) {
            FW_FRAME_INFO a{};
            a.size = sizeof a;
            a.frame_pointer = const_cast<uint8_t*>(sound.data()) + at;
            a.frame_size = uint32_t(std::min<size_t>(320, sound.size() - at));
            a.frame_type = 2;
            a.encode_type = 14;
            a.timestamp = uint32_t(i * 40);
            a.utc_time = f.utc_time;
            a.sample_rate = 8000;
            a.bits_per_sample = 16;
            a.channels = 1;
            a.frame_seq = uint32_t(i + 1);
            rc = FW_InputFrame(h, &a);
        }
    }
    if (rc == 0) {
        rc = FW_CreateTailer(h, 0);
    }
    FW_DestroyHandle(h);
    if (rc != 0 || out.empty()) {
        return std::string();
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), long(out.size()));
    return path;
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
    const std::string path = PackWithAlaw(WorkDir() + "/g_alsa_chirp.kav", alaw);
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
