// Multi-picture frames through the graph: each frame carries one access unit of two
// H.264 sub-streams side by side; the merged pictures handed to the decode callback
// equal ffmpeg's hstack of the two streams.
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace MultiPictureTest_cpp {
namespace {

// Virtual time for the hand-ticked timer; waits for a picture buffer sleep for real.
class SleepingClock : public ISFClock {
public:
    uint64_t Microseconds() override { return m_us.load(); }
    uint32_t TickCount() override { return uint32_t(m_us.load() / 1000); }
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Advance(uint64_t us) { m_us.fetch_add(us); }

private:
    std::atomic<uint64_t> m_us{1000000000ull};
};

// A container frame: the table of sub-pictures (left, top, right, bottom, body offset),
// then the access units one after the other.
std::vector<uint8_t> ContainerFrame(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen)
{
    std::vector<uint8_t> out(32, 0);
    const int rects[2][4] = {{0, 0, 160, 120}, {160, 0, 320, 120}};
    const uint32_t offsets[2] = {0, uint32_t(aLen)};
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = out.data() + 16 * i;
        for (int k = 0; k < 4; ++k) {
            e[2 * k] = uint8_t(rects[i][k]);
            e[2 * k + 1] = uint8_t(rects[i][k] >> 8);
            e[8 + k] = uint8_t(offsets[i] >> (8 * k));
        }
    }
    out.insert(out.end(), a, a + aLen);
    out.insert(out.end(), b, b + bLen);
    return out;
}

TEST(MultiPicture, MergedPicturesEqualFfmpegsHstack)
{
    const std::string pathA = KlavSourceStream();
    const std::string pathB = MakeMedia("g_multi_b.h264",
                                        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                                        "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 "
                                        "-pix_fmt yuv420p -bf 0 -bsf:v h264_metadata=aud=insert");
    const std::string reference = MakeMedia("g_multi_ref.rawvideo", "-i '" + pathA + "' -i '" + pathB +
                                                                        "' -filter_complex hstack -pix_fmt yuv420p");
    const std::vector<uint8_t> a = ReadAll(pathA);
    const std::vector<uint8_t> b = ReadAll(pathB);
    const std::vector<uint8_t> raw = ReadAll(reference);
    const std::vector<AccessUnit> unitsA = SplitAccessUnits(a);
    const std::vector<AccessUnit> unitsB = SplitAccessUnits(b);
    ASSERT_EQ(unitsA.size(), 50u);
    ASSERT_EQ(unitsB.size(), 50u);
    const size_t pictureSize = 320 * 120 * 3 / 2;
    ASSERT_EQ(raw.size(), 50 * pictureSize);
    std::vector<std::string> expected;
    for (size_t i = 0; i < 50; ++i) {
        expected.push_back(Md5Hex(raw.data() + i * pictureSize, pictureSize));
    }

    SleepingClock clock;
    ScopedClock scope(&clock);
    ManualTimer timer;
    DecodeCollector collector;
    auto graph = std::make_shared<CPlayGraph>(73, &timer);
    collector.port = 73;
    ASSERT_EQ(graph->SetStreamOpenMode(1), 1);
    ASSERT_EQ(graph->SetCallBack(kCbDec, reinterpret_cast<void*>(&DecodeCollector::OnDecoded), &collector), 1);
    ASSERT_EQ(graph->Play(CPlayGraph::kNoDisplay), 1);
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (size_t i = 0; i < 50; ++i) {
            ASSERT_EQ(unitsA[i].intra, unitsB[i].intra);
            std::vector<uint8_t> bytes = ContainerFrame(a.data() + unitsA[i].begin, unitsA[i].end - unitsA[i].begin,
                                                        b.data() + unitsB[i].begin, unitsB[i].end - unitsB[i].begin);
            SF_INDEX_INFO e;
            std::memset(&e, 0, sizeof(e));
            e.nFrameNum = 0xFFFFFFFFu;
            SF_FRAME_INFO& f = e.stFrameInfo;
            f.nFrameType = kFrameVideo;
            f.nFrameSubType = unitsA[i].intra ? 0 : 1;
            f.nEncodeType = VIDEO_H264;
            f.nWidth = 320;
            f.nHeight = 120;
            f.nFrameRate = 25;
            f.nFrameID = uint32_t(i + 1);
            f.nTimeStamp = uint32_t(i * 40);
            f.pFrameData = bytes.data();
            f.nFrameLen = uint32_t(bytes.size());
            f.pFrameBodyData = bytes.data() + 32;
            f.nFrameBodyLen = uint32_t(bytes.size() - 32);
            f.nRoiMSlice = 1;
            f.nRoiNSlice = 2;
            f.nRoiDataOffset = 0;
            f.nRoiDataLen = 32;
            graph->DealFrame(0, &e, 0);
        }
        graph->FlushFrame(0, 0);
        fed.store(true);
    });
    // The play method presents (and so frees picture buffers) on the timer's ticks, until
    // every picture came; the deadline is a hang guard only.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!(fed.load() && collector.Count() >= 50) && std::chrono::steady_clock::now() < limit) {
        clock.Advance(4000);
        timer.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    graph->Stop();
    feeder.join();
    const std::vector<Picture> pictures = collector.Pictures();
    ASSERT_EQ(pictures.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(pictures[i].md5, expected[i]) << i;
        EXPECT_EQ(pictures[i].width, 320);
        EXPECT_EQ(pictures[i].height, 120);
    }
}

} // namespace
}  // namespace MultiPictureTest_cpp
} // namespace klplay::test
