// Every output type the engine offers, made from one recording, and file splitting at a
// change of the video format.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "framesift/FrameSiftAPI.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace OutputTypesTest_cpp {
using namespace Tarvo::FrameMorph;
using fmtest::run;
namespace {

// Probes by construction: a handle of the given type is created and destroyed at once, and a null
// handle means the packager does not offer that muxer. The parameter block is zeroed and carries
// only its own size, so nothing about a stream has to be known for the probe.
bool muxerAvailable(uint32_t packagerType) {
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    FW_HANDLE h = FW_CreateHandle(packagerType, &p);
    if (h) FW_DestroyHandle(h);
    return h != nullptr;
}

// Has ffprobe decode the selected stream (`v:0`, `a:0`) and report the frames it got, so the
// number covers decodable frames and not just packets. atol takes the leading number of the
// answer; as run() mixes in stderr, an answer that begins with an error text counts as 0.
long countFrames(const std::string& file, const char* stream) {
    std::string out = run(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                          " -show_entries stream=nb_read_frames -of csv=p=0 " + file);
    // No output at all gives -1, which keeps it apart from a reported count of 0.
    return out.empty() ? -1 : std::atol(out.c_str());
}

// Frames of a KLAV file as our own parser reads them: (video, audio).
std::pair<int, int> klavFrames(const std::vector<uint8_t>& bytes) {
    int video = 0, audio = 0;
    int h = FS_CreateFrameSiftEx(8, 1 << 20);
    // The whole recording goes in with one call and is flushed before the first frame is fetched;
    // the loop then drains frames until the parser returns something other than 0. Frame types
    // besides 1 and 2 are passed over.
    FS_ParseData(h, bytes.data(), static_cast<int>(bytes.size()));
    FS_FlushBuffer(h);
    Tarvo::FrameSift::FS_FRAME_INFO f;
    while (FS_GetOneFrame(h, &f) == 0) {
        if (f.frametype == 1) ++video;
        if (f.frametype == 2) ++audio;
    }
    FS_Destroy(h);
    return {video, audio};
}

// Converts a buffer through the flat API and returns the first non-zero code met, or 0. An error
// while feeding does not stop the loop: the remaining pieces, FM_EndInput and FM_Close still
// follow, so the handle is closed on each path after a successful open.
int convertFile(const std::vector<uint8_t>& in, int type, const std::string& out) {
    FM_HANDLE h = 0;
    int rc = FM_OpenFile(type, out.c_str(), static_cast<uint32_t>(out.size()), &h);
    if (rc != 0) return rc;
    int first = 0;
    for (size_t i = 0; i < in.size(); i += 8192) {
        // The last piece is cut to what is left: 20000 bytes go in as 8192, 8192 and 3616.
        rc = FM_InputData(h, in.data() + i, static_cast<uint32_t>(std::min<size_t>(8192, in.size() - i)));
        if (rc && !first) first = rc;
    }
    rc = FM_EndInput(h);
    if (rc && !first) first = rc;
    FM_Close(h);
    return first;
}

class OutputTypes : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so the inputs and the KLAV recording are
    // made a single time and shared. `ready` stays false when a tool or an input is missing.
    static void SetUpTestSuite() {
        FM_Init();
        initFrameMorphComponentLibrary();
        if (!fmtest::hasTool("ffmpeg") || !fmtest::hasTool("ffprobe")) return;
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 ";
        // 50 frames at 25 per second, without B pictures and with key frames at most 25 apart.
        // Later checks rely on these figures: 50 frames in each video output, and a first half of
        // 25 in the splitting test.
        ready = fmtest::makeInput("fm_in.h264", src + "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -f h264") &&
                fmtest::makeInput("fm_big.h264", "-f lavfi -i testsrc=size=640x480:rate=25 -frames:v 25 -c:v libx264 "
                                                 "-bf 0 -g 25 -pix_fmt yuv420p -f h264");
        if (!ready) return;
        // The recipe's defaults match this input: H.264, 320x240, 25 frames/s, with A-law sound.
        fmtest::KlavRecipe r;
        r.video = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
        source = fmtest::makeKlav(r);
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may use `source`
        // without checking it.
        if (!ready) GTEST_SKIP() << "ffmpeg, ffprobe or the inputs are missing";
    }
    // Static, because gtest builds a new fixture object for each test while these values must
    // outlast them.
    static bool ready;
    static std::vector<uint8_t> source;
};
bool OutputTypes::ready = false;
std::vector<uint8_t> OutputTypes::source;

}  // namespace

