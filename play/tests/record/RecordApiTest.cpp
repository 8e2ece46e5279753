// Recording what a port plays, through the exported functions and the real recorders: a
// file made by ffmpeg is played on a port while it is recorded as raw data or into a
// container; ffprobe and ffmpeg read each result back.
#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "PrivacyStream.h"
#include "RecordMedia.h"
#include "SF_Platform/SFLastError.h"
#include "VideoDecode/DemixSymbol.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace RecordApiTest_cpp {
namespace {

constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kGop = 50;

std::string Source()
{
    return MakeSource("rec_api_640.ts", "-f lavfi -i testsrc2=s=640x360:r=25 -t 10 -c:v libx264 -preset ultrafast "
                                        "-g 50 -keyint_min 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
}

// ffmpeg's MD5 of every picture, in file order, without frame-rate conversion.
std::vector<std::string> Md5(const std::string& path)
{
    std::vector<std::string> hashes;
    const std::string out = RunCommand("ffmpeg -nostdin -v error -i '" + path +
                                       "' -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.find_last_of(", ") + 1));
        }
        at = end + 1;
    }
    return hashes;
}

// "<dir>/name_1.ext" for "<dir>/name.ext".
std::string MakeSegmentName(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + "_1" + path.substr(dot);
}

template <class Pred>
bool WaitFor(Pred pred, int seconds = 300)
{
    // A hang guard only: never shorter than five minutes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 300));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the callbacks of one port saw.
struct Events {
    std::atomic<int> fileEnds{0};
    std::atomic<int> pictures{0};
    std::mutex lock;
    std::vector<std::pair<std::string, uint64_t>> segments;
    std::vector<uint8_t> recorded;  // the record listener's bytes, laid out by offset
    int dataCalls = 0;

    static void OnFileEnd(int, void* user) { static_cast<Events*>(user)->fileEnds++; }
    static void OnDecoded(int, uint8_t*, int, PLAY_FRAME_INFO*, void* user, intptr_t)
    {
        static_cast<Events*>(user)->pictures++;
    }
    static void OnSegment(int, intptr_t path, intptr_t size, void* user)
    {
        Events* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> guard(e->lock);
        e->segments.emplace_back(reinterpret_cast<const char*>(path), uint64_t(size));
    }
    static void OnData(int, intptr_t data, intptr_t length, intptr_t low, intptr_t high, void* user)
    {
        Events* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> guard(e->lock);
        const uint64_t offset = (uint64_t(uint32_t(high)) << 32) | uint32_t(low);
        if (e->recorded.size() < offset + size_t(length)) {
            e->recorded.resize(offset + size_t(length));
        }
        std::memcpy(e->recorded.data() + offset, reinterpret_cast<const uint8_t*>(data), size_t(length));
        ++e->dataCalls;
    }
};

// A port with a file open and the callbacks set; the test starts its recording, then
// plays the file to its end without a window.
class PlayedPort {
public:
    explicit PlayedPort(Events& events, const std::string& source = Source()) : m_events(events)
    {
        EXPECT_EQ(PLAY_GetFreePort(&m_port), 1);
        PLAY_SetFileEndCallBack(m_port, &Events::OnFileEnd, &events);
        PLAY_SetDecCallBackEx(m_port, &Events::OnDecoded, &events);
        m_open = PLAY_OpenFile(m_port, source.c_str()) == 1;
        EXPECT_TRUE(m_open);
    }
    ~PlayedPort()
    {
        PLAY_Stop(m_port);
        PLAY_CloseFile(m_port);
    }
    bool PlayToEnd()
    {
        EXPECT_EQ(PLAY_Play(m_port, 0), 1);
        return WaitFor([&] { return m_events.fileEnds.load() > 0; });
    }
    int port() const { return m_port; }
    bool open() const { return m_open; }

private:
    Events& m_events;
    int m_port = -1;
    bool m_open = false;
};

class RecordApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_source = Source();
        if (!s_source.empty()) {
            s_md5 = Md5(s_source);
        }
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_source.empty()) << "ffmpeg did not make the source";
        ASSERT_EQ(s_md5.size(), size_t(kFrames));
    }
    static std::string s_source;
    static std::vector<std::string> s_md5;
};
std::string RecordApiTest::s_source;
std::vector<std::string> RecordApiTest::s_md5;

