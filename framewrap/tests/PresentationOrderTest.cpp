// Video with B pictures: frames arrive in decoding order with their presentation and
// decoding times, and the containers must present them in the source's order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "MuxHelpers.h"
#include "framesift/FrameSiftAPI.h"
#include "mp4packet/Box/Mp4Box.h"

// This file's own names, apart from the other test sources built with it.
namespace PresentationOrderTest_cpp {
using namespace fwtest;
namespace {

struct TimedFrame {
    uint32_t pts = 0, dts = 0;  // milliseconds
};

// Presentation and decoding times of a file's video packets, in decoding order.
std::vector<TimedFrame> packetTimes(const std::string& path) {
    std::string out = run("ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 " + path);
    std::vector<TimedFrame> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // 90 kHz transport stream clock; the source starts well above zero.
        times.push_back({static_cast<uint32_t>(std::stoll(line.substr(0, comma)) / 90),
                         static_cast<uint32_t>(std::stoll(line.substr(comma + 1)) / 90)});
    }
    return times;
}

// Presentation times of the decoded pictures, in milliseconds from the first.
std::vector<long> shownTimes(const std::string& path) {
    std::vector<long> out;
    auto values = valuesOf(ffprobe(path, "-select_streams v -show_entries frame=pts_time"), "pts_time");
    for (const std::string& v : values) out.push_back(std::lround(std::atof(v.c_str()) * 1000.0));
    for (size_t i = out.size(); i-- > 0;) out[i] -= out[0];
    return out;
}

struct Source {
    std::string ts, es;
    int encode;
    std::vector<EsFrame> frames;
    std::vector<TimedFrame> times;
};

// 50 frames of 320x240 at 25 frames/s with B pictures, in a transport stream; its
// elementary stream is cut into frames that are paired with the packets' times.
Source makeSource(const std::string& name, const std::string& codec, const std::string& esFormat, int encode) {
    Source s;
    s.ts = "fw_bframes_" + name + ".ts";
    s.es = "fw_bframes_" + name + "." + esFormat;
    s.encode = encode;
    if (!makeInput(s.ts, "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -pix_fmt yuv420p " + codec +
                             " -f mpegts") ||
        !makeInput(s.es, "-i " + s.ts + " -c:v copy -f " + esFormat))
        return s;
    s.frames = videoInput(s.es, encode).video;
    s.times = packetTimes(s.ts);
    return s;
}

std::vector<uint8_t> muxTimed(uint32_t type, const Source& s) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(type, &p);
    if (!h) return {};
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    EXPECT_EQ(FW_CreateHeader(h, &hi), 0);
    MuxInput in;
    in.encode = s.encode;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        FW_FRAME_INFO f = videoFrame(in, s.frames[i]);
        f.timestamp = s.times[i].pts;
        f.dts = s.times[i].dts;
        f.dts_valid = 1;
        EXPECT_EQ(FW_InputFrame(h, &f), 0) << "frame " << i;
    }
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    return sink.file;
}

}  // namespace

TEST(PresentationOrder, BPicturesKeepTheSourceOrder) {
    if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    struct Case {
        const char* name;
        uint32_t type;
        const char* ext;
        const char* source;
    } cases[] = {
        {"h264_mp4", FW_PACKAGE_MP4, "mp4", "h264"},
        {"h264_mov", FW_PACKAGE_MOV, "mov", "h264"},
        {"h264_noseek", FW_PACKAGE_MP4_NOSEEK, "mp4", "h264"},
        {"hevc_mp4", FW_PACKAGE_MP4, "mp4", "hevc"},
        {"mpeg4_mp4", FW_PACKAGE_MP4, "mp4", "mpeg4"},
        {"h264_flv", FW_PACKAGE_FLV_FILE, "flv", "h264"},
        {"h264_mkv", FW_PACKAGE_MKV, "mkv", "h264"},
        {"mpeg4_mkv", FW_PACKAGE_MKV, "mkv", "mpeg4"},
        {"h264_ts", FW_PACKAGE_TS, "ts", "h264"},
        {"hevc_ts", FW_PACKAGE_TS, "ts", "hevc"},
        {"h264_ps", FW_PACKAGE_PS, "mpg", "h264"},
    };
    std::map<std::string, Source> sources;
    sources["h264"] = makeSource("h264", "-c:v libx264 -bf 3 -b_strategy 0 -g 25", "h264", FW_ENCODE_H264);
    sources["hevc"] = makeSource("hevc", "-c:v libx265 -x265-params bframes=3:keyint=25:log-level=error", "hevc",
                                 FW_ENCODE_H265);
    sources["mpeg4"] = makeSource("mpeg4", "-c:v mpeg4 -bf 2 -g 25", "m4v", FW_ENCODE_MPEG4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source& s = sources[c.source];
        ASSERT_EQ(s.frames.size(), 50u);
        ASSERT_EQ(s.times.size(), s.frames.size());
        bool reordered = false;
        for (const TimedFrame& t : s.times) reordered |= t.pts != s.times[0].pts + (&t - &s.times[0]) * 40;
        ASSERT_TRUE(reordered) << "the source has no B pictures";

        std::string out = std::string("fw_bframes_") + c.name + "." + c.ext;
        ASSERT_TRUE(writeFile(out, muxTimed(c.type, s)));
        EXPECT_EQ(decodedMd5s(out), decodedMd5s(s.ts));
        EXPECT_EQ(run("ffmpeg -nostdin -v warning -i " + out + " -f null -"), "") << "no non-monotonic times";
        // Pictures are shown at the source's times, the first at the start of the file;
        // FLV times its tags from 0 in decoding order, so its first picture comes after
        // the source's reordering delay (its audio is shifted by as much).
        EXPECT_EQ(shownTimes(out), shownTimes(s.ts));
        // Transport and program streams keep their own clock.
        if (c.type == FW_PACKAGE_TS || c.type == FW_PACKAGE_PS) continue;
        long start = c.type == FW_PACKAGE_FLV_FILE ? static_cast<long>(s.times[0].pts - s.times[0].dts) : 0;
        char expected[32];
        snprintf(expected, sizeof expected, "%ld.%03ld000", start / 1000, start % 1000);
        EXPECT_EQ(valueOf(ffprobe(out, "-select_streams v -show_entries stream=start_time"), "start_time"), expected);
    }
}

