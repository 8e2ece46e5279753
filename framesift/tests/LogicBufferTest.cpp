// The logical stream's buffer: a stream without input, the buffer's own answers, and
// joins across the seam through the interface.
#include <gtest/gtest.h>

#include <cstring>

#include "Tools/LogicBuffer.h"
#include "Tools/LogicData.h"

using namespace Tarvo::FrameSift;

TEST(LogicBuffer, StreamWithoutInputReadsNothing)
{
    CLogicData d;
    EXPECT_FALSE(d.HasBuffer());
    EXPECT_EQ(d.Size(), 0);
    EXPECT_EQ(d.GetByte(0), 0);
    EXPECT_EQ(d.GetData(0, 1), nullptr);
    uint8_t out[2] = {9, 9};
    EXPECT_FALSE(d.CopyOut(0, 1, out));
    EXPECT_EQ(d.SaveRemain(0), -1);
    EXPECT_EQ(d.ConsumeAll(), -1);
    EXPECT_EQ(d.Commit(), -1);
    const uint8_t* remain = reinterpret_cast<const uint8_t*>(1);
    int length = -1;
    d.GetRemainData(remain, length);
    EXPECT_EQ(remain, nullptr);
    EXPECT_EQ(length, 0);
    int64_t payload = -1, frame = -1;
    d.GetFramePos(payload, frame);
    EXPECT_EQ(payload, 0);
    EXPECT_EQ(frame, 0);
    // The first input makes the buffer.
    const uint8_t a[] = {1, 2, 3};
    ASSERT_EQ(d.SetInputData(a, 3), 0);
    EXPECT_TRUE(d.HasBuffer());
    EXPECT_EQ(d.Size(), 3);
}

TEST(LogicBuffer, AnswersOfTheByteBuffer)
{
    CLogicBuffer b;
    ASSERT_EQ(b.Init(0), 0);
    EXPECT_EQ(b.InputPacket(nullptr), -1);
    EXPECT_EQ(b.CopyData(0, 1, nullptr), -1);
    EXPECT_EQ(b.GetPackets(0, 1, nullptr), -1);
    EXPECT_EQ(b.SaveRemain(0), 13);  // no block yet
    EXPECT_EQ(b.SetInputData(nullptr, 4), 13);
    const uint8_t a[] = {1, 2, 3, 4};
    ASSERT_EQ(b.SetInputData(a, 4), 0);
    EXPECT_EQ(b.SaveRemain(4), 6);  // the end is not a valid position
    EXPECT_EQ(b.SaveRemain(-1), 6);
    EXPECT_EQ(b.GetByte(4), 0);
    EXPECT_EQ(b.GetByteAt(3), 4);
    EXPECT_TRUE(b.IsValidLen(4));
    EXPECT_FALSE(b.IsValidLen(5));
    EXPECT_FALSE(b.IsValidRange(2, 3));
    EXPECT_TRUE(b.IsValidRange(2, 2));
    const uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(b.GetRemain(nullptr, &n), 6);
    EXPECT_EQ(b.GetRemain(&p, nullptr), 6);
    ASSERT_EQ(b.SaveRemainAt(2), 0);
    ASSERT_EQ(b.GetRemain(&p, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(p[0], 3);
    EXPECT_GE(b.Capacity(), 4);

    // The next block follows the two kept bytes; a range over the seam is one pointer,
    // and frame positions count the two consumed bytes.
    const uint8_t c[] = {5, 6, 7};
    ASSERT_EQ(b.SetInputData(c, 3), 0);
    EXPECT_EQ(b.Size(), 5);
    EXPECT_EQ(b.Consumed(), 2);
    const uint8_t* joined = b.GetData(1, 3);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::memcmp(joined, "\x04\x05\x06", 3), 0);
    b.SetFramePos(3, 1);
    int64_t payload = 0, frame = 0;
    b.GetFramePos(&payload, &frame);
    EXPECT_EQ(payload, 5);
    EXPECT_EQ(frame, 3);

    ASSERT_EQ(b.Clear(), 0);
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.Consumed(), 0);
    EXPECT_EQ(b.GetData(0, 1), nullptr);
}