TEST_F(OutputTypes, EveryFileOutputFromOneRecording) {
    struct Case {
        // Number of the output type for FM_OpenFile. The engine and the packager number their
        // formats separately: `fm_all.kav` is 11 here and 3 there.
        int type;
        // The packager's number, used only to ask whether the muxer exists.
        uint32_t packager;
        const char* file;
        bool video;  // the output carries the video
    };
    const Case cases[] = {
        {3, 0, "fm_all.mp4", true},   {10, 12, "fm_all_noseek.mp4", true}, {17, 6, "fm_all.mov", true},
        {18, 14, "fm_all64.mp4", true}, {19, 15, "fm_all64.mov", true},    {11, 3, "fm_all.kav", true},
        {1, 11, "fm_all.ps", true},   {21, 17, "fm_all_kl.ps", true},      {0, 10, "fm_all.ts", true},
        {26, 24, "fm_all_tz.ts", true}, {13, 2, "fm_all.avi", true},       {7, 1, "fm_all.asf", true},
        {6, 4, "fm_all.flv", true},   {20, 16, "fm_all.wav", false},
    };
    // Names of outputs passed over for want of a muxer; they are printed at the end and do not
    // fail the test.
    std::string waiting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!muxerAvailable(c.packager)) {
            waiting += std::string(" ") + c.file;
            continue;
        }
        ASSERT_EQ(convertFile(source, c.type, c.file), 0);
        // KLAV is counted with our own parser, and `continue` bypasses the ffprobe and ffmpeg
        // checks below.
        if (c.type == 11) {
            auto frames = klavFrames(fmtest::readFile(c.file));
            EXPECT_EQ(frames.first, 50);
            // One audio frame per video frame in the recording, hence 50 as well.
            EXPECT_EQ(frames.second, 50);
            continue;
        }
        if (c.video) {
            EXPECT_EQ(countFrames(c.file, "v:0"), 50);
        } else {
            // The number of sound frames depends on how the reader cuts the sound into packets, so
            // only their presence is required.
            EXPECT_GT(countFrames(c.file, "a:0"), 0);
        }
        int st = 0;
        // Decodes the whole file and discards the result; -xerror turns a decoding error into a
        // non-zero exit status.
        std::string errors = run(std::string("ffmpeg -nostdin -v error -xerror -i ") + c.file + " -f null -", &st);
        EXPECT_EQ(st, 0) << errors;
    }
    if (!waiting.empty()) std::fprintf(stderr, "outputs whose muxer is not built yet:%s\n", waiting.c_str());
}

