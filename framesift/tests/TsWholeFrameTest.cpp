// Whole-frame data and frame rates of the transport stream analyzer on ffmpeg's streams:
// the raw transport bytes handed out with the frames must tile the input, and a constant
// rate stream must carry its rate on every frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "StdStreamSupport.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace TsWholeFrameTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct WholeCase {
    const char* name;
    const char* args;
};

// Default x264 settings (B frames), key frame every second, and the variants recorders make.
const WholeCase kWholeCases[] = {
    {"whole_h264.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v libx264 -r 25 -g 25 -f mpegts"},
    {"whole_h264_aac.ts",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 -r 25 -g 25 "
     "-c:a aac -f mpegts"},
    {"whole_h264_mp2_pes.ts",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 -bf 0 -r 25 "
     "-g 25 -c:a mp2 -pes_payload_size 0 -f mpegts"},
    {"whole_h265.ts",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v libx265 -x265-params keyint=25:log-level=error -r 25 "
     "-f mpegts"},
};

std::string CaseName(const ::testing::TestParamInfo<WholeCase>& info)
{
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// True when `data` (whole packets) holds a packet that starts a video PES whose PTS, in ms, is `ms`.
bool HoldsVideoPesAt(const std::vector<uint8_t>& data, int32_t ms)
{
    for (size_t at = 0; at + 188 <= data.size(); at += 188) {
        const uint8_t* p = data.data() + at;
        if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
        const uint8_t* pes = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        if (pes + 14 > p + 188) continue;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xF0) != 0xE0 || !(pes[7] & 0x80)) continue;
        const uint64_t pts = (static_cast<uint64_t>((pes[9] >> 1) & 7) << 30) | (pes[10] << 22) |
                             ((pes[11] >> 1) << 15) | (pes[12] << 7) | (pes[13] >> 1);
        if (static_cast<int32_t>(static_cast<uint32_t>(pts) / 90) == ms) return true;
    }
    return false;
}

class TsWholeFrames : public ::testing::TestWithParam<WholeCase> {};

TEST_P(TsWholeFrames, WholeFrameDataTilesTheInput)
{
    const WholeCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadFile(path);
    ASSERT_EQ(bytes.size() % 188, 0u);
    size_t probedVideo = 0;
    for (const auto& p : ProbePackets(path)) probedVideo += p.codecType == "video";
    for (size_t piece : {size_t(188 * 7), size_t(1000), size_t(65536)}) {
        const auto frames = RunType(12, bytes, piece);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(OfKind(frames, 1).size(), probedVideo) << piece;
        std::vector<uint8_t> joined;
        for (const auto& f : frames) joined.insert(joined.end(), f.data.begin(), f.data.end());
        // ffmpeg's stream starts with its tables; every byte from there on is handed out once.
        ASSERT_EQ(joined.size(), bytes.size()) << c.name << " piece " << piece;
        EXPECT_TRUE(joined == bytes) << c.name << " piece " << piece;
        // Each frame's data is whole packets. Without other channels between them, a video
        // frame's data holds the packet that starts its own PES (a key frame's first packet
        // does not go with the frame before).
        const bool videoOnly = OfKind(frames, 2).empty();
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto& d = frames[k].data;
            EXPECT_EQ(d.size() % 188, 0u) << k;
            if (!videoOnly || d.empty()) continue;
            EXPECT_TRUE(HoldsVideoPesAt(d, frames[k].record.timestamp))
                << c.name << " piece " << piece << " frame " << k << " subtype " << frames[k].record.framesubtype;
        }
    }
}

TEST_P(TsWholeFrames, ConstantRateOnEveryVideoFrame)
{
    const WholeCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(ProbeRate(path), "25/1");
    const auto frames = RunType(12, ReadFile(path), 4096);
    const auto video = OfKind(frames, 1);
    ASSERT_FALSE(video.empty());
    for (size_t k = 0; k < video.size(); ++k)
        EXPECT_EQ(video[k]->record.rate, 25) << c.name << " #" << k << " subtype " << video[k]->record.framesubtype;
}

TEST_P(TsWholeFrames, FlushThroughTheApiHandsOutEveryPacketOnce)
{
    const WholeCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadFile(path);
    const int h = FS_CreateFrameSiftEx(12, 0);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> joined;
    int frames = 0;
    auto take = [&] {
        FS_FRAME_INFO info{};
        while (FS_GetOneFrame(h, &info) == 0) {
            joined.insert(joined.end(), info.framedata, info.framedata + info.framedatalen);
            ++frames;
        }
    };
    // A flush in the middle (at a packet boundary) hands out what is held; the input after
    // it goes on as a stream of its own. Frames live until the next call, so each call's
    // frames are taken before the next.
    const size_t middle = bytes.size() / 188 / 2 * 188;
    for (size_t off = 0; off < bytes.size(); off += 5000) {
        const size_t n = std::min<size_t>(5000, bytes.size() - off);
        if (off < middle && off + n > middle) {
            FS_ParseData(h, bytes.data() + off, static_cast<int>(middle - off));
            take();
            EXPECT_EQ(FS_FlushBuffer(h), 0);
            take();
            FS_ParseData(h, bytes.data() + middle, static_cast<int>(off + n - middle));
        } else {
            FS_ParseData(h, bytes.data() + off, static_cast<int>(n));
        }
        take();
    }
    EXPECT_EQ(FS_FlushBuffer(h), 0);
    take();
    EXPECT_EQ(FS_Destroy(h), 0);
    EXPECT_GT(frames, 0);
    ASSERT_EQ(joined.size(), bytes.size()) << c.name;
    EXPECT_TRUE(joined == bytes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, TsWholeFrames, ::testing::ValuesIn(kWholeCases), CaseName);

} // namespace
}  // namespace TsWholeFrameTest_cpp
