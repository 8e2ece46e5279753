// Recordings in the profiles other encoders write by default (H.264 High 10, High 4:2:2,
// High 4:4:4, H.265 Main 10 and 4:2:2 10-bit) from MP4, TS and raw streams, none of which carries a bit
// depth in its frame records: every picture reaches the decode callback as 8-bit 4:2:0,
// with the Y plane of ffmpeg's own decode (10-bit samples narrowed by two bits). A
// format with no such form is reported, not played empty.
#include "GraphTestSupport.h"
#include "PlayGraph/PlayFronts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace ProfilePicturesTest_cpp {
namespace {

constexpr int kW = 160;
constexpr int kH = 120;

struct Profile {
    const char* name;
    const char* codec; // ffmpeg encoder options
    const char* pixelFormat;
    int bytes;         // per sample
    int chromaPlanes;  // chroma samples per picture, in quarters of the luma's (2 for 4:2:0)
    const char* raw;   // raw stream extension
};

#define PP_X264 "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 "
#define PP_X265 "-c:v libx265 -preset ultrafast -x265-params keyint=10:min-keyint=10:bframes=0:log-level=none "

const Profile kProfiles[] = {
    {"h264_high10", PP_X264, "yuv420p10le", 2, 2, "h264"},
    {"h264_high422", PP_X264, "yuv422p", 1, 4, "h264"},
    {"h264_high444", PP_X264, "yuv444p", 1, 8, "h264"},
    {"h265_main10", PP_X265, "yuv420p10le", 2, 2, "hevc"},
    {"h265_main422_10", PP_X265, "yuv422p10le", 2, 4, "hevc"},
};

const char* const kContainers[] = {"mp4", "ts", "raw"};

struct Case {
    const Profile* profile;
    const char* container;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Profile& p : kProfiles) {
        for (const char* c : kContainers) {
            cases.push_back(Case{&p, c});
        }
    }
    return cases;
}

std::string Recording(const Case& c)
{
    const std::string ext = std::string(c.container) == "raw" ? c.profile->raw : c.container;
    return MakeMedia(std::string("pp_") + c.profile->name + "." + ext,
                     std::string("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ") + c.profile->codec +
                         "-pix_fmt " + c.profile->pixelFormat);
}

// ffmpeg's decode in the stream's own format, one Y plane per picture, 10-bit samples
// shifted right by two.
std::vector<std::vector<uint8_t>> FfmpegLuma(const std::string& path, const Profile& p)
{
    std::vector<std::vector<uint8_t>> pictures;
    FILE* f = popen(("ffmpeg -nostdin -v error -i '" + path + "' -an -f rawvideo -pix_fmt " + p.pixelFormat + " -")
                        .c_str(),
                    "r");
    if (f == nullptr) {
        return pictures;
    }
    const size_t luma = size_t(kW) * kH * size_t(p.bytes);
    std::vector<uint8_t> picture(luma + luma * size_t(p.chromaPlanes) / 4);
    while (std::fread(picture.data(), 1, picture.size(), f) == picture.size()) {
        std::vector<uint8_t> y(size_t(kW) * kH);
        for (size_t i = 0; i < y.size(); ++i) {
            y[i] = p.bytes == 2 ? uint8_t((picture[2 * i] | picture[2 * i + 1] << 8) >> 2) : picture[i];
        }
        pictures.push_back(std::move(y));
    }
    pclose(f);
    return pictures;
}

struct LumaCollector {
    static void OnDecoded(int /*port*/, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
    {
        auto* self = static_cast<LumaCollector*>(user);
        if (info == nullptr || info->nType != 3) {
            return;
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->sizes.push_back(size);
        self->stamps.push_back(info->nStamp);
        self->luma.emplace_back(buffer, buffer + std::min(size, kW * kH));
    }
    static void OnFileEnd(int /*port*/, void* user) { static_cast<LumaCollector*>(user)->ends.fetch_add(1); }

    std::mutex lock;
    std::vector<int> sizes;
    std::vector<int> stamps;
    std::vector<std::vector<uint8_t>> luma;
    std::atomic<int> ends{0};
};

class ProfilePictures : public ::testing::TestWithParam<Case> {};

TEST_P(ProfilePictures, DecodeCallbackHasFfmpegsLumaAs8Bit420)
{
    const Case c = GetParam();
    const std::string path = Recording(c);
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::vector<uint8_t>> expected = FfmpegLuma(path, *c.profile);
    ASSERT_EQ(expected.size(), 25u);
    LumaCollector got;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &LumaCollector::OnDecoded, &got), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &LumaCollector::OnFileEnd, &got), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return got.ends.load() > 0; }));
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    std::lock_guard<std::mutex> guard(got.lock);
    ASSERT_EQ(got.luma.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got.sizes[i], kW * kH * 3 / 2) << "picture " << i;
        EXPECT_TRUE(got.luma[i] == expected[i]) << "picture " << i;
        // Each picture carries its own frame's record, also when the decoder's threads
        // hand it out later (raw streams carry no stamps).
        if (i > 0 && std::string(c.container) != "raw") {
            EXPECT_EQ(got.stamps[i] - got.stamps[i - 1], 40) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfilePictures, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(info.param.profile->name) + "_" + info.param.container;
});