// Compressed frames go into each container unchanged (ffmpeg decodes the very pictures
// of the source) and are not decoded for display; raw data keeps the stream as it came.
TEST_F(RecordApiTest, PlayedFileRecordedIntoEachKind)
{
    const struct {
        int type;
        const char* name;
        bool decoded;  // pictures still reach the decode callback
        bool timing;   // ffmpeg's timing check: ASF takes its frame durations from the rate
                       // the parser gives each key frame, 26 for one group of this file
    } cases[] = {
        {0, "raw.ts", true, true},      {1, "avi.avi", false, true},    {2, "asf.asf", false, false},
        {5, "mp4.mp4", false, true},    {7, "noseek.mp4", false, true}, {9, "ts.ts", false, true},
        {10, "ps.mpg", false, true},
    };
    const std::string dir = FreshDir("api_kinds");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/sub/" + c.name;  // the folder is made by the start
        Events events;
        {
            PlayedPort port(events);
            ASSERT_TRUE(port.open());
            ASSERT_EQ(PLAY_StartDataRecord(port.port(), path.c_str(), c.type), 1);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
        }
        if (c.decoded) {
            EXPECT_EQ(events.pictures.load(), kFrames);
        } else {
            EXPECT_EQ(events.pictures.load(), 0);
        }
        EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "h264,640,360\n");
        EXPECT_EQ(CountVideoFrames(path), kFrames);
        if (c.timing) {
            EXPECT_EQ(DecodeErrors(path), "");
        }
        EXPECT_EQ(Md5(path), s_md5);
    }
}

// The record listener of the extended start is told every byte of a raw recording at its
// file offset, and a new start on a recording port closes the old file first.
TEST_F(RecordApiTest, RecordListenerSeesTheFileBytes)
{
    const std::string dir = FreshDir("api_listener");
    const std::string first = dir + "/first.ts";
    const std::string path = dir + "/listened.ts";
    Events events;
    {
        PlayedPort port(events);
        ASSERT_TRUE(port.open());
        ASSERT_EQ(PLAY_StartDataRecord(port.port(), first.c_str(), 5), 1);
        ASSERT_EQ(PLAY_StartDataRecordEx(port.port(), path.c_str(), 0, &Events::OnData, &events), 1);
        EXPECT_TRUE(port.PlayToEnd());
        EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
    }
    const std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    std::lock_guard<std::mutex> guard(events.lock);
    EXPECT_GT(events.dataCalls, 1);
    EXPECT_TRUE(events.recorded == bytes);
    EXPECT_EQ(Md5(path), s_md5);
    EXPECT_LE(CountVideoFrames(first), 0) << "nothing reached the replaced recording";
}

