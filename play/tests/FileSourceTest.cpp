// The file source: indexing, forward and backward reading, seeks, the end of the data,
// index export and import, and the time range of dated and undated recordings.
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "FileSource/CFileStreamSource.h"
#include "MediaFiles.h"
#include "SF_Platform/SFLastError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FileSourceTest_cpp {
namespace {

struct Handed {
    uint64_t filePos;
    uint32_t frameNum;
    int type, subtype, mark;
    uint32_t len;
};

// The play graph as the file source sees it.
class GraphDouble : public ISFDataCallback, public ISFFileSourceListener {
public:
    int OnFrame(int direction, SF_INDEX_INFO* e, int mark) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (checkDirection) {
            EXPECT_EQ(direction, expectDirection);
        }
        if (e->stFrameInfo.nFrameType == kFrameVideo) {
            frames.push_back({e->filePos, e->nFrameNum, e->stFrameInfo.nFrameType, e->stFrameInfo.nFrameSubType, mark,
                              e->stFrameInfo.nFrameLen});
        }
        cond.notify_all();
        return 0;
    }
    int OnStreamData(const uint8_t*, uint32_t length) override
    {
        std::lock_guard<std::mutex> g(lock);
        streamBytes += length;
        return 0;
    }
    int OnFlush(int, SF_INDEX_INFO* e, int) override
    {
        std::lock_guard<std::mutex> g(lock);
        flushes.push_back(e->filePos);
        endSinceSeek = true;
        cond.notify_all();
        return 0;
    }
    int OnReset(int) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++resets;
        return 0;
    }
    int OnSourceEnd() override { return 0; }
    int FlushFrame(int, int) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++seekFlushes;
        endSinceSeek = false;
        frames.clear();
        return 0;
    }
    void OnFileIndexCreated(int result) override
    {
        std::lock_guard<std::mutex> g(lock);
        created.push_back(result);
        cond.notify_all();
    }
    void OnFileTimeDone(uint32_t s, uint32_t e) override
    {
        std::lock_guard<std::mutex> g(lock);
        times.emplace_back(s, e);
    }
    void OnFrameInfo(SF_INDEX_INFO* e, int last) override
    {
        std::lock_guard<std::mutex> g(lock);
        detected.push_back({e->filePos, e->stFrameInfo.nFrameLen, e->stFrameInfo.pFrameData != nullptr});
        if (last) {
            detectDone = true;
            cond.notify_all();
        }
    }
    void OnIndexProgress(double) override {}
    void OnPercent(int p) override
    {
        std::lock_guard<std::mutex> g(lock);
        percents.push_back(p);
    }
    // Waits for a condition; the limit only keeps a broken build from hanging.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::minutes(5), done);
    }

    struct Detected {
        uint64_t pos;
        uint32_t len;
        bool data;
    };
    std::mutex lock;
    std::condition_variable cond;
    int expectDirection = 0;
    bool checkDirection = true;
    std::vector<Handed> frames;
    std::vector<uint64_t> flushes;
    std::vector<int> created;
    std::vector<std::pair<uint32_t, uint32_t>> times;
    std::vector<int> percents;
    std::vector<Detected> detected;
    bool detectDone = false;
    uint64_t streamBytes = 0;
    int resets = 0;
    int seekFlushes = 0;
    bool endSinceSeek = false; // an end reported after the last seek was taken
};

bool IsKey(int subtype)
{
    return subtype == kSubTypeI || subtype == kSubTypeJpeg || subtype == kSubTypeRefI || subtype == kSubTypeRefI2;
}

std::vector<test::ProbePacket> ProbeVideo(const std::string& path)
{
    std::vector<test::ProbePacket> v;
    for (const auto& p : test::ProbePackets(path)) {
        if (p.type == 'v') {
            v.push_back(p);
        }
    }
    return v;
}