// Streams with B pictures (the encoder's default reordering): the pictures the decoder
// still holds at the end of the file are shown too, the last one included.
TEST(ProfilePicturesLast, HeldPicturesOfReorderedStreamsAreShownAtTheEnd)
{
    for (const Profile* p : {&kProfiles[1], &kProfiles[2]}) {
        SCOPED_TRACE(p->name);
        const std::string path =
            MakeMedia(std::string("pp_last_") + p->name + ".h264",
                      std::string("-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v libx264 -g 50 -pix_fmt ") +
                          p->pixelFormat);
        if (path.empty()) {
            GTEST_SKIP() << "recording not made";
        }
        const std::vector<std::vector<uint8_t>> expected = FfmpegLuma(path, *p);
        ASSERT_EQ(expected.size(), 100u);
        LumaCollector got;
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        ASSERT_EQ(PLAY_SetDecCallBackEx(port, &LumaCollector::OnDecoded, &got), 1);
        ASSERT_EQ(PLAY_SetFileEndCallBack(port, &LumaCollector::OnFileEnd, &got), 1);
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        EXPECT_TRUE(WaitUntil([&] { return got.ends.load() > 0; }));
        EXPECT_EQ(PLAY_Stop(port), 1);
        EXPECT_EQ(PLAY_CloseFile(port), 1);
        PLAY_ReleasePort(port);
        std::lock_guard<std::mutex> guard(got.lock);
        ASSERT_EQ(got.luma.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(got.luma[i] == expected[i]) << "picture " << i;
        }
    }
}

// A raw 4:2:2 stream as the x264 program writes it by default (three B-frames, B-pyramid,
// weighted prediction): 100 pictures of testsrc2 at 320x240, a key picture every 50, made by
//   ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -pix_fmt yuv420p src.y4m
//   x264 --output-csp i422 --keyint 50 -o x264_i422_bpyramid.264 src.y4m
// Every picture comes, in order, before the file's end is reported: none of the pictures
// the decoder still holds at the end is lost.
TEST(ProfilePicturesLast, EveryPictureOfAnX264PyramidStreamComesInOrder)
{
    const std::string path = std::string(KLPLAY_GRAPH_DATA) + "/x264_i422_bpyramid.264";
    constexpr int w = 320;
    constexpr int h = 240;
    std::vector<std::vector<uint8_t>> expected;
    {
        FILE* f = popen(("ffmpeg -nostdin -v error -i '" + path + "' -an -f rawvideo -pix_fmt yuv422p -").c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> picture(size_t(w) * h * 2);
        while (std::fread(picture.data(), 1, picture.size(), f) == picture.size()) {
            expected.emplace_back(picture.begin(), picture.begin() + w * h);
        }
        pclose(f);
    }
    ASSERT_EQ(expected.size(), 100u);
    struct Collector {
        static void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
        {
            auto* self = static_cast<Collector*>(user);
            if (info == nullptr || info->nType != 3 || size < w * h) {
                return;
            }
            std::lock_guard<std::mutex> guard(self->lock);
            self->luma.emplace_back(buffer, buffer + w * h);
            self->afterEnd += self->ends.load() > 0 ? 1 : 0;
        }
        static void OnFileEnd(int, void* user) { static_cast<Collector*>(user)->ends.fetch_add(1); }
        std::mutex lock;
        std::vector<std::vector<uint8_t>> luma;
        int afterEnd = 0;
        std::atomic<int> ends{0};
    } got;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &Collector::OnDecoded, &got), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &Collector::OnFileEnd, &got), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return got.ends.load() > 0; }));
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
    std::lock_guard<std::mutex> guard(got.lock);
    EXPECT_EQ(got.afterEnd, 0) << "pictures decoded after the file's end was reported";
    // Each picture as ffmpeg's of the same place: none missing, none twice, none out of order.
    std::vector<int> order;
    for (const std::vector<uint8_t>& luma : got.luma) {
        const auto it = std::find(expected.begin(), expected.end(), luma);
        order.push_back(it == expected.end() ? -1 : int(it - expected.begin()));
    }
    std::vector<int> all(100);
    for (int i = 0; i < 100; ++i) {
        all[size_t(i)] = i;
    }
    std::string shown;
    for (int i : order) {
        shown += std::to_string(i) + " ";
    }
    EXPECT_EQ(order, all) << shown;
}

struct StatisticLog {
    static void OnStatistic(statistic_info* info, void* user)
    {
        auto* self = static_cast<StatisticLog*>(user);
        if (info->nType == 1000) {
            std::lock_guard<std::mutex> guard(self->lock);
            self->decodeFailures.push_back(info->nValue1);
        }
    }
    std::mutex lock;
    std::vector<int64_t> decodeFailures;
};

// 12-bit pictures have no 8- or 10-bit form the play path can carry: the playback says
// so (a failed decode with its own code, once a group of pictures) instead of running
// empty, and still ends.
TEST(ProfilePicturesUnshown, TwelveBitH265ReportsItsFormat)
{
    const std::string path = MakeMedia("pp_h265_main12.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                                                              PP_X265 "-pix_fmt yuv420p12le");
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    LumaCollector got;
    // Messages arrive on the dispatcher's own thread: the log outlives the test.
    static StatisticLog log;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetStatisticCallBack(port, &StatisticLog::OnStatistic, &log), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &LumaCollector::OnDecoded, &got), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &LumaCollector::OnFileEnd, &got), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.decodeFailures.size() >= 3; // 25 pictures, a key picture every 10
    }));
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_SetStatisticCallBack(port, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(log.lock);
    for (int64_t code : log.decodeFailures) {
        EXPECT_EQ(code, VDEC_ERR_FORMAT_NOT_SHOWN);
    }
    std::lock_guard<std::mutex> pictures(got.lock);
    EXPECT_TRUE(got.luma.empty());
}

} // namespace
}  // namespace ProfilePicturesTest_cpp
} // namespace klplay::test
