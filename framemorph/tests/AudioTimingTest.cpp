// Sound keeps its length and its packets through a conversion: re-encoded G.711 lasts as
// long as the video (the encoder's priming is cut), AAC from a transport stream reaches AVI
// and FLV one frame per packet, and MP4 keeps every AAC frame of the source, the ones sent
// before the first picture included. Checked with ffprobe against the source and against
// ffmpeg's own copy of it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FmTestSupport.h"
#include "framemorph/FrameMorphAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace AudioTimingTest_cpp {
using fmtest::run;
namespace {

// Audio packets of a file, counted from ffprobe's packet list.
long audioPackets(const std::string& file) {
    std::string out = run("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " + file);
    long n = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos && std::atoi(out.c_str() + pos) > 0) ++n;
        pos = end + 1;
    }
    return n;
}

// Seconds of sound ffmpeg decodes from the file.
double decodedAudioSeconds(const std::string& file, int rate) {
    run("ffmpeg -nostdin -v error -y -i " + file + " -map 0:a:0 -f s16le -ac 1 -ar " + std::to_string(rate) +
        " at_audio.s16");
    return static_cast<double>(fmtest::readFile("at_audio.s16").size()) / 2.0 / rate;
}

double streamDuration(const std::string& file, const char* which) {
    return std::atof(run(std::string("ffprobe -v error -select_streams ") + which +
                         " -show_entries stream=duration -of csv=p=0 " + file).c_str());
}

int convert(const std::string& in, const std::string& out, int type) {
    FM_HANDLE h = 0;
    int rc = FM_OpenFile(type, out.c_str(), static_cast<uint32_t>(out.size()), &h);
    if (rc != 0) return rc;
    auto bytes = fmtest::readFile(in);
    for (size_t i = 0; i < bytes.size(); i += 16384)
        FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min<size_t>(16384, bytes.size() - i)));
    rc = FM_EndInput(h);
    FM_Close(h);
    return rc;
}

class AudioTiming : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fmtest::hasTool("ffmpeg") || !fmtest::hasTool("ffprobe")) return;
        const std::string av = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=8000 "
                               "-t 4 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -c:a aac -b:a 32k ";
        // Whole PES of several AAC frames (ffmpeg's default), and one frame per PES, which
        // puts the first sound before the first picture.
        ready = fmtest::makeInput("at_pes.ts", av + "-f mpegts") &&
                fmtest::makeInput("at_single.ts", av + "-pes_payload_size 0 -f mpegts") &&
                fmtest::makeInput("at_in.h264", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 50 -c:v libx264 "
                                                "-bf 0 -g 25 -pix_fmt yuv420p -f h264");
        if (!ready) return;
        fmtest::KlavRecipe r;
        r.video = fmtest::splitAnnexB(fmtest::readFile("at_in.h264"), false);
        r.width = 160;
        r.height = 120;
        fmtest::writeFile("at_alaw.kav", fmtest::makeKlav(r));
        run("ffmpeg -nostdin -v error -y -i at_single.ts -map 0 -c copy at_ffmpeg.mp4");
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "ffmpeg, ffprobe or the inputs are missing";
    }
    static bool ready;
};
bool AudioTiming::ready = false;

constexpr double kAacFrame = 1024.0 / 8000.0;

TEST_F(AudioTiming, ReencodedSoundLastsAsLongAsTheVideo) {
    // 50 pictures at 25/s and 50 A-law frames of 40 ms: 2 s each.
    for (int type : {FM_OUTPUT_MP4, FM_OUTPUT_TS, FM_OUTPUT_PS, FM_OUTPUT_MP4_NOSEEK}) {
        SCOPED_TRACE("output type " + std::to_string(type));
        const std::string out = "at_alaw_out." + std::to_string(type);
        ASSERT_EQ(convert("at_alaw.kav", out, type), 0);
        const double video = streamDuration(out, "v:0");
        EXPECT_NEAR(video, 2.0, 0.04 + 1e-6);
        EXPECT_NEAR(streamDuration(out, "a:0"), video, kAacFrame) << "the encoder's priming frame is still there";
        EXPECT_NEAR(decodedAudioSeconds(out, 8000), 2.0, kAacFrame);
    }
}

TEST_F(AudioTiming, AacOfATransportStreamKeepsEveryFrame) {
    struct Case {
        const char* source;
        int type;
    };
    const Case cases[] = {
        {"at_pes.ts", FM_OUTPUT_AVI_FILE},    {"at_pes.ts", FM_OUTPUT_FLV_FILE},
        {"at_pes.ts", FM_OUTPUT_MP4},         {"at_single.ts", FM_OUTPUT_AVI_FILE},
        {"at_single.ts", FM_OUTPUT_FLV_FILE}, {"at_single.ts", FM_OUTPUT_MP4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to output type " + std::to_string(c.type));
        const std::string out = std::string("at_aac_") + c.source + "." + std::to_string(c.type);
        ASSERT_EQ(convert(c.source, out, c.type), 0);
        const long source = audioPackets(c.source);
        ASSERT_GT(source, 20);
        EXPECT_EQ(audioPackets(out), source) << "one packet per AAC frame of the source";
        EXPECT_NEAR(decodedAudioSeconds(out, 8000), decodedAudioSeconds(c.source, 8000), kAacFrame);
        int st = 0;
        std::string errors = run("ffmpeg -nostdin -v error -i " + out + " -f null -", &st);
        EXPECT_EQ(st, 0) << errors.substr(0, 300);
    }
    // The same count as ffmpeg's own copy into MP4.
    EXPECT_EQ(audioPackets("at_aac_at_single.ts.3"), audioPackets("at_ffmpeg.mp4"));
}

}  // namespace
}  // namespace AudioTimingTest_cpp
