// The main road: files and fed streams opened, played without a window and closed through
// the PLAY_ functions; the decode callback's pictures hash, in order, as ffmpeg's own
// decode of the same recording (none missing, none twice).
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <random>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PicturesTest_cpp {
namespace {

struct Source {
    const char* name;
    std::string (*path)();
};

std::string KlavPath()
{
    return KlavRecording();
}

const Source kSources[] = {
    {"h264_mp4", [] { return Make(kH264Mp4); }},
    {"h264_bframes_mp4", [] { return Make(kH264BMp4); }},
    {"h265_mp4", [] { return Make(kH265Mp4); }},
    {"h264_ts", [] { return Make(kH264Ts); }},
    {"h264_bframes_ts", [] { return Make(kH264BTs); }},
    {"h265_ts", [] { return Make(kH265Ts); }},
    {"klav", KlavPath},
};

class FilePictures : public ::testing::TestWithParam<Source> {};

TEST_P(FilePictures, DecodeCallbackHashesAsFfmpeg)
{
    const std::string path = GetParam().path();
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::string> expected = FfmpegFrameMd5(path);
    ASSERT_FALSE(expected.empty());
    DecodeCollector c;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    c.port = port;
    // Registered before the open: kept by the graph the open uses.
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &c), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return c.FileEnds() > 0; })) << c.Count() << " pictures";
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    EXPECT_EQ(c.Hashes(), expected);
    EXPECT_EQ(c.wrongPort.load(), 0);
    // Each picture carries its own frame's record, also when the decoder hands it out
    // later (B-frames): the stamps run in presentation order, 40 ms apart.
    const std::vector<Picture> pictures = c.Pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].width, 160);
        EXPECT_EQ(pictures[i].height, 120);
        if (i > 0) {
            EXPECT_EQ(pictures[i].stamp - pictures[i - 1].stamp, 40) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FilePictures, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// The same bytes fed in random pieces (1 B to 64 KiB) to a file-like stream port; input
// refused with code 40 stays with the feeder, who retries.
class StreamPictures : public ::testing::TestWithParam<Source> {};

TEST_P(StreamPictures, FedPiecesHashAsFfmpeg)
{
    const std::string path = GetParam().path();
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::string> expected = FfmpegFrameMd5(path);
    const std::vector<uint8_t> bytes = ReadAll(path);
    ASSERT_FALSE(bytes.empty());
    DecodeCollector c;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    c.port = port;
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetStreamOpenMode(port, 1), 1);
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 102400), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> piece(1, 65536);
    size_t at = 0;
    int refusals = 0;
    while (at < bytes.size()) {
        const size_t n = std::min(piece(random), bytes.size() - at);
        if (PLAY_InputData(port, bytes.data() + at, uint32_t(n)) == 1) {
            at += n;
            continue;
        }
        ASSERT_EQ(PLAY_GetLastErrorEx(), kErrorInputRefused);
        ++refusals;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(PLAY_Flush(port), 1); // the end of the input
    EXPECT_TRUE(WaitUntil([&] { return c.Count() >= expected.size(); })) << c.Count() << " pictures";
    // Closing ends the decoding: a picture too many is among the hashes by then.
    EXPECT_EQ(PLAY_CloseStream(port), 1);
    EXPECT_EQ(c.Hashes(), expected) << refusals << " refusals";
}

const Source kStreamSources[] = {
    {"h264_ts", [] { return Make(kH264Ts); }},
    {"h264_bframes_ts", [] { return Make(kH264BTs); }},
    {"h265_ts", [] { return Make(kH265Ts); }},
    {"klav", KlavPath},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamPictures, ::testing::ValuesIn(kStreamSources),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
}  // namespace PicturesTest_cpp
} // namespace klplay::test
