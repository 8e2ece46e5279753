// Converter rules checked record by record, with parser frame records made here.
#include <gtest/gtest.h>

#include <cstring>

#include "FmTestSupport.h"
#include "audio/G711.h"
#include "conv/MP4StreamConv.h"
#include "conv/TSStreamConv.h"
#include "engine/StreamConvManager.h"

// This file's own names, apart from the other test sources built with it.
namespace ConverterTest_cpp {
using namespace Tarvo::FrameMorph;
namespace {
struct Output {
    std::vector<uint8_t> bytes;
    int packets = 0;
};
void onPacket(const void* data, uint32_t length, int64_t offset, int64_t origin, void* user) {
    auto* o = static_cast<Output*>(user);
    ++o->packets;
    size_t at = origin == 0 ? static_cast<size_t>(offset) : o->bytes.size();
    if (o->bytes.size() < at + length) o->bytes.resize(at + length);
    std::memcpy(o->bytes.data() + at, data, length);
}
std::vector<int> g_notices;
void onNotice(int32_t code, void*) { g_notices.push_back(code); }

FS_FRAME_INFO video(int subtype, int encode, std::vector<uint8_t>& body, int width = 320) {
    FS_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frametype = 1;
    f.framesubtype = subtype;
    f.encodetype = encode;
    f.framebody = body.data();
    f.framebodylen = static_cast<int32_t>(body.size());
    f.width = width;
    f.height = 240;
    f.rate = 25;
    return f;
}
FS_FRAME_INFO audio(int encode, int rate, int channels, std::vector<uint8_t>& body) {
    FS_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frametype = 2;
    f.encodetype = encode;
    f.samplespersec = rate;
    f.bitspersample = 16;
    f.channels = channels;
    f.framebody = body.data();
    f.framebodylen = static_cast<int32_t>(body.size());
    return f;
}
}  // namespace

TEST(MP4Converter, CodecRules) {
    if (!fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264"))
        GTEST_SKIP() << "no ffmpeg";
    auto frames = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    CMP4StreamConv conv(0);
    Output out;
    g_notices.clear();
    ASSERT_EQ(conv.SetOutputCallback(onPacket, &out), 0);
    ASSERT_EQ(conv.SetNoticeCallback(onNotice, nullptr), 0);
    ASSERT_EQ(conv.Open(nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(conv.GetType(), 3);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, nullptr), 4);
    // H.264 key frame and P frames pass.
    for (int i = 0; i < 25; ++i) {
        auto f = video(frames[static_cast<size_t>(i)].key ? 0 : 19, 4, frames[static_cast<size_t>(i)].bytes);
        EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &f), 0) << i;
    }
    // A key frame of MPEG-2 video (9) is refused with a notice; its P frames still pass.
    std::vector<uint8_t> mpeg2 = {0, 0, 1, 0xB3, 1, 2, 3, 4};
    auto bad = video(0, 9, mpeg2);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &bad), 2);
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0], 2);
    auto p = video(1, 9, mpeg2);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &p), 5) << "not checked here: the packager refuses it";
    EXPECT_EQ(g_notices.size(), 1u);

    // Sound: no sample rate 4, G.726 (27) 2 with a notice, A-law re-encoded, AAC kept.
    std::vector<uint8_t> alaw(320);
    auto tone = fmtest::tone(320, 8000);
    for (size_t i = 0; i < alaw.size(); ++i) alaw[i] = G711_AlawOfSample(tone[i]);
    auto noRate = audio(14, 0, 1, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &noRate), 4);
    auto noChannels = audio(14, 8000, 0, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &noChannels), 4);
    auto g726 = audio(27, 8000, 1, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &g726), 2);
    EXPECT_EQ(g_notices.back(), 2);
    const int before = out.packets;
    for (int i = 0; i < 10; ++i) {
        auto a = audio(14, 8000, 1, alaw);
        EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &a), 0);
    }
    EXPECT_GT(out.packets, before) << "ADTS frames went to the packager";
    EXPECT_EQ(conv.Drain(), 0);
    EXPECT_EQ(conv.Finish(), 0);
    EXPECT_EQ(conv.FileCount(), 1);
    EXPECT_FALSE(conv.WriteFailed());
}

TEST(MP4Converter, WriteFailureWithoutFileOrCallback) {
    if (!fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264"))
        GTEST_SKIP() << "no ffmpeg";
    auto frames = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    CMP4StreamConv conv(0);
    // Opening a path that cannot be created leaves no file: the packets fail with 7.
    EXPECT_EQ(conv.Open("fm_no_such_folder/x.mp4", nullptr, 1, 0), -1);
    int sevens = 0;
    for (auto& frame : frames) {
        auto f = video(frame.key ? 0 : 1, 4, frame.bytes);
        if (conv.StreamConv(nullptr, nullptr, &f) == 7) ++sevens;
    }
    conv.Finish();
    EXPECT_GT(sevens, 0);
    EXPECT_TRUE(conv.WriteFailed());
}

TEST(TSConverter, TimestampBase) {
    CTSStreamConv conv(0);
    int64_t v = 0;
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), -1);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(conv.SetParam("package_ts_timestamp_base", 90000), 90000);
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), 0);
    EXPECT_EQ(v, 90000);
    EXPECT_EQ(conv.SetParam("write_enable", 2), 1);
    EXPECT_NE(conv.SetParam("other", 1), 0);
    Output out;
    ASSERT_EQ(conv.SetOutputCallback(onPacket, &out), 0);
    ASSERT_EQ(conv.Open(nullptr, nullptr, 1, 0), 0);
    std::vector<uint8_t> body = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    auto f = video(0, 4, body);
    conv.StreamConv(nullptr, nullptr, &f);
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), -1) << "taken by the first frame's header";
    // Output type 15 has no packager: every frame gives the packager's no-handle result.
    CTSStreamConv none(15);
    EXPECT_EQ(none.StreamConv(nullptr, nullptr, &f), 1);
}
}  // namespace ConverterTest_cpp
