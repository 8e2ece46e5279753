// Recordings converted end to end through the flat API and through the "FileToFile"
// component as the desktop program drives it, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ConversionTest_cpp {
using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
using fmtest::run;
namespace {

// The defaults stand when ffprobe prints no comma, so a file it can't read gives frames -1, which
// matches no expected count.
struct Probe {
    std::string codec;
    long frames = -1;
};

// Counts frames by having ffprobe read the whole stream rather than trusting the container's
// header. Output such as "h264,50" is split at the first comma into codec "h264" and frames 50.
Probe probeStream(const std::string& file, const char* which) {
    Probe p;
    std::string out = run(std::string("ffprobe -v error -count_frames -select_streams ") + which +
                          " -show_entries stream=codec_name,nb_read_frames -of csv=p=0 " + file);
    size_t comma = out.find(',');
    if (comma == std::string::npos) return p;
    p.codec = out.substr(0, comma);
    p.frames = std::atol(out.c_str() + comma + 1);
    return p;
}

// atof turns empty or non-numeric output into 0.0, so a missing stream or duration fails the
// caller's near-2-seconds check instead of passing unnoticed.
double durationOf(const std::string& file, const char* which) {
    std::string out = run(std::string("ffprobe -v error -select_streams ") + which +
                          " -show_entries stream=duration -of csv=p=0 " + file);
    return std::atof(out.c_str());
}

// Gives one hash per decoded picture, in order. The demuxer option has to stand before -i to apply
// to the input; raw elementary streams are read that way.
std::string videoMd5(const std::string& input, const std::string& demux = "") {
    std::string out = run("ffmpeg -nostdin -v error " + demux + " -i " + input + " -map 0:v -f framemd5 -");
    std::string hashes;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then becomes size + 1 and the
        // loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        // Lines starting with # are framemd5's header. Of the others only the field after the last
        // comma, the hash, is kept, so files with different timestamps or time bases still compare
        // equal when their pictures do.
        if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
        pos = end + 1;
    }
    return hashes;
}

// One input with its reference: path is what gets converted, while es, opened with demux, is what
// ffmpeg decodes to get the expected pictures. The two differ where the converted file is not the
// one ffmpeg is given.
struct Source {
    std::string path;
    std::string es;       // the elementary stream the video came from
    const char* demux;    // ffmpeg's demuxer of that stream
    long videoFrames;
};

