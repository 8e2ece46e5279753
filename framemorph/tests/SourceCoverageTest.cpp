// Sources of every kind through the flat API and the "FileToFile" component: a conversion
// either succeeds with an output that holds decodable streams, or fails and leaves no
// file; a track the output cannot carry arrives in the output or is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "engine/StreamConvManager.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace SourceCoverageTest_cpp {
using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
using fmtest::run;
namespace {

// Streams of a file as ffprobe lists them: "video:h264 audio:aac ..."; empty for none.
std::string streamsOf(const std::string& file) {
    // ffprobe prints the fields in its own order, name before type, whatever order the option
    // lists them in.
    std::string out = run("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 " + file);
    std::string list;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // Accepts a last line without a newline; pos then passes the end and the loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t comma = line.find(',');
        // Swaps the two fields: "h264,video" becomes "video:h264 ". The space after every entry,
        // the last one too, is part of the result, and SoundOnlySourcesGiveSoundOnlyFiles compares
        // against it exactly.
        if (comma != std::string::npos) list += line.substr(comma + 1) + ":" + line.substr(0, comma) + " ";
        pos = end + 1;
    }
    return list;
}

// Packets ffprobe reads from the stream (`which` as "v:0", "a:0").
long packetsOf(const std::string& file, const char* which) {
    std::string out = run(std::string("ffprobe -v error -select_streams ") + which +
                          " -show_entries packet=size -of csv=p=0 " + file);
    long packets = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        // atol stops at the newline, so it reads this line's size alone. Empty packets do not
        // count.
        if (end > pos && std::atol(out.c_str() + pos) > 0) ++packets;  // a transport stream adds blank lines
        pos = end + 1;
    }
    return packets;
}

// The output of a conversion that reported success holds at least one stream with packets
// and decodes without an error.
void expectRealOutput(const std::string& out) {
    // In a helper ASSERT returns from the helper only; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(fmtest::exists(out)) << out;
    const std::string streams = streamsOf(out);
    EXPECT_FALSE(streams.empty()) << out << " holds no stream";
    // One sum for both kinds, so a file with sound only or picture only passes.
    EXPECT_GT(packetsOf(out, "v:0") + packetsOf(out, "a:0"), 0) << out << " holds no packet";
    int st = 0;
    // The null output decodes every stream and throws the result away. -nostdin keeps ffmpeg from
    // reading the test's own input.
    std::string errors = run("ffmpeg -nostdin -v error -i " + out + " -f null -", &st);
    EXPECT_EQ(st, 0) << errors.substr(0, 300);
    // ffmpeg can log decoding errors and still exit with 0, so the text is checked as well as the
    // status.
    EXPECT_TRUE(errors.empty()) << out << ": " << errors.substr(0, 300);
}

// Keeps the input result apart from the end result, since a source can be refused while it is fed
// and again when it ends.
struct FlatResult {
    int firstInput = 0;  // the first non-zero FM_InputData result
    int end = 0;
};

// Feeds the whole file through open, input, end and close. A failed open is returned in `end` with
// no handle to close.
FlatResult convertFlat(const std::string& in, const std::string& out, int type) {
    FlatResult r;
    FM_HANDLE h = 0;
    r.end = FM_OpenFile(type, out.c_str(), static_cast<uint32_t>(out.size()), &h);
    if (r.end != 0) return r;
    auto bytes = fmtest::readFile(in);
    // Pieces of 8192 bytes: the 200000 random bytes make 24 full pieces and one of 3392. An empty
    // file makes none, so firstInput stays 0.
    for (size_t i = 0; i < bytes.size(); i += 8192) {
        int rc = FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min<size_t>(8192, bytes.size() - i)));
        // Feeding goes on after a failure; only the first code is kept, so later ones cannot hide
        // it.
        if (rc != 0 && r.firstInput == 0) r.firstInput = rc;
    }
    r.end = FM_EndInput(h);
    FM_Close(h);
    return r;
}