TEST_F(OutputTypes, RtpPacketsFromOneRecording) {
    if (!muxerAvailable(9)) GTEST_SKIP() << "the RTP muxer is not built yet";
    std::vector<std::vector<uint8_t>> packets;
    FM_HANDLE h = 0;
    // The callback captures nothing, so it can serve as a plain function pointer; the packet list
    // reaches it through the user argument, and each packet's bytes are copied into it.
    ASSERT_EQ(FM_Open(2,
                      [](const void* d, uint32_t n, void* u) {
                          static_cast<std::vector<std::vector<uint8_t>>*>(u)->emplace_back(
                              static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
                      },
                      &packets, &h),
              0);
    for (size_t i = 0; i < source.size(); i += 8192)
        ASSERT_EQ(FM_InputData(h, source.data() + i, static_cast<uint32_t>(std::min<size_t>(8192, source.size() - i))), 0);
    FM_EndInput(h);
    FM_Close(h);
    ASSERT_FALSE(packets.empty());
    // H.264 and audio units carry a 2-byte big-endian length before the RTP packet.
    for (auto& p : packets) {
        // 2 length bytes plus the 12 bytes of the fixed RTP header.
        ASSERT_GE(p.size(), 14u);
        // The length does not count its own two bytes: 0x05 0x78 is 1400, for a unit of 1402
        // bytes.
        EXPECT_EQ((size_t(p[0]) << 8 | p[1]) + 2, p.size()) << "length field";
        // The version is the top two bits of the first RTP byte: 0x80 >> 6 is 2.
        EXPECT_EQ(p[2] >> 6, 2) << "RTP version 2";
    }
}

TEST_F(OutputTypes, SplitsAtAFormatChange) {
    fmtest::KlavRecipe r;
    auto small = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    auto big = fmtest::splitAnnexB(fmtest::readFile("fm_big.h264"), false);
    ASSERT_EQ(big.size(), 25u);
    // 25 frames of 320x240, then 25 of 640x480: the packager is told each size.
    std::vector<uint8_t> bytes;
    for (int part = 0; part < 2; ++part) {
        fmtest::KlavRecipe p;
        p.video.assign(part == 0 ? small.begin() : big.begin(), part == 0 ? small.begin() + 25 : big.end());
        p.width = part == 0 ? 320 : 640;
        p.height = part == 0 ? 240 : 480;
        auto b = fmtest::makeKlav(p);
        // The two recordings are simply joined end to end, so the size changes in the middle of
        // one input.
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    fmtest::writeFile("fm_split.kav", bytes);
    for (const char* out : {"fm_split_out.mp4", "fm_split_nodot"}) {
        SCOPED_TRACE(out);
        const std::string base(out);
        // The second file's name gets `_1` before the extension, or at the end when the name has
        // no dot.
        const std::string second = base.find('.') != std::string::npos ? "fm_split_out_1.mp4" : "fm_split_nodot_1";
        // A second file left by an earlier run would otherwise satisfy the checks below.
        std::remove(second.c_str());
        Tarvo::Component::IClient* client = nullptr;
        auto* factory = dynamic_cast<IFileToFile::IFactory*>(Tarvo::Component::Detail::CComponentHelper::getComponentFactory(
            "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
        ASSERT_NE(factory, nullptr);
        IFileToFile* f = factory->create("UNKNOWN ", "MP4");
        Tarvo::Component::Detail::CComponentHelper::makeComponentObject(f);
        // Mode 2 is refused; mode 1, set after open and before the start, turns splitting on.
        EXPECT_FALSE(f->setParam("convertmode", 2));
        ASSERT_TRUE(f->open("fm_split.kav", out));
        ASSERT_TRUE(f->setParam("convertmode", 1));
        ASSERT_TRUE(f->startTransform(FrameMorphNotice()));
        // The polling loop ends on a failed getProcess as well as at 100, so the percentage tells
        // afterwards which of the two happened.
        unsigned percent = 0;
        while (f->getProcess(percent) && percent < 100) std::this_thread::yield();
        EXPECT_EQ(percent, 100u);
        EXPECT_TRUE(f->close());
        // The count is read after close but before release, while the object still exists.
        int64_t files = 0;
        f->getParam("filecount", files);
        EXPECT_EQ(files, 2);
        Tarvo::Component::Detail::CComponentHelper::release(f);
        EXPECT_EQ(countFrames(out, "v:0"), 25);
        EXPECT_EQ(countFrames(second, "v:0"), 25);
        // The width shows that the cut fell at the change of size. The comparison is with
        // ffprobe's whole output, line end included.
        EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=width -of csv=p=0 " + second), "640\n");
        for (const std::string& file : {base, second}) {
            int st = 0;
            run("ffmpeg -nostdin -v error -xerror -i " + file + " -f null -", &st);
            EXPECT_EQ(st, 0) << file;
        }
    }
    // A next file that cannot be created (a folder holds its name) fails the conversion.
    mkdir("fm_split_blocked_1.mp4", 0755);
    {
        Tarvo::Component::IClient* client = nullptr;
        auto* factory = dynamic_cast<IFileToFile::IFactory*>(Tarvo::Component::Detail::CComponentHelper::getComponentFactory(
            "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
        IFileToFile* f = factory->create("UNKNOWN ", "MP4");
        Tarvo::Component::Detail::CComponentHelper::makeComponentObject(f);
        ASSERT_TRUE(f->open("fm_split.kav", "fm_split_blocked.mp4"));
        ASSERT_TRUE(f->setParam("convertmode", 1));
        ASSERT_TRUE(f->startTransform(FrameMorphNotice()));
        unsigned percent = 0;
        while (f->getProcess(percent) && percent < 100) std::this_thread::yield();
        // The first file can be written, so the failure comes at the change of size: getProcess
        // returns false before 100, close reports it too, and the last error holds the write code.
        EXPECT_LT(percent, 100u);
        EXPECT_FALSE(f->close());
        EXPECT_EQ(Tarvo::Vuzaz::getLastError(), FM_ERR_WRITE);
        Tarvo::Component::Detail::CComponentHelper::release(f);
    }

    // Without the split mode one file takes everything.
    ASSERT_EQ(convertFile(bytes, 3, "fm_nosplit.mp4"), 0);
    // 25 small and 25 large frames, all in one file.
    EXPECT_EQ(countFrames("fm_nosplit.mp4", "v:0"), 50);
}

TEST_F(OutputTypes, KlavOutputTakesAnExternalClock) {
    // A transport stream carries no calendar time: with the external clock on, each frame
    // is dated base + its time since the first frame (whole seconds).
    if (!fmtest::makeInput("fm_clock.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -bf 0 -g 25 "
                                         "-pix_fmt yuv420p -pes_payload_size 0 -f mpegts"))
        GTEST_SKIP() << "no input";
    auto ts = fmtest::readFile("fm_clock.ts");
    const std::string out = "fm_clock.kav";
    FM_HANDLE h = 0;
    // Both clock parameters are set after opening and before the first input.
    ASSERT_EQ(FM_OpenFile(11, out.c_str(), static_cast<uint32_t>(out.size()), &h), 0);
    ASSERT_EQ(FM_SetParam(h, "package_kav_use_extern_time", 1), 0);
    ASSERT_EQ(FM_SetParam(h, "package_kav_extern_time_base_time", 5000), 0);
    // 18800 bytes are 100 transport packets of 188 bytes.
    for (size_t i = 0; i < ts.size(); i += 18800)
        ASSERT_EQ(FM_InputData(h, ts.data() + i, static_cast<uint32_t>(std::min<size_t>(18800, ts.size() - i))), 0);
    ASSERT_EQ(FM_EndInput(h), 0);
    FM_Close(h);
    // 5000 s after 1970-01-01 00:00 is 01:23:20: minutes and seconds survive any whole-hour
    // or half-hour time zone.
    auto bytes = fmtest::readFile(out);
    int p = FS_CreateFrameSiftEx(8, 1 << 20);
    FS_ParseData(p, bytes.data(), static_cast<int>(bytes.size()));
    FS_FlushBuffer(p);
    Tarvo::FrameSift::FS_FRAME_INFO f;
    std::vector<int> seconds;
    while (FS_GetOneFrame(p, &f) == 0) {
        if (f.frametype != 1) continue;
        EXPECT_EQ(f.minute, 23);
        seconds.push_back(f.second);
    }
    FS_Destroy(p);
    ASSERT_EQ(seconds.size(), 50u);
    EXPECT_EQ(seconds[0], 20);
    // Frames are 40 ms apart and the time is cut to whole seconds, not rounded: frame 24 lies at
    // 960 ms and still shows 20, frame 25 at 1000 ms shows 21, and frame 49 at 1960 ms stays at
    // 21.
    EXPECT_EQ(seconds[24], 20);
    EXPECT_EQ(seconds[25], 21);
    EXPECT_EQ(seconds[49], 21);
}
}  // namespace OutputTypesTest_cpp