// Opens and indexes a file; true when the index was created.
bool OpenIndexed(CFileStreamSource& source, GraphDouble& graph, const std::string& path)
{
    if (source.SetSourcePath(path.c_str()) != 1 || source.StartRead() != 1) {
        return false;
    }
    graph.WaitFor([&] { return !graph.created.empty(); });
    return graph.created.size() == 1 && graph.created[0] == 1;
}

TEST(FileSourceTest, EmptyFileIsRefused)
{
    const std::string path = test::WorkDir() + "/empty.ts";
    std::ofstream(path).close();
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    SFSetLastError(kErrorNone);
    EXPECT_EQ(source.SetSourcePath(path.c_str()), 0);
    EXPECT_EQ(SFGetLastError(), kErrorFailed);
    EXPECT_EQ(source.SetSourcePath((test::WorkDir() + "/none.ts").c_str()), 0);
    EXPECT_EQ(source.StartRead(), 0); // no path
}

// Every video frame of a TS, in file order, then the end once.
TEST(FileSourceTest, ReadsForwardToTheEnd)
{
    const std::string path = test::TsH264Aac();
    const auto probe = ProbeVideo(path);
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    EXPECT_EQ(source.GetTotalFrames(), int(probe.size()));
    // The TS parser's rate follows the stream's time stamps: close to 49 frames of 40 ms.
    EXPECT_NEAR(double(source.GetFileTotalTime()), double(probe.size() - 1) * 40, 100.0);
    ASSERT_EQ(source.Start(), 1);
    EXPECT_EQ(source.Start(), -1);
    ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
    {
        std::lock_guard<std::mutex> g(graph.lock);
        ASSERT_EQ(graph.frames.size(), probe.size());
        for (size_t i = 0; i < probe.size(); ++i) {
            EXPECT_EQ(IsKey(graph.frames[i].subtype), probe[i].key) << i;
            EXPECT_EQ(graph.frames[i].mark, 0);
            if (i > 0) {
                EXPECT_GT(graph.frames[i].filePos, graph.frames[i - 1].filePos);
            }
        }
        EXPECT_EQ(graph.flushes[0], test::ReadAll(path).size()); // the file size
        ASSERT_FALSE(graph.percents.empty());
        EXPECT_EQ(graph.percents.back(), 100);
        EXPECT_GT(graph.streamBytes, 0u);
    }
    EXPECT_EQ(source.Stop(), 0);
    EXPECT_EQ(source.Stop(), -1);
    std::lock_guard<std::mutex> g(graph.lock);
    EXPECT_EQ(graph.flushes.size(), 1u); // reported once
}

TEST(FileSourceTest, SeeksLandOnTheKeyFrameBeforeTheTarget)
{
    const std::string path = test::TsH264Aac();
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    SF_INDEX_INFO key{};
    ASSERT_EQ(source.GetKeyFramePos(23, 1, &key), 1);
    EXPECT_EQ(key.nFrameNum, 20u);
    const struct {
        const char* what;
        std::function<int()> seek;
        uint32_t key, target;
    } cases[] = {
        {"frame 23", [&] { return source.SeekByFrameNum(23); }, 20, 23},
        {"time 1000 ms", [&] { return source.SeekByTime(1000); }, 20, 25},
        {"ratio 0.5", [&] { return source.SeekByRatio(0.5); }, 20, 25},
        {"offset of frame 37", [&] { return source.SeekByFileOffset(key.filePos + 1); }, 20, 21},
    };
    ASSERT_EQ(source.Start(), 1);
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> g(graph.lock);
            graph.flushes.clear();
        }
        int resets = 0;
        {
            std::lock_guard<std::mutex> g(graph.lock);
            resets = graph.resets;
        }
        ASSERT_EQ(c.seek(), 1) << c.what;
        ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); })) << c.what;
        std::lock_guard<std::mutex> g(graph.lock);
        EXPECT_GT(graph.resets, resets);
        ASSERT_FALSE(graph.frames.empty()) << c.what;
        EXPECT_EQ(graph.frames.front().frameNum, c.key) << c.what;
        for (const Handed& h : graph.frames) {
            const int want = h.frameNum < c.target ? 1 : h.frameNum == c.target ? 2 : 0;
            EXPECT_EQ(h.mark, want) << c.what << " frame " << h.frameNum;
        }
    }
    source.Stop();
}

