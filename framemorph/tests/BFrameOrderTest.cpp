// Video with B pictures converted to MP4 and FLV: the pictures come out in the source's
// presentation order with the source's times, checked with ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphComponent.h"

// This file's own names, apart from the other test sources built with it.
namespace BFrameOrderTest_cpp {
using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
using fmtest::run;
namespace {

// "pts(from the first),hash" of each decoded picture, and ffmpeg's complaints.
struct Decoded {
    std::string frames;
    std::string complaints;
};

Decoded decode(const std::string& file) {
    Decoded d;
    std::string out = run("ffmpeg -nostdin -v warning -i " + file + " -map 0:v -f framemd5 -");
    std::istringstream lines(out);
    std::string line;
    long first = -1;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) f.push_back(cell);
        if (f.size() != 6 || f[0] != "0") {
            d.complaints += line + "\n";
            continue;
        }
        const long pts = std::atol(f[2].c_str());
        if (first < 0) first = pts;
        d.frames += std::to_string(pts - first) + "," + f[5].substr(f[5].find_first_not_of(' ')) + "\n";
    }
    return d;
}

bool convert(const std::string& in, const std::string& out, const char* from, const char* to) {
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    if (!factory) return false;
    auto* object = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create(from, to)));
    if (!object) return false;
    bool ok = object->open(in.c_str(), out.c_str()) && object->startTransform(FrameMorphNotice());
    unsigned percent = 0;
    while (ok && percent < 100) {
        if (!object->getProcess(percent)) ok = false;
        std::this_thread::yield();
    }
    ok = object->close() && ok;
    CComponentHelper::release(object);
    return ok;
}

struct BSource {
    const char* file;
    const char* from;  // the converter's source type
    const char* args;  // ffmpeg's encoder and container
    bool flv;          // FLV carries the codec
};

const BSource kSources[] = {
    {"fm_b_h264.ts", "UNKNOWN ", "-c:v libx264 -bf 2 -f mpegts", true},
    {"fm_b_h264.mp4", "UNKNOWN ", "-c:v libx264 -bf 2 -f mp4", true},
    {"fm_b_h264.flv", "FLV", "-c:v libx264 -bf 2 -f flv", true},
    {"fm_b_h265.mp4", "UNKNOWN ", "-c:v libx265 -x265-params bframes=2:log-level=error -f mp4", false},
    {"fm_b_mpeg4.mp4", "UNKNOWN ", "-c:v mpeg4 -bf 2 -q:v 4 -f mp4", false},
    // A program stream packs many pictures into one PES: most carry no time of their own.
    {"fm_b_h264.mpg", "UNKNOWN ", "-c:v libx264 -bf 2 -f vob", true},
    // MPEG-4 pictures are timed from the VOP header's own time.
    {"fm_b_mpeg4.mpg", "UNKNOWN ", "-c:v mpeg4 -bf 2 -q:v 4 -f vob", false},
    // Raw streams carry no times: the picture order count and the VOP times give them.
    {"fm_b_h264.264", "UNKNOWN ", "-c:v libx264 -bf 2 -f h264", true},
    {"fm_b_mpeg4.m4v", "UNKNOWN ", "-c:v mpeg4 -bf 2 -q:v 4 -f m4v", false},
};

}  // namespace

TEST(BFrameOrder, ConvertedPicturesKeepPresentationOrder) {
    initFrameMorphComponentLibrary();
    if (!fmtest::hasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    for (const BSource& s : kSources) {
        ASSERT_TRUE(fmtest::makeInput(s.file, std::string("-f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
                                                          "-pix_fmt yuv420p -g 25 ") + s.args));
        const Decoded source = decode(s.file);
        ASSERT_EQ(source.complaints, "") << s.file;
        ASSERT_FALSE(source.frames.empty());
        for (const char* to : {"MP4", "FLV"}) {
            if (!s.flv && to[0] == 'F') continue;
            SCOPED_TRACE(std::string(s.file) + " to " + to);
            const std::string out = std::string("fm_b_out_") + (s.file + 5) + "." + (to[0] == 'M' ? "mp4" : "flv");
            ASSERT_TRUE(convert(s.file, out, s.from, to));
            const Decoded converted = decode(out);
            EXPECT_EQ(converted.complaints, "");
            EXPECT_EQ(converted.frames, source.frames);
        }
    }
}

namespace {

// Hash of each decoded picture, in the order shown.
std::string shownPictures(const std::string& file) {
    std::string out = run("ffmpeg -nostdin -v error -i " + file + " -map 0:v -f framemd5 -");
    std::istringstream lines(out);
    std::string line, hashes;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        hashes += line.substr(line.find_last_of(' ') + 1) + "\n";
    }
    return hashes;
}

// Distinct video packet durations in seconds, as ffprobe reads them.
std::string packetDurations(const std::string& file) {
    std::string out = run("ffprobe -v error -select_streams v -show_entries packet=duration_time -of csv=p=0 " + file +
                          " | sort -u");
    return out;
}

}  // namespace

// A program stream with one PES per picture, each with its own PTS and DTS (the packing of
// other muxers than ffmpeg's): the MP4 shows the pictures in the order ffmpeg's own remux
// shows them, each one frame time long.
TEST(BFrameOrder, ProgramStreamTimesReachTheOutput) {
    initFrameMorphComponentLibrary();
    if (!fmtest::hasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string source = std::string(FM_TEST_DATA_DIR) + "/ps_h264_bframes.mpg";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + source + " -c copy fm_b_ps_ref.mp4"), "");
    const std::string reference = shownPictures("fm_b_ps_ref.mp4");
    ASSERT_FALSE(reference.empty());
    ASSERT_TRUE(convert(source, "fm_b_ps_out.mp4", "UNKNOWN ", "MP4"));
    EXPECT_EQ(shownPictures("fm_b_ps_out.mp4"), reference);
    EXPECT_EQ(packetDurations("fm_b_ps_out.mp4"), "0.040000\n");
    EXPECT_NE(run("ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 fm_b_ps_out.mp4 "
                  "| awk -F, '$1 != $2' | head -1"),
              "") << "no composition offsets";
}
}  // namespace BFrameOrderTest_cpp
