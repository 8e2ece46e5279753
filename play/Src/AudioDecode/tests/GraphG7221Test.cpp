// A KLAV recording with G.722.1 sound only, played through the graph with sound on: its
// frames reach the decode front, whose PCM is the G.722.1 library's own decoding of them.
#include "AudioTestUtil.h"
#include "G7221FrameBuilder.h"
#include "AudioDecode/ISFAudioDecode.h"
#include "PlayGraph/CPlayGraph.h"
#include "framewrap/FrameWrapAPI.h"
#include "g7221dec.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace GraphG7221Test_cpp {
namespace {

// Builds random G.722.1 frames, decodes them in one direct library call for the reference PCM,
// wraps the same frames in a KAV file and plays that file on a port. The decode and file-end
// callbacks share one Collector through their user pointer, and the test thread polls it until
// playback has ended and enough PCM has arrived. Callbacks are registered before the file is
// opened, and the port is closed before the samples are compared.
struct Collector {
    std::mutex lock;
    std::vector<uint8_t> pcm;
    std::atomic<int> ends{0};
};

void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
{
    auto* c = static_cast<Collector*>(user);
    // Reports of another type, or without bytes, are dropped so that they can't shift the
    // byte-for-byte comparison. The copy is made under the lock because the polling loop reads the
    // vector's size meanwhile.
    if (info != nullptr && info->nType == 101 && buffer != nullptr && size > 0) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->pcm.insert(c->pcm.end(), buffer, buffer + size);
    }
}

void OnEnd(int, void* user)
{
    static_cast<Collector*>(user)->ends.fetch_add(1);
}

void OnPacked(FW_PACKET_INFO* info, void* user)
{
    auto* f = static_cast<std::FILE*>(user);
    // With seek_origin 0 the packet belongs at an absolute offset, over bytes that may already be
    // written; returning to the end afterwards lets the next packet append again.
    if (info->seek_origin == 0) std::fseek(f, long(info->offset64), SEEK_SET);
    std::fwrite(info->data, 1, info->length, f);
    if (info->seek_origin == 0) std::fseek(f, 0, SEEK_END);
}

TEST(GraphG7221, KlavG7221FramesDecodeThroughTheFront)
{
    // 3 s of 32 kbit/s frames at 16 kHz, one frame of 80 bytes per KLAV frame.
    const int frames = 150;
    std::mt19937 rng(17);
    std::vector<std::vector<uint8_t>> payloads;
    // BuildFrame can refuse a draw, so accepted payloads are counted, not attempts. Its 640 bits
    // are 32,000 bit/s over 50 frames a second, hence the 80 bytes.
    while (int(payloads.size()) < frames) {
        g7221test::BitString b;
        if (g7221test::BuildFrame(g7221test::LoudQuietPowers(14, rng), int(rng() % 16), 640, rng, &b))
            payloads.push_back(g7221test::Bytes(b.Words(), false));
    }
    std::vector<uint8_t> all;
    for (const auto& p : payloads) all.insert(all.end(), p.begin(), p.end());
    // An 80-byte frame becomes 320 samples of 16 bits, 640 bytes, so PCM is 8 times the input:
    // 12,000 bytes give 96,000. One more frame's room is added.
    std::vector<uint8_t> expected(all.size() * 8 + 640);
    {
        void* h = nullptr;
        ASSERT_EQ(g7221DecOpen(&h), 0);
        G7221_FORMAT f{32000, 7000, 0};
        ASSERT_EQ(g7221DecSetFormat(&f, &h), 0);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = expected.data();
        out.nBufSize = int(expected.size());
        ASSERT_EQ(g7221DecDecode(h, all.data(), int(all.size()), &out), 0);
        expected.resize(size_t(out.nPcmBytes));
        g7221DecClose(h);
    }
    ASSERT_EQ(expected.size(), size_t(frames) * 640);

    const std::string path = audiotest::Work("g7221.kav");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    FW_CREATE_PARAM param{};
    param.size = sizeof param;
    param.user = file;
    param.data_callback = OnPacked;
    FW_HANDLE w = FW_CreateHandle(FW_PACKAGE_KAV, &param);
    ASSERT_NE(w, nullptr);
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    header.has_audio = 1;
    header.audio_encode_type = AUDIO_G722_1;
    header.channels = 1;
    header.bits_per_sample = 16;
    header.sample_rate = 16000;
    ASSERT_EQ(FW_CreateHeader(w, &header), 0);
    for (int i = 0; i < frames; ++i) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_pointer = payloads[size_t(i)].data();
        f.frame_size = uint32_t(payloads[size_t(i)].size());
        f.frame_type = FW_FRAME_AUDIO;
        f.encode_type = AUDIO_G722_1;
        // Frames are 20 ms apart while the UTC second moves once in 50 frames: frame 75 has
        // timestamp 1500 and UTC start + 1.
        f.timestamp = uint32_t(i * 20);
        f.utc_time = 1700000000u + uint32_t(i / 50);
        f.sample_rate = 16000;
        f.bits_per_sample = 16;
        f.channels = 1;
        f.bitrate = 32000;
        f.frame_seq = uint32_t(i + 1);
        ASSERT_EQ(FW_InputFrame(w, &f), 0) << i;
    }
    // The writer is finished and destroyed before fclose, because its packets go through OnPacked
    // into this FILE.
    ASSERT_EQ(FW_CreateTailer(w, 0), 0);
    FW_DestroyHandle(w);
    ASSERT_EQ(std::fclose(file), 0);

    Collector c;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &OnEnd, &c), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_PlaySoundShare(port), 1);
    ASSERT_EQ(PLAY_Play(port, CPlayGraph::kNoDisplay), 1);
    // Until the file end and every frame's samples (a hang guard of five minutes only).
    auto done = [&] {
        std::lock_guard<std::mutex> guard(c.lock);
        return c.ends.load() > 0 && c.pcm.size() >= expected.size();
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(c.ends.load(), 0);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
    std::lock_guard<std::mutex> guard(c.lock);
    // Every frame's samples, the library's own.
    EXPECT_EQ(c.pcm.size(), expected.size());
    // Must stop the test here: std::equal walks the whole of c.pcm and would read past the end of
    // a shorter expected.
    ASSERT_LE(c.pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(c.pcm.begin(), c.pcm.end(), expected.begin()));
}

} // namespace
}  // namespace GraphG7221Test_cpp
} // namespace klplay
