// The stream source: pushed bytes in any split give the parser's frames, video is held
// until output is enabled, the end of the input is announced once the list is empty, and
// the buffer thresholds follow the arrival intervals by cache mode, in virtual time.
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "MediaFiles.h"
#include "FileSource/CFileStreamSource.h"
#include "NetSource/CNetStreamSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace NetStreamSourceTest_cpp {
namespace {

// Two frames are equal when type, subtype and bytes agree; times and other frame fields are not
// compared.
struct Out {
    int type, subtype;
    std::vector<uint8_t> bytes;
    bool operator==(const Out& o) const { return type == o.type && subtype == o.subtype && bytes == o.bytes; }
};

// Stands in for the receiver of a stream source and records what it is handed. Callbacks may come
// from another thread, so each recording takes `lock`.
class GraphDouble : public INetFrame {
public:
    int OnFrame(intptr_t, SF_FRAME_INFO* f) override
    {
        std::lock_guard<std::mutex> g(lock);
        Out o{f->nFrameType, f->nFrameSubType, {}};
        // The bytes are copied, because the pointer is the caller's. A frame without data is
        // recorded with empty bytes, which is how a damaged frame shows in the tests.
        if (f->pFrameData) {
            o.bytes.assign(f->pFrameData, f->pFrameData + f->nFrameLen);
        }
        frames.push_back(std::move(o));
        cond.notify_all();
        return 0;
    }
    int OnStreamData(const uint8_t*, uint32_t length) override
    {
        std::lock_guard<std::mutex> g(lock);
        // No notify here, nor in OnSourceEnd or SetPlayMethod: WaitFor is meant for conditions on
        // `frames` and `flushes`.
        streamBytes += length;
        return 0;
    }
    int OnFlush(int, SF_INDEX_INFO*, int flag) override
    {
        std::lock_guard<std::mutex> g(lock);
        flushes.push_back(flag);
        cond.notify_all();
        return 0;
    }
    int OnReset(int) override { return 0; }
    int OnSourceEnd() override
    {
        std::lock_guard<std::mutex> g(lock);
        ++ends;
        return 0;
    }
    int GetDecodeThreadNum() override { return 1; }
    int SetPlayMethod(int start, int slow, int fast, int failed) override
    {
        std::lock_guard<std::mutex> g(lock);
        methods.emplace_back(start, slow, fast, failed);
        return 0;
    }
    // The condition is checked first, so one already met returns at once; after five minutes
    // without it the result is false. `done` runs with `lock` held and must not take it again.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::minutes(5), done);
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Out> frames;
    std::vector<int> flushes;
    std::vector<std::tuple<int, int, int, int>> methods;
    uint64_t streamBytes = 0;
    int ends = 0;
};

// What the parser binding alone makes of the bytes.
class Direct : public ISFParserCallback {
public:
    int onOutputFrame(intptr_t, SF_FRAME_INFO* f) override
    {
        Out o{f->nFrameType, f->nFrameSubType, {}};
        // Bytes of a frame marked as not valid are left out, to match the stream source, which
        // passes such a frame on without data.
        if (f->nFrameValid == 0 && f->pFrameData) {
            o.bytes.assign(f->pFrameData, f->pFrameData + f->nFrameLen);
        }
        frames.push_back(std::move(o));
        return 0;
    }
    int OnRawData(const uint8_t*, int, int) override { return 0; }
    std::vector<Out> frames;
};

// Feeds the whole file to the parser in one call for a reference, then pushes the same bytes in
// random pieces through the stream source and expects equal frames.
TEST(NetStreamSourceTest, PiecesOfAnySizeGiveTheParsersFrames)
{
    const std::vector<uint8_t> bytes = test::ReadAll(test::TsH264Aac());
    ASSERT_FALSE(bytes.empty());
    Direct direct;
    {
        CSFFrameSift sift;
        ASSERT_EQ(sift.Open(0, &direct), 0);
        sift.InputData(0, bytes.data(), int(bytes.size()));
        sift.Flush();
    }
    // The file has 2 s at 25 fps, 50 video frames, so more than 50 means audio frames came out
    // too.
    ASSERT_GT(direct.frames.size(), 50u);
    // Upper limits of the piece size: 1 pushes single bytes, 100 pushes pieces of 1 to 100 bytes.
    const size_t pieces[] = {1, 100, 4096, 1 << 20};
    for (size_t maxPiece : pieces) {
        SCOPED_TRACE(maxPiece);
        GraphDouble graph;
        CNetStreamSource source(0, &graph);
        ASSERT_EQ(source.OpenStream(1 << 20), 1);
        // Without this, video behind the first key frame would be held and the frame lists would
        // differ.
        source.SetOutputEnable(1);
        // Seeded from the limit, so a failing split comes back on the next run.
        std::mt19937 rng{unsigned(maxPiece)};
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, size_t(1 + rng() % maxPiece));
            ASSERT_EQ(source.InputData(bytes.data() + at, int(n)), 1);
            at += n;
        }
        EXPECT_EQ(source.SetInt32(kKeySourceFlush, 1), 1);
        // The neighbouring key is not taken, which shows that the 1 above is an answer to this
        // key.
        EXPECT_EQ(source.SetInt32(kKeySourceFlush + 1, 1), 0);
        // The flush is announced only once the list is empty, so by then the frames have arrived.
        ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
        // Closed before `lock` is taken: a callback still under way needs that lock to finish.
        source.CloseStream();
        std::lock_guard<std::mutex> g(graph.lock);
        EXPECT_EQ(graph.flushes, std::vector<int>{0});
        EXPECT_EQ(graph.frames, direct.frames);
        // A TS is a raw stream: its bytes pass on from the first frame on.
        EXPECT_GT(graph.streamBytes, bytes.size() / 2);
        // Together with the lower limit above, this rules out bytes passed on twice.
        EXPECT_LE(graph.streamBytes, bytes.size());
        // The flush and the close together announce a single end.
        EXPECT_EQ(graph.ends, 1);
    }
}

