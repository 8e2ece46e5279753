// The file's frame detection: the detection pass reports each video frame's date, and a
// motion event found in the motion data hands the key frame at its start, decoded by the
// detection decoder, to the file-frame-info callback in the stored picture type. The
// pictures are compared with the library's conversion of ffmpeg's own decode.
#include "Common/CDateTime.h"
#include "Common/FrameTypes.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PictureFrameDetectTest_cpp {
namespace {

// One yuv420p frame, 28800 bytes. It cuts ffmpeg's raw output into frames, and frame k starts at k
// times this size.
constexpr size_t kFrameBytes = 160 * 120 * 3 / 2;
constexpr int kHeader = 16;
// One motion record: 4 * 32 = 128 cells at one bit each make 16 bytes, plus 8 bytes in front of
// them, 24 in all. A payload with two records has 16 + 2 * 24 = 64 bytes.
constexpr uint32_t kRecord = 4 * 32 / 8 + 8;

// One event as the callback reported it, copied so that the test can look at it after the callback
// has returned.
struct Found {
    int type;
    std::vector<uint8_t> picture;
    int32_t start[7];
    int32_t end[7];
    int frameLength;
};

// Collects what the callbacks deliver; the test passes its address as the user pointer. The object
// must outlive the callbacks' registration, and `port` must be set before they are registered,
// since both compare against it.
struct Detection {
    static void OnFound(int port, void* info, void* result, void* user)
    {
        auto* self = static_cast<Detection*>(user);
        // Lays out the fields of the untyped `info` argument. Order and types must agree with what
        // the library passes, because the cast checks nothing.
        struct Info {
            int32_t type;
            uint8_t* data;
            int32_t length;
        };
        const auto* i = static_cast<const Info*>(info);
        const auto* r = static_cast<const SF_FILEFRAME_RESULT*>(result);
        Found f;
        f.type = i->type;
        f.picture.assign(i->data, i->data + i->length);
        std::memcpy(f.start, r->pStartTime, sizeof(f.start));
        std::memcpy(f.end, r->pEndTime, sizeof(f.end));
        f.frameLength = r->nFrameLen;
        std::lock_guard<std::mutex> guard(self->lock);
        // The comparison adds 1 for a call with a foreign port and 0 otherwise. It is counted and
        // not asserted here, and the first test checks the sum at its end.
        self->wrongPort += port != self->port;
        self->found.push_back(f);
    }
    static void OnPosition(int port, void* position, void* user)
    {
        auto* self = static_cast<Detection*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->wrongPort += port != self->port;
        // `position` must point to at least seven 32-bit values; the first six are later used as
        // year, month, day, hour, minute and second.
        std::vector<int32_t> date(7);
        std::memcpy(date.data(), position, 7 * sizeof(int32_t));
        self->positions.push_back(date);
    }
    // Takes the lock because it is polled while the detection pass is still adding dates.
    size_t Positions()
    {
        std::lock_guard<std::mutex> guard(lock);
        return positions.size();
    }

    // Guards the results while a pass runs. The tests read them without the lock after
    // PLAY_StopFileFrameDetect, relying on no callback coming after it returns.
    std::mutex lock;
    int port = -1;
    int wrongPort = 0;
    std::vector<Found> found;
    std::vector<std::vector<int32_t>> positions;
};

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A motion payload of 4 x 32 cells: one record opening an event at `t`, one closing it
// a second later.
std::vector<uint8_t> MotionPayload(uint32_t t)
{
    // The first 16 bytes are the header: its own length at byte 0 and the 4 x 32 cells at bytes 1
    // and 2. The records follow directly.
    std::vector<uint8_t> p(kHeader, 0);
    p[0] = kHeader;
    p[1] = 4;
    p[2] = 32;
    p[8] = 1;
    p[9] = 32;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> rec(kRecord, 0);
        // The records carry the seconds t and t + 1. The 0x80 at byte 6 of the second one marks
        // the end of the event; both have a cell set at byte 8, where the bitmap begins.
        const uint32_t when = t + uint32_t(i);
        std::memcpy(rec.data(), &when, 4);
        rec[6] = i == 1 ? 0x80 : 0;
        rec[8] = 0x01;
        p.insert(p.end(), rec.begin(), rec.end());
    }
    return p;
}

