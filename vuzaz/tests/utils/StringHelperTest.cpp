/*
 * Checks the bounded string helpers and the IPv4 text conversions by exact result, including the
 * byte just past the size that was passed. Buffers are filled with '#' first, so a '#' still
 * standing there shows where writing stopped. Each real buffer is larger than the size passed,
 * which keeps that check inside the array.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/StringHelper.h"

namespace U = Tarvo::Utils;

TEST(StringHelper, BoundedCopy)
{
    const struct {
        unsigned size;
        const char* src;
        unsigned count;
        const char* result;
    } cases[] = {
        {4, "abcdef", 10, "abc"}, {4, "abcdef", 2, "ab"}, {4, "ab", 10, "ab"},
        {1, "abc", 10, ""},       {8, "", 5, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        // The text kept is the shortest of size - 1, count and the source: size 4 with count 10
        // keeps "abc", count 2 keeps "ab". The result is the stored length without the terminator.
        unsigned n = U::strncpy(buf, c.size, c.src, c.count);
        EXPECT_STREQ(buf, c.result);
        EXPECT_EQ(n, std::strlen(c.result));
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
}

TEST(StringHelper, BoundedAppend)
{
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    std::strcpy(buf, "ab");
    // 4 letters onto 2 in a 5-byte buffer: room for 2.
    EXPECT_EQ(U::strncat(buf, 5, "cdef", 10), 2u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], '#');

    char wide[16] = "abc";
    // room 5 (size 9): returns min(room, count) even though the source is shorter.
    EXPECT_EQ(U::strncat(wide, 9, "x", 10), 5u);
    EXPECT_STREQ(wide, "abcx");
    EXPECT_EQ(U::strncat(wide, 9, "yz", 1), 1u);
    EXPECT_STREQ(wide, "abcxy");
}

TEST(StringHelper, BoundedFormat)
{
    const struct {
        unsigned size;
        const char* expect;
        int result;
    } cases[] = {{6, "01234", 5}, {11, "0123456789", 10}, {10, "012345678", 9}, {1, "", 0}};
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        // The full text would be the ten characters 0123456789. Size 6 leaves room for five and
        // the terminator, and the result is that stored length, 5, not the 10 that were wanted.
        EXPECT_EQ(U::snprintf_x(buf, c.size, "%s%d", "01234567", 89), c.result);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(buf[c.size], '#');
    }
    // The raw formatter: an exact fit is left unterminated, an overflow is cut and gives -1.
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(U::snprintf(buf, 4, "%s", "abcd"), 4);
    // The string is built with an explicit length because no terminator was written; the fifth
    // byte must still be the fill.
    EXPECT_EQ(std::string(buf, 5), "abcd#");
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(U::snprintf(buf, 4, "%s", "abcdef"), -1);
    EXPECT_EQ(std::string(buf, 5), "abcd#");
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(U::snprintf(buf, 4, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(U::stricmp("HeLLo", "hello"), 0);
    EXPECT_LT(U::stricmp("abc", "ABD"), 0);
}

TEST(StringHelper, IpAddressText)
{
    Tarvo::IpAddress ip;
    ip.value = 0x0A141E28;
    char buf[16];
    EXPECT_STREQ(U::ipToString(ip, buf, sizeof(buf)), "10.20.30.40");
    // Six bytes hold five characters and the terminator, so the text is cut after 10.20.
    EXPECT_STREQ(U::ipToString(ip, buf, 6), "10.20");

    // The first number goes to the top byte. In 10.1 the two absent parts count as 0, and 256
    // leaves 0 in its byte.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"10.20.30.40", 0x0A141E28}, {"10.1", 0x0A010000}, {"256.1.1.1", 0x00010101},
                 {"255.255.255.255", 0xFFFFFFFF}, {"", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(U::stringToIp(c.text).value, c.value) << (c.text ? c.text : "null");
}
