// The frame index: what it keeps, forward and backward walks, seeks of every kind and the
// key-frame lookups, on hand-built indexes.
#include "Common/CDateTime.h"
#include "Common/FrameTypes.h"
#include "FileSource/CFrameQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FrameQueueTest_cpp {
namespace {

constexpr uint32_t kT0 = 1700000000; // absolute seconds of frame 0

class SeekCounter : public IFileSeek {
public:
    int OnSeekDone() override { return ++seeks; }
    int GetFileSize(uint64_t* size) override
    {
        *size = fileSize;
        return fileSize > 0;
    }
    int seeks = 0;
    uint64_t fileSize = 0;
};

// Video frame n: 1000 bytes at n * 1000, 40 ms apart, one second apart in absolute time.
SF_INDEX_INFO Video(uint32_t n, uint8_t subtype, bool dated = true)
{
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof e);
    e.filePos = uint64_t(n) * 1000;
    e.nParserIndex = n;
    e.nFrameNum = n;
    e.nPlayTimeMs = n * 40;
    e.nAbsTime = dated ? kT0 + n : 0;
    e.stFrameInfo.nFrameType = kFrameVideo;
    e.stFrameInfo.nFrameSubType = subtype;
    e.stFrameInfo.nFrameLen = 1000;
    if (dated) {
        e.stFrameInfo.nYear = 2023;
        e.stFrameInfo.nMonth = 11;
        e.stFrameInfo.nDay = 14;
    }
    return e;
}

// Groups of five video frames starting with a key frame; `subtypes` overrides some frames.
void Fill(CFrameQueue& q, int frames, std::vector<std::pair<int, uint8_t>> subtypes = {})
{
    for (int n = 0; n < frames; ++n) {
        uint8_t subtype = n % 5 == 0 ? 0 : 1;
        for (auto [at, s] : subtypes) {
            if (at == n) {
                subtype = s;
            }
        }
        q.PushBack(Video(uint32_t(n), subtype));
    }
}

// Frame numbers and marks handed out until the walk ends (at most `limit`).
std::vector<std::pair<int, int>> Walk(CFrameQueue& q, int limit = 100)
{
    std::vector<std::pair<int, int>> out;
    SF_INDEX_INFO e;
    int mark = -1;
    while (int(out.size()) < limit && q.GetNext(&e, &mark)) {
        out.emplace_back(int(e.nFrameNum), mark);
    }
    return out;
}

TEST(FrameQueueTest, KeepsFromTheFirstKeyFrameAndCounts)
{
    CFrameQueue q;
    q.PushBack(Video(0, kSubTypeP));             // before any key frame: dropped
    SF_INDEX_INFO data = Video(0, kSubTypeP);
    data.stFrameInfo.nFrameType = kFrameData;     // data entries are kept
    q.PushBack(data);
    Fill(q, 12);
    EXPECT_EQ(q.Count(), 1 + 12);
    EXPECT_EQ(q.GetFrameCount(), 12);
    EXPECT_EQ(q.GetKeyFrameCount(), 3);
    EXPECT_EQ(q.GetTotalTime(), 11u * 40);
    SF_INDEX_INFO e{};
    ASSERT_EQ(q.GetAt(1, &e), 1);
    EXPECT_EQ(e.stFrameInfo.nFrameType, 1);
    EXPECT_EQ(e.stFrameInfo.nFrameSubType, 0);
    EXPECT_EQ(e.stFrameInfo.nFrameLen, 1000u);
    EXPECT_EQ(q.GetAt(13, &e), 0);
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.GetFrameCount(), 0);
    EXPECT_EQ(q.GetNext(&e, nullptr), 0);
}

TEST(FrameQueueTest, ForwardSeeksDecodeFromTheKeyFrameBefore)
{
    SeekCounter notice;
    notice.fileSize = 20000;
    CFrameQueue q(&notice);
    Fill(q, 20);
    const struct {
        int64_t value;
        int type;
        std::vector<std::pair<int, int>> first;  // the first frames handed out
    } cases[] = {
        {0, CFrameQueue::kByFrameNum, {{0, 2}, {1, 0}}},
        {9, CFrameQueue::kByFrameNum, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 2}, {10, 0}}},
        {10, CFrameQueue::kByFrameNum, {{10, 2}, {11, 0}}},
        {7 * 40, CFrameQueue::kByPlayTime, {{5, 1}, {6, 1}, {7, 2}, {8, 0}}},
        {7 * 40 + 10, CFrameQueue::kByPlayTime, {{5, 1}, {6, 1}, {7, 1}, {8, 2}}},
        {12000, CFrameQueue::kByFileOffset, {{10, 1}, {11, 1}, {12, 2}}},
        {99999, CFrameQueue::kByFrameNum, {{15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 2}}},
        {kT0 + 13, CFrameQueue::kByAbsTime, {{10, 1}, {11, 1}, {12, 1}, {13, 2}, {14, 0}}},
        {kT0 - 500, CFrameQueue::kByAbsTime, {{0, 2}, {1, 0}}},      // before the first key time
        {kT0 + 500, CFrameQueue::kByAbsTime, {{15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 2}}},
    };
    for (const auto& c : cases) {
        const int before = notice.seeks;
        ASSERT_EQ(q.Seek(c.value, c.type), 1) << c.value << " type " << c.type;
        EXPECT_EQ(notice.seeks, before + 1);
        EXPECT_EQ(Walk(q, int(c.first.size())), c.first) << c.value << " type " << c.type;
    }
    // Without a file size offsets cannot be placed.
    notice.fileSize = 0;
    EXPECT_EQ(q.Seek(12000, CFrameQueue::kByFileOffset), 0);
}