// The inputs are made once for the whole suite and then only read. Tests write their outputs under
// other names in the working directory.
class Conversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initFrameMorphComponentLibrary();
        // Returning here leaves ready false, and SetUp then skips every test of the suite.
        if (!fmtest::hasTool("ffmpeg") || !fmtest::hasTool("ffprobe")) return;
        // 50 pictures at 25 per second make exactly 2 seconds, with a key frame every 25 and no
        // B-frames, so decoding order equals display order.
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 ";
        ready = fmtest::makeInput("fm_in.h264", src + "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -f h264") &&
                fmtest::makeInput("fm_in.hevc", src + "-c:v libx265 -x265-params bframes=0:keyint=25:log-level=error -pix_fmt yuv420p -f hevc");
        if (!ready) return;
        // The 8000 Hz tone runs for the same 2 seconds as the 50 pictures. A PES payload size of 0
        // keeps the transport stream muxer from gathering several audio frames into one PES
        // packet.
        const std::string av = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=8000 "
                               "-t 2 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -pes_payload_size 0 ";
        ready = fmtest::makeInput("fm_h264_aac.ts", av + "-c:a aac -b:a 32k -f mpegts") &&
                fmtest::makeInput("fm_h264_alaw_ff.ts", av + "-c:a pcm_alaw -f mpegts") &&
                fmtest::makeInput("fm_h264_aac.mp4", av + "-c:a aac -b:a 32k -f mp4");
        if (!ready) return;
        // Only the stream type in the program map is changed, from 0x06 to 0x90, and the result
        // goes to a second file. ffmpeg's own file stays as it was and serves as the picture
        // reference for kTsAlaw.
        auto ts = fmtest::readFile("fm_h264_alaw_ff.ts");
        fmtest::patchPmtStreamType(ts, 0x06, 0x90);
        fmtest::writeFile("fm_h264_alaw.ts", ts);
        // Each codec's recipe is written twice, once by makeKlav and once by makeKlavByHand, so
        // the same pictures reach the converter from two separate writers.
        for (bool hevc : {false, true}) {
            fmtest::KlavRecipe r;
            r.video = fmtest::splitAnnexB(fmtest::readFile(hevc ? "fm_in.hevc" : "fm_in.h264"), hevc);
            r.encodeType = hevc ? 12 : 4;
            fmtest::writeFile(hevc ? "fm_h265_alaw.kav" : "fm_h264_alaw.kav", fmtest::makeKlav(r));
            fmtest::writeFile(hevc ? "fm_hand_h265.kav" : "fm_hand_h264.kav", fmtest::makeKlavByHand(r));
        }
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "ffmpeg, ffprobe or the inputs are missing";
    }

    // The checks every MP4 made from a KLAV source passes.
    void checkMp4(const std::string& out, const Source& s, bool audio = true) {
        int st = 0;
        // With -xerror ffmpeg stops with a failing exit status at an error, so st shows damage
        // that it would otherwise only log.
        std::string errors = run("ffmpeg -nostdin -v error -xerror -i " + out + " -f null -", &st);
        EXPECT_EQ(st, 0) << errors;
        Probe v = probeStream(out, "v:0");
        EXPECT_EQ(v.frames, s.videoFrames) << out;
        // 50 pictures at 25 per second should last 2.0 s; one picture's length, 0.04 s, is allowed
        // either way, plus a little for rounding.
        EXPECT_NEAR(durationOf(out, "v:0"), s.videoFrames / 25.0, 1.0 / 25 + 1e-6);
        EXPECT_EQ(videoMd5(out), videoMd5(s.es, s.demux)) << "decoded pictures differ from the source's";
        if (!audio) return;
        Probe a = probeStream(out, "a:0");
        EXPECT_EQ(a.codec, "aac");
        auto pcm = fmtest::s16Of(fmtest::readFile("fm_audio.raw"));
        run("ffmpeg -nostdin -v error -y -i " + out + " -map 0:a -f s16le -ac 1 -ar 8000 fm_audio.raw");
        pcm = fmtest::s16Of(fmtest::readFile("fm_audio.raw"));
        // One picture lasts 1/25 s, which at 8000 Hz is 320 samples, so 50 pictures go with 16000
        // samples. The tolerance leaves room for the AAC encoder's delay and padding.
        const double expected = s.videoFrames * 320.0;
        EXPECT_NEAR(static_cast<double>(pcm.size()), expected, 2048 + 1024) << "decoded audio length";
        // This has to be an ASSERT: the next line cuts 2048 samples from the front and 1024 from
        // the back, and a shorter buffer would give an invalid iterator range.
        ASSERT_GT(pcm.size(), 4096u);
        // The ends are left out because encoder delay and padding there are not tone and would
        // lower the measured ratio.
        std::vector<double> x(pcm.begin() + 2048, pcm.end() - 1024);
        EXPECT_GT(fmtest::toneSnr(x, 1000.0, 8000.0), 20.0);
    }

    // Static because SetUpTestSuite runs before any fixture object exists, and gtest makes a new
    // object for each test.
    static bool ready;
};
bool Conversion::ready = false;