TEST(PictureFrameDetect, MotionEventGivesTheKeyFramePicture)
{
    const std::string path = KlavRecording();
    const std::string es = KlavSourceStream();
    if (path.empty() || es.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::string dir = WorkDir() + "/detect";
    std::filesystem::create_directories(dir);
    const std::string raw = dir + "/frames.yuv";
    std::system(("ffmpeg -nostdin -v error -y -i '" + es + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'").c_str());
    const std::vector<uint8_t> frames = FileBytes(raw);
    // Also catches a failed ffmpeg run, because a missing raw file reads as an empty vector.
    ASSERT_GE(frames.size(), 50 * kFrameBytes);

    Detection d;
    ASSERT_EQ(PLAY_GetFreePort(&d.port), 1);
    const int port = d.port;
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    ASSERT_TRUE(graph);
    // Waits for the index of the opened file before the first detection pass is started.
    ASSERT_TRUE(WaitUntil([&] { return graph->GetFileSource()->IsIndexReady(); }));
    ASSERT_EQ(PLAY_SetAnalyzePositionCallback(port, &Detection::OnPosition, &d), 1);

    // The search record, without a callback: the pass reports the frames' dates only.
    SF_FILEFRAME_SEARCH search{};
    EXPECT_EQ(PLAY_StartFileFrameDetect(port, nullptr), 0);
    ASSERT_EQ(PLAY_StartFileFrameDetect(port, &search), 1);
    // Waits for 50 dates, then stops. The exact count below shows that there is one date per
    // picture and none twice.
    ASSERT_TRUE(WaitUntil([&] { return d.Positions() >= 50; }));
    ASSERT_EQ(PLAY_StopFileFrameDetect(port), 1);
    const std::vector<int32_t> first = d.positions.front();
    const uint32_t start = MakeTime(first[0], first[1], first[2], first[3], first[4], first[5]);
    ASSERT_NE(start, 0u);
    EXPECT_EQ(d.positions.size(), 50u);

    // A motion search over the first two seconds.
    search.nType = 2;
    std::memcpy(search.nBegin, first.data(), 6 * sizeof(int32_t));
    // Going through seconds carries over correctly: a start at 03:04:59 plus 2 ends at 03:05:01.
    // The window covers both motion records, at `start` and one second later.
    const CDateTime end(int64_t(start) + 2);
    const int32_t endFields[6] = {end.GetYear(), end.GetMonth(), end.GetDay(), end.GetHour(), end.GetMinute(),
                                  end.GetSecond()};
    std::memcpy(search.nEnd, endFields, sizeof(endFields));
    // Started and stopped at once: this puts the motion search in place, while the motion frame
    // itself is handed in directly below, with no pass running beside it.
    ASSERT_EQ(PLAY_StartFileFrameDetect(port, &search), 1);
    ASSERT_EQ(PLAY_StopFileFrameDetect(port), 1);

    // Must stay alive and unmoved until the last OnFrameInfo call, since `entry` points into it.
    std::vector<uint8_t> payload = MotionPayload(start);
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof(entry));
    SF_FRAME_INFO& f = entry.stFrameInfo;
    f.nFrameType = kFrameData;
    f.nFrameSubType = kDataMotion;
    // Frame and body are the same bytes here, as the payload has no KLAV header around it.
    f.pFrameData = payload.data();
    f.pFrameBodyData = payload.data();
    f.nFrameLen = f.nFrameBodyLen = uint32_t(payload.size());
    // No callback yet: no decoder, nothing found.
    graph->OnFrameInfo(&entry, 0);
    EXPECT_TRUE(d.found.empty());

    struct TypeCase {
        int type;
        bool bmp;
    };
    // Type 6 is a 24-bit BMP and can be compared byte for byte. Type 2 is a JPEG, for which
    // format, size and quality are checked.
    for (const TypeCase& c : {TypeCase{6, true}, TypeCase{2, false}}) {
        SCOPED_TRACE("picture type " + std::to_string(c.type));
        // Drops the previous round's result so that exactly one event is expected each time.
        d.found.clear();
        ASSERT_EQ(PLAY_SetFileInfoFrameCallback(port, &Detection::OnFound, c.type, &d), 1);
        ASSERT_EQ(PLAY_StartFileFrameDetect(port, &search), 1);
        ASSERT_EQ(PLAY_StopFileFrameDetect(port), 1);
        graph->OnFrameInfo(&entry, 0);
        // The callback has already run when OnFrameInfo returns, so no waiting is needed.
        ASSERT_EQ(d.found.size(), 1u);
        const Found& found = d.found[0];
        EXPECT_EQ(found.type, c.type);
        EXPECT_EQ(MakeTime(found.start[0], found.start[1], found.start[2], found.start[3], found.start[4],
                           found.start[5]),
                  start);
        // 16 + 48 + 32 = 96: the reported length counts 32 bytes of KLAV framing on top of the
        // 64-byte payload, even though `entry` gives 64.
        EXPECT_EQ(found.frameLength, int(kHeader + 2 * kRecord + 32));
        const std::string file = dir + "/found" + std::to_string(c.type);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(found.picture.data()), long(found.picture.size()));
        if (c.bmp) {
            // Byte for byte the conversion of one of ffmpeg's key frames of that second.
            bool match = false;
            // Tries frames 0, 10 and 20 and stops at the first match. PLAY_ConvertToBmpFile writes
            // 24 bits, the same kind of picture as type 6.
            for (int k = 0; k < 25 && !match; k += 10) {
                const std::string ref = dir + "/key" + std::to_string(k) + ".bmp";
                ASSERT_EQ(PLAY_ConvertToBmpFile(frames.data() + size_t(k) * kFrameBytes, int(kFrameBytes), 160, 120, 0,
                                                ref.c_str()),
                          1);
                match = FileBytes(ref) == found.picture;
            }
            EXPECT_TRUE(match) << "the found picture is none of the key frames";
        } else {
            FILE* p = popen(("identify -format '%m %wx%h %Q' '" + file + "'").c_str(), "r");
            // Zeroed, so a command that prints nothing leaves an empty string and fails the
            // comparison below.
            char line[128] = {};
            ASSERT_NE(p, nullptr);
            (void)std::fgets(line, sizeof line, p);
            pclose(p);
            EXPECT_STREQ(line, "JPEG 160x120 70");
        }
    }
    EXPECT_EQ(d.wrongPort, 0);
    // Cleared callback: the decoder stays, nothing is called.
    ASSERT_EQ(PLAY_SetFileInfoFrameCallback(port, nullptr, 6, nullptr), 1);
    // Emptied so that a late call would show up as an entry.
    d.found.clear();
    graph->OnFrameInfo(&entry, 0);
    EXPECT_TRUE(d.found.empty());
    // Gives up the test's own reference before the port is closed and released.
    graph.reset();
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    EXPECT_EQ(PLAY_ReleasePort(port), 1);
}

// A motion data frame as recorders write it: the KLAV frame of type 0x55, subtype 0x81.
std::vector<uint8_t> MotionFrame(const std::vector<uint8_t>& payload)
{
    // The whole frame: 24 bytes of header, the payload, then 4 bytes of "klav" and 4 of length.
    // For the 64-byte payload this is 96, stored at offset 12 and repeated in the last four bytes.
    const uint32_t total = uint32_t(payload.size()) + 32;
    std::vector<uint8_t> f(24, 0);
    std::memcpy(f.data(), "KLAV", 4);
    f[4] = 0x55;
    f[5] = 0x81;
    std::memcpy(&f[12], &total, 4);
    // The last header byte is the sum of the 23 bytes before it, modulo 256, so it is computed
    // after they are filled in. With a total of 96: 302 for "KLAV" + 85 + 129 + 96 = 612, which
    // leaves 100.
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum = uint8_t(sum + f[i]);
    }
    f[23] = sum;
    f.insert(f.end(), payload.begin(), payload.end());
    const uint8_t tail[4] = {'k', 'l', 'a', 'v'};
    f.insert(f.end(), tail, tail + 4);
    f.insert(f.end(), reinterpret_cast<const uint8_t*>(&total), reinterpret_cast<const uint8_t*>(&total) + 4);
    return f;
}

