// Faults found in the elementary-stream parsers and the analyzers that use them: sizes of
// damaged headers, and the picture kinds of vendor streams.
#include <gtest/gtest.h>

#include "ESParse/H264ESParser.h"
#include "StdStreamSupport.h"
#include "StreamAnalzyer/Company/DaliStream.h"

// This file's own names, apart from the other test sources built with it.
namespace ParserFaultsTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// A High-profile 176x144 sequence parameter set whose first scaling list carries one
// delta_scale: -8 (valid), and 2147483645, which once overflowed the running sum (a fuzz
// input, kept in the es_h264 corpus as sps_scaling_delta_overflow).
TEST(H264Sps, ScalingDeltaOutOfRangeIsRefused)
{
    struct Case {
        const char* what;
        const char* hex;
        int width, height;
    };
    const Case cases[] = {
        {"delta -8", "000000016764001ead844074162720", 176, 144},
        {"delta 2147483645", "000000016764001ead8000000300fffffffa01d0589c80", 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes sps = FromHex(c.hex);
        CH264ESParser parser;
        FS_FRAME_RECORD r{};
        parser.ParseFrameInfo(sps.data(), static_cast<int>(sps.size()), &r);
        EXPECT_EQ(r.width, c.width) << c.what;
        EXPECT_EQ(r.height, c.height) << c.what;
    }
}

// DALI streams with MPEG-4 video: the pictures of an ffmpeg MPEG-4 stream, each behind the
// 16-byte header. Every picture has the kind ffprobe gives it, and the P pictures the I
// picture's size and rate.
TEST(DaliMpeg4, PictureKindsSizeAndRate)
{
    const std::string path = MakeMedia("dali_src.m4v", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 "
                                                       "-c:v mpeg4 -g 5 -bf 0 -f m4v");
    ASSERT_FALSE(path.empty());
    const Bytes es = ReadFile(path);
    const auto packets = ProbePackets(path);
    ASSERT_EQ(packets.size(), 12u);
    Bytes s = {'D', 'A', 'L', 'I', 'M', 'P', '4'};
    for (size_t k = 0; k < packets.size(); ++k) {
        // Each picture runs to the next one's position (the first carries the headers).
        const size_t from = k == 0 ? 0 : static_cast<size_t>(packets[k].pos);
        const size_t to = k + 1 < packets.size() ? static_cast<size_t>(packets[k + 1].pos) : es.size();
        ASSERT_LT(from, to);
        Bytes h = {0x55, 0xAA, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   static_cast<uint8_t>((to - from) >> 8), static_cast<uint8_t>(to - from)};
        s.insert(s.end(), h.begin(), h.end());
        s.insert(s.end(), es.begin() + static_cast<long>(from), es.begin() + static_cast<long>(to));
    }
    const auto frames = RunType(133, s, 4096);
    const auto video = OfKind(frames, 1);
    ASSERT_EQ(video.size(), packets.size());
    for (size_t k = 0; k < video.size(); ++k) {
        const FS_FRAME_RECORD& r = video[k]->record;
        EXPECT_EQ(r.framesubtype, packets[k].key ? 0 : 1) << "#" << k;
        EXPECT_EQ(r.encodetype, 1) << "#" << k;
        EXPECT_EQ(r.width, 176) << "#" << k;
        EXPECT_EQ(r.height, 144) << "#" << k;
        EXPECT_EQ(r.rate, 25) << "#" << k;
    }
}

} // namespace
}  // namespace ParserFaultsTest_cpp