// Segments of 1 MiB, packaged and raw: each finished file is reported with its size and
// begins at a key frame, and together they hold every picture in order.
TEST_F(RecordApiTest, SegmentCallbackGetsEachFinishedFile)
{
    const struct {
        int type;
        const char* ext;
        std::string source;
        size_t held;  // pictures the re-splitting parser still holds when the file closes
    } cases[] = {
        {5, ".mp4", Source(), 0},
        // Raw data of an MP4 file: the H.264 frames as the file holds them, re-split by the
        // segment writer's parser, which hands out a frame when the next one begins.
        {0, ".h264",
         MakeSource("rec_api_640.mp4", "-f lavfi -i testsrc2=s=640x360:r=25 -t 10 -c:v libx264 -preset ultrafast "
                                       "-g 50 -keyint_min 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p"),
         1},
    };
    const std::string dir = FreshDir("api_segments");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        ASSERT_FALSE(c.source.empty());
        const std::vector<std::string> expected = Md5(c.source);
        ASSERT_EQ(expected.size(), size_t(kFrames));
        const std::string path = dir + "/seg" + c.ext;
        Events events;
        {
            PlayedPort port(events, c.source);
            ASSERT_TRUE(port.open());
            ASSERT_EQ(PLAY_SetSegmentRecordData(port.port(), 1, &Events::OnSegment, &events), 1);
            ASSERT_EQ(PLAY_StartDataRecordEx(port.port(), path.c_str(), c.type, nullptr, nullptr), 1);
            // Not while a recording is open.
            EXPECT_EQ(PLAY_SetSegmentRecordData(port.port(), 2, &Events::OnSegment, &events), 0);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
        }
        std::lock_guard<std::mutex> guard(events.lock);
        ASSERT_GE(events.segments.size(), 2u);
        std::vector<std::string> md5;
        for (size_t i = 0; i < events.segments.size(); ++i) {
            const auto& [file, size] = events.segments[i];
            SCOPED_TRACE(file);
            EXPECT_EQ(file, dir + "/seg_" + std::to_string(i + 1) + c.ext);
            EXPECT_EQ(ReadFile(file).size(), size);
            EXPECT_EQ(DecodeErrors(file), "");
            EXPECT_EQ(Probe(file, "frame=key_frame", "-select_streams v -read_intervals %+#1").substr(0, 1), "1");
            for (const std::string& h : Md5(file)) {
                md5.push_back(h);
            }
        }
        EXPECT_EQ(md5, std::vector<std::string>(expected.begin(), expected.end() - c.held));
    }
}

// The AVI conversions: type 1 keeps the H.264 frames; the resizing one re-encodes the
// decoded pictures at the requested size; so do the re-encoding codes, at the picture's.
TEST_F(RecordApiTest, AviConversions)
{
    const std::string dir = FreshDir("api_avi");
    const std::string plain = dir + "/plain.avi";
    Events events;
    {
        PlayedPort port(events);
        ASSERT_TRUE(port.open());
        ASSERT_EQ(PLAY_StartAVIConvert(port.port(), plain.c_str(), nullptr, nullptr), 1);
        EXPECT_TRUE(port.PlayToEnd());
        EXPECT_EQ(PLAY_StopAVIConvert(port.port()), 1);
    }
    EXPECT_EQ(Md5(plain), s_md5);

    void* coder = nullptr;
#ifdef KLPLAY_VISUALCODER_DIR
    coder = dlopen(KLPLAY_VISUALCODER_DIR "libvisualcoder.so", RTLD_NOW);
#endif
    if (coder == nullptr) {
        GTEST_SKIP() << "libvisualcoder.so is not built";
    }
    const void* old = CLoadDependLibrary::GetModuleHandle();
    CLoadDependLibrary::SetModuleHandle(dlsym(coder, "Mpeg4_Enc_Init"));
    // B-frames: the decoder hands out the last pictures when the file ends, and those are
    // recorded too.
    const std::string bframes = MakeSource("rec_api_bframes.ts", "-f lavfi -i testsrc2=s=640x360:r=25 -t 10 -c:v "
                                                                 "libx264 -preset ultrafast -g 50 -bf 2 -pix_fmt yuv420p");
    ASSERT_FALSE(bframes.empty());
    const struct {
        int width;
        int height;
        const char* expected;
        const std::string& source;
    } sizes[] = {{320, 180, "mpeg4,320,180\n", s_source},
                 {352, 288, "mpeg4,352,288\n", s_source},
                 {1280, 720, "mpeg4,640,360\n", s_source},
                 {320, 180, "mpeg4,320,180\n", bframes}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.source + " " + s.expected);
        const std::string path = dir + "/resized/" + std::to_string(s.width) + (&s.source == &s_source ? "" : "b") + ".avi";
        Events resized;
        {
            PlayedPort port(resized, s.source);
            ASSERT_TRUE(port.open());
            ASSERT_EQ(PLAY_StartAVIResizeConvert(port.port(), path.c_str(), s.width, s.height), 1);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopAVIResizeConvert(port.port()), 1);
        }
        EXPECT_EQ(resized.pictures.load(), kFrames) << "pictures are decoded for the recording";
        EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), s.expected);
        EXPECT_EQ(CountVideoFrames(path), kFrames);
        EXPECT_EQ(DecodeErrors(path), "");
    }
    // The re-encoding codes as record types: decoded pictures, encoded as MPEG-4.
    const struct {
        uint32_t code;
        const char* name;
    } codes[] = {{0x534D5034u, "smp4.mp4"}, {0x53415649u, "savi.avi"}, {0x00535453u, "sts.ts"}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        Events encoded;
        {
            PlayedPort port(encoded);
            ASSERT_TRUE(port.open());
            ASSERT_EQ(PLAY_StartDataRecord(port.port(), path.c_str(), int(c.code)), 1);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
        }
        EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "mpeg4,640,360\n");
        EXPECT_EQ(CountVideoFrames(path), kFrames);
        EXPECT_EQ(DecodeErrors(path), "");
    }
    CLoadDependLibrary::SetModuleHandle(old);
}

