#include <gtest/gtest.h>

#include "audio/G711.h"

using namespace Tarvo::FrameMorph;

TEST(G711, KnownCodes) {
    int16_t pcm[2] = {0, -1};
    uint8_t out[2];
    int n = 0;
    ASSERT_EQ(G711_Encode(pcm, out, 4, &n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_EQ(G711_Encode(pcm, out, 3, &n), -2);
    EXPECT_EQ(G711_Encode(nullptr, out, 4, &n), -1);
}
