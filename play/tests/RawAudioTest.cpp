// Raw audio timing with a G.711 decoder double, and the container index taken over from a
// container's index records.
#include "Common/FrameTypes.h"
#include "FileSource/CFileStreamSource.h"
#include "FileSource/CRawAudioManager.h"
#include "MediaFiles.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace RawAudioTest_cpp {
namespace {

// G.711 at 8000 Hz: every byte becomes one 16-bit sample.
class G711Double : public IAudioDecodeFront {
public:
    // Fills in only the length and format of the decoded sound, no samples. A 320-byte frame gives
    // 640 bytes of PCM, which at 8000 two-byte samples a second lasts 40 ms; the G.711 play times
    // expected below rest on that figure.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override
    {
        if (frame->nEncodeType != AUDIO_G711A && frame->nEncodeType != AUDIO_G711U_B) {
            return -1;
        }
        pcm->nDataLen = frame->nFrameBodyLen * 2;
        pcm->nSamplesPerSec = 8000;
        pcm->nBitsPerSample = 16;
        pcm->nChannels = 1;
        return 0;
    }
    int Close() override { return 0; }
};

class ScopedG711 {
public:
    // The creator is a static setting that outlives a single test. The previous one is kept and
    // put back by the destructor, since a double left in place would also serve later tests that
    // expect no decoder.
    ScopedG711() { m_previous = CPlayFrontFactory::SetAudioDecodeCreator([](int) -> IAudioDecodeFront* { return new G711Double; }); }
    ~ScopedG711() { CPlayFrontFactory::SetAudioDecodeCreator(m_previous); }

private:
    CPlayFrontFactory::AudioDecodeCreator m_previous;
};

// Builds the index record of one audio frame. Only the type, encoding, lengths and sound format
// are set beside the position; the play time stays 0, so a time seen later must come from the
// manager.
SF_INDEX_INFO Audio(uint32_t n, uint8_t encode = AUDIO_G711A, uint32_t bytes = 320)
{
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof e);
    e.filePos = n * 400;
    e.stFrameInfo.nFrameType = kFrameAudio;
    e.stFrameInfo.nEncodeType = encode;
    e.stFrameInfo.nFrameBodyLen = bytes;
    e.stFrameInfo.nFrameLen = bytes;
    e.stFrameInfo.nSamplesPerSec = 8000;
    e.stFrameInfo.nBitsPerSample = 16;
    e.stFrameInfo.nChannels = 1;
    return e;
}

// Counts the seek notices, so a test can tell a seek that took effect from a refused one.
class SeekNotice : public IFileSeek {
public:
    int OnSeekDone() override { return ++seeks; }
    int GetFileSize(uint64_t*) override { return 0; }
    int seeks = 0;
};

TEST(RawAudioTest, FramesGetRunningPlayTimes)
{
    // Declared before the manager, so the double is installed when the manager is built and
    // removed only after it is destroyed.
    ScopedG711 g711;
    CRawAudioManager raw;
    for (uint32_t n = 0; n < 50; ++n) {
        SF_INDEX_INFO e = Audio(n);
        raw.PushBack(&e);
    }
    SF_INDEX_INFO broken = Audio(50, 99); // the decoder refuses it: dropped
    raw.PushBack(&broken);
    EXPECT_EQ(raw.Count(), 50);
    // The total is the start time of the last record, not its end: 49 frames of 40 ms lie before
    // it, which gives 1960 and not 2000.
    EXPECT_EQ(raw.GetTotalTime(), 1960u);
    EXPECT_EQ(raw.GetTime(0), 0u);
    EXPECT_EQ(raw.GetTime(3), 120u);
    // A record number past the end gives the time of the last record instead of failing.
    EXPECT_EQ(raw.GetTime(500), 1960u);
    SF_INDEX_INFO e{};
    ASSERT_EQ(raw.GetNext(&e), 1);
    EXPECT_EQ(e.nPlayTimeMs, 0u);
    SeekNotice notice;
    EXPECT_EQ(raw.SeekTime(1961, &notice), 0); // past the last record: unchanged
    EXPECT_EQ(notice.seeks, 0);
    // Record 25 starts at 25 * 40 = 1000 ms, so the seek lands exactly on it and the next GetNext
    // returns that record.
    ASSERT_EQ(raw.SeekTime(1000, &notice), 1);
    EXPECT_EQ(notice.seeks, 1);
    ASSERT_EQ(raw.GetNext(&e), 1);
    EXPECT_EQ(e.nPlayTimeMs, 1000u);
    // Fixed 20 ms frames need no decoder.
    CRawAudioManager fixed;
    for (uint32_t n = 0; n < 3; ++n) {
        SF_INDEX_INFO f = Audio(n, AUDIO_AMR);
        fixed.PushBack(&f);
    }
    // Three records start at 0, 20 and 40 ms, and again the last start is the total.
    EXPECT_EQ(fixed.GetTotalTime(), 40u);
}

TEST(RawAudioTest, VideoSwitchesItOff)
{
    ScopedG711 g711;
    CRawAudioManager raw;
    SF_INDEX_INFO a = Audio(0);
    raw.PushBack(&a);
    SF_INDEX_INFO v = Audio(1);
    v.stFrameInfo.nFrameType = kFrameVideo;
    // One video frame ends the timing for good: the audio record already held is discarded, and
    // the audio pushed afterwards is ignored too.
    raw.PushBack(&v);
    EXPECT_FALSE(raw.IsActive());
    EXPECT_EQ(raw.Count(), 0);
    raw.PushBack(&a);
    EXPECT_EQ(raw.Count(), 0);
    EXPECT_EQ(raw.GetTotalTime(), 0u);
}