// The file source's frames of a KLAV recording, read by index.
class FileFrames : public ISFDataCallback, public ISFFileSourceListener {
public:
    // Does not notify, since the test waits for `created` and `ended` and reads the frames
    // afterwards.
    int OnFrame(int, SF_INDEX_INFO* e, int) override
    {
        std::lock_guard<std::mutex> g(lock);
        const SF_FRAME_INFO& f = e->stFrameInfo;
        Out o{f.nFrameType, f.nFrameSubType, {}};
        if (f.pFrameData) {
            o.bytes.assign(f.pFrameData, f.pFrameData + f.nFrameLen);
        }
        frames.push_back(std::move(o));
        return 0;
    }
    int OnStreamData(const uint8_t*, uint32_t) override { return 0; }
    int OnFlush(int, SF_INDEX_INFO*, int) override
    {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        cond.notify_all();
        return 0;
    }
    int OnReset(int) override { return 0; }
    int OnSourceEnd() override { return 0; }
    int FlushFrame(int, int) override { return 0; }
    void OnFileIndexCreated(int r) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Starts at -1, so a result of 0 or more ends the test's wait for the index.
        created = r;
        cond.notify_all();
    }
    void OnFileTimeDone(uint32_t, uint32_t) override {}
    void OnFrameInfo(SF_INDEX_INFO*, int) override {}
    void OnIndexProgress(double) override {}
    void OnPercent(int) override {}
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::minutes(5), done);
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Out> frames;
    int created = -1;
    bool ended = false;
};

// Reads a recording through the file source for the reference frames, then pushes the file's bytes
// through the stream source. Skipped where the packer is not built, as the path is then empty.
TEST(NetStreamSourceTest, PushedKlavGivesTheFileSourcesFrames)
{
    const std::string path = test::KlavH264("20230405120000", 4);
    if (path.empty()) {
        GTEST_SKIP() << "the KLAV sample packer is not built";
    }
    FileFrames file;
    {
        // One object serves as both data callback and listener. It is declared outside this block
        // and so outlives the source.
        CFileStreamSource source(&file, &file);
        ASSERT_EQ(source.SetSourcePath(path.c_str()), 1);
        ASSERT_EQ(source.StartRead(), 1);
        // Frames are read by index, so reading starts only after the index has been reported.
        ASSERT_TRUE(file.WaitFor([&] { return file.created >= 0; }));
        ASSERT_EQ(source.Start(), 1);
        ASSERT_TRUE(file.WaitFor([&] { return file.ended; }));
        source.Stop();
    }
    // 4 s at 25 fps.
    ASSERT_EQ(file.frames.size(), 100u);
    const std::vector<uint8_t> bytes = test::ReadAll(path);
    const size_t pieces[] = {1, 333, 1 << 20};
    for (size_t maxPiece : pieces) {
        SCOPED_TRACE(maxPiece);
        GraphDouble graph;
        CNetStreamSource source(0, &graph);
        ASSERT_EQ(source.OpenStream(1 << 20), 1);
        source.SetOutputEnable(1);
        // The offset of 7 gives other splits than the TS test has for the same limit.
        std::mt19937 rng{unsigned(maxPiece) + 7};
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, size_t(1 + rng() % maxPiece));
            ASSERT_EQ(source.InputData(bytes.data() + at, int(n)), 1);
            at += n;
        }
        source.SetInt32(kKeySourceFlush, 1);
        ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
        source.CloseStream();
        std::lock_guard<std::mutex> g(graph.lock);
        EXPECT_EQ(graph.frames, file.frames);
    }
}