// The conversion callback hears of each change of the stream's parameters (event 1 for
// the frame rate, 2 for the picture size) and may move the recording on to a new file:
// here every change starts the next numbered file, and the files together hold every
// picture once, in order, the first at the first size and the last at the second.
struct ConvertEvents {
    std::vector<int> events;
    std::vector<std::string> files;
    std::string dir;

    static void OnConvert(int, intptr_t event, void* user, intptr_t reopen, intptr_t path)
    {
        ConvertEvents* e = static_cast<ConvertEvents*>(user);
        e->events.push_back(int(event));
        e->files.push_back(e->dir + "/next" + std::to_string(e->files.size()) + ".avi");
        *reinterpret_cast<int*>(reopen) = 1;
        std::strncpy(reinterpret_cast<char*>(path), e->files.back().c_str(), 511);
    }
};

TEST_F(RecordApiTest, ConvertCallbackMovesTheRecordingOnParameterChanges)
{
    const std::string small = MakeSource("rec_api_small.ts", "-f lavfi -i testsrc2=s=320x180:r=25 -t 2 -c:v libx264 "
                                                             "-preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p");
    const std::string large = MakeSource("rec_api_large.ts", "-f lavfi -i testsrc2=s=640x360:r=25 -t 2 -c:v libx264 "
                                                             "-preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    const std::string dir = FreshDir("api_convert");
    const std::string both = dir + "/both.ts";
    ASSERT_EQ(std::system(("cat '" + small + "' '" + large + "' > '" + both + "'").c_str()), 0);
    ConvertEvents convert;
    convert.dir = dir;
    convert.files.push_back(dir + "/first.avi");
    Events events;
    {
        PlayedPort port(events, both);
        ASSERT_TRUE(port.open());
        ASSERT_EQ(PLAY_StartAVIConvert(port.port(), convert.files[0].c_str(), &ConvertEvents::OnConvert, &convert),
                  1);
        EXPECT_TRUE(port.PlayToEnd());
        EXPECT_EQ(PLAY_StopAVIConvert(port.port()), 1);
    }
    ASSERT_FALSE(convert.events.empty());
    for (int e : convert.events) {
        EXPECT_TRUE(e == 1 || e == 2) << e;
    }
    std::vector<std::string> md5;
    for (const std::string& file : convert.files) {
        for (const std::string& h : Md5(file)) {
            md5.push_back(h);
        }
    }
    std::vector<std::string> expected = Md5(small);
    for (const std::string& h : Md5(large)) {
        expected.push_back(h);
    }
    EXPECT_EQ(md5, expected);
    EXPECT_EQ(Probe(convert.files.front(), "stream=width,height", "-select_streams v"), "320,180\n");
    EXPECT_EQ(Probe(convert.files.back(), "stream=width,height", "-select_streams v"), "640,360\n");
}

// The pre-record ring keeps one key-frame group per file, (seconds + 1) / 2 files: after
// the whole file has played, the recording starts with the last 4 s.
TEST_F(RecordApiTest, PreRecordWritesTheKeptSeconds)
{
    const std::string dir = FreshDir("api_prerecord");
    const std::string path = dir + "/pre.ts";
    Events events;
    {
        PlayedPort port(events);
        ASSERT_TRUE(port.open());
        ASSERT_EQ(PLAY_SetupPrepareTime(port.port(), 4, (dir + "/ring").c_str()), 1);
        EXPECT_TRUE(port.PlayToEnd());
        ASSERT_EQ(PLAY_StartPrepareRecord(port.port(), path.c_str()), 1);
        EXPECT_EQ(PLAY_StopPrepareRecord(port.port()), 1);
        // Gone with the stop.
        EXPECT_EQ(PLAY_StopPrepareRecord(port.port()), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorFailed);
    }
    EXPECT_EQ(DecodeErrors(path), "");
    const double duration = std::atof(Probe(path, "format=duration").c_str());
    EXPECT_NEAR(duration, 4.0, double(kGop) / 25);
    const std::vector<std::string> md5 = Md5(path);
    ASSERT_EQ(md5.size(), size_t(2 * kGop));
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), s_md5.end() - 2 * kGop));
}