const Source kH264{"fm_h264_alaw.kav", "fm_in.h264", "-f h264", 50};
const Source kH265{"fm_h265_alaw.kav", "fm_in.hevc", "-f hevc", 50};
const Source kHandH264{"fm_hand_h264.kav", "fm_in.h264", "-f h264", 50};
const Source kHandH265{"fm_hand_h265.kav", "fm_in.hevc", "-f hevc", 50};
const Source kTsAac{"fm_h264_aac.ts", "fm_h264_aac.ts", "", 50};
// Converts the file with the patched stream type but takes the expected pictures from the
// unpatched one.
const Source kTsAlaw{"fm_h264_alaw.ts", "fm_h264_alaw_ff.ts", "", 50};
const Source kMp4{"fm_h264_aac.mp4", "fm_h264_aac.mp4", "", 50};

// Returns the first non-zero code of the session, or 0. An error does not end the feeding: the
// remaining pieces, FM_EndInput and FM_Close still run, so the handle is closed whenever the open
// succeeded.
int convertFlat(const std::string& in, const std::string& out, int type, size_t piece) {
    FM_HANDLE h = 0;
    int rc = FM_OpenFile(type, out.c_str(), static_cast<uint32_t>(out.size()), &h);
    if (rc != 0) return rc;
    auto bytes = fmtest::readFile(in);
    int first = 0;
    for (size_t i = 0; i < bytes.size(); i += piece) {
        // The last piece is usually shorter than the others, so its length is capped at the bytes
        // that are left.
        rc = FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min(piece, bytes.size() - i)));
        if (rc != 0 && first == 0) first = rc;
    }
    rc = FM_EndInput(h);
    if (rc != 0 && first == 0) first = rc;
    FM_Close(h);
    return first;
}

// What the driving loop saw. The defaults describe a run that never opened; gaveUp is set only
// when getProcess returned false, and percent holds the last value reported.
struct Converted {
    bool opened = false, started = false, closed = false, gaveUp = false;
    unsigned percent = 0;
    int64_t files = 0;
    int error = 0;
};

// Exactly as the desktop program converts a downloaded recording.
Converted convertAsProgram(const std::string& in, const std::string& out, const char* to = "MP4") {
    Converted c;
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    // Without a factory or an object the all-false result goes back, and the callers' checks on
    // opened fail.
    if (!factory) return c;
    auto* object = static_cast<IFileToFile*>(
        CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", to)));
    if (!object) return c;
    c.opened = object->open(in.c_str(), out.c_str());
    if (c.opened) {
        c.started = object->startTransform(FrameMorphNotice());
        // started does not change inside the loop, so only the two breaks end it: getProcess
        // giving up, or 100 percent.
        while (c.started) {
            if (!object->getProcess(c.percent)) {
                c.gaveUp = true;
                break;
            }
            if (c.percent == 100) break;
            // Read while the worker may store: no race.
            int64_t files = 0;
            object->getParam("filecount", files);
            std::this_thread::yield();
        }
        c.closed = object->close();
        // Read straight after close, before the next call on the object, so that it belongs to
        // close's outcome.
        c.error = Tarvo::Vuzaz::getLastError();
        // The count is asked for after close but before release, while the object can still be
        // used.
        object->getParam("filecount", c.files);
    } else {
        c.error = Tarvo::Vuzaz::getLastError();
    }
    CComponentHelper::release(object);
    return c;
}

}  // namespace

TEST_F(Conversion, FlatApiKlavToMp4) {
    for (const Source* s : {&kH264, &kH265, &kHandH264, &kHandH265}) {
        // Pieces of a reading loop, and pieces that cut every frame somewhere.
        const bool hand = s == &kHandH264 || s == &kHandH265;
        for (size_t piece : {size_t(10240), size_t(997)}) {
            // The hand-written files run only in the small pieces, which makes six conversions:
            // two sizes for each of the two generated files and one for each hand-written file.
            if (hand && piece != 997) continue;
            SCOPED_TRACE(s->path + " in pieces of " + std::to_string(piece));
            ASSERT_EQ(convertFlat(s->path, "fm_flat.mp4", 3, piece), 0);
            checkMp4("fm_flat.mp4", *s);
        }
    }
}

