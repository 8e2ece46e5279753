// The H.265 sequence parameter set as the packager and the parser read it, on streams
// x265 makes in several chroma formats, bit depths, rates and cropped sizes, against what
// ffprobe reads from the same streams.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/H265ESParser.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "tool/CodecConfig.h"

// This file's own names, apart from the other test sources built with it.
namespace HevcSpsGoldenTest_cpp {
using namespace fwtest;
namespace fw = Tarvo::FrameWrap;
namespace fs = Tarvo::FrameSift;

struct Case {
    const char* file;
    const char* pixFmt;
    int width, height, rate;
    int chromaIdc, depth;
};

const Case kCases[] = {
    {"sps_420_8.hevc", "yuv420p", 320, 240, 25, 1, 8},
    {"sps_420_10.hevc", "yuv420p10le", 322, 242, 30, 1, 10},
    {"sps_422_8.hevc", "yuv422p", 322, 242, 24, 2, 8},
    {"sps_444_8.hevc", "yuv444p", 176, 146, 50, 3, 8},
    {"sps_400_8.hevc", "gray", 162, 120, 15, 0, 8},
};

TEST(HevcSpsGolden, BothReadersAgreeWithFfprobe) {
    if (!hasTool("ffmpeg") || !hasTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        char args[256];
        std::snprintf(args, sizeof args,
                      "-f lavfi -i testsrc=size=%dx%d:rate=%d -frames:v 2 -pix_fmt %s -c:v libx265 "
                      "-x265-params log-level=error -f hevc",
                      c.width, c.height, c.rate, c.pixFmt);
        if (!makeInput(c.file, args)) {
            // A libx265 built without this depth or format: the others still run.
            ADD_FAILURE() << "ffmpeg could not make " << c.file;
            continue;
        }
        std::string probe = run(std::string("ffprobe -v error -show_entries stream=width,height,pix_fmt "
                                            "-of default=noprint_wrappers=1 -f hevc ") + c.file);
        ASSERT_EQ(valueOf(probe, "width"), std::to_string(c.width)) << probe;
        ASSERT_EQ(valueOf(probe, "height"), std::to_string(c.height)) << probe;

        auto frames = splitAnnexB(readFile(c.file), true);
        ASSERT_FALSE(frames.empty());
        const auto& f = frames[0].bytes;
        const int n = static_cast<int>(f.size());

        fw::FWPictureInfo info{};
        fw::CHvcConvert conv;
        ASSERT_EQ(conv.GetSPSInfo(f.data(), n, &info), 0);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.frame_rate, c.rate);

        uint8_t sps[258];
        int len = fw::FindHevcSps(f.data(), n, sps, sizeof sps);
        ASSERT_GT(len, 2);
        fw::HvcCProfile p;
        ASSERT_EQ(fw::CH265ESParser().parseSPSForHvcC(sps + 2, len - 2, &p), 0);
        EXPECT_EQ(p.chroma_byte, 0xFC | c.chromaIdc);
        EXPECT_EQ(p.luma_depth_byte, 0xF8 | (c.depth - 8));
        EXPECT_EQ(p.chroma_depth_byte, 0xF8 | (c.depth - 8));

        fs::CH265ESParser parser;
        fs::CH265ESParser::SpsInfo si;
        ASSERT_TRUE(parser.GetSPSInfo(f.data(), n, &si));
        EXPECT_EQ(si.width, c.width);
        EXPECT_EQ(si.height, c.height);
        EXPECT_EQ(si.bitDepth, c.depth);
        int w = 0, h = 0;
        ASSERT_TRUE(parser.GetPicSize(f.data(), n, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);

        // The whole parse: size and rate of the key frame, then the next frame's type.
        fs::FS_FRAME_RECORD r{};
        EXPECT_EQ(parser.ParseFrameInfo(f.data(), n, &r), 0);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.framesubtype, 0);
        if (frames.size() > 1) {
            fs::FS_FRAME_RECORD next{};
            parser.ParseFrameInfo(frames[1].bytes.data(), static_cast<int>(frames[1].bytes.size()), &next);
            EXPECT_NE(next.framesubtype, 0);
            EXPECT_EQ(next.width, c.width);
        }
    }
}

}  // namespace HevcSpsGoldenTest_cpp
