// MP4 edit lists: every track's stamps start where the edit list starts its presentation, as
// ffprobe reads them; a file without an edit list keeps its stamps as its tables give them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4EditListTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct EditCase {
    const char* name;
    const char* args;  // ffmpeg's arguments; null for a committed file
};

const EditCase kEditCases[] = {
    // libx264 with B pictures: the video's edit skips the first composition offset, AAC's its priming.
    {"edit_h264_b_aac.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                            "-c:v libx264 -bf 2 -g 25 -c:a aac"},
    {"edit_mpeg4_b_aac.mov", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 "
                             "-c:v mpeg4 -bf 2 -c:a aac"},
    // No edit list: the video starts at its first composition offset.
    {"noedit_h264_b_aac.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                              "-c:v libx264 -bf 2 -g 25 -c:a aac -use_editlist 0"},
    {"mp4mux_h264_b_aac.mp4", nullptr},
    {"packager_h264_b_aac.mp4", nullptr},
};

// ffprobe's earliest presentation time of each stream kind, in milliseconds.
std::map<std::string, double> ProbeStarts(const std::string& path)
{
    std::map<std::string, double> starts;
    std::istringstream lines(Capture("ffprobe -v error -show_entries packet=codec_type,pts_time -of csv=p=0 '" + path +
                                     "'"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string kind = line.substr(0, comma);
        const double ms = std::atof(line.c_str() + comma + 1) * 1000;
        if (!starts.count(kind) || ms < starts[kind]) starts[kind] = ms;
    }
    return starts;
}

} // namespace

TEST(Mp4EditList, TrackStartsMatchFfprobe)
{
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string(FRAMESIFT_TEST_DATA) + "/mp4/" + c.name;
        if (c.args) {
            path = WorkDir() + "/" + c.name;
            ASSERT_TRUE(std::filesystem::exists(path) ||
                        fstest::Run(std::string("ffmpeg -v error -y ") + c.args + " -threads 3 '" + path + "'"));
        }
        const auto probe = ProbeStarts(path);
        ASSERT_EQ(probe.size(), 2u);
        FileRun run;
        ASSERT_TRUE(IndexFile(path, run));
        int video = INT_MAX, audio = INT_MAX;
        for (const IndexedFrame& f : run.frames) {
            if (f.info.frametype == 1) video = std::min(video, f.info.timestamp);
            if (f.info.frametype == 2) audio = std::min(audio, f.info.timestamp);
        }
        FS_Destroy(run.handle);
        EXPECT_NEAR(video, probe.at("video"), 1.0);
        EXPECT_NEAR(audio, probe.at("audio"), 1.0);
    }
}
}  // namespace Mp4EditListTest_cpp