TEST(RawAudioTest, WithoutADecoderNothingIsTimed)
{
    // The null front answers -1.
    CRawAudioManager none;
    SF_INDEX_INFO a = Audio(0);
    none.PushBack(&a);
    EXPECT_EQ(none.Count(), 0);
    // A frame that can't be decoded is dropped, but unlike a video frame it leaves the manager
    // active.
    EXPECT_TRUE(none.IsActive());
}

// One object stands in for both callback arguments of the source and ignores what it is told, so
// the test can look at the source's index alone.
class NullGraph : public ISFDataCallback, public ISFFileSourceListener {
public:
    int OnFrame(int, SF_INDEX_INFO*, int) override { return 0; }
    int OnStreamData(const uint8_t*, uint32_t) override { return 0; }
    int OnFlush(int, SF_INDEX_INFO*, int) override { return 0; }
    int OnReset(int) override { return 0; }
    int OnSourceEnd() override { return 0; }
    int FlushFrame(int, int) override { return 0; }
    void OnFileIndexCreated(int) override {}
    void OnFileTimeDone(uint32_t, uint32_t) override {}
    void OnFrameInfo(SF_INDEX_INFO*, int) override {}
    void OnIndexProgress(double) override {}
    void OnPercent(int) override {}
};

// 84-byte container index records: offset, (unused), packed date-time.
std::vector<uint8_t> Records(const std::vector<std::pair<uint32_t, uint32_t>>& points)
{
    std::vector<uint8_t> v(points.size() * 84, 0);
    for (size_t i = 0; i < points.size(); ++i) {
        // Both numbers are stored low byte first, at bytes 0 and 8 of the record: offset 5000,
        // which is 0x1388, becomes 88 13 00 00.
        for (int b = 0; b < 4; ++b) {
            v[i * 84 + size_t(b)] = uint8_t(points[i].first >> (8 * b));
            v[i * 84 + 8 + size_t(b)] = uint8_t(points[i].second >> (8 * b));
        }
    }
    return v;
}

uint32_t Packed(int year, int month, int day, int hour, int minute, int second)
{
    // From the lowest bit up: 6 bits each for second and minute, 5 each for hour and day, 4 for
    // month, then the years since 2000 from bit 26. Adding 1 to a packed time therefore moves it
    // one second on, as long as the second stays below 60.
    return uint32_t(year - 2000) * 0x4000000u + uint32_t(month) * (1u << 22) + uint32_t(day) * (1u << 17) +
           uint32_t(hour) * (1u << 12) + uint32_t(minute) * (1u << 6) + uint32_t(second);
}

TEST(RawAudioTest, ContainerIndexRecordsBecomeTheIndex)
{
    const uint32_t t0 = Packed(2024, 2, 29, 23, 59, 58);
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> points;
        uint32_t extra;       // bytes of a partial trailing record
        int entries;          // -1: nothing taken
    } cases[] = {
        {"three points", {{1000, t0}, {5000, Packed(2024, 2, 29, 23, 59, 59)}, {9000, Packed(2024, 3, 1, 0, 0, 1)}}, 0, 3},
        {"a partial trailing record", {{1000, t0}, {5000, t0 + 1}}, 40, 2},
        {"offsets going back", {{1000, t0}, {5000, t0 + 1}, {4000, t0 + 2}}, 0, 2},
        {"a gap of 250 MiB", {{1000, t0}, {1000 + 250u * 1024 * 1024, t0 + 1}}, 0, -1},
    };
    for (const auto& c : cases) {
        NullGraph graph;
        CFileStreamSource source(&graph, &graph);
        std::vector<uint8_t> bytes = Records(c.points);
        bytes.resize(bytes.size() + c.extra, 0xEE);
        uint64_t last = 0;
        for (const auto& p : c.points) {
            // The largest offset, not the last one, sets the file size, so the record that goes
            // back is still inside the file and can be refused only for its order.
            last = std::max<uint64_t>(last, p.first);
        }
        source.OnIndexDataInfo(bytes.data(), uint32_t(bytes.size()), last + 4000);
        if (c.entries < 0) {
            EXPECT_FALSE(source.IsIndexReady()) << c.what;
            continue;
        }
        ASSERT_TRUE(source.IsIndexReady()) << c.what;
        EXPECT_EQ(source.GetTotalFrames(), c.entries) << c.what; // numbered by record
        SF_INDEX_INFO e{};
        // The time asked for lies after every record, so the answer has to be the last entry kept.
        // Its number is zero-based: 2 for three entries.
        ASSERT_EQ(source.GetKeyFramePosByAbsTime(0xFFFFFFF0u, &e), 1) << c.what;
        EXPECT_EQ(int(e.nFrameNum), c.entries - 1) << c.what;
        EXPECT_EQ(e.filePos, c.points[size_t(c.entries - 1)].first) << c.what;
        uint32_t start = 0, end = 0;
        ASSERT_EQ(source.GetFileTimeRange(&start, &end), 1);
        // The range is in real seconds, not a difference of packed values: from 23:59:58 on 29
        // February to 00:00:01 on 1 March is 3 seconds across a leap day. The other accepted cases
        // keep two records one second apart.
        EXPECT_EQ(end - start, uint32_t(c.entries == 3 ? 3 : 1)) << c.what;
    }
}

} // namespace
}  // namespace RawAudioTest_cpp
} // namespace klplay