// Full success needs all three signs together: 100 percent, a close that returns true, and a file
// count of 1.
TEST_F(Conversion, FileToFileAsTheProgramDrivesIt) {
    for (const Source* s : {&kH264, &kH265}) {
        SCOPED_TRACE(s->path);
        Converted c = convertAsProgram(s->path, "fm_program.mp4");
        ASSERT_TRUE(c.opened && c.started);
        EXPECT_EQ(c.percent, 100u);
        EXPECT_TRUE(c.closed);
        EXPECT_EQ(c.files, 1);
        checkMp4("fm_program.mp4", *s);
    }
}

// Each stream goes through both entrances, the flat API and the component, and both outputs must
// pass the same checks.
TEST_F(Conversion, TransportStreamsToMp4) {
    for (const Source* s : {&kTsAac, &kTsAlaw}) {
        SCOPED_TRACE(s->path);
        ASSERT_EQ(convertFlat(s->path, "fm_ts_flat.mp4", 3, 10240), 0);
        checkMp4("fm_ts_flat.mp4", *s);
        Converted c = convertAsProgram(s->path, "fm_ts_program.mp4");
        ASSERT_TRUE(c.opened && c.started);
        EXPECT_EQ(c.percent, 100u);
        EXPECT_TRUE(c.closed);
        checkMp4("fm_ts_program.mp4", *s);
    }
}

TEST_F(Conversion, FileParserSourcesConvertOnTheParsersThread) {
    // MP4 sources are read by the parser's file analyzer, which delivers every frame on
    // its own thread.
    Converted c = convertAsProgram(kMp4.path, "fm_from_mp4.mp4");
    ASSERT_TRUE(c.opened && c.started);
    EXPECT_EQ(c.percent, 100u);
    EXPECT_TRUE(c.closed) << "error " << c.error;
    checkMp4("fm_from_mp4.mp4", kMp4);
    c = convertAsProgram(kMp4.path, "fm_from_mp4.kav", "KAV");
    EXPECT_TRUE(c.closed) << "error " << c.error;
    // Closing while the parser still delivers stops and joins it before the converter goes.
    for (int round = 0; round < 5; ++round) {
        Tarvo::Component::IClient* client = nullptr;
        auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
            "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
        auto* object = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", "MP4")));
        ASSERT_TRUE(object->open(kMp4.path.c_str(), "fm_from_mp4_stopped.mp4"));
        ASSERT_TRUE(object->startTransform(FrameMorphNotice()));
        // Rounds 0 to 2 close right after the start; rounds 3 and 4 first wait until 30 percent is
        // reached or getProcess gives up, so the stop lands at different stages of the delivery.
        if (round > 2) {
            unsigned percent = 0;
            while (object->getProcess(percent) && percent < 30) std::this_thread::yield();
        }
        const bool closed = object->close();
        // The parser may win the race and finish first, so a true result is accepted as well. A
        // false one must carry FM_ERR_STOPPED and no other error.
        if (!closed) {
            EXPECT_EQ(Tarvo::Vuzaz::getLastError(), FM_ERR_STOPPED);
        }
        CComponentHelper::release(object);
    }
}

TEST_F(Conversion, DamagedFramesAreNotPackaged) {
    auto bytes = fmtest::readFile(kH264.path);
    // The last video frame's payload, found from the end: its check item no longer matches.
    size_t last = std::string::npos;
    // Each match overwrites the one before, so the last video header remains. The bound of 24
    // bytes keeps the reads at i + 4, and later at last + 22, inside the buffer.
    for (size_t i = 0; i + 24 < bytes.size(); ++i)
        if (!std::memcmp(&bytes[i], "KLAV", 4) && (bytes[i + 4] == 0xFC || bytes[i + 4] == 0xFD)) last = i;
    ASSERT_NE(last, std::string::npos);
    // Skips 24 header bytes and the further bytes counted by header byte 22, then goes 40 bytes
    // into the payload.
    size_t payload = last + 24 + bytes[last + 22] + 40;
    // XOR with a non-zero value changes the byte whatever it was.
    bytes[payload] ^= 0x5A;
    fmtest::writeFile("fm_damaged.kav", bytes);
    ASSERT_EQ(convertFlat("fm_damaged.kav", "fm_damaged.mp4", 3, 4096), 0);
    // Only the damaged picture is missing, 49 of 50. Because it was the last one, no later picture
    // refers to it, and the strict decode below can still pass.
    EXPECT_EQ(probeStream("fm_damaged.mp4", "v:0").frames, kH264.videoFrames - 1);
    int st = 0;
    run("ffmpeg -nostdin -v error -xerror -i fm_damaged.mp4 -f null -", &st);
    EXPECT_EQ(st, 0);
}