TEST(FrameQueueTest, BackwardWalksGroupByGroup)
{
    CFrameQueue q;
    Fill(q, 12);
    q.SetDirection(1);
    SF_INDEX_INFO e;
    EXPECT_EQ(q.GetNext(&e, nullptr), 0); // no target yet
    ASSERT_EQ(q.Seek(11, CFrameQueue::kByFrameNum), 1);
    const std::vector<std::pair<int, int>> want = {{10, 2}, {11, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0},
                                                   {9, 0},  {0, 0},  {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_EQ(Walk(q), want);
    EXPECT_EQ(q.GetNext(&e, nullptr), 0);
}

TEST(FrameQueueTest, BackwardUsesShortcutFrames)
{
    CFrameQueue q;
    Fill(q, 10, {{3, 19}});
    q.SetDirection(1);
    ASSERT_EQ(q.Seek(4, CFrameQueue::kByFrameNum), 1);
    // The key frame only as the shortcut's reference, the shortcut and the target; then
    // the rest of the group before the shortcut.
    const std::vector<std::pair<int, int>> want = {{0, 1}, {3, 0}, {4, 0}, {0, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(Walk(q), want);
}

TEST(FrameQueueTest, ForwardSeekSkipsToTheShortcut)
{
    CFrameQueue q;
    Fill(q, 10, {{3, 19}});
    ASSERT_EQ(q.Seek(4, CFrameQueue::kByFrameNum), 1);
    const std::vector<std::pair<int, int>> want = {{0, 1}, {3, 1}, {4, 2}, {5, 0}};
    EXPECT_EQ(Walk(q, 4), want);
}

TEST(FrameQueueTest, OneRecordRefusesEverySeek)
{
    CFrameQueue q;
    Fill(q, 1);
    for (int type = 1; type <= 4; ++type) {
        EXPECT_EQ(q.Seek(0, type), 0) << type;
    }
}

TEST(FrameQueueTest, KeyFrameLookups)
{
    CFrameQueue q;
    Fill(q, 17);
    SF_INDEX_INFO e{};
    const struct {
        int64_t value;
        int type;
        int key;      // expected key frame number
        int next;     // expected next key frame number
    } cases[] = {
        {0, 1, 0, 5},  {4, 1, 0, 5},  {5, 1, 5, 10}, {13, 1, 10, 15},
        {16, 1, 15, 15}, {999, 1, 15, 15}, // beyond the last key frame: the last one
        {0, 2, 0, 5},  {640, 2, 15, 15}, {320, 2, 5, 10},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(q.GetKeyFramePos(c.value, c.type, &e), 1);
        EXPECT_EQ(int(e.nFrameNum), c.key) << c.value << "/" << c.type;
        ASSERT_EQ(q.GetNextKeyFramePos(c.value, c.type, &e), 1);
        EXPECT_EQ(int(e.nFrameNum), c.next) << c.value << "/" << c.type;
    }
    EXPECT_EQ(q.GetKeyFramePos(3, 4, &e), 0);

    const struct {
        uint32_t t;
        int byTime, pos, next;  // -1: none
    } times[] = {
        {kT0 - 1, -1, -1, -1}, {kT0, 0, 0, 5}, {kT0 + 7, 5, 5, 10}, {kT0 + 16, 15, 15, 15}, {kT0 + 17, -1, 15, 15},
    };
    for (const auto& c : times) {
        EXPECT_EQ(q.GetKeyFrameByTime(&e, c.t), c.byTime >= 0 ? 1 : 0) << c.t - kT0;
        if (c.byTime >= 0) {
            EXPECT_EQ(int(e.nFrameNum), c.byTime);
        }
        EXPECT_EQ(q.GetKeyFramePosByAbsTime(c.t, &e), c.pos >= 0 ? 1 : 0) << c.t - kT0;
        if (c.pos >= 0) {
            EXPECT_EQ(int(e.nFrameNum), c.pos);
        }
        EXPECT_EQ(q.GetNextKeyFramePosByAbsTime(c.t, &e), c.next >= 0 ? 1 : 0) << c.t - kT0;
        if (c.next >= 0) {
            EXPECT_EQ(int(e.nFrameNum), c.next);
        }
    }

    uint64_t offset = 0, count = 0;
    ASSERT_EQ(q.GetByteRange(kT0 + 7, kT0 + 12, &offset, &count), 1);
    EXPECT_EQ(offset, 5000u);            // the key frame at or before the start
    EXPECT_EQ(count, 13000u - 5000u);    // through the frame at the end time
}

// Key frames without a date of their own are filed under the last dated time; with no
// date at all no absolute lookup finds them.
TEST(FrameQueueTest, UndatedKeyFrames)
{
    CFrameQueue q;
    for (uint32_t n = 0; n < 10; ++n) {
        q.PushBack(Video(n, n % 5 == 0 ? 0 : 1, false));
    }
    SF_INDEX_INFO e{};
    EXPECT_EQ(q.GetKeyFramePosByAbsTime(kT0, &e), 0);
    EXPECT_EQ(q.Seek(kT0, CFrameQueue::kByAbsTime), 0);
    ASSERT_EQ(q.Seek(6, CFrameQueue::kByFrameNum), 1);
    EXPECT_EQ(Walk(q, 1).front().first, 5);
}

} // namespace
}  // namespace FrameQueueTest_cpp
} // namespace klplay
