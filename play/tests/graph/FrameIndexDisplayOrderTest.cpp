// The frame index of a file with B-frames: frames arrive in decode order, numbers and play
// times count pictures as shown, and seeks in both directions mark exactly the frames
// that are decoded only.
#include "Common/FrameTypes.h"
#include "FileSource/CFrameQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FrameIndexDisplayOrderTest_cpp {
namespace {

// Two groups as an encoder with two B-frames writes them, in decode order, with the
// display position of each picture: I0 P3 B1 B2 P6 B4 B5 | I7 P10 B8 B9.
constexpr int kShown[] = {0, 3, 1, 2, 6, 4, 5, 7, 10, 8, 9};

// The index builder numbers frames in decode order and stamps them in display order.
void Fill(CFrameQueue& q, uint32_t firstStamp)
{
    for (int n = 0; n < int(std::size(kShown)); ++n) {
        SF_INDEX_INFO e;
        std::memset(&e, 0, sizeof e);
        e.filePos = uint64_t(n) * 1000;
        e.nParserIndex = uint32_t(n);
        e.nFrameNum = uint32_t(n);
        e.nPlayTimeMs = uint32_t(n) * 40;
        e.stFrameInfo.nFrameType = kFrameVideo;
        e.stFrameInfo.nFrameSubType = n == 0 || n == 7 ? 0 : 1;
        e.stFrameInfo.nFrameLen = 1000;
        e.stFrameInfo.nTimeStamp = firstStamp + uint32_t(kShown[n]) * 40;
        q.PushBack(e);
    }
}

class SeekOffsets : public IFileSeek {
public:
    int OnSeekDone() override { return 1; }
    int GetFileSize(uint64_t* size) override
    {
        *size = 7000;
        return 1;
    }
};

std::vector<std::pair<int, int>> Walk(CFrameQueue& q)
{
    std::vector<std::pair<int, int>> out;
    SF_INDEX_INFO e;
    int mark = 0;
    while (out.size() < 100 && q.GetNext(&e, &mark)) {
        out.emplace_back(int(e.nFrameNum), mark);
    }
    return out;
}

TEST(FrameIndexDisplayOrder, NumbersAndPlayTimesFollowTheTimestamps)
{
    // Timestamps that wrap inside the first group number the same way.
    for (uint32_t first : {0u, 0xFFFFFF80u}) {
        SCOPED_TRACE(first);
        CFrameQueue q;
        Fill(q, first);
        EXPECT_EQ(q.GetFrameCount(), 11);
        for (int n = 0; n < int(std::size(kShown)); ++n) {
            SF_INDEX_INFO e;
            ASSERT_EQ(q.GetAt(n, &e), 1);
            EXPECT_EQ(int(e.nFrameNum), kShown[n]) << "record " << n;
            EXPECT_EQ(int(e.nPlayTimeMs), kShown[n] * 40) << "record " << n;
            EXPECT_EQ(e.filePos, uint64_t(n) * 1000) << "records stay in file order";
        }
    }
}

SF_INDEX_INFO Frame(uint32_t decodeIndex, uint32_t stamp, bool key)
{
    SF_INDEX_INFO e;
    std::memset(&e, 0, sizeof e);
    e.filePos = uint64_t(decodeIndex) * 1000;
    e.nFrameNum = decodeIndex;
    e.nPlayTimeMs = decodeIndex * 40;
    e.stFrameInfo.nFrameType = kFrameVideo;
    e.stFrameInfo.nFrameSubType = key ? 0 : 1;
    e.stFrameInfo.nTimeStamp = stamp;
    return e;
}

TEST(FrameIndexDisplayOrder, LongGroupsAndDamagedTimestamps)
{
    // One group of 3001 pictures, I then P B B repeated: numbered exactly to its end.
    {
        CFrameQueue q;
        std::vector<int> shown = {0};
        q.PushBack(Frame(0, 0, true));
        for (int base = 1; base + 2 < 3001; base += 3) {
            for (int display : {base + 2, base, base + 1}) {
                q.PushBack(Frame(uint32_t(shown.size()), uint32_t(display) * 40, false));
                shown.push_back(display);
            }
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            SF_INDEX_INFO e;
            ASSERT_EQ(q.GetAt(int(i), &e), 1);
            ASSERT_EQ(int(e.nFrameNum), shown[i]) << "record " << i;
        }
    }
    // Timestamps falling all through a long group (a damaged file) keep indexing cheap
    // and the numbers one of each.
    {
        CFrameQueue q;
        constexpr int kFrames = 200000;
        for (int i = 0; i < kFrames; ++i) {
            q.PushBack(Frame(uint32_t(i), uint32_t(kFrames - i) * 40, i == 0));
        }
        std::vector<bool> seen(kFrames, false);
        for (int i = 0; i < kFrames; ++i) {
            SF_INDEX_INFO e;
            ASSERT_EQ(q.GetAt(i, &e), 1);
            ASSERT_LT(e.nFrameNum, uint32_t(kFrames));
            EXPECT_FALSE(seen[e.nFrameNum]) << e.nFrameNum;
            seen[e.nFrameNum] = true;
        }
        EXPECT_EQ(q.GetFrameCount(), kFrames);
    }
}

struct SeekCase {
    const char* name;
    int direction;
    int64_t value;
    int type;
    // (frame number, mark) of every record handed out: 1 decoded only, 2 the target.
    std::vector<std::pair<int, int>> walk;
};

TEST(FrameIndexDisplayOrder, SeeksMarkTheFramesShownBeforeTheTarget)
{
    const SeekCase cases[] = {
        // P6 is written before the target B5 but shown after it; B4 is written after P6.
        {"forward to a B-frame", 0, 5, CFrameQueue::kByFrameNum,
         {{0, 1}, {3, 1}, {1, 1}, {2, 1}, {6, 0}, {4, 1}, {5, 2}, {7, 0}, {10, 0}, {8, 0}, {9, 0}}},
        {"forward by play time", 0, 200, CFrameQueue::kByPlayTime,
         {{0, 1}, {3, 1}, {1, 1}, {2, 1}, {6, 0}, {4, 1}, {5, 2}, {7, 0}, {10, 0}, {8, 0}, {9, 0}}},
        // B1 and B2 are written after the target P3 but shown before it.
        {"forward to a P-frame", 0, 3, CFrameQueue::kByFrameNum,
         {{0, 1}, {3, 2}, {1, 1}, {2, 1}, {6, 0}, {4, 0}, {5, 0}, {7, 0}, {10, 0}, {8, 0}, {9, 0}}},
        {"forward past the last", 0, 40, CFrameQueue::kByFrameNum,
         {{7, 1}, {10, 2}, {8, 1}, {9, 1}}},
        // Backward from P3: reading goes on to B2, the last frame shown before P3.
        {"backward to a P-frame", 1, 3, CFrameQueue::kByFrameNum, {{0, 2}, {3, 0}, {1, 0}, {2, 0}}},
        // Backward from B8: P10 is needed as a reference but shown after the target.
        {"backward to a B-frame", 1, 8, CFrameQueue::kByFrameNum,
         {{7, 2}, {10, 1}, {8, 0}, {0, 0}, {3, 0}, {1, 0}, {2, 0}, {6, 0}, {4, 0}, {5, 0}}},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameQueue q;
        Fill(q, 1000);
        q.SetDirection(c.direction);
        ASSERT_EQ(q.Seek(c.value, c.type), 1);
        EXPECT_EQ(Walk(q), c.walk);
    }
}

// A file without a frame rate leaves every frame numbered 0: seeks by offset mark as by
// file order, in both directions.
TEST(FrameIndexDisplayOrder, UnnumberedFramesSeekInFileOrder)
{
    struct Case {
        int direction;
        std::vector<std::pair<int, int>> walk;
    };
    const Case cases[] = {
        {0, {{0, 1}, {0, 1}, {0, 1}, {0, 2}, {0, 0}, {0, 0}, {0, 0}}},
        {1, {{0, 2}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        SeekOffsets sizes;
        CFrameQueue q(&sizes);
        for (int i = 0; i < 7; ++i) {
            SF_INDEX_INFO e = Frame(uint32_t(i), 0, i == 0);
            e.nFrameNum = 0;
            e.nPlayTimeMs = 0;
            q.PushBack(e);
        }
        q.SetDirection(c.direction);
        ASSERT_EQ(q.Seek(3000, CFrameQueue::kByFileOffset), 1);
        EXPECT_EQ(Walk(q), c.walk);
    }
}

} // namespace
}  // namespace FrameIndexDisplayOrderTest_cpp
} // namespace klplay