// Hands frames to the source directly, without the parser, to check what is held before output is
// enabled and in which order it is released.
TEST(NetStreamSourceTest, VideoWaitsForOutputAfterTheFirstKeyFrame)
{
    GraphDouble graph;
    CNetStreamSource source(0, &graph);
    uint8_t payload[100] = {1, 2, 3};
    auto frame = [&](int type, int subtype, int valid = 0) {
        SF_FRAME_INFO f{};
        f.nSize = 512;
        f.nFrameType = uint8_t(type);
        f.nFrameSubType = uint8_t(subtype);
        f.nFrameRate = 25;
        f.nFrameValid = uint32_t(valid);
        f.pFrameData = payload;
        f.nFrameLen = sizeof payload;
        // The body is the last 90 of the 100 bytes, behind a header of 10.
        f.pFrameBodyData = payload + 10;
        f.nFrameBodyLen = sizeof payload - 10;
        return f;
    };
    ASSERT_EQ(source.OpenStream(0), 1);
    // Type 1 is video, with subtype 0 for the key frame and 1 for the P frame, and type 2 is
    // audio. The last frame is a P frame marked as damaged by a non-zero nFrameValid.
    SF_FRAME_INFO key = frame(1, 0), p = frame(1, 1), audio = frame(2, 0), broken = frame(1, 1, 3);
    EXPECT_EQ(source.onOutputFrame(0, &key), 0);
    EXPECT_EQ(source.onOutputFrame(0, &p), 0);
    EXPECT_EQ(source.onOutputFrame(0, &audio), 0);
    EXPECT_EQ(source.onOutputFrame(0, &broken), 0);
    EXPECT_EQ(source.onOutputFrame(0, nullptr), -1);
    // The key frame passes although output is still off; the counts below show that the rest is
    // held.
    ASSERT_TRUE(graph.WaitFor([&] { return graph.frames.size() == 1; }));
    {
        std::lock_guard<std::mutex> g(graph.lock);
        EXPECT_EQ(graph.frames[0].subtype, 0);
        EXPECT_EQ(graph.frames[0].bytes.size(), sizeof payload);
    }
    // The P frame waits, and the audio behind it too.
    EXPECT_EQ(source.GetBufferedVideoTime(), 2 * 40000);
    EXPECT_EQ(source.GetAudioFrameCount(), 1);
    // The P frame and the audio hold 100 bytes each. The damaged frame adds no bytes, though it is
    // one of the two frames of 40000 us in the video time above.
    EXPECT_EQ(source.GetSourceBufferRemain(), 2 * 100);
    source.SetOutputEnable(1);
    // Released in arrival order: key frame, P frame, audio, damaged frame.
    ASSERT_TRUE(graph.WaitFor([&] { return graph.frames.size() == 4; }));
    std::lock_guard<std::mutex> g(graph.lock);
    EXPECT_EQ(graph.frames[2].type, 2);
    EXPECT_TRUE(graph.frames[3].bytes.empty()); // a damaged frame goes on without data
}

// Direction 0 is refused with -1 and 1 is accepted, which announces a flush with flag 1, where the
// end of the input has flag 0.
TEST(NetStreamSourceTest, DirectionAndClose)
{
    GraphDouble graph;
    CNetStreamSource source(0, &graph);
    ASSERT_EQ(source.OpenStream(0), 1);
    EXPECT_EQ(source.SetPlayDirection(0), -1);
    EXPECT_EQ(source.SetPlayDirection(1), 1);
    ASSERT_TRUE(graph.WaitFor([&] { return !graph.flushes.empty(); }));
    EXPECT_EQ(graph.flushes[0], 1); // the reset is announced
    // A null pointer is turned down with 0 whatever the length says.
    EXPECT_EQ(source.InputData(nullptr, 5), 0);
    EXPECT_EQ(source.CloseStream(), 1);
    // Closing a closed stream succeeds as well, so callers need not track the state.
    EXPECT_EQ(source.CloseStream(), 1);
}