// Started while the port plays (past picture 120), the recording begins with the kept
// groups and goes on with every frame to the file's end: one unbroken tail of the source
// that starts at a key frame, at most two groups before the start.
TEST_F(RecordApiTest, PreRecordStartedWhilePlayingContinuesToTheEnd)
{
    const std::string dir = FreshDir("api_prerecord_live");
    const std::string path = dir + "/live.ts";
    Events events;
    {
        PlayedPort port(events);
        ASSERT_TRUE(port.open());
        ASSERT_EQ(PLAY_SetupPrepareTime(port.port(), 4, (dir + "/ring").c_str()), 1);
        ASSERT_EQ(PLAY_Play(port.port(), 0), 1);
        ASSERT_TRUE(WaitFor([&] { return events.pictures.load() >= 120; }));
        ASSERT_EQ(PLAY_StartPrepareRecord(port.port(), path.c_str()), 1);
        EXPECT_TRUE(WaitFor([&] { return events.fileEnds.load() > 0; }));
        EXPECT_EQ(PLAY_StopPrepareRecord(port.port()), 1);
    }
    EXPECT_EQ(DecodeErrors(path), "");
    const std::vector<std::string> md5 = Md5(path);
    ASSERT_GE(md5.size(), size_t(2 * kGop));
    ASSERT_LE(md5.size(), size_t(4 * kGop));
    EXPECT_EQ(md5.size() % kGop, 0u);
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), s_md5.end() - md5.size()));
}

// The caller's own data goes only into a type-3 recording, whole as written. The stream
// is written twice: the parser hands out a frame when the next one begins, so the first
// copy is complete in the file, its last picture included.
TEST_F(RecordApiTest, WriteDataTakesTheCallersStream)
{
    const struct {
        std::string source;
        const char* name;
    } cases[] = {
        {Source(), "own.ts"},
        {MakeSource("rec_api_ps.mpg", "-f lavfi -i testsrc2=s=320x180:r=25 -t 4 -c:v mpeg2video -g 25 -bf 0"),
         "own.mpg"},
    };
    const std::string dir = FreshDir("api_writedata");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.source.empty());
        const std::string path = dir + "/" + c.name;
        const std::vector<uint8_t> bytes = ReadFile(c.source);
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        EXPECT_EQ(PLAY_WriteData(port, bytes.data(), 188), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNoWritableRecord);
        ASSERT_EQ(PLAY_StartDataRecord(port, path.c_str(), 3), 1);
        for (int copy = 0; copy < 2; ++copy) {
            for (size_t at = 0; at < bytes.size(); at += 1000) {
                const uint32_t n = uint32_t(std::min<size_t>(1000, bytes.size() - at));
                ASSERT_EQ(PLAY_WriteData(port, bytes.data() + at, n), 1);
            }
        }
        EXPECT_EQ(PLAY_StopDataRecord(port), 1);
        PLAY_CloseFile(port);
        // The segment writer numbers its files from the first.
        const std::vector<uint8_t> written = ReadFile(MakeSegmentName(path));
        ASSERT_GE(written.size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), written.begin()));
    }
}