TEST(FileSourceTest, BackwardReadingReversesTheGroups)
{
    const std::string path = test::TsH264Aac();
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    SFSetLastError(kErrorNone);
    EXPECT_EQ(source.SetPlayDirection(0, 0, -1), -1);
    EXPECT_EQ(SFGetLastError(), kErrorOrder);
    graph.expectDirection = 1;
    ASSERT_EQ(source.SetPlayDirection(1, 49, -1), 1);
    ASSERT_EQ(source.Start(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return graph.frames.size() >= 50; }));
    source.Stop();
    std::lock_guard<std::mutex> g(graph.lock);
    std::vector<uint32_t> got;
    for (const Handed& h : graph.frames) {
        got.push_back(h.frameNum);
    }
    std::vector<uint32_t> want;
    for (int group = 40; group >= 0; group -= 10) {
        for (int n = group; n < group + 10; ++n) {
            want.push_back(uint32_t(n));
        }
    }
    EXPECT_EQ(got, want);
}

// Sleeps return at once, so that a reader at the end of its read spins: most of its time
// is then spent between finding the end and reporting it.
class SpinClock : public ISFClock {
public:
    uint64_t Microseconds() override { return CSFSystem::SystemClock().Microseconds(); }
    uint32_t TickCount() override { return CSFSystem::SystemClock().TickCount(); }
    void Sleep(unsigned) override
    {
        ++sleeps;
        std::this_thread::yield();
    }
    std::atomic<long> sleeps{0};
};

// Regression: a seek or a new direction asked for just after the reader found the end of
// the old read had that end reported as its own; its own end was then never reported, and
// backward play kept the file's first group back for good. The window is a few
// instructions wide, so this catches it only now and then; it checks that every read,
// under seeks and turns asked for at every point of the reader's round, reports its end.
TEST(FileSourceTest, EveryReadReportsItsOwnEnd)
{
    const std::string path = test::TsH264Aac();
    GraphDouble graph;
    graph.checkDirection = false;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    ASSERT_EQ(source.Start(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return graph.endSinceSeek; }));
    SpinClock spin;
    test::ScopedClock scope(&spin);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        int seeks = 0;
        {
            std::lock_guard<std::mutex> g(graph.lock);
            seeks = graph.seekFlushes;
        }
        // Ask while the reader goes round at the end.
        const long round = spin.sleeps.load();
        while (spin.sleeps.load() < round + 20) {
            std::this_thread::yield();
        }
        // At a different point of the reader's round each time.
        for (volatile int k = 0; k < (i * 37) % 500; k = k + 1) {
        }
        // Seeks alone (they take no queue lock, so they land anywhere in the reader's
        // loop) and turns of direction.
        if (i % 4 == 3) {
            const int direction = i % 8 == 3 ? 1 : 0;
            ASSERT_EQ(source.RestartReading(direction, direction == 1 ? 15 : 40, -1), 1);
        } else {
            ASSERT_EQ(source.SeekByFrameNum(i % 2 == 0 ? 40 : 45), 1);
        }
        ASSERT_TRUE(graph.WaitFor([&] { return graph.seekFlushes > seeks && graph.endSinceSeek; }));
    }
    source.Stop();
}

TEST(FileSourceTest, RawStreamsCannotBeExported)
{
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, test::TsH264Aac()));
    uint32_t length = 0;
    SFSetLastError(kErrorNone);
    EXPECT_EQ(source.GetRefValue(nullptr, &length), 0);
    EXPECT_EQ(SFGetLastError(), kErrorIndexExport);
    EXPECT_EQ(source.GetRefValue(nullptr, nullptr), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
}

