/*
 * Checks the formatter that turns a UTF-16 format and its arguments into UTF-8, and the two
 * converters between those encodings. Fmt passes its variadic arguments on to FormatWide, so each
 * test can compare a whole result with a literal.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "WideFormat.h"

// This file's own names, apart from the other test sources built with it.
namespace WideFormatTest_cpp {
using namespace NET_LOG_PRIVATE;
namespace {

// `maxBytes` limits the UTF-8 output in bytes, not characters.
std::string Fmt(size_t maxBytes, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatWide(format, args, maxBytes);
    va_end(args);
    return s;
}

}  // namespace

TEST(WideFormat, ConversionsFollowTheWideConventions)
{
    EXPECT_EQ(Fmt(1000, u"dev %s port %d", u"SN-1", 37777), "dev SN-1 port 37777");
    // In a wide format %s and %ls take UTF-16 text, while %S and %hs take narrow text.
    EXPECT_EQ(Fmt(1000, u"%S|%hs|%ls|%ws", "narrow", "hs", u"ls", u"ws"), "narrow|hs|ls|ws");
    // The expected literal is split because "\xad" followed directly by "Ab" would be read as one
    // longer hex escape.
    EXPECT_EQ(Fmt(1000, u"%c%C%hc", u'\u4e2d', 'A', 'b'), "\xe4\xb8\xad" "Ab");
    EXPECT_EQ(Fmt(1000, u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abcdef"), "[   ab][ab   ][ab]");
    EXPECT_EQ(Fmt(1000, u"%x %X %08x %lld %I64d %zu", 255u, 255u, 0xabcu, -5ll, 1ll << 40, size_t(7)),
              "ff FF 00000abc -5 1099511627776 7");
    // 2.25 is an exact tie in binary and rounds to the even digit, 2.2, padded to width 5.
    EXPECT_EQ(Fmt(1000, u"%.3f %5.1f", 1.5, 2.25), "1.500   2.2");
    // Each '*' takes its width from the arguments ahead of the value: 4 then 7, 3 then 8.
    EXPECT_EQ(Fmt(1000, u"%*d|%-*d|", 4, 7, 3, 8), "   7|8  |");
    EXPECT_EQ(Fmt(1000, u"100%% %q"), "100% %q");
    EXPECT_EQ(Fmt(1000, u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
              "(null) (null)");
}

TEST(WideFormat, PercentNStoresNothing)
{
    int target = 1234;
    EXPECT_EQ(Fmt(1000, u"ab%ncd", &target), "abcd");
    EXPECT_EQ(target, 1234);
}

TEST(WideFormat, OutputIsCutAtACharacterBoundary)
{
    // Each of these characters takes three bytes in UTF-8.
    std::string s = Fmt(7, u"%s", u"\u4e2d\u6587\u5b57");
    // Two characters fill 6 of the 7 bytes; the third would need 9, so it is dropped whole.
    EXPECT_EQ(s, "\xe4\xb8\xad\xe6\x96\x87");
    std::u16string longText(100000, u'x');
    EXPECT_EQ(Fmt(51199, u"%s", longText.c_str()).size(), 51199u);
}

TEST(WideFormat, TruncatedSpecAtEndIsShownAndNothingIsRead)
{
    // No argument is passed, so reading one for the unfinished conversion would be undefined
    // behaviour.
    EXPECT_EQ(Fmt(100, u"abc %-5"), "abc %-5");
}

TEST(WideFormat, Utf16RoundTripAndDamagedInput)
{
    // Covers UTF-8 lengths of one to four bytes; the last character is a surrogate pair in UTF-16.
    const std::u16string text = u"A\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf16ToUtf8(u"a\xd800" "b"), "a?b");          // lone high surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "?");
    EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a?b");             // invalid lead byte
    // Damaged UTF-8 gives one '?' for each bad byte, so two bytes give two and the encoded
    // surrogate below gives three.
    EXPECT_EQ(Utf8ToUtf16("\xe4\xb8"), u"??");               // cut sequence
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"??");               // overlong form
    EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"???");          // encoded surrogate
}
}  // namespace WideFormatTest_cpp