// Refusals with their codes; none of them leaves a recording open.
TEST_F(RecordApiTest, RefusedCallsAndTheirCodes)
{
    const std::string dir = FreshDir("api_refused");
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    const std::string avi = dir + "/a.avi";
    ASSERT_EQ(PLAY_StartAVIConvert(port, avi.c_str(), nullptr, nullptr), 1);
    const uint8_t data[4] = {0, 0, 1, 9};
    EXPECT_EQ(PLAY_WriteData(port, data, sizeof data), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNoWritableRecord);
    EXPECT_EQ(PLAY_StopAVIConvert(port), 1);

    const struct {
        int type;
        std::string path;
        uint32_t code;
    } starts[] = {
        {13, dir + "/x.bin", kErrorCreateRecorder},
        {-1, dir + "/x.bin", kErrorCreateRecorder},
        {0x53414D34, dir + "/x.bin", kErrorCreateRecorder},  // not one of the five codes
        {0, "/proc/no/such/x.bin", kErrorRecorderOpen},
        {5, "", kErrorRecorderOpen},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(PLAY_StartDataRecord(port, s.path.c_str(), s.type), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), s.code);
        EXPECT_EQ(PLAY_WriteData(port, data, sizeof data), 0) << "no recording is open";
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNoWritableRecord);
    }

    EXPECT_EQ(PLAY_StopPrepareRecord(port), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorFailed);
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_SetSegmentRecordData(port, 0, &Events::OnSegment, nullptr), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorNone);
    EXPECT_EQ(PLAY_StartPrepareRecord(port, "/proc/no/such/pre.bin"), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorCreateFile);
    EXPECT_EQ(PLAY_StopPrepareRecord(port), 1) << "the failed start made the ring";
    PLAY_CloseFile(port);

    for (int bad : {-1, 512}) {
        EXPECT_EQ(PLAY_StartDataRecord(bad, avi.c_str(), 0), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortRange);
        EXPECT_EQ(PLAY_SetSegmentRecordData(bad, 1, nullptr, nullptr), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortRange);
        EXPECT_EQ(PLAY_StopPrepareRecord(bad), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortRange);
    }
}

// A merged multi-picture reaches a recording of compressed frames as a picture: the first
// one moves the recording to its re-encoding variant, once, and every picture is encoded.
TEST(RecordGraphTest, MergedPicturesAreReEncoded)
{
    void* coder = nullptr;
#ifdef KLPLAY_VISUALCODER_DIR
    coder = dlopen(KLPLAY_VISUALCODER_DIR "libvisualcoder.so", RTLD_NOW);
#endif
    if (coder == nullptr) {
        GTEST_SKIP() << "libvisualcoder.so is not built";
    }
    const void* old = CLoadDependLibrary::GetModuleHandle();
    CLoadDependLibrary::SetModuleHandle(dlsym(coder, "Mpeg4_Enc_Init"));
    const std::string path = FreshDir("graph_multi") + "/merged.mp4";
    CPlayGraph graph(8);
    ASSERT_EQ(graph.StartDataRecord(path.c_str(), 5), 1);
    const int width = 320;
    const int height = 120;
    std::vector<uint8_t> planes(size_t(width) * height * 3 / 2);
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof picture);
    picture.pPlane[0] = planes.data();
    picture.pPlane[1] = planes.data() + width * height;
    picture.pPlane[2] = picture.pPlane[1] + width * height / 4;
    picture.nStride[0] = picture.nWidth[0] = width;
    picture.nStride[1] = picture.nStride[2] = picture.nWidth[1] = picture.nWidth[2] = width / 2;
    picture.nHeight[0] = height;
    picture.nHeight[1] = picture.nHeight[2] = height / 2;
    picture.nFrameType = kPictureMemory;
    const int count = 30;
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k < planes.size(); ++k) {
            planes[k] = uint8_t(k * 7 + i * 13);
        }
        SF_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        frame.nFrameType = kFrameVideo;
        frame.nFrameSubType = i % 10 == 0 ? 0 : 1;
        frame.nEncodeType = VIDEO_H264_2;
        frame.nWidth = width;
        frame.nHeight = height;
        frame.nFrameRate = 25;
        frame.nFrameID = uint32_t(i + 1);
        frame.nTimeStamp = uint32_t(i * 40);
        frame.pFrameBodyData = planes.data();
        frame.nFrameBodyLen = 16;
        frame.pFrameData = planes.data();
        frame.nFrameLen = 16;
        EXPECT_EQ(graph.OnMultiVideoDecodeFinished(0, &frame, &picture, 0, 1), 1);
        EXPECT_EQ(graph.GetRecordType(), 5);
    }
    EXPECT_EQ(graph.StopDataRecord(), 1);
    graph.Release();
    CLoadDependLibrary::SetModuleHandle(old);
    EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "mpeg4,320,120\n");
    EXPECT_EQ(CountVideoFrames(path), count);
}