// A KLAV recording: dated time range, export, import into a fresh source without indexing,
// the same frames, and the refusals of damaged imports.
TEST(FileSourceTest, KlavTimeRangeExportAndImport)
{
    const std::string path = test::KlavH264("20230405120000", 4);
    if (path.empty()) {
        GTEST_SKIP() << "the KLAV sample packer is not built";
    }
    test::ZoneScope zone("Asia/Shanghai");
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    uint32_t start = 0, end = 0;
    ASSERT_EQ(source.GetFileTimeRange(&start, &end), 1);
    EXPECT_EQ(int64_t(start), test::DateSeconds("Asia/Shanghai", "2023-04-05 12:00:00"));
    EXPECT_EQ(int64_t(end), test::DateSeconds("Asia/Shanghai", "2023-04-05 12:00:03"));
    ASSERT_EQ(graph.times.size(), 1u);
    EXPECT_EQ(graph.times[0].first, start);
    SF_INDEX_INFO key{};
    ASSERT_EQ(source.GetKeyFramePosByAbsTime(start + 2, &key), 1);
    EXPECT_EQ(key.nAbsTime, start + 2);

    uint32_t length = 0;
    ASSERT_EQ(source.GetRefValue(nullptr, &length), 1);
    ASSERT_GT(length, 40u + 544u);
    EXPECT_EQ((length - 40) % 544, 0u);
    std::vector<uint8_t> exported(length);
    uint32_t wrong = length + 1;
    SFSetLastError(kErrorNone);
    EXPECT_EQ(source.GetRefValue(exported.data(), &wrong), 0);
    EXPECT_EQ(SFGetLastError(), kErrorFailed);
    ASSERT_EQ(source.GetRefValue(exported.data(), &length), 1);
    // The stored record keeps the 32-bit layout: nFrameLen at entry byte 44.
    SF_INDEX_INFO first{};
    ASSERT_EQ(source.GetKeyFramePos(0, 1, &first), 1);
    EXPECT_EQ(uint32_t(exported[40 + 44] | exported[40 + 45] << 8 | exported[40 + 46] << 16 | exported[40 + 47] << 24),
              first.stFrameInfo.nFrameLen);

    ASSERT_EQ(source.Start(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
    source.Stop();
    std::vector<Handed> direct;
    {
        std::lock_guard<std::mutex> g(graph.lock);
        direct = graph.frames;
    }
    ASSERT_EQ(direct.size(), 100u);

    GraphDouble graph2;
    CFileStreamSource imported(&graph2, &graph2);
    ASSERT_EQ(imported.SetSourcePath(path.c_str()), 1);
    ASSERT_EQ(imported.SetRefValue(exported.data(), length), 1);
    SFSetLastError(kErrorNone);
    EXPECT_EQ(imported.SetRefValue(exported.data(), length), 0); // the queue holds entries
    EXPECT_EQ(SFGetLastError(), kErrorIndexExists);
    ASSERT_EQ(imported.StartRead(), 1);
    ASSERT_EQ(graph2.created.size(), 1u); // at once, no indexing thread
    EXPECT_EQ(graph2.created[0], 1);
    ASSERT_EQ(imported.Start(), 1);
    ASSERT_TRUE(graph2.WaitFor([&] { return !graph2.flushes.empty(); }));
    imported.Stop();
    std::lock_guard<std::mutex> g(graph2.lock);
    ASSERT_EQ(graph2.frames.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(graph2.frames[i].subtype, direct[i].subtype) << i;
        EXPECT_EQ(graph2.frames[i].len, direct[i].len) << i;
    }
}

TEST(FileSourceTest, DamagedImportsAreRefused)
{
    const std::string path = test::KlavH264("20230405120000", 4);
    if (path.empty()) {
        GTEST_SKIP() << "the KLAV sample packer is not built";
    }
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    uint32_t length = 0;
    ASSERT_EQ(source.GetRefValue(nullptr, &length), 1);
    std::vector<uint8_t> exported(length);
    ASSERT_EQ(source.GetRefValue(exported.data(), &length), 1);
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t cut;
        int error;
    } cases[] = {
        {"one entry exactly", [](std::vector<uint8_t>&) {}, 544, kErrorParameter},
        {"a partial entry", [](std::vector<uint8_t>&) {}, 1, kErrorFailed},
        {"another record size", [](std::vector<uint8_t>& b) { b[40 + 32 + 1] = 1; }, 0, kErrorFailed},
        {"a later entry of another size", [](std::vector<uint8_t>& b) { b[40 + 544 * 3 + 32 + 1] = 1; }, 0, kErrorFailed},
        {"a PS entry", [](std::vector<uint8_t>& b) { b[40 + 544 * 2 + 32 + 7] = 7; }, 0, kErrorFailed},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = exported;
        c.damage(bytes);
        const uint32_t n = c.cut == 544 ? 544 : c.cut == 1 ? length - 1 : length;
        GraphDouble g2;
        CFileStreamSource fresh(&g2, &g2);
        ASSERT_EQ(fresh.SetSourcePath(path.c_str()), 1);
        SFSetLastError(kErrorNone);
        EXPECT_EQ(fresh.SetRefValue(bytes.data(), n), 0) << c.what;
        EXPECT_EQ(SFGetLastError(), c.error) << c.what;
        EXPECT_EQ(fresh.GetTotalFrames(), -1) << c.what; // nothing imported
    }
}

TEST(FileSourceTest, UndatedFilesAndFrameDetection)
{
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, test::TsH264Aac()));
    ASSERT_EQ(graph.times.size(), 1u);
    EXPECT_EQ(graph.times[0], std::make_pair(0u, 2u)); // (0, frames / rate)
    ASSERT_EQ(source.StartFrameDetect(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return graph.detectDone; }));
    source.StopFrameDetect();
    std::lock_guard<std::mutex> g(graph.lock);
    EXPECT_GE(graph.detected.size(), 50u);
    for (const auto& d : graph.detected) {
        EXPECT_TRUE(d.data);
        EXPECT_GT(d.len, 0u);
    }
}

