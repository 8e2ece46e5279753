// An MP4 recording with AAC sound, played through the graph with sound on: its audio
// frames reach the decode front, whose PCM is the AAC library's own decoding of the same
// track (taken out as ADTS by ffmpeg).
#include "AudioTestUtil.h"
#include "MediaFiles.h"
#include "PlayGraph/CPlayGraph.h"
#include "aacdec.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace GraphAacTest_cpp {
namespace {

struct AudioCollector {
    std::mutex lock;
    std::vector<uint8_t> pcm;
    std::atomic<int> ends{0};
};

void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
{
    auto* c = static_cast<AudioCollector*>(user);
    if (info != nullptr && info->nType == 101 && buffer != nullptr && size > 0) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->pcm.insert(c->pcm.end(), buffer, buffer + size);
    }
}

void OnEnd(int, void* user)
{
    static_cast<AudioCollector*>(user)->ends.fetch_add(1);
}

TEST(GraphAac, Mp4AacTrackDecodesThroughTheFront)
{
    const std::string mp4 = test::Mp4H264Aac();
    ASSERT_FALSE(mp4.empty());
    const std::string adts = mp4 + ".adts";
    ASSERT_TRUE(audiotest::Shell("ffmpeg -y -v error -i '" + mp4 + "' -map 0:a -c:a copy -f adts '" + adts + "'"));
    const std::vector<uint8_t> track = audiotest::ReadFile(adts);
    std::vector<uint8_t> expected(8 << 20);
    {
        void* h = nullptr;
        ASSERT_EQ(AACDecOpen(&h), 0);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = expected.data();
        out.nBufSize = int(expected.size());
        AACDecDecode(h, track.data(), int(track.size()), &out);
        expected.resize(size_t(out.nPcmBytes));
        AACDecClose(&h);
    }
    ASSERT_GT(expected.size(), 8000u);

    AudioCollector c;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &OnEnd, &c), 1);
    ASSERT_EQ(PLAY_OpenFile(port, mp4.c_str()), 1);
    ASSERT_EQ(PLAY_PlaySoundShare(port), 1);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    // Until the file end (a hang guard of five minutes only).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (c.ends.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(c.ends.load(), 0);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
    std::lock_guard<std::mutex> guard(c.lock);
    ASSERT_FALSE(c.pcm.empty());
    // The last frames may still be staged when the file ends; what came out is exact.
    EXPECT_GE(c.pcm.size() + 4 * 2048, expected.size());
    ASSERT_LE(c.pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(c.pcm.begin(), c.pcm.end(), expected.begin()));
}

} // namespace
}  // namespace GraphAacTest_cpp
} // namespace klplay