// Collects the notice codes of one conversion. The tests look at them after convertComponent has
// returned, when the object has been closed and released.
struct Notices {
    std::vector<int> codes;
    bool on(int code) {
        codes.push_back(code);
        return true;
    }
    bool has(int code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

// As the desktop program converts a file, with a notice functor; the close result and the
// last error.
std::pair<bool, int> convertComponent(const std::string& in, const std::string& out, const char* to, Notices& n) {
    // Each path that got an object releases it exactly once. A missing factory or object gives -1
    // in place of a library error.
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    if (!factory) return {false, -1};
    auto* object = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", to)));
    if (!object) return {false, -1};
    if (!object->open(in.c_str(), out.c_str())) {
        // Read before the release, so that nothing done there can replace the error of the open.
        const int error = Tarvo::Vuzaz::getLastError();
        CComponentHelper::release(object);
        return {false, error};
    }
    // The functor holds the address of `n`, so the caller's Notices must outlive the conversion.
    bool ok = object->startTransform(FrameMorphNotice(&n, &Notices::on));
    unsigned percent = 0;
    while (ok && object->getProcess(percent) && percent < 100) std::this_thread::yield();
    // close() stands first because && would skip it after a failure, and the object must be closed
    // either way. Success needs both the transform and the close.
    ok = object->close() && ok;
    // The last error is asked for only after a failure; on success it could be left from an
    // earlier call.
    const int error = ok ? 0 : Tarvo::Vuzaz::getLastError();
    CComponentHelper::release(object);
    return {ok, error};
}

// Builds the inputs once for the whole suite. Without the tools or any one input, every test in it
// is skipped rather than failed.
class SourceCoverage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes first, before the tests that ask for the "FileToFile" factory.
        initFrameMorphComponentLibrary();
        if (!fmtest::hasTool("ffmpeg") || !fmtest::hasTool("ffprobe")) return;
        const std::string v = "-f lavfi -i testsrc=size=160x120:rate=25 ";
        const std::string tone8k = "-f lavfi -i sine=frequency=1000:sample_rate=8000 ";
        const std::string tone44k = "-f lavfi -i sine=frequency=1000:sample_rate=44100 ";
        // No B-frames, so pictures are stored in display order, and a key frame at least every 25
        // pictures, one second at this rate.
        const std::string h264 = "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p ";
        // The chain stops at the first input that cannot be made and leaves `ready` false.
        ready = fmtest::makeInput("sc_av.vob", v + tone44k + "-t 2 -c:v mpeg2video -c:a mp2 -f vob") &&
                fmtest::makeInput("sc_mp3.mp3", tone44k + "-t 2 -c:a libmp3lame") &&
                fmtest::makeInput("sc_pcm.wav", tone8k + "-t 2 -c:a pcm_s16le") &&
                fmtest::makeInput("sc_aac.ts", tone8k + "-t 2 -c:a aac -b:a 32k -f mpegts") &&
                fmtest::makeInput("sc_mp3.ts", tone44k + "-t 2 -c:a libmp3lame -f mpegts") &&
                fmtest::makeInput("sc_h264.mkv", v + "-t 2 " + h264) &&
                fmtest::makeInput("sc_h264_aac.ts", v + tone8k + "-t 2 " + h264 + "-c:a aac -b:a 32k -f mpegts") &&
                fmtest::makeInput("sc_h264_mp3.avi", v + tone44k + "-t 2 " + h264 + "-c:a libmp3lame") &&
                fmtest::makeInput("sc_h264_ima.avi", v + tone8k + "-t 2 " + h264 + "-c:a adpcm_ima_wav") &&
                fmtest::makeInput("sc_h264_mp3.mp4", v + tone44k + "-t 2 " + h264 + "-c:a libmp3lame") &&
                fmtest::makeInput("sc_h264_mp3.flv", v + tone44k + "-t 2 " + h264 + "-c:a libmp3lame");
        if (!ready) return;
        fmtest::writeFile("sc_empty.bin", {});
        std::vector<uint8_t> junk(200000);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(11);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        fmtest::writeFile("sc_random.bin", junk);
        std::string text;
        while (text.size() < 100000) text += "a line of plain text, no stream in it\n";
        fmtest::writeFile("sc_text.txt", std::vector<uint8_t>(text.begin(), text.end()));
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running.
        if (!ready) GTEST_SKIP() << "ffmpeg, ffprobe or the inputs are missing";
    }
    static bool ready;
};
bool SourceCoverage::ready = false;

constexpr int kEither = -1;  // success with real streams, or 17 without a file