// Decoded sound goes into a container recording instead of being played; raw data keeps
// only the stream and the sound is played. The decoder here gives 1024 samples of 16-bit
// mono PCM per frame.
class CountingAudioDecode : public IAudioDecodeFront {
public:
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override
    {
        s_blocks++;
        for (size_t i = 0; i < m_samples.size(); ++i) {
            m_samples[i] = int16_t(i * 31 + s_blocks.load());
        }
        pcm->pData = reinterpret_cast<uint8_t*>(m_samples.data());
        pcm->nDataLen = uint32_t(m_samples.size() * 2);
        pcm->nBufSize = int32_t(pcm->nDataLen);
        pcm->nSamplesPerSec = int32_t(frame->nSamplesPerSec);
        pcm->nBitsPerSample = 16;
        pcm->nChannels = 1;
        return 0;
    }
    int Close() override { return 0; }
    static IAudioDecodeFront* Make(int) { return new CountingAudioDecode; }
    static std::atomic<int> s_blocks;

private:
    std::vector<int16_t> m_samples = std::vector<int16_t>(1024);
};
std::atomic<int> CountingAudioDecode::s_blocks{0};

std::atomic<int> g_playedAudio{0};
void OnVisible(int, uint8_t*, int, PLAY_FRAME_INFO* info, void*, intptr_t)
{
    if (info != nullptr && info->nType >= 100) {
        g_playedAudio++;
    }
}

TEST(RecordSoundTest, DecodedSoundIsRecordedNotPlayed)
{
    const std::string source = SourceTsAac();
    ASSERT_FALSE(source.empty());
    const auto old = CPlayFrontFactory::SetAudioDecodeCreator(&CountingAudioDecode::Make);
    const std::string dir = FreshDir("api_sound");
    const struct {
        int type;
        const char* name;
        bool recorded;
    } cases[] = {{1, "sound.avi", true}, {0, "raw.ts", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        CountingAudioDecode::s_blocks = 0;
        g_playedAudio = 0;
        Events events;
        {
            PlayedPort port(events, source);
            ASSERT_TRUE(port.open());
            ASSERT_EQ(PLAY_SetVisibleDecCallBack(port.port(), &OnVisible, nullptr), 1);
            ASSERT_EQ(PLAY_StartDataRecord(port.port(), path.c_str(), c.type), 1);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
        }
        const int blocks = CountingAudioDecode::s_blocks.load();
        EXPECT_GT(blocks, 20);  // 10 s of 8 kHz AAC, a few ADTS frames in each packet
        if (c.recorded) {
            EXPECT_EQ(g_playedAudio.load(), 0);
            EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a"),
                      "pcm_s16le,8000,1\n");
            const std::string samples =
                RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le - 2>/dev/null | wc -c");
            EXPECT_EQ(std::atoll(samples.c_str()), int64_t(blocks) * 2048);
        } else {
            EXPECT_GT(g_playedAudio.load(), 0);
            EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate", "-select_streams a"), "aac,8000\n");
        }
    }
    CPlayFrontFactory::SetAudioDecodeCreator(old);
}