// A KLAV recording of the H.264 stream behind the KLAV recordings with one motion data
// frame after the twelfth picture; pictures dated from 2024-01-02 03:04:05.
std::string KlavWithMotion(const std::vector<uint8_t>& motion)
{
    std::filesystem::create_directories(WorkDir() + "/detect");
    KlavPackOptions options;
    options.reuse = false;
    // The hook appends to the stream being packed, so the motion frame lies behind that picture.
    // It holds `motion` by reference, which is valid because the packing is done before this
    // function returns.
    options.afterPicture = [&](size_t index, std::vector<uint8_t>& out) {
        if (index == 12) {
            const std::vector<uint8_t> frame = MotionFrame(motion);
            out.insert(out.end(), frame.begin(), frame.end());
        }
    };
    return PackKlavRecording(WorkDir() + "/detect/motion.kav", options);
}

// The whole pass over a recording that carries motion data: the detection thread reads
// the data frame back, the search finds the event and the key frame at its start reaches
// the callback.
TEST(PictureFrameDetect, PassOverARecordingWithMotionData)
{
    // The date of the recording's first picture, so the event opens at 03:04:05 and closes at
    // 03:04:06.
    const uint32_t start = MakeTime(2024, 1, 2, 3, 4, 5);
    const std::vector<uint8_t> motion = MotionPayload(start);
    const std::string path = KlavWithMotion(motion);
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::string raw = WorkDir() + "/detect/motion_frames.yuv";
    std::system(("ffmpeg -nostdin -v error -y -i '" + KlavSourceStream() + "' -f rawvideo -pix_fmt yuv420p '" + raw +
                 "'")
                    .c_str());
    const std::vector<uint8_t> frames = FileBytes(raw);
    ASSERT_GE(frames.size(), 50 * kFrameBytes);

    Detection d;
    ASSERT_EQ(PLAY_GetFreePort(&d.port), 1);
    const int port = d.port;
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    ASSERT_TRUE(graph);
    ASSERT_TRUE(WaitUntil([&] { return graph->GetFileSource()->IsIndexReady(); }));
    // The graph was needed for the wait alone; from here on the test uses the port functions.
    graph.reset();
    // Set before the pass starts, so that the event is not passed over for want of a callback.
    ASSERT_EQ(PLAY_SetFileInfoFrameCallback(port, &Detection::OnFound, 6, &d), 1);
    SF_FILEFRAME_SEARCH search{};
    // The test above finds the same kind of event with nType 2. The window runs from the first
    // picture to two seconds later and includes both records.
    search.nType = 4;
    const int32_t begin[6] = {2024, 1, 2, 3, 4, 5};
    const int32_t end[6] = {2024, 1, 2, 3, 4, 7};
    std::memcpy(search.nBegin, begin, sizeof(begin));
    std::memcpy(search.nEnd, end, sizeof(end));
    ASSERT_EQ(PLAY_StartFileFrameDetect(port, &search), 1);
    // The detection thread adds the result at its own time, so each look at `found` takes the
    // lock.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(d.lock);
        return !d.found.empty();
    }, 10));
    ASSERT_EQ(PLAY_StopFileFrameDetect(port), 1);
    // Two records make one event: the opening one gives the start time and the closing one the
    // end, a second later.
    ASSERT_EQ(d.found.size(), 1u);
    const Found& found = d.found[0];
    EXPECT_EQ(MakeTime(found.start[0], found.start[1], found.start[2], found.start[3], found.start[4], found.start[5]),
              start);
    EXPECT_EQ(MakeTime(found.end[0], found.end[1], found.end[2], found.end[3], found.end[4], found.end[5]),
              start + 1);
    // Again 96, which here is the true size of the KLAV frame in the file: 24 + 64 + 8.
    EXPECT_EQ(found.frameLength, int(kHeader + 2 * kRecord + 32));
    bool match = false;
    // The motion frame stands well after the first picture in the file, yet the picture delivered
    // must equal one of the frames 0, 10 and 20, converted from ffmpeg's decode.
    for (int k = 0; k < 25 && !match; k += 10) {
        const std::string ref = WorkDir() + "/detect/motion_key" + std::to_string(k) + ".bmp";
        ASSERT_EQ(PLAY_ConvertToBmpFile(frames.data() + size_t(k) * kFrameBytes, int(kFrameBytes), 160, 120, 0,
                                        ref.c_str()),
                  1);
        match = FileBytes(ref) == found.picture;
    }
    EXPECT_TRUE(match) << "the found picture is none of the key frames";
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    EXPECT_EQ(PLAY_ReleasePort(port), 1);
}

} // namespace
}  // namespace PictureFrameDetectTest_cpp
} // namespace klplay::test
