// Sound through the graph: a G.711 A-law track decoded by a test audio front reaches the
// decode callback and, with sound on at normal speed, the audio front; its PCM equals
// ffmpeg's decode of the same A-law bytes.
#include "Common/FrameTypes.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/NullFronts.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace SoundPathTest_cpp {
namespace {

// G.711 A-law to 16-bit linear, as the standard gives it.
int16_t AlawToLinear(uint8_t a)
{
    // A-law bytes travel with their even bits inverted, so the mask comes off before sign, segment
    // and mantissa can be read. Byte 0xD5 becomes 0x80: segment 0, t = 8, result +8.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        // From segment 1 up the value has an implied leading bit (0x100) plus half a step (8), and
        // each further segment doubles the result. Byte 0xAA unmasks to 0xFF: (240 + 264) << 6 =
        // 32256, which still fits 16 bits.
        t = (t + 0x108) << (segment - 1);
    }
    // A set sign bit means a positive sample here, the reverse of two's complement.
    return int16_t((a & 0x80) ? t : -t);
}

class AlawDecodeFront : public IAudioDecodeFront {
public:
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override
    {
        // Anything but A-law is refused before the output record is touched.
        if (frame == nullptr || pcm == nullptr || frame->nEncodeType != AUDIO_G711A) {
            return -1;
        }
        m_out.resize(frame->nFrameBodyLen);
        for (uint32_t i = 0; i < frame->nFrameBodyLen; ++i) {
            m_out[i] = AlawToLinear(frame->pFrameBodyData[i]);
        }
        // The record borrows m_out: the samples hold until the next Decode resizes and overwrites
        // them or the front is deleted.
        pcm->pData = reinterpret_cast<uint8_t*>(m_out.data());
        // The length is in bytes, two per sample: 160 A-law bytes give 320.
        pcm->nDataLen = uint32_t(m_out.size() * 2);
        pcm->nSamplesPerSec = 8000;
        pcm->nBitsPerSample = 16;
        pcm->nChannels = 1;
        return 0;
    }
    int Close() override { return 0; }

private:
    std::vector<int16_t> m_out;
};

// Keeps every block it is given.
class KeepingRenderFront : public CNullAudioRenderFront {
public:
    // The block is copied under the lock, since the test thread polls the same vector, and is then
    // passed on so that the base front's own answer is returned.
    int Render(SF_AUDIO_PCM* pcm) override
    {
        if (pcm && pcm->pData) {
            std::lock_guard<std::mutex> guard(s_lock);
            s_rendered.insert(s_rendered.end(), pcm->pData, pcm->pData + pcm->nDataLen);
        }
        return CNullAudioRenderFront::Render(pcm);
    }
    // Static, because the factory's creator makes the front and the test never holds the instance.
    // The bytes therefore outlast a front and have to be cleared before a run.
    static std::mutex s_lock;
    static std::vector<uint8_t> s_rendered;
};

std::mutex KeepingRenderFront::s_lock;
std::vector<uint8_t> KeepingRenderFront::s_rendered;

// The lock guards pcm; ends is atomic, so the wait for the file end reads it without the lock.
struct AudioCollector {
    std::mutex lock;
    std::vector<uint8_t> pcm;
    std::atomic<int> ends{0};
};

void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
{
    auto* c = static_cast<AudioCollector*>(user);
    // Other record types are left out, as the result is compared byte for byte.
    if (info && info->nType == 101) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->pcm.insert(c->pcm.end(), buffer, buffer + size);
    }
}

void OnEnd(int, void* user)
{
    static_cast<AudioCollector*>(user)->ends.fetch_add(1);
}

class SoundPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each setter hands back the creator it replaces, which is kept for TearDown.
        m_decode = CPlayFrontFactory::SetAudioDecodeCreator([](int) -> IAudioDecodeFront* {
            return new AlawDecodeFront;
        });
        m_render = CPlayFrontFactory::SetAudioRenderCreator([](int) -> IAudioRenderFront* {
            return new KeepingRenderFront;
        });
    }
    void TearDown() override
    {
        // The creators belong to the factory, not to the fixture, so without this later tests in
        // the process would go on getting these fronts.
        CPlayFrontFactory::SetAudioDecodeCreator(m_decode);
        CPlayFrontFactory::SetAudioRenderCreator(m_render);
    }
    CPlayFrontFactory::AudioDecodeCreator m_decode = nullptr;
    CPlayFrontFactory::AudioRenderCreator m_render = nullptr;
};

TEST_F(SoundPath, AlawTrackDecodesAndPlaysAsFfmpeg)
{
    const std::string alaw =
        MakeMedia("g_tone.alaw", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 -ar 8000 -ac 1");
    ASSERT_FALSE(alaw.empty());
    const std::string path = KlavRecordingWithAlaw(alaw);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> expected = FfmpegAlawPcm(alaw);
    ASSERT_FALSE(expected.empty());
    {
        std::lock_guard<std::mutex> guard(KeepingRenderFront::s_lock);
        KeepingRenderFront::s_rendered.clear();
    }
    AudioCollector c;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    // The callbacks go in before the file is opened and played, so that the first block is
    // collected too.
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &OnEnd, &c), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    // Sound is switched on before Play; blocks played without it would be lacking in s_rendered.
    ASSERT_EQ(PLAY_PlaySoundShare(port), 1);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1); // normal speed: sound is played
    ASSERT_TRUE(WaitUntil([&] { return c.ends.load() > 0; }));
    // The sound decoded and rendered after the file end.
    EXPECT_TRUE(WaitUntil([&] {
        // Two locks are held at once here. OnDecoded and Render each take just one of them, so the
        // order cannot deadlock.
        std::lock_guard<std::mutex> decoded(c.lock);
        std::lock_guard<std::mutex> rendered(KeepingRenderFront::s_lock);
        // Two seconds at 8000 Hz are 16000 samples, or 32000 bytes. The test is >= so that surplus
        // bytes end the wait and then fail the exact comparison below.
        return c.pcm.size() >= expected.size() && KeepingRenderFront::s_rendered.size() >= expected.size();
    }));
    int channels = -1;
    EXPECT_EQ(PLAY_GetAudioChannels(port, &channels), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    {
        std::lock_guard<std::mutex> guard(c.lock);
        EXPECT_EQ(c.pcm, expected);
    }
    std::lock_guard<std::mutex> guard(KeepingRenderFront::s_lock);
    EXPECT_EQ(KeepingRenderFront::s_rendered, expected);
}

} // namespace
}  // namespace SoundPathTest_cpp
} // namespace klplay::test