TEST(FileSourceTest, KlavSeeksByAbsoluteTime)
{
    const std::string path = test::KlavH264("20230405120000", 4);
    if (path.empty()) {
        GTEST_SKIP() << "the KLAV sample packer is not built";
    }
    test::ZoneScope zone("Asia/Shanghai");
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_TRUE(OpenIndexed(source, graph, path));
    ASSERT_EQ(source.Start(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
    const struct {
        int32_t second;   // of 12:00:0x
        uint32_t key;     // the key frame decoding resumes at
        uint32_t target;  // the seek target
    } cases[] = {
        // Each second is filed under its last key frame (key frames every 10 frames, 25 a
        // second); a time after the last dated one lands on the last dated key frame.
        {2, 70, 70}, {1, 40, 40}, {3, 90, 90}, {0, 20, 20}, {9, 90, 90},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> g(graph.lock);
            graph.flushes.clear();
        }
        const int32_t when[6] = {2023, 4, 5, 12, 0, c.second};
        ASSERT_EQ(source.SeekByAbsTime(when), 1);
        ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); })) << c.second;
        std::lock_guard<std::mutex> g(graph.lock);
        ASSERT_FALSE(graph.frames.empty());
        EXPECT_EQ(graph.frames.front().frameNum, c.key) << c.second;
        for (const Handed& h : graph.frames) {
            if (h.frameNum == c.target) {
                EXPECT_EQ(h.mark, 2) << c.second;
            }
        }
    }
    source.Stop();
}