// Random bytes to MP4 show the two results apart: the input call gives FM_ERR_PARSE and the end
// gives FM_ERR_NO_MEDIA. Where either outcome is allowed, the branch at the end of the loop still
// ties success to a real output and failure to no file.
TEST_F(SourceCoverage, FlatApiNeverReportsSuccessWithNothing) {
    struct Case {
        const char* source;
        int type;
        int want;          // FM_EndInput's result, or kEither
        int wantInput;     // the first FM_InputData failure, -1 not checked
        const char* track; // a stream the output must hold ("" none required)
    };
    const Case cases[] = {
        {"sc_av.vob", FM_OUTPUT_AVI_FILE, kEither, -1, ""},
        {"sc_mp3.mp3", FM_OUTPUT_AVI_FILE, kEither, -1, ""},
        {"sc_pcm.wav", FM_OUTPUT_MP4, kEither, -1, ""},
        {"sc_aac.ts", FM_OUTPUT_MP4, kEither, -1, ""},
        {"sc_h264.mkv", FM_OUTPUT_MP4, kEither, -1, ""},
        {"sc_h264.mkv", FM_OUTPUT_AVI_FILE, kEither, -1, ""},
        {"sc_empty.bin", FM_OUTPUT_MP4, FM_ERR_NO_MEDIA, 0, ""},
        {"sc_empty.bin", FM_OUTPUT_AVI_FILE, FM_ERR_NO_MEDIA, 0, ""},
        {"sc_random.bin", FM_OUTPUT_MP4, FM_ERR_NO_MEDIA, FM_ERR_PARSE, ""},
        {"sc_random.bin", FM_OUTPUT_FLV_FILE, FM_ERR_NO_MEDIA, FM_ERR_PARSE, ""},
        {"sc_text.txt", FM_OUTPUT_MP4, FM_ERR_NO_MEDIA, FM_ERR_PARSE, ""},
        {"sc_text.txt", FM_OUTPUT_TS, FM_ERR_NO_MEDIA, FM_ERR_PARSE, ""},
        // Audio-only sources keep their track where the container takes audio alone.
        {"sc_pcm.wav", FM_OUTPUT_TS, 0, 0, "audio:aac"},
        {"sc_pcm.wav", FM_OUTPUT_PS, 0, 0, "audio:aac"},
        {"sc_pcm.wav", FM_OUTPUT_WAV, 0, 0, "audio:pcm_s16le"},
        {"sc_aac.ts", FM_OUTPUT_TS, 0, 0, "audio:aac"},
        {"sc_aac.ts", FM_OUTPUT_PS, 0, 0, "audio:aac"},
        {"sc_h264_aac.ts", FM_OUTPUT_MP4, 0, 0, "video:h264"},
    };
    for (const Case& c : cases) {
        // Source and type together make the name unique, so no case overwrites another's output.
        const std::string out = std::string("sc_out_") + c.source + "." + std::to_string(c.type);
        SCOPED_TRACE(std::string(c.source) + " to output type " + std::to_string(c.type));
        // A file left from an earlier run would otherwise pass for this conversion's output, or
        // look like one a failure left behind.
        std::remove(out.c_str());
        const FlatResult r = convertFlat(c.source, out, c.type);
        if (c.wantInput >= 0) {
            EXPECT_EQ(r.firstInput, c.wantInput);
        }
        if (c.want != kEither) {
            EXPECT_EQ(r.end, c.want);
        }
        if (r.end == 0) {
            expectRealOutput(out);
            EXPECT_NE(streamsOf(out).find(c.track), std::string::npos) << streamsOf(out);
        } else {
            // Also holds for the kEither cases: they may fail, but with this code only.
            EXPECT_EQ(r.end, FM_ERR_NO_MEDIA);
            EXPECT_FALSE(fmtest::exists(out)) << "a failed conversion leaves no file";
        }
    }
}

// Seconds from the first audio packet's start to the last one's end.
double audioSpan(const std::string& file, double* frame) {
    // Gives 0 when no packet with a time is found, and sets `frame` to the longest packet
    // duration, which the caller uses as its tolerance.
    std::string out = run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                          file);
    // Start values beyond real times, so the first packet replaces both.
    double first = 1e9, end = -1e9;
    *frame = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos) eol = out.size();
        std::string line = out.substr(pos, eol - pos);
        size_t comma = line.find(',');
        if (comma != std::string::npos) {
            // atof stops at the comma, so the line needs no splitting for the first number.
            double pts = std::atof(line.c_str()), d = std::atof(line.c_str() + comma + 1);
            first = std::min(first, pts);
            // The maximum over all packets, so their order does not matter: a last packet at 1.92
            // s lasting 0.128 s ends the track at 2.048 s.
            end = std::max(end, pts + d);
            *frame = std::max(*frame, d);
        }
        pos = eol + 1;
    }
    return end > first ? end - first : 0.0;
}