TEST_F(Conversion, FailuresAreNeverReportedAsSuccess) {
    // A source that holds no recording.
    std::vector<uint8_t> junk(300000);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    fmtest::writeFile("fm_junk.kav", junk);
    Converted c = convertAsProgram("fm_junk.kav", "fm_junk.mp4");
    // Refusing the file at open is accepted too. Once opened, the run must give up below 100
    // percent and close with an error.
    if (c.opened) {
        EXPECT_TRUE(c.gaveUp);
        EXPECT_LT(c.percent, 100u);
        EXPECT_FALSE(c.closed);
        EXPECT_NE(c.error, 0);
    }

    // An MP4 source cut in half: its index is gone, the file parser finds no frame.
    auto mp4 = fmtest::readFile(kMp4.path);
    mp4.resize(mp4.size() / 2);
    fmtest::writeFile("fm_cut.mp4", mp4);
    c = convertAsProgram("fm_cut.mp4", "fm_cut_out.mp4");
    if (c.opened) {
        EXPECT_TRUE(c.gaveUp);
        EXPECT_LT(c.percent, 100u);
        EXPECT_FALSE(c.closed);
        EXPECT_NE(c.error, 0);
    }

    // A destination folder that does not exist.
    c = convertAsProgram(kH264.path, "fm_no_such_folder/out.mp4");
    EXPECT_FALSE(c.opened);
    EXPECT_EQ(c.error, FM_ERR_CREATE_FILE);
    EXPECT_FALSE(fmtest::exists("fm_no_such_folder/out.mp4"));

    // A full disk.
    if (fmtest::exists("/dev/full")) {
        c = convertAsProgram(kH264.path, "/dev/full");
        ASSERT_TRUE(c.opened);
        EXPECT_TRUE(c.gaveUp);
        EXPECT_LT(c.percent, 100u);
        EXPECT_FALSE(c.closed);
        EXPECT_EQ(c.error, FM_ERR_WRITE);
        EXPECT_EQ(convertFlat(kH264.path, "/dev/full", 3, 10240), FM_ERR_WRITE);
    }
}

// Repeated because the outcome depends on how far the worker got before close; either ending is
// allowed, but it has to be reported truthfully.
TEST_F(Conversion, CloseWhileConvertingStopsTheWorker) {
    for (int round = 0; round < 5; ++round) {
        Tarvo::Component::IClient* client = nullptr;
        auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
            "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
        ASSERT_NE(factory, nullptr);
        auto* object = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("kav", "MP4")));
        ASSERT_TRUE(object->open(kH264.path.c_str(), "fm_stopped.mp4"));
        ASSERT_TRUE(object->startTransform(FrameMorphNotice()));
        unsigned percent = 0;
        object->getProcess(percent);
        const bool closed = object->close();
        // Either it had already finished (then it succeeded), or it is reported as stopped.
        object->getProcess(percent);
        if (!closed) {
            EXPECT_EQ(Tarvo::Vuzaz::getLastError(), FM_ERR_STOPPED);
        }
        // Close succeeds at most once: the second call returns false even if the first one
        // returned true.
        EXPECT_FALSE(object->close()) << "second close";
        CComponentHelper::release(object);
    }
}
}  // namespace ConversionTest_cpp