TEST(PresentationOrder, CompositionOffsetsFromPresentationTimes) {
    // Frames of 40 ms in decoding order; the offsets put each at the slot of its
    // presentation rank. Clock jumps, wraps and missing times reorder nothing.
    using Tarvo::FrameWrap::CBox_ctts;
    struct Case {
        const char* name;
        std::vector<uint32_t> pts;
        std::vector<uint32_t> offsets;  // empty: no box
    } cases[] = {
        {"in order", {0, 40, 80, 120}, {}},
        {"no times", {0, 0, 0, 0}, {}},
        {"one B", {80, 200, 120, 160, 320, 240, 280}, {40, 120, 0, 0, 120, 0, 0}},
        {"pyramid", {120, 280, 200, 160, 240}, {80, 200, 80, 0, 40}},
        {"clock back 2 s", {5000, 5040, 5080, 3000, 3040}, {}},
        {"clock wraps", {0xFFFFFF80u, 0xFFFFFFA8u, 0xFFFFFFD0u, 8, 48}, {}},
        {"B after a jump", {5000, 9000, 9120, 9040, 9080}, {40, 40, 120, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBox_ctts box(0);
        for (uint32_t p : c.pts) box.AddPts(p, 40);
        ASSERT_EQ(box.Present(), !c.offsets.empty());
        if (c.offsets.empty()) continue;
        Tarvo::FrameWrap::CFWBuffer out;
        box.UpdateSize();
        ASSERT_EQ(box.Write(&out), box.GetSize());
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data) + 4, 4), "ctts");
        std::vector<uint32_t> offsets;
        uint32_t entries = be32(out.data + 12);
        for (uint32_t e = 0; e < entries; ++e)
            offsets.insert(offsets.end(), be32(out.data + 16 + 8 * e), be32(out.data + 20 + 8 * e));
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(box.Delay(), c.offsets[0]);
    }
}

TEST(PresentationOrder, ParsedTransportStreamToMp4) {
    // End to end: the stream parser reads the transport stream and hands over frames with
    // their presentation times only; the MP4 writer still presents them in order.
    if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    Source s = makeSource("h264", "-c:v libx264 -bf 3 -b_strategy 0 -g 25", "h264", FW_ENCODE_H264);
    auto ts = readFile(s.ts);
    ASSERT_FALSE(ts.empty());
    int parser = FS_CreateFrameSift(1 << 20);
    ASSERT_GT(parser, 0);
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MP4, &p);
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    int video = 0;
    auto drain = [&] {
        Tarvo::FrameSift::FS_FRAME_INFO in{};
        while (FS_GetOneFrame(parser, &in) == 0) {
            if (in.frametype != 1) continue;
            FW_FRAME_INFO f{};
            f.size = sizeof f;
            f.frame_pointer = in.framebody;
            f.frame_size = static_cast<uint32_t>(in.framebodylen);
            f.frame_type = 1;
            f.frame_sub_type = static_cast<uint32_t>(in.framesubtype);
            f.encode_type = static_cast<uint32_t>(in.encodetype);
            f.timestamp = static_cast<uint32_t>(in.timestamp);
            f.width = static_cast<uint32_t>(in.width);
            f.height = static_cast<uint32_t>(in.height);
            f.frame_rate = 25;
            EXPECT_EQ(FW_InputFrame(h, &f), 0);
            ++video;
        }
    };
    for (size_t off = 0; off < ts.size(); off += 4096) {
        FS_ParseData(parser, ts.data() + off, static_cast<int>(std::min<size_t>(4096, ts.size() - off)));
        drain();
    }
    FS_FlushBuffer(parser);
    drain();
    EXPECT_EQ(FS_Destroy(parser), 0);
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    EXPECT_EQ(video, 50);
    ASSERT_TRUE(writeFile("fw_bframes_parsed.mp4", sink.file));
    EXPECT_EQ(decodedMd5s("fw_bframes_parsed.mp4"), decodedMd5s(s.ts));
}
}  // namespace PresentationOrderTest_cpp
