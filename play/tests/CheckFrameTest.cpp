// Frame predicates, the decodability checks and the frame-gap estimate.
#include "Common/CCheckFrame.h"
#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace CheckFrameTest_cpp {
namespace {

// Builds small video records and runs them through the frame predicates, CCheckFrame and the
// compact index conversion. Each CCheckFrame test makes its own checker and feeds it records in a
// fixed order, because an answer depends on the key frame and last sequence kept from earlier
// calls. CheckFrame answers 1 for a frame that can be decoded and -1 for one that cannot, and its
// second argument says whether the call may move that state. Changing the order or the ids of the
// calls in a test changes the expected results after them.
SF_FRAME_INFO Video(uint32_t id, int sub, uint32_t ref = 0)
{
    // Static because the returned record keeps only a pointer to it; a local array would be gone
    // when Video returns.
    static uint8_t body[4] = {1, 2, 3, 4};
    SF_FRAME_INFO f = MakeVideoIndex(id, sub).stFrameInfo;
    f.pFrameBodyData = body;
    f.nFrameBodyLen = 4;
    f.nRefFrameID = ref;
    return f;
}

TEST(FramePredicateTest, KindsFollowTheirFields)
{
    EXPECT_FALSE(IsKeyFrame(nullptr));
    for (int sub : {0, 8, 18, 20}) {
        SF_FRAME_INFO f = Video(1, sub);
        EXPECT_TRUE(IsKeyFrame(&f)) << sub;
        // The same subtype stops being a key frame once the record is audio, so both fields must
        // be tested.
        f.nFrameType = kFrameAudio;
        EXPECT_FALSE(IsKeyFrame(&f)) << sub;
    }
    for (int sub : {1, 19, 2}) {
        SF_FRAME_INFO f = Video(1, sub);
        EXPECT_FALSE(IsKeyFrame(&f)) << sub;
    }
    // Only M of 1 with N from 1 to 8 counts. 2x4 also makes 8 pictures but is refused, so testing
    // the product would be wrong.
    const struct {
        int m;
        int n;
        bool multi;
    } cases[] = {{1, 9, false}, {1, 8, true}, {0, 4, false}, {1, 1, true}, {2, 4, false}, {1, 0, false}};
    for (const auto& c : cases) {
        SF_FRAME_INFO f = Video(1, kSubTypeI);
        f.nRoiMSlice = uint16_t(c.m);
        f.nRoiNSlice = uint16_t(c.n);
        EXPECT_EQ(IsMultiPictureFrame(&f), c.multi) << c.m << "x" << c.n;
    }
    // One record is changed step by step, so each later predicate also sees the fields set before
    // it.
    SF_FRAME_INFO f = Video(1, kSubTypeI);
    f.nEncodeType = VIDEO_SVAC;
    EXPECT_TRUE(IsSvacFrame(&f));
    f.nEncodeType = VIDEO_SVAC2;
    EXPECT_TRUE(IsSvac2Frame(&f));
    f.nStreamType = 13;
    f.nSvcAllLevels = 2;
    EXPECT_TRUE(IsSvcFrame(&f));
    f.nExtByte449 = 10;
    EXPECT_TRUE(IsDoubleSizeFrame(&f));
}

TEST(CheckFrameTest, PlainStreamsNeedTheirPredecessor)
{
    CCheckFrame check;
    SF_FRAME_INFO p = Video(99, kSubTypeP);
    EXPECT_EQ(check.CheckFrame(&p, 1), -1);   // no key frame yet
    SF_FRAME_INFO i = Video(100, kSubTypeI);
    EXPECT_EQ(check.CheckFrame(&i, 1), 1);
    for (uint32_t id : {101u, 102u}) {
        SF_FRAME_INFO next = Video(id, kSubTypeP);
        EXPECT_EQ(check.CheckFrame(&next, 1), 1) << id;
    }
    // 104 skips 103 and is refused. Even with update on, the refusal leaves the last sequence at
    // 102, so 103 still passes below.
    SF_FRAME_INFO gap = Video(104, kSubTypeP);
    EXPECT_EQ(check.CheckFrame(&gap, 1), -1);
    // Without update the last sequence does not move.
    SF_FRAME_INFO n103 = Video(103, kSubTypeP);
    EXPECT_EQ(check.CheckFrame(&n103, 0), 1);
    EXPECT_EQ(check.CheckFrame(&n103, 0), 1);
}

TEST(CheckFrameTest, FramesNamingTheirKeyFramePassOnlyForTheLastOne)
{
    CCheckFrame check;
    SF_FRAME_INFO i = Video(10, kSubTypeI);
    check.CheckFrame(&i, 1);
    // Reference 0 names no key frame and passes, although 50 does not follow 10.
    SF_FRAME_INFO noRef = Video(50, kSubTypeRefP, 0);
    EXPECT_EQ(check.CheckFrame(&noRef, 1), 1);
    SF_FRAME_INFO good = Video(60, kSubTypeRefP, 10);
    EXPECT_EQ(check.CheckFrame(&good, 1), 1);
    // Key frame 9 is not the last one seen, 10, so the frame is refused.
    SF_FRAME_INFO bad = Video(61, kSubTypeRefP, 9);
    EXPECT_EQ(check.CheckFrame(&bad, 1), -1);
}

TEST(CheckFrameTest, RecordChecksComeBeforeAnySequenceRule)
{
    CCheckFrame check;
    EXPECT_EQ(check.CheckFrame(nullptr, 1), -1);
    SF_FRAME_INFO invalid = Video(1, kSubTypeI);
    invalid.nFrameValid = 4;
    EXPECT_EQ(check.CheckFrame(&invalid, 1), -1);
    SF_FRAME_INFO empty = Video(1, kSubTypeI);
    empty.nFrameBodyLen = 0;
    EXPECT_EQ(check.CheckFrame(&empty, 1), -1);
    SF_FRAME_INFO noWidth = Video(1, kSubTypeI);
    noWidth.nWidth = 0;
    EXPECT_EQ(check.CheckFrame(&noWidth, 1), -1);
    // Audio passes with no key frame seen, no width and an arbitrary id.
    SF_FRAME_INFO audio = Video(12345, kSubTypeP);
    audio.nFrameType = kFrameAudio;
    audio.nWidth = 0;
    EXPECT_EQ(check.CheckFrame(&audio, 1), 1);
}

TEST(CheckFrameTest, ScalableStreamsResetWhenALevelRunsTooFarFromItsBase)
{
    CCheckFrame check;
    // Makes a record of a four-level stream; level 0 is the base the other levels are measured
    // from.
    auto svc = [](uint32_t id, int sub, int level) {
        SF_FRAME_INFO f = Video(id, sub);
        f.nStreamType = 13;
        f.nSvcAllLevels = 4;
        f.nSvcLevelOrder = uint8_t(level);
        return f;
    };
    SF_FRAME_INFO i = svc(0, 0, 0);
    EXPECT_EQ(check.CheckFrame(&i, 1), 1);
    SF_FRAME_INFO l1 = svc(1, 1, 2);
    EXPECT_EQ(check.CheckFrame(&l1, 1), 1);
    SF_FRAME_INFO far = svc(8, 1, 2);   // 8 beyond the base (limit 8)
    EXPECT_EQ(check.CheckFrame(&far, 1), -1);
    // The refusal also drops the key frame, so frame 9 fails next although it is close to the
    // earlier frames; only the key frame 16 starts the stream again.
    EXPECT_EQ(check.m_nIFrameIndex, CCheckFrame::kNone);
    SF_FRAME_INFO next = svc(9, 1, 1);
    EXPECT_EQ(check.CheckFrame(&next, 1), -1);
    SF_FRAME_INFO key = svc(16, 0, 0);
    EXPECT_EQ(check.CheckFrame(&key, 1), 1);
}

TEST(CheckFrameTest, FrameGapLearnsTheKeyFrameInterval)
{
    CCheckFrame check;
    SF_FRAME_INFO f = Video(0, kSubTypeI);
    // With no earlier frame to measure from, the gap is 1.
    EXPECT_EQ(check.GetFrameGap(&f), 1u);
    check.UpdateLastFrame(&f, 0);
    // Key frames every 25: the interval is confirmed by the second equal distance.
    for (uint32_t key : {25u, 50u}) {
        SF_FRAME_INFO k = Video(key, kSubTypeI);
        // The gap is asked for before the update, while the last frame is still the previous key
        // frame: 25 - 0, then 50 - 25.
        check.GetFrameGap(&k);
        check.UpdateLastFrame(&k, 0);
    }
    EXPECT_EQ(check.m_nKeyInterval, 25u);
    SF_FRAME_INFO three = Video(53, kSubTypeP);
    EXPECT_EQ(check.GetFrameGap(&three), 3u);
    // 80 lies 30 after key frame 50, more than the learned interval of 25, so the estimate falls
    // back to 1; 53 above gave 53 - 50 = 3.
    SF_FRAME_INFO thirty = Video(80, kSubTypeP);
    EXPECT_EQ(check.GetFrameGap(&thirty), 1u);
}

TEST(CompactIndexTest, CopiesTheHeadAndThreeFrameFields)
{
    SF_COMPACT_INDEX compact{};
    compact.filePos = 0x123456789ull;
    compact.nHeaderLen = 24;
    compact.nParserIndex = 7;
    compact.nAbsTime = 1600000000;
    compact.nFrameNum = 42;
    compact.nPlayTimeMs = 1680;
    compact.nFrameType = kFrameVideo;
    compact.nFrameSubType = kSubTypeJpeg;
    compact.nFrameLen = 9999;
    SF_INDEX_INFO index;
    // A non-zero fill shows which fields CompactToIndex leaves alone.
    std::memset(&index, 0xAB, sizeof(index));
    CompactToIndex(compact, index);
    EXPECT_EQ(index.filePos, compact.filePos);
    EXPECT_EQ(index.nPlayTimeMs, 1680u);
    EXPECT_EQ(index.stFrameInfo.nFrameSubType, 8);
    EXPECT_EQ(index.stFrameInfo.nFrameLen, 9999u);
    EXPECT_EQ(index.stFrameInfo.nEncodeType, 0xAB);   // untouched
    SF_COMPACT_INDEX back{};
    IndexToCompact(index, back);
    // The round trip must restore every byte of the compact record, so a field added to it has to
    // be copied both ways.
    EXPECT_EQ(std::memcmp(&back, &compact, sizeof(back)), 0);
}

} // namespace
}  // namespace CheckFrameTest_cpp
} // namespace klplay::test