// Thresholds in virtual time: video key frames arrive at a steady rate.
TEST(NetStreamSourceTest, ThresholdsByCacheMode)
{
    test::FakeClock clock;
    // Declared before the sources, so they are destroyed first and never outlive the virtual
    // clock.
    test::ScopedClock scoped(&clock);
    const struct {
        int mode;
        int openMode;
        int fps;
        // Frame 50 at 25 fps arrives after 2 s, and frame 20 at 5 fps after 4 s. -1 stands for no
        // call at all.
        int firstCall;                        // frame (from 0) whose arrival first sets them
        // In ms. In mode 0, start and slow equal one frame interval and fast is twice that plus 1:
        // 40 gives 81, 200 gives 401. Failed is 8 times fast, as 8 * 81 = 648.
        std::tuple<int, int, int, int> first; // start, slow, fast, failed
    } cases[] = {
        {0, 0, 25, 50, {40, 40, 81, 648}},
        {1, 0, 25, 50, {1, 0, 1, 8}},
        {2, 0, 25, 50, {40, 40, 500, 4000}},
        {0, 0, 5, 20, {200, 200, 401, 3208}},
        {0, 1, 25, -1, {}},                  // a file-like stream sets none
    };
    for (const auto& c : cases) {
        // One number per row: mode 2 at 25 fps shows as 225, the file-like row as 1025.
        SCOPED_TRACE(c.mode * 100 + c.fps + c.openMode * 1000);
        GraphDouble graph;
        CNetStreamSource source(0, &graph);
        source.SetCacheMode(c.mode);
        source.SetStreamOpenMode(c.openMode);
        const uint32_t interval = 1000000u / uint32_t(c.fps);
        int firstCall = -1;
        // Runs on past frame 50, so later adjustments are checked against the limits below as
        // well.
        for (int n = 0; n < 80; ++n) {
            SF_FRAME_INFO f{};
            f.nFrameType = kFrameVideo;
            f.nFrameRate = uint8_t(c.fps);
            f.nFrameValid = 1; // no bytes to copy
            source.onOutputFrame(0, &f);
            // Looked at right after each frame, so n is the frame whose arrival brought the first
            // call.
            if (firstCall < 0 && !graph.methods.empty()) {
                firstCall = n;
            }
            // Moves after the frame, so frame n arrives at n * interval, with frame 0 at time 0.
            clock.Advance(interval);
        }
        EXPECT_EQ(firstCall, c.firstCall);
        if (c.firstCall >= 0) {
            ASSERT_FALSE(graph.methods.empty());
            // Exact values are expected of the first call only; later ones need to keep the limits
            // of their mode.
            EXPECT_EQ(graph.methods.front(), c.first);
            for (const auto& m : graph.methods) {
                // Mode 1 keeps fast at 80 or less and start at 1; mode 2 keeps fast at 500 or
                // more.
                if (c.mode == 1) {
                    EXPECT_LE(std::get<2>(m), 80);
                    EXPECT_EQ(std::get<0>(m), 1);
                }
                if (c.mode == 2) {
                    EXPECT_GE(std::get<2>(m), 500);
                }
                EXPECT_EQ(std::get<3>(m), 8 * std::get<2>(m));
            }
        }
    }
    // A gap of 6 s is not sampled.
    GraphDouble graph;
    CNetStreamSource source(0, &graph);
    SF_FRAME_INFO key{};
    key.nFrameType = kFrameVideo;
    key.nFrameRate = 25;
    key.nFrameValid = 1;
    source.onOutputFrame(0, &key);
    // The interval is passed in directly, in microseconds: 6 s gives 0 for not sampled, 40 ms
    // gives 1.
    EXPECT_EQ(source.AdjustPlayMethod(6000000), 0);
    EXPECT_EQ(source.AdjustPlayMethod(40000), 1);
}

// Jittery arrivals raise the fast threshold above the steady one.
TEST(NetStreamSourceTest, JitterRaisesTheThresholds)
{
    test::FakeClock clock;
    test::ScopedClock scoped(&clock);
    GraphDouble graph;
    CNetStreamSource source(0, &graph);
    source.SetCacheMode(0);
    // Twelve rounds of ten frames, well past the 50 after which the steady case first sets its
    // thresholds.
    for (int n = 0; n < 120; ++n) {
        SF_FRAME_INFO f{};
        f.nFrameType = kFrameVideo;
        f.nFrameRate = 25;
        f.nFrameValid = 1;
        source.onOutputFrame(0, &f);
        // Nine gaps of 20 ms and one of 220 ms make 400 ms for ten frames. The average is 40 ms,
        // as in the steady 25 fps case, so only the jitter differs.
        clock.Advance(n % 10 == 9 ? 220000 : 20000);
    }
    ASSERT_FALSE(graph.methods.empty());
    // 81 is the fast threshold of mode 0 for steady arrivals at 25 fps.
    EXPECT_GT(std::get<2>(graph.methods.back()), 81);
    EXPECT_GE(std::get<2>(graph.methods.back()), std::get<1>(graph.methods.back()));
}

} // namespace
}  // namespace NetStreamSourceTest_cpp
} // namespace klplay