// Stream frames reach a raw-data recording as they arrive, except the stream types that
// carry no stream data of their own.
TEST(RecordGraphTest, RawRecordingSkipsStreamTypesWithoutData)
{
    const std::string dir = FreshDir("graph_stream_types");
    const std::string path = dir + "/raw.bin";
    CPlayGraph graph(7);
    ASSERT_EQ(graph.StartDataRecord(path.c_str(), 0), 1);
    std::string expected;
    for (int type : {0, 7, 1, 12, 31, 144, 145, 2}) {
        const bool kept = type == 0 || type == 1 || type == 2;
        std::vector<uint8_t> bytes(16, uint8_t(type));
        SF_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        frame.nFrameType = kFrameData;  // private data of no known kind: nothing is decoded
        frame.nFrameSubType = 99;
        frame.nStreamType = uint8_t(type);
        frame.pFrameData = bytes.data();
        frame.nFrameLen = uint32_t(bytes.size());
        frame.pFrameBodyData = bytes.data();
        frame.nFrameBodyLen = uint32_t(bytes.size());
        frame.nFrameID = uint32_t(expected.size() / 16 + 1);
        graph.OnFrame(intptr_t(0), &frame);
        if (kept) {
            expected.append(bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(graph.StopDataRecord(), 1);
    const std::vector<uint8_t> written = ReadFile(path);
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);
    graph.Release();
}

// With privacy recovery on, a recording of compressed frames keeps each frame's restored
// privacy frame (the privacy-demix stand-in beside the test splits them off): the file
// holds the clear stream. Without it the masked stream is recorded as it came.
TEST(RecordGraphTest, PrivacyRecoveryRecordsTheRestoredFrames)
{
    const std::string clear = MakeSource("pv_clear.h264", kPrivacyClearArgs);
    const std::string masked = MakeSource("pv_masked.h264", kPrivacyMaskedArgs);
    ASSERT_FALSE(clear.empty());
    ASSERT_FALSE(masked.empty());
    const std::string combined = WorkDir() + "/pv_combined.h264";
    ASSERT_TRUE(WritePrivacyStream(ReadFile(masked), ReadFile(clear), kPrivacyRegions, combined));
    const std::string source = MakeSource("pv_masked.ts", "-f h264 -framerate 25 -i '" + combined + "' -c copy");
    ASSERT_FALSE(source.empty());
    const std::vector<std::string> clearMd5 = Md5(clear);
    const std::vector<std::string> maskedMd5 = Md5(masked);
    ASSERT_EQ(clearMd5.size(), 50u);
    ASSERT_NE(clearMd5, maskedMd5);
    CDemixSymbol::Instance().SetSource(nullptr);
    const std::string dir = FreshDir("privacy");
    for (const bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "recovery on" : "recovery never set");
        const std::string path = dir + (recover ? "/restored.ts" : "/masked.ts");
        Events events;
        {
            PlayedPort port(events, source);
            ASSERT_TRUE(port.open());
            if (recover) {
                ASSERT_EQ(PLAY_SetPrivacyRecover(port.port(), 1), 1);
            }
            ASSERT_EQ(PLAY_StartDataRecord(port.port(), path.c_str(), 9), 1);
            EXPECT_TRUE(port.PlayToEnd());
            EXPECT_EQ(PLAY_StopDataRecord(port.port()), 1);
        }
        EXPECT_EQ(Md5(path), recover ? clearMd5 : maskedMd5);
    }
}

} // namespace
}  // namespace RecordApiTest_cpp
} // namespace klplay::test