TEST(FileSourceTest, PercentTargetsBeforeTheIndex)
{
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_EQ(source.SetSourcePath(test::TsH264Aac().c_str()), 1);
    EXPECT_EQ(source.SetPercentTarget(0, 0), 1);
    EXPECT_EQ(source.SetPercentTarget(1, 2), 0);
    EXPECT_EQ(source.GetTotalFrames(), -1);
    EXPECT_EQ(source.SetPlayPos(0.5), 1); // remembered until the index is complete
    EXPECT_EQ(source.SetPlayPosByFileOffset(uint64_t(1) << 40), 0);
}

// A reader with nothing to hand on (raw audio before any frame is indexed) pauses 10 ms a
// step instead of spinning; in virtual time each step moves the clock.
TEST(FileSourceTest, IdleRawAudioReaderPauses)
{
    test::FakeClock clock;
    test::ScopedClock scoped(&clock);
    GraphDouble graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_EQ(source.SetSourcePath(test::TsH264Aac().c_str()), 1);
    const uint64_t before = clock.Microseconds();
    ASSERT_EQ(source.Start(), 1);
    // Polls; the limit only keeps a broken build from hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (clock.Microseconds() - before < 100000 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(clock.Microseconds() - before, 100000u);
    source.Stop();
    std::lock_guard<std::mutex> g(graph.lock);
    EXPECT_TRUE(graph.frames.empty());
    EXPECT_TRUE(graph.flushes.empty()); // no end before the index is complete
}

// Frame detection reads each frame whole, also one longer than its 1 MiB buffer.
TEST(FileSourceTest, FrameDetectionReadsLongFramesWhole)
{
    const std::string path = test::WorkDir() + "/longframes.bin";
    std::vector<uint8_t> bytes(4u << 20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 13 + (i >> 16));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    // An index of two frames: 1000 bytes at 0, then 3 MiB + 5 at 1000.
    const uint32_t lengths[2] = {1000, (3u << 20) + 5};
    std::vector<uint8_t> blob(40 + 2 * 544, 0);
    blob[8] = 1; // complete
    for (int i = 0; i < 2; ++i) {
        klplay::SF_COMPACT_INDEX r{};
        r.filePos = i == 0 ? 0 : 1000;
        r.nHeaderLen = 16;
        r.nFrameType = kFrameVideo;
        r.nFrameSubType = i == 0 ? 0 : 1;
        r.nFrameLen = lengths[i];
        CFileStreamSource::WriteExportEntry(r, blob.data() + 40 + 544 * i);
    }
    class Catcher : public GraphDouble {
    public:
        void OnFrameInfo(SF_INDEX_INFO* e, int last) override
        {
            const SF_FRAME_INFO& f = e->stFrameInfo;
            copies.emplace_back(f.pFrameData, f.pFrameData + f.nFrameLen);
            bodyOffsets.push_back(size_t(f.pFrameBodyData - f.pFrameData));
            GraphDouble::OnFrameInfo(e, last);
        }
        std::vector<std::vector<uint8_t>> copies;
        std::vector<size_t> bodyOffsets;
    } graph;
    CFileStreamSource source(&graph, &graph);
    ASSERT_EQ(source.SetSourcePath(path.c_str()), 1);
    ASSERT_EQ(source.SetRefValue(blob.data(), uint32_t(blob.size())), 1);
    ASSERT_EQ(source.StartFrameDetect(), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return graph.detectDone; }));
    source.StopFrameDetect();
    ASSERT_EQ(graph.copies.size(), 2u);
    EXPECT_TRUE(graph.copies[0] == std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
    EXPECT_TRUE(graph.copies[1] == std::vector<uint8_t>(bytes.begin() + 1000, bytes.begin() + 1000 + lengths[1]));
    EXPECT_EQ(graph.bodyOffsets[1], 16u);
}

} // namespace
}  // namespace FileSourceTest_cpp
} // namespace klplay
