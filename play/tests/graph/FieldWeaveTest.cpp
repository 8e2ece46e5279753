// Frames that hold two fields (two JPEG pictures of half the frame's height, one after the
// other) come out of the graph as one woven frame: the two fields as the graph decodes
// each of them alone, interleaved as ffmpeg's weave filter does it, and the vertical
// filter of the weave applied to the even rows from the third (taps -5, 8, 10, 8, -5 in
// sixteenths). With the deinterlace flag the second field alone is the picture.
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace FieldWeaveTest_cpp {
namespace {

class SleepingClock : public ISFClock {
public:
    uint64_t Microseconds() override { return m_us.load(); }
    uint32_t TickCount() override { return uint32_t(m_us.load() / 1000); }
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Advance(uint64_t us) { m_us.fetch_add(us); }

private:
    std::atomic<uint64_t> m_us{1000000000ull};
};

struct Pictures {
    static void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
    {
        if (info == nullptr || info->nType != 3) {
            return;
        }
        Pictures* p = static_cast<Pictures*>(user);
        std::lock_guard<std::mutex> guard(p->lock);
        p->bytes.emplace_back(buffer, buffer + size);
        p->heights.push_back(info->nHeight);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bytes.size();
    }
    std::mutex lock;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<int> heights;
};

// The JPEG pictures of a motion-JPEG stream (each starts with its SOI marker).
std::vector<std::vector<uint8_t>> SplitJpegs(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD8 && s[i + 2] == 0xFF) {
            starts.push_back(i);
        }
    }
    std::vector<std::vector<uint8_t>> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        out.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
    }
    return out;
}

struct Played {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<int> heights;
};

// Plays motion-JPEG frames of `height` rows through a graph; each frame's body is the
// concatenation of the pictures given for it. The decoded pictures in order.
Played PlayFrames(const std::vector<std::vector<uint8_t>>& bodies, int height, int deinterlace)
{
    SleepingClock clock;
    ScopedClock scope(&clock);
    ManualTimer timer;
    Pictures pictures;
    auto graph = std::make_shared<CPlayGraph>(74, &timer);
    EXPECT_EQ(graph->SetStreamOpenMode(1), 1);
    EXPECT_EQ(graph->SetCallBack(kCbDec, reinterpret_cast<void*>(&Pictures::OnDecoded), &pictures), 1);
    EXPECT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (size_t i = 0; i < bodies.size(); ++i) {
            std::vector<uint8_t> bytes = bodies[i];
            SF_INDEX_INFO e;
            std::memset(&e, 0, sizeof(e));
            e.nFrameNum = 0xFFFFFFFFu;
            SF_FRAME_INFO& f = e.stFrameInfo;
            f.nFrameType = kFrameVideo;
            f.nFrameSubType = kSubTypeI;
            f.nEncodeType = VIDEO_MJPEG;
            f.nWidth = 160;
            f.nHeight = uint16_t(height);
            f.nDeinterlace = uint8_t(deinterlace);
            f.nFrameRate = 25;
            f.nFrameID = uint32_t(i + 1);
            f.nTimeStamp = uint32_t(i * 40);
            f.pFrameData = f.pFrameBodyData = bytes.data();
            f.nFrameLen = f.nFrameBodyLen = uint32_t(bytes.size());
            graph->DealFrame(0, &e, 0);
        }
        graph->FlushFrame(0, 0);
        fed.store(true);
    });
    // Until every picture came; the deadline is a hang guard only.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!(fed.load() && pictures.Count() >= bodies.size()) && std::chrono::steady_clock::now() < limit) {
        clock.Advance(4000);
        timer.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    graph->Stop();
    feeder.join();
    std::lock_guard<std::mutex> guard(pictures.lock);
    return Played{pictures.bytes, pictures.heights};
}

// The weave's vertical filter, in place on one plane.
void FilterRows(uint8_t* p, int width, int height)
{
    if (height < 6) {
        return;
    }
    for (int r = 3; r < height - 3; r += 2) {
        for (int x = 0; x < width; ++x) {
            const int v = (8 * (p[(r - 1) * width + x] + p[(r + 1) * width + x]) +
                           5 * (2 * p[r * width + x] - p[(r - 2) * width + x] - p[(r + 2) * width + x])) >>
                          4;
            p[r * width + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

TEST(FieldWeave, TwoFieldFramesAreWovenAsFfmpegWeavesThem)
{
    // Twenty fields of 160 x 60 (ten frames of 160 x 120), top field first.
    const std::string stream = MakeMedia("wv_fields.mjpeg", "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 "
                                                            "-vf format=yuvj420p,separatefields -c:v mjpeg -q:v 3");
    ASSERT_FALSE(stream.empty());
    const std::vector<std::vector<uint8_t>> fields = SplitJpegs(ReadAll(stream));
    ASSERT_EQ(fields.size(), 20u);

    // Each field alone, as the graph decodes it.
    const Played alone = PlayFrames(fields, 60, 0);
    ASSERT_EQ(alone.bytes.size(), 20u);
    const size_t fieldSize = 160 * 60 * 3 / 2;
    const std::string fieldPath = WorkDir() + "/wv_fields.yuv";
    {
        FILE* out = std::fopen(fieldPath.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        for (const std::vector<uint8_t>& b : alone.bytes) {
            ASSERT_EQ(b.size(), fieldSize);
            std::fwrite(b.data(), 1, b.size(), out);
        }
        std::fclose(out);
    }
    const std::string woven = WorkDir() + "/wv_woven.yuv";
    std::remove(woven.c_str());
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 160x60 -r 50 -i '" +
                           fieldPath + "' -vf weave=first_field=top -f rawvideo -pix_fmt yuv420p '" + woven + "'")
                              .c_str()),
              0);
    std::vector<uint8_t> reference = ReadAll(woven);
    const size_t frameSize = 160 * 120 * 3 / 2;
    ASSERT_EQ(reference.size(), 10 * frameSize);

    std::vector<std::vector<uint8_t>> pairs;
    for (size_t k = 0; k < 10; ++k) {
        std::vector<uint8_t> body = fields[2 * k];
        body.insert(body.end(), fields[2 * k + 1].begin(), fields[2 * k + 1].end());
        pairs.push_back(body);
    }
    const struct {
        int deinterlace;
        const char* name;
    } cases[] = {{0, "woven"}, {1, "second field"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = PlayFrames(pairs, 120, c.deinterlace);
        ASSERT_EQ(played.bytes.size(), 10u);
        for (size_t k = 0; k < 10; ++k) {
            if (c.deinterlace) {
                EXPECT_EQ(played.heights[k], 60);
                EXPECT_TRUE(played.bytes[k] == alone.bytes[2 * k + 1]) << "frame " << k;
                continue;
            }
            uint8_t* expected = reference.data() + k * frameSize;
            FilterRows(expected, 160, 120);
            FilterRows(expected + 160 * 120, 80, 60);
            FilterRows(expected + 160 * 120 + 80 * 60, 80, 60);
            EXPECT_EQ(played.heights[k], 120);
            ASSERT_EQ(played.bytes[k].size(), frameSize);
            EXPECT_TRUE(std::memcmp(played.bytes[k].data(), expected, frameSize) == 0) << "frame " << k;
        }
    }
}

} // namespace
}  // namespace FieldWeaveTest_cpp
} // namespace klplay::test
