#include "utils/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tarvo::Utils;

// Fields at an odd offset read back as the bytes say, least significant first, and a
// store writes exactly its own bytes.
TEST(ByteOrder, FieldsRoundTripAtAnyOffsetAndTouchNoOtherByte)
{
    const uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8, 0xEE};
    EXPECT_EQ(ReadLe16(bytes + 1), 0x0201u);
    EXPECT_EQ(ReadLe32(bytes + 1), 0x04030201u);
    EXPECT_EQ(ReadLe64(bytes + 1), 0xF807060504030201ull);
    EXPECT_EQ(ReadLe32(bytes + 6), 0xEEF80706u); // top byte above 0x7F stays unsigned

    uint8_t out[sizeof(bytes)];
    std::memset(out, 0xEE, sizeof(out));
    WriteLe64(out + 1, 0xF807060504030201ull);
    EXPECT_EQ(std::memcmp(out, bytes, sizeof(bytes)), 0);
    std::memset(out, 0xEE, sizeof(out));
    WriteLe32(out + 1, 0x04030201u);
    WriteLe16(out + 5, 0x0605u);
    EXPECT_EQ(std::memcmp(out, bytes, 7), 0);
    EXPECT_EQ(out[7], 0xEE);
}

// Big-endian words: most significant byte first.
TEST(ByteOrder, BigEndianWordsRoundTrip)
{
    const uint8_t bytes[] = {0x01, 0x82, 0x03, 0x04};
    EXPECT_EQ(ReadBe32(bytes), 0x01820304u);
    EXPECT_EQ(ReadBe16(bytes + 1), 0x8203u);
    uint8_t out[6] = {0xEE, 0, 0, 0, 0, 0xEE};
    WriteBe32(out + 1, 0x01820304u);
    EXPECT_EQ(std::memcmp(out + 1, bytes, 4), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[5], 0xEE);
}
