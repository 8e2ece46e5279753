// Whole-file summaries of files made by ffmpeg, against ffprobe's packet counts and
// durations: audio-only files take their duration from their audio, files of intra-only
// pictures count their pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "ReferenceFileSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace FileDurationTest_cpp {
using namespace fstest;
namespace {
struct DurationCase {
    const char* name;
    const char* ffmpegArgs;
};

// A few seconds each; durations that do not fall on whole seconds, so that a summary
// rounded the wrong way shows.
const DurationCase kDurationCases[] = {
    {"pcm16.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 3.6 -c:a pcm_s16le -f wav"},
    {"stereo44.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 2.5 -c:a pcm_s16le -f wav"},
    {"pcm8.wav", "-f lavfi -i sine=frequency=440:sample_rate=11025 -t 4.2 -c:a pcm_u8 -f wav"},
    {"alaw.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 3.3 -c:a pcm_alaw -f wav"},
    {"mulaw.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2.7 -c:a pcm_mulaw -f wav"},
    {"mjpeg.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3.6 -c:v mjpeg -f avi"},
    {"mjpeg10.avi", "-f lavfi -i testsrc=size=160x120:rate=10 -t 2.5 -c:v mjpeg -f avi"},
    {"mjpeg_pcm.avi",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2.6 -c:v mjpeg "
     "-c:a pcm_s16le -f avi"},
    {"pcm.avi", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 3.4 -c:a pcm_s16le -f avi"},
    {"mp2.avi", "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 3.3 -c:a mp2 -b:a 64k -f avi"},
    {"adpcm.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 3.3 -c:a adpcm_ima_wav -f wav"},
    {"mpeg4.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2.6 -c:v mpeg4 -g 10 -bf 0 -f avi"},
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class FileDuration : public ::testing::TestWithParam<DurationCase> {};
} // namespace

TEST_P(FileDuration, MatchesFfprobe)
{
    const DurationCase& c = GetParam();
    const std::string path = MadeFile(c.name, c.ffmpegArgs);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    const ProbeCount probe = CountPackets(path);
    ASSERT_GT(probe.duration, 1.0);
    ParseCount parsed;
    ASSERT_TRUE(CountFrames(path, parsed));
    ASSERT_TRUE(parsed.summarised);
    // Every video packet is one frame; audio may be cut into blocks of the analyzer's own.
    EXPECT_EQ(parsed.video, probe.video);
    if (probe.audio == 0) EXPECT_EQ(parsed.audio, 0);
    else EXPECT_GT(parsed.audio, 0);
    EXPECT_EQ(parsed.summary.videocount, static_cast<uint32_t>(probe.video));
    // Whole seconds, cut (the cases keep clear of whole seconds).
    EXPECT_EQ(parsed.summary.duration, static_cast<uint32_t>(std::floor(probe.duration))) << probe.duration;
}

INSTANTIATE_TEST_SUITE_P(Made, FileDuration, ::testing::ValuesIn(kDurationCases),
                         [](const ::testing::TestParamInfo<DurationCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });
}  // namespace FileDurationTest_cpp
