// A transport stream whose program map changes mid-file, the video PID going on with
// another codec (two ffmpeg recordings, H.264 then H.265, one after the other): every
// frame is indexed and every picture played equals ffmpeg's decode of its part, also after
// a seek back to the start.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace TsProgramChangeTest_cpp {
namespace {

std::string SwitchingTs()
{
    const std::string first = Make(kH264Ts);
    const std::string second =
        MakeMedia("g_h265_3s.ts", "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -c:v libx265 -preset "
                                  "ultrafast -x265-params keyint=10:min-keyint=10:bframes=0:log-level=none "
                                  "-pix_fmt yuv420p");
    if (first.empty() || second.empty()) {
        return std::string();
    }
    const std::string path = WorkDir() + "/g_h264_then_h265.ts";
    std::vector<uint8_t> bytes = ReadAll(first);
    const std::vector<uint8_t> more = ReadAll(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

// Where two picture lists part, for the failure message.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    std::string order;
    for (const std::string& g : got) {
        auto it = std::find(want.begin(), want.end(), g);
        order += std::to_string(it == want.end() ? -1 : int(it - want.begin())) + " ";
    }
    return order + "\n" + std::to_string(got.size()) + " pictures, " + std::to_string(want.size()) + " expected, first difference at " +
           std::to_string(i);
}

TEST(TsProgramChange, EveryFrameIndexedAndEveryPictureDeliveredAlsoAfterSeekingBack)
{
    const std::string path = SwitchingTs();
    if (path.empty()) {
        GTEST_SKIP() << "recordings not made";
    }
    std::vector<std::string> expected = FfmpegFrameMd5(Make(kH264Ts));
    ASSERT_EQ(expected.size(), 50u);
    const std::vector<std::string> second = FfmpegFrameMd5(WorkDir() + "/g_h265_3s.ts");
    ASSERT_EQ(second.size(), 75u);
    expected.insert(expected.end(), second.begin(), second.end());

    DecodeCollector d;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    d.port = port;
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &d), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &d), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
    EXPECT_EQ(PLAY_GetFileTotalFrames(port), 125u);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return d.FileEnds() > 0; })) << d.Count() << " pictures";
    EXPECT_EQ(d.Hashes(), expected) << FirstDifference(d.Hashes(), expected);

    // Back to the start: the frames read again by their index play the same pictures.
    const size_t before = d.Count();
    ASSERT_EQ(PLAY_SetPlayPos(port, 0.0f), 1);
    ASSERT_TRUE(WaitUntil([&] { return d.FileEnds() > 1; })) << d.Count() - before << " pictures";
    const std::vector<std::string> all = d.Hashes();
    const std::vector<std::string> again(all.begin() + long(before), all.end());
    EXPECT_EQ(again, expected) << FirstDifference(again, expected);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
}

} // namespace
}  // namespace TsProgramChangeTest_cpp
} // namespace klplay::test
