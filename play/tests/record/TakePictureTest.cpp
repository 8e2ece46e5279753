// The picture at a wall-clock second of a KLAV recording, against ffmpeg's decode of the
// same stream, and the answers of files that cannot give one.
#include "Common/PlayErrors.h"
#include "RecordMedia.h"
#include "MediaTool/CTakePicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace TakePictureTest_cpp {
namespace {

constexpr int kSeconds = 6;
const char* const kStart = "20230101120000";

std::string Md5Hex(const uint8_t* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// A source stream: 160x120 H.264 at 25 fps, a key frame every `gop` pictures, no B frames.
std::string SourceStream(int gop)
{
    const std::string g = std::to_string(gop);
    return MakeSource("take_src_" + g + ".h264", "-f lavfi -i testsrc=size=160x120:rate=25:duration=" +
                                                     std::to_string(kSeconds) + " -c:v libx264 -preset ultrafast -g " +
                                                     g + " -keyint_min " + g +
                                                     " -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
}

// The stream packed as a KLAV recording starting at `start` (frames numbered from 1),
// written as `path`.
std::string KlavRecording(const std::string& source, const std::string& path, const std::string& start = kStart)
{
#ifdef KLPLAY_KLAV_WRAP
    const std::string cmd = std::string("'") + KLPLAY_KLAV_WRAP + "' '" + source + "' '" + path + "' --start " +
                            start + " --fps 25 --width 160 --height 120 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
#else
    (void)source;
    (void)path;
    (void)start;
    return std::string();
#endif
}

struct Taken {
    int calls = 0;
    int port = -1;
    std::string md5;
    PLAY_FRAME_INFO info{};
};

void OnTaken(int port, uint8_t* bytes, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
{
    auto* t = static_cast<Taken*>(user);
    ++t->calls;
    t->port = port;
    t->md5 = Md5Hex(bytes, size_t(size));
    t->info = *info;
}

PLAY_DATETIME At(int hour, int minute, int second)
{
    return PLAY_DATETIME{2023, 1, 1, hour, minute, second, 0};
}

// ffmpeg's MD5 of every picture of a stream.
std::vector<std::string> Md5s(const std::string& path)
{
    std::vector<std::string> out;
    for (std::string md5 : VideoFrameMd5(path)) {
        md5.erase(0, md5.find_first_not_of(' '));
        out.push_back(md5);
    }
    return out;
}

class TakePictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string source = SourceStream(10);
        const std::string oneKey = SourceStream(1000);
        if (!source.empty() && !oneKey.empty()) {
            const std::string dir = FreshDir("take");
            s_file = KlavRecording(source, dir + "/rec.kav");
            s_oneKey = KlavRecording(oneKey, dir + "/onekey.kav");
            // Two recordings in one file, 12:00:00-12:00:05 and 12:00:10-12:00:15.
            const std::string later = KlavRecording(source, dir + "/later.kav", "20230101120010");
            if (!s_file.empty() && !later.empty()) {
                s_gap = dir + "/gap.kav";
                if (std::system(("cat '" + s_file + "' '" + later + "' > '" + s_gap + "'").c_str()) != 0) {
                    s_gap.clear();
                }
            }
            s_md5 = Md5s(source);
            s_oneKeyMd5 = Md5s(oneKey);
        }
    }
    void SetUp() override
    {
        if (s_file.empty()) {
            GTEST_SKIP() << "no KLAV recording (packer not built or ffmpeg failed)";
        }
        ASSERT_EQ(s_md5.size(), size_t(kSeconds * 25));
        ASSERT_EQ(s_oneKeyMd5.size(), size_t(kSeconds * 25));
    }
    static std::string s_file;
    static std::string s_oneKey;  // the same pictures with a single key frame
    static std::string s_gap;     // two recordings with five seconds between them
    static std::vector<std::string> s_md5;
    static std::vector<std::string> s_oneKeyMd5;
};
std::string TakePictureTest::s_file;
std::string TakePictureTest::s_oneKey;
std::string TakePictureTest::s_gap;
std::vector<std::string> TakePictureTest::s_md5;
std::vector<std::string> TakePictureTest::s_oneKeyMd5;

TEST_F(TakePictureTest, PictureOfASecondIsItsFirstFrame)
{
    // Frame n (from 0) is dated 12:00:00 + n / 25 s. With a key frame every 10 pictures
    // several key frames share a second; with a single key frame everything before the
    // wanted second is decoded and passed over.
    struct Case {
        const std::string* file;
        const std::vector<std::string>* md5;
        int second;
        int frame;
    };
    for (const Case c : {Case{&s_file, &s_md5, 5, 125}, Case{&s_file, &s_md5, 0, 0}, Case{&s_file, &s_md5, 3, 75},
                         Case{&s_oneKey, &s_oneKeyMd5, 5, 125}, Case{&s_oneKey, &s_oneKeyMd5, 1, 25}}) {
        SCOPED_TRACE(*c.file + " second " + std::to_string(c.second));
        Taken taken;
        PLAY_DATETIME when = At(12, 0, c.second);
        CTakePicture take;
        EXPECT_EQ(take.GetTimePicture(c.file->c_str(), &when, OnTaken, &taken), 1);
        EXPECT_EQ(taken.calls, 1);
        EXPECT_EQ(taken.port, CTakePicture::kPort);
        EXPECT_EQ(taken.md5, (*c.md5)[size_t(c.frame)])
            << "took frame " << (std::find(c.md5->begin(), c.md5->end(), taken.md5) - c.md5->begin());
        EXPECT_EQ(taken.info.nType, 3);
        EXPECT_EQ(taken.info.nWidth, 160);
        EXPECT_EQ(taken.info.nHeight, 120);
        // The request comes back as it was given.
        EXPECT_EQ(when.nYear, 2023);
        EXPECT_EQ(when.nMonth, 1);
    }
}

TEST_F(TakePictureTest, NoTimeGivesTheFirstPicture)
{
    Taken taken;
    CTakePicture take;
    EXPECT_EQ(take.GetTimePicture(s_file.c_str(), nullptr, OnTaken, &taken), 1);
    EXPECT_EQ(taken.calls, 1);
    EXPECT_EQ(taken.md5, s_md5[0]);
}

TEST_F(TakePictureTest, WithoutCallbackAMatchStillAnswersOne)
{
    PLAY_DATETIME when = At(12, 0, 2);
    CTakePicture take;
    EXPECT_EQ(take.GetTimePicture(s_file.c_str(), &when, nullptr, nullptr), 1);
}

TEST_F(TakePictureTest, ExportServesThePictureAndSetsCode35OnZero)
{
    Taken taken;
    PLAY_DATETIME when = At(12, 0, 3);
    EXPECT_EQ(PLAY_GetTimePicture(s_file.c_str(), &when, OnTaken, &taken), 1);
    EXPECT_EQ(taken.md5, s_md5[75]);
    PLAY_DATETIME late = At(12, 0, kSeconds);
    EXPECT_EQ(PLAY_GetTimePicture(s_file.c_str(), &late, OnTaken, &taken), 0);
    EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorRecorderOpen);
}

TEST_F(TakePictureTest, TimesOutsideTheRecordingAnswerZero)
{
    // A second past the end (the last frame is dated 12:00:05), one before the start, a
    // day too late, and a request that is no calendar time at all.
    for (PLAY_DATETIME when : {At(12, 0, kSeconds), At(11, 59, 59), PLAY_DATETIME{2023, 1, 2, 12, 0, 3, 0},
                               PLAY_DATETIME{0, 0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(when.nSecond);
        Taken taken;
        CTakePicture take;
        EXPECT_EQ(take.GetTimePicture(s_file.c_str(), &when, OnTaken, &taken), 0);
        EXPECT_EQ(taken.calls, 0);
    }
}

TEST_F(TakePictureTest, SecondInAGapAnswersZeroAtTheFileEnd)
{
    ASSERT_FALSE(s_gap.empty());
    {
        // The later recording plays: its 12:00:11 is the source's frame 25.
        Taken taken;
        PLAY_DATETIME when = At(12, 0, 11);
        CTakePicture take;
        EXPECT_EQ(take.GetTimePicture(s_gap.c_str(), &when, OnTaken, &taken), 1);
        EXPECT_EQ(taken.md5, s_md5[25]);
    }
    // Inside the file's range but no picture is dated 12:00:07: the file end answers.
    Taken taken;
    PLAY_DATETIME when = At(12, 0, 7);
    CTakePicture take;
    EXPECT_EQ(take.GetTimePicture(s_gap.c_str(), &when, OnTaken, &taken), 0);
    EXPECT_EQ(taken.calls, 0);
}

// Runs `call` while virtual time runs 100 ms per real millisecond. Every answer the tests
// check holds at any pace: the graph's own sleeps move the same clock, and a stalled
// source stays stalled however long it is waited for. Only a call that never answers
// (a wait the clock does not bound) fails, after a hang guard of five real minutes.
int UnderVirtualTime(FakeClock& clock, const std::function<int()>& call)
{
    auto answer = std::async(std::launch::async, call);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock.Advance(100000);
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the call did not end within the bounded wait";
            std::abort();
        }
    }
    return answer.get();
}

TEST_F(TakePictureTest, UnreadableFilesAnswerZero)
{
    const std::string garbage = s_file + ".garbage";
    {
        std::ofstream out(garbage, std::ios::binary);
        for (int i = 0; i < 20000; ++i) {
            out.put(char((i * 7919) >> 3));
        }
    }
    const std::string empty = s_file + ".empty";
    std::ofstream(empty, std::ios::binary).close();
    FakeClock clock;
    ScopedClock scoped(&clock);
    PLAY_DATETIME when = At(12, 0, 1);
    for (const std::string& path : {garbage, empty, s_file + ".missing"}) {
        SCOPED_TRACE(path);
        for (const PLAY_DATETIME* time :
             {static_cast<const PLAY_DATETIME*>(&when), static_cast<const PLAY_DATETIME*>(nullptr)}) {
            Taken taken;
            const int answer = UnderVirtualTime(clock, [&] {
                CTakePicture take;
                return take.GetTimePicture(path.c_str(), time, OnTaken, &taken);
            });
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(taken.calls, 0);
        }
    }
}

TEST_F(TakePictureTest, StalledSourceAnswersZeroAfterTheBoundedWait)
{
    // A play timer that never ticks: the graph decodes until its picture pool is full and
    // then stands still, never reaching 12:00:05 (125 pictures after the only key frame)
    // nor the file end.
    FakeClock clock;
    ScopedClock scoped(&clock);
    ManualTimer timer;
    PLAY_DATETIME when = At(12, 0, 5);
    Taken taken;
    const uint64_t before = clock.Microseconds();
    const int answer = UnderVirtualTime(clock, [&] {
        CTakePicture take(&timer);
        return take.GetTimePicture(s_oneKey.c_str(), &when, OnTaken, &taken);
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(taken.calls, 0);
    EXPECT_GE(clock.Microseconds() - before, uint64_t(CTakePicture::kStallLimit) * 1000);
}

} // namespace
}  // namespace TakePictureTest_cpp
} // namespace klplay::test