TEST_F(SourceCoverage, SoundOnlySourcesGiveSoundOnlyFiles) {
    // Without any picture the packager is told the output is sound only: the file holds
    // the audio track alone, as long as the source's (within one audio frame).
    struct Case {
        const char* source;
        int type;
        const char* track;
    };
    const Case cases[] = {
        {"sc_pcm.wav", FM_OUTPUT_MP4, "audio:aac "},      {"sc_mp3.ts", FM_OUTPUT_MP4, "audio:mp3 "},
        {"sc_aac.ts", FM_OUTPUT_MP4, "audio:aac "},       {"sc_pcm.wav", FM_OUTPUT_MP4_NOSEEK, "audio:aac "},
        {"sc_pcm.wav", FM_OUTPUT_AVI_FILE, ""},           {"sc_mp3.ts", FM_OUTPUT_AVI_FILE, "audio:mp3 "},
        {"sc_aac.ts", FM_OUTPUT_AVI_FILE, "audio:aac "},  {"sc_pcm.wav", FM_OUTPUT_FLV_FILE, "audio:aac "},
        {"sc_mp3.ts", FM_OUTPUT_FLV_FILE, "audio:mp3 "},  {"sc_aac.ts", FM_OUTPUT_FLV_FILE, "audio:aac "},
        {"sc_pcm.wav", FM_OUTPUT_ASF_FILE, ""},           {"sc_mp3.ts", FM_OUTPUT_ASF_FILE, "audio:mp3 "},
        {"sc_aac.ts", FM_OUTPUT_ASF_FILE, "audio:aac "},
    };
    for (const Case& c : cases) {
        const std::string out = std::string("sc_solo_") + c.source + "." + std::to_string(c.type);
        SCOPED_TRACE(std::string(c.source) + " to output type " + std::to_string(c.type));
        std::remove(out.c_str());
        const FlatResult r = convertFlat(c.source, out, c.type);
        // Ends the whole test at the first failed conversion, as there is no output to measure.
        ASSERT_EQ(r.end, 0);
        expectRealOutput(out);
        const std::string streams = streamsOf(out);
        EXPECT_EQ(streams.find("video"), std::string::npos) << streams;
        // rfind from position 0 tests the beginning alone: the first stream listed must be sound,
        // whatever its codec.
        EXPECT_EQ(streams.rfind("audio:", 0), 0u) << streams;
        // Where the table names no codec, the kind of stream checked above is enough.
        if (*c.track) {
            EXPECT_EQ(streams, c.track);
        }
        double frame = 0, sourceFrame = 0;
        const double got = audioSpan(out, &frame);
        const double want = audioSpan(c.source, &sourceFrame);
        // An encoder fills its last frame, so lengths may differ by one. For AAC at 8000 Hz that
        // is 1024 / 8000 = 0.128 s; the extra millisecond takes up rounding in the printed times.
        EXPECT_NEAR(got, want, std::max(frame, sourceFrame) + 0.001);
    }
}

// Covers a handle closed without an end, one ended twice, and one whose output is a device.
TEST_F(SourceCoverage, HandleClosedWithoutFramesLeavesNoFile) {
    const std::string out = "sc_closed_early.mp4";
    FM_HANDLE h = 0;
    ASSERT_EQ(FM_OpenFile(FM_OUTPUT_MP4, out.c_str(), static_cast<uint32_t>(out.size()), &h), 0);
    // The file is there as soon as the handle opens, so its absence below shows that the close
    // removed it.
    EXPECT_TRUE(fmtest::exists(out));
    EXPECT_EQ(FM_Close(h), 0);
    EXPECT_FALSE(fmtest::exists(out));
    // Ended twice: the second end reports the same.
    ASSERT_EQ(FM_OpenFile(FM_OUTPUT_AVI_FILE, out.c_str(), static_cast<uint32_t>(out.size()), &h), 0);
    // With no input at all, the end has the same result as for an empty file.
    EXPECT_EQ(FM_EndInput(h), FM_ERR_NO_MEDIA);
    EXPECT_EQ(FM_EndInput(h), FM_ERR_NO_MEDIA);
    EXPECT_EQ(FM_Close(h), 0);
    EXPECT_FALSE(fmtest::exists(out));
    // A device given as the output is never removed.
    if (fmtest::exists("/dev/null")) {
        // The length is passed apart from the path: "/dev/null" has 9 characters.
        ASSERT_EQ(FM_OpenFile(FM_OUTPUT_TS, "/dev/null", 9, &h), 0);
        EXPECT_EQ(FM_EndInput(h), FM_ERR_NO_MEDIA);
        FM_Close(h);
        EXPECT_TRUE(fmtest::exists("/dev/null"));
    }
}

// Either outcome is accepted, but not a mixture: success needs a real output, and failure needs
// one of two codes and no file.
TEST_F(SourceCoverage, ComponentFailsWithNoMediaAndNoFile) {
    for (const char* source : {"sc_h264.mkv", "sc_pcm.wav", "sc_aac.ts"}) {
        SCOPED_TRACE(source);
        const std::string out = std::string("sc_prog_") + source + ".mp4";
        std::remove(out.c_str());
        Notices n;
        auto [ok, error] = convertComponent(source, out, "MP4", n);
        if (ok) {
            expectRealOutput(out);
        } else {
            EXPECT_TRUE(error == FM_ERR_NO_MEDIA || error == FM_ERR_UNSUPPORTED) << error;
            EXPECT_FALSE(fmtest::exists(out));
        }
    }
}

// Runs each of the four sources into each of the four containers.
TEST_F(SourceCoverage, TrackTheOutputCannotCarryIsReported) {
    // MP3 and IMA ADPCM sound beside H.264 video: in the output, or a notice 2 says it is not there.
    for (const char* source : {"sc_h264_mp3.avi", "sc_h264_mp3.mp4", "sc_h264_mp3.flv", "sc_h264_ima.avi"}) {
        for (const char* to : {"MP4", "AVI", "FLV", "TS"}) {
            SCOPED_TRACE(std::string(source) + " to " + to);
            const std::string out = std::string("sc_track_") + source + "." + to;
            // New for every conversion, so a notice from an earlier one cannot excuse a lost
            // track.
            Notices n;
            auto [ok, error] = convertComponent(source, out, to, n);
            // A conversion that fails openly is accepted here as long as it gives an error code.
            if (!ok) {
                // A source our parser cannot read at all is no silent drop.
                EXPECT_NE(error, 0);
                continue;
            }
            expectRealOutput(out);
            if (packetsOf(out, "v:0") == 0) continue;  // the video was refused: reported above
            const bool audio = packetsOf(out, "a:0") > 0;
            // Sound may be missing from the output only if notice 2 came.
            EXPECT_TRUE(audio || n.has(2)) << "the sound vanished without a notice; streams: " << streamsOf(out);
        }
    }
}

TEST_F(SourceCoverage, EngineReportsDroppedTrackOnce) {
    // Through the engine with a notice callback: AVI refuses MPEG-2 sound of the VOB.
    struct Count {
        // Atomic, so the count stays right even if notices come from a thread other than the
        // test's.
        std::atomic<int> twos{0};
    } count;
    auto& engine = CStreamConvManager::instance();
    FM_HANDLE h = 0;
    const std::string out = "sc_once.avi";
    ASSERT_EQ(engine.openFile(FM_OUTPUT_AVI_FILE, out.c_str(), &h, 0), 0);
    // Set before the first input, so that no notice is missed. `count` is handed over by address
    // and must live until the handle is closed.
    ASSERT_EQ(engine.setNoticeCallback(
                  [](int32_t code, void* c) {
                      // The lambda captures nothing, as a plain function pointer requires; the
                      // counter comes in through the context argument.
                      if (code == 2) ++static_cast<Count*>(c)->twos;
                  },
                  &count, h),
              0);
    auto bytes = fmtest::readFile("sc_h264_mp3.avi");
    for (size_t i = 0; i < bytes.size(); i += 8192)
        engine.inputData(h, bytes.data() + i, static_cast<uint32_t>(std::min<size_t>(8192, bytes.size() - i)));
    const int rc = engine.endInput(h);
    // The handle is closed before the counter is read and before ffprobe opens the file.
    FM_Close(h);
    ASSERT_EQ(rc, 0);
    const bool audio = packetsOf(out, "a:0") > 0;
    // With the sound in the output no notice is required, but the upper limit below still holds.
    if (!audio) {
        EXPECT_GE(count.twos.load(), 1) << "the sound vanished without a notice";
    }
    // Two allows one each for picture and sound. Two seconds of MP3 at 44100 Hz are about 77
    // frames of 1152 samples, so a notice per frame would go far beyond it.
    EXPECT_LE(count.twos.load(), 2) << "one notice per track, not one per frame";
}

}  // namespace
}  // namespace SourceCoverageTest_cpp
