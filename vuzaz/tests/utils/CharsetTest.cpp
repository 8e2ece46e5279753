/*
 * Checks the conversions between GB double-byte text, 16-bit units, UTF-8, UCS-4 and single-byte
 * code pages, together with the tables behind them. The small tests pin exact return values,
 * because the functions count different things: bytes, units, characters or just success. The last
 * two tests sweep whole tables and long random text with the system's iconv as an independent
 * reference, reached partly through iconvUnit. utf8Of builds expected UTF-8 by hand, so those
 * expectations do not depend on the converters being tested.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <iconv.h>

#include <random>

#include "utils/CharsetConvert.h"
#include "utils/CodePageTables.h"

// This file's own names, apart from the other test sources built with it.
namespace CharsetTest_cpp {
using namespace Tarvo::Utils;
namespace {

// One code unit from iconv for the bytes, or 0 when it gives no single BMP unit.
uint16_t iconvUnit(const char* code, const std::string& bytes)
{
    // Naming the byte order keeps iconv from writing a byte order mark, so one BMP character gives
    // exactly 2 bytes. An unknown code name returns 0xFFFF instead of 0, so it cannot pass for an
    // unmapped byte.
    iconv_t cd = iconv_open("UTF-16LE", code);
    if (cd == iconv_t(-1))
        return 0xFFFF;
    char out[16];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = sizeof(out);
    char* o = out;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // Two input bytes that iconv reads as two separate characters give 4 bytes and so return 0. A
    // pair counts only when it forms one character.
    if (r == size_t(-1) || inLeft != 0 || sizeof(out) - outLeft != 2)
        return 0;
    // Low byte first: 4A 55 becomes 0x554A. The uint8_t casts stop bytes above 0x7F from being
    // sign-extended.
    return uint16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
}

// Encodes a code point up to 0xFFFF; there is no four-byte branch. 0x554A takes the last branch:
// 0xE0 | 5, 0x80 | 0x15, 0x80 | 0x0A, giving E5 95 8A.
std::string utf8Of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

} // namespace

TEST(Charset, GbCharacters)
{
    const unsigned char b0a1[] = {0xB0, 0xA1}, p8140[] = {0x81, 0x40}, e80[] = {0x80};
    uint16_t u = 0;
    // char2uni returns how many bytes it used, or -1 when there is no character.
    EXPECT_EQ(char2uni(b0a1, 2, &u), 2);
    EXPECT_EQ(u, 0x554A);
    EXPECT_EQ(char2uni(p8140, 2, &u), 2);
    EXPECT_EQ(u, 0x4E02);
    EXPECT_EQ(char2uni(e80, 1, &u), 1);
    EXPECT_EQ(u, 0x20AC);
    EXPECT_EQ(char2uni(b0a1, 1, &u), 1); // a lead byte alone is a single byte
    EXPECT_EQ(u, 0xB0);
    const unsigned char unmapped[] = {0x81, 0x7F};
    // A lead byte with an unmapped second byte fails as a whole; it does not fall back to reading
    // 0x81 as a single byte.
    EXPECT_EQ(char2uni(unmapped, 2, &u), -1);
    EXPECT_EQ(char2uni(b0a1, 0, &u), -1);

    unsigned char out[2] = {0, 0};
    // uni2char returns the number of bytes written. 0x00E9 goes out as the single byte of the same
    // value.
    EXPECT_EQ(uni2char(0x00E9, out, 2), 1);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(uni2char(0x554A, out, 2), 2);
    EXPECT_EQ(out[0], 0xB0);
    EXPECT_EQ(out[1], 0xA1);
    // The euro sign is one-way: byte 0x80 reads as 0x20AC above, but 0x20AC cannot be written
    // back. Too little room and the zero unit give -1 as well.
    EXPECT_EQ(uni2char(0x20AC, out, 2), -1);
    EXPECT_EQ(uni2char(0x554A, out, 1), -1);
    EXPECT_EQ(uni2char(0x0000, out, 2), -1);
}

TEST(Charset, Utf8Units)
{
    uint16_t u = 0;
    // 0x2F spelled in two bytes where one is enough; such overlong forms must be refused.
    const unsigned char overlongSlash[] = {0xC0, 0xAF};
    EXPECT_EQ(utf8_mbtowc(&u, overlongSlash, 2), -1);
    // The first two of the three bytes of 0x554A: a sequence cut short by the length is an error,
    // not a partial result.
    const unsigned char cut[] = {0xE5, 0x95};
    EXPECT_EQ(utf8_mbtowc(&u, cut, 2), -1);
    const unsigned char ah[] = {0xE5, 0x95, 0x8A};
    EXPECT_EQ(utf8_mbtowc(&u, ah, 3), 3);
    EXPECT_EQ(u, 0x554A);
    const unsigned char four[] = {0xF0, 0x9F, 0x98, 0x80}; // U+1F600 keeps its low 16 bits
    EXPECT_EQ(utf8_mbtowc(&u, four, 4), 4);
    EXPECT_EQ(u, 0xF600);

    // 0xFF can never start a UTF-8 sequence. It is skipped without leaving a unit, so 3 bytes give
    // 2 units.
    const unsigned char mixed[] = {'a', 0xFF, 'b', 0};
    uint16_t units[8];
    EXPECT_EQ(utf8_mbstowcs(units, mixed, 3), 2);
    EXPECT_EQ(units[0], 'a');
    EXPECT_EQ(units[1], 'b');

    const uint16_t ascii[] = {'a', 'b', 'c', 'd', 0};
    unsigned char bytes[8];
    // The last argument limits the output bytes, so only three of the four letters are written.
    EXPECT_EQ(utf8_wcstombs(bytes, ascii, 3), 3);
    const uint16_t wide[] = {0x554A, 'x', 0};
    EXPECT_EQ(utf8_wcstombs(bytes, wide, 2), 1); // the wide unit does not fit and is dropped
    EXPECT_EQ(bytes[0], 'x');
    // A null destination gives 0, while a destination that is too small gives -1.
    EXPECT_EQ(utf8_wctomb(nullptr, 0x41, 4), 0);
    EXPECT_EQ(utf8_wctomb(bytes, 0x554A, 2), -1);

    int len = -1;
    const unsigned char text[] = {0xE5, 0x95, 0x8A, 'z', 0};
    // Returns the unit and sets len to the bytes used. At the terminator both are 0, which lets a
    // caller that steps by len stop there.
    EXPECT_EQ(GetUnicodeFromUtf8(text, &len), 0x554A);
    EXPECT_EQ(len, 3);
    const unsigned char empty[] = {0};
    EXPECT_EQ(GetUnicodeFromUtf8(empty, &len), 0);
    EXPECT_EQ(len, 0);
    // Malformed starts always move forward.
    const unsigned char cont[] = {0x95, 'a', 0};
    GetUnicodeFromUtf8(cont, &len);
    EXPECT_EQ(len, 1);
    // 0xE5 announces two more bytes but 'a' follows. Only the lead byte is consumed, so the next
    // step can still read 'a'.
    const unsigned char broken[] = {0xE5, 'a', 0};
    GetUnicodeFromUtf8(broken, &len);
    EXPECT_EQ(len, 1);
}

TEST(Charset, GbStrings)
{
    // The literal is split because 'A' is a hex digit: written together, it would become part of
    // the \xA1 escape.
    const char gb[] = "\xB0\xA1" "A" "\x81\x40";
    uint16_t units[8];
    // Five bytes give three units, and a terminating zero follows them.
    EXPECT_EQ(Gb2312ToUni(gb, units, 8), 3);
    EXPECT_EQ(units[0], 0x554A);
    EXPECT_EQ(units[1], 'A');
    EXPECT_EQ(units[2], 0x4E02);
    EXPECT_EQ(units[3], 0);
    EXPECT_EQ(Gb2312ToUni(gb, units, 2), 2); // output used up

    char out[16];
    // 3 + 1 + 3 bytes of UTF-8.
    EXPECT_EQ(Gb2312TUtf8(gb, out, sizeof(out)), 7);
    EXPECT_EQ(std::string(out), utf8Of(0x554A) + "A" + utf8Of(0x4E02));
    EXPECT_EQ(Gb2312TUtf8("", out, sizeof(out)), 0);

    std::string u8 = utf8Of(0x554A) + "A" + utf8Of(0x4E02);
    // The result counts characters, not the five GB bytes written. With room for 4 below, the pair
    // and 'A' use three bytes and the second pair no longer fits, so the count is 2.
    EXPECT_EQ(utf8TGb2312(u8.c_str(), out, int(u8.size()), sizeof(out)), 3);
    EXPECT_STREQ(out, gb);
    // Stops before a character that no longer fits.
    EXPECT_EQ(utf8TGb2312(u8.c_str(), out, int(u8.size()), 4), 2);
    EXPECT_EQ(std::string(out, 3), "\xB0\xA1" "A");
    const uint16_t euro[] = {'a', 0x20AC, 0};
    // A unit without a GB form makes the result -1, but what was converted before it stays in the
    // buffer, terminated.
    EXPECT_EQ(UniTGb2312(euro, 2, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "a");
}

TEST(Charset, Ucs4)
{
    uint32_t units[] = {0x41, 0x10000, 0x80000000u, 0x7FFFFFFF};
    char out[32];
    // The second argument is a length in bytes. Six bytes are not a whole number of 4-byte units,
    // so nothing is converted, not even the first unit.
    EXPECT_EQ(UCS4ToUtf8(units, 6, out, sizeof(out)), 0);
    // 'A' takes 1 byte and 0x10000 takes 4. With all four units, the third is skipped and
    // 0x7FFFFFFF adds 6: 1 + 4 + 6 = 11.
    EXPECT_EQ(UCS4ToUtf8(units, 8, out, sizeof(out)), 5);
    EXPECT_EQ(std::string(out, 5), "A\xF0\x90\x80\x80");
    EXPECT_EQ(UCS4ToUtf8(units, 16, out, sizeof(out)), 11); // above 0x7FFFFFFF skipped, 6 bytes
    // Only 'A' fits in 3 bytes; the four-byte character is left out whole.
    EXPECT_EQ(UCS4ToUtf8(units, 8, out, 3), 1);
    EXPECT_EQ(UCS4ToUtf8(nullptr, 8, out, 3), 0);
    EXPECT_EQ(UCS4ToUtf8(units, 8, nullptr, 3), 0);
}

TEST(Charset, Windows1252)
{
    char out[16];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(cp1252_to_utf8(out, 10, "\x41\x80\x42", 3), 0);
    EXPECT_EQ(std::string(out, 5), "\x41\xE2\x82\xAC\x42");
    std::memset(out, '#', sizeof(out));
    // When the room is too small, the return value is the size needed, 1 + 3 + 1 = 5, and the
    // buffer is left untouched.
    EXPECT_EQ(cp1252_to_utf8(out, 4, "\x41\x80\x42", 3), 5);
    EXPECT_EQ(out[0], '#');
    // At 0x81 the output ends: zeros follow the 'A', and the call still returns 0.
    EXPECT_EQ(cp1252_to_utf8(out, 10, "\x41\x81\x42", 3), 0);
    EXPECT_EQ(std::string(out, 3), std::string("\x41\x00\x00", 3));
    EXPECT_EQ(cp1252_to_utf8(out, 10, nullptr, 3), -1);
    EXPECT_EQ(cp1252_to_utf8(out, 10, "a", 0), -1);

    std::string in = utf8Of(0xFF) + utf8Of(0x20AC) + "z" + utf8Of(0x554A);
    // 0x554A has no place in this code page and adds nothing, so four characters give a count of
    // 3.
    EXPECT_EQ(utf8_to_cp1252(in.data(), int(in.size()), out), 3);
    EXPECT_EQ(std::string(out, 3), "\xFF\x80z");
    // A continuation byte where a lead byte belongs ends the conversion; so does a cut.
    EXPECT_EQ(utf8_to_cp1252("a\x80" "b", 3, out), 1);
    EXPECT_EQ(utf8_to_cp1252("a\xC3", 2, out), 1);
}

TEST(Charset, SingleByteConversions)
{
    char out[16];
    // Both lengths work in two directions: they go in as the room and the input length, and come
    // back as the bytes written and the bytes consumed.
    int outSize = 16, inLength = 1;
    ASSERT_EQ(iso8859_7_to_utf8(out, outSize, "\xA1", inLength), 0);
    EXPECT_EQ(std::string(out, size_t(outSize)), utf8Of(0x02BD));
    outSize = 16;
    inLength = 1;
    ASSERT_EQ(iso8859_7_to_utf8(out, outSize, "\xA4", inLength), 0);
    // An unmapped byte is consumed but produces no output.
    EXPECT_EQ(outSize, 0);
    EXPECT_EQ(inLength, 1);
    outSize = 2;
    inLength = 3;
    // Room smaller than the input length is refused at once, even before any character is tried.
    EXPECT_EQ(cp1251_to_utf8(out, outSize, "abc", inLength), -1);
    // Stops when a character no longer fits: 3 room, Cyrillic letters take 2 bytes each.
    outSize = 3;
    inLength = 3;
    ASSERT_EQ(cp1251_to_utf8(out, outSize, "\xC0\xC1\xC2", inLength), 0);
    EXPECT_EQ(inLength, 1);
    EXPECT_EQ(outSize, 2);
    EXPECT_EQ(std::string(out, 2), utf8Of(0x0410));
    uint16_t u = 0;
    // This table turns ASCII digits into Arabic-Indic ones: 0x31 becomes 0x0661.
    EXPECT_EQ(iso8859_6_char2uni(0x31, &u), 1);
    EXPECT_EQ(u, 0x0661);
    EXPECT_EQ(cp874_char2uni(0x80, &u), -1);
    EXPECT_EQ(iso8859_1_char2uni(0x00, &u), -1);
}

// Every entry of the committed tables against the C library's iconv, except the listed
// deviations, which are checked as they are defined.
TEST(Charset, TablesMatchIconv)
{
    namespace CP = Tarvo::Utils::CodePages;
    const struct {
        const char* code;
        const uint16_t* table;
    } singles[] = {
        {"CP862", CP::k_cp862},           {"CP874", CP::k_cp874},
        {"CP1250", CP::k_cp1250},         {"CP1251", CP::k_cp1251},
        {"CP1252", CP::kCp1252},          {"ISO-8859-1", CP::k_iso8859_1},
        {"ISO-8859-2", CP::k_iso8859_2},  {"ISO-8859-3", CP::k_iso8859_3},
        {"ISO-8859-4", CP::k_iso8859_4},  {"ISO-8859-5", CP::k_iso8859_5},
        {"ISO-8859-6", CP::k_iso8859_6},  {"ISO-8859-7", CP::k_iso8859_7},
        {"ISO-8859-8", CP::k_iso8859_8},  {"ISO-8859-9", CP::k_iso8859_9},
        {"ISO-8859-10", CP::k_iso8859_10}, {"ISO-8859-13", CP::k_iso8859_13},
        {"ISO-8859-14", CP::k_iso8859_14}, {"ISO-8859-15", CP::k_iso8859_15},
        {"ISO-8859-16", CP::k_iso8859_16},
    };
    for (const auto& s : singles) {
        // Zero marks a byte without a character, so the NUL byte itself also counts as unmapped
        // and is checked apart from the loop.
        EXPECT_EQ(s.table[0], 0) << s.code;
        for (int b = 1; b < 256; ++b) {
            uint16_t expect = iconvUnit(s.code, std::string(1, char(b)));
            std::string code = s.code;
            if (code == "CP1252" && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D))
                expect = uint16_t(b);
            if (code == "CP874" && b == 0x80)
                expect = 0;
            // For example, byte 0x35 gives 0x0665, where iconv would keep the ASCII digit.
            if (code == "ISO-8859-6" && b >= 0x30 && b <= 0x39)
                expect = uint16_t(0x0660 + b - 0x30);
            if (code == "ISO-8859-7") {
                if (b == 0xA1)
                    expect = 0x02BD;
                if (b == 0xA2)
                    expect = 0x02BC;
                if (b == 0xA4 || b == 0xA5 || b == 0xAA)
                    expect = 0;
            }
            ASSERT_EQ(s.table[b], expect) << s.code << " byte " << b;
        }
    }
    // Code page 936, both directions.
    int mapped = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 1; trail < 256; ++trail) {
            uint16_t expect = iconvUnit("CP936", std::string{char(lead), char(trail)});
            // The table has one row of 256 units per lead byte, starting at 0x81. The pair B0 A1
            // is at (0xB0 - 0x81) * 256 + 0xA1 = 47 * 256 + 161 = 12193.
            ASSERT_EQ(CP::kCp936Forward[(lead - 0x81) * 256 + trail], expect) << lead << " " << trail;
            mapped += expect != 0;
        }
    }
    // A reference that mapped nothing would agree with a table of zeros; this lower bound rules
    // that out.
    EXPECT_GT(mapped, 21000);
    iconv_t cd = iconv_open("CP936", "UTF-16LE");
    ASSERT_NE(cd, iconv_t(-1));
    // Starts at 0x100 because uni2char writes low units such as 0x00E9 as one byte. Surrogates are
    // left out since alone they are not characters.
    for (uint32_t unit = 0x100; unit < 0x10000; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        char in[2] = {char(unit & 0xFF), char(unit >> 8)};
        char out[8];
        char* ip = in;
        char* op = out;
        size_t inLeft = 2, outLeft = sizeof(out);
        // The one descriptor serves every unit, so it is put back to its initial state in case the
        // previous unit failed.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
        unsigned expect = 0;
        if (r != size_t(-1) && sizeof(out) - outLeft == 2)
            expect = (unsigned(uint8_t(out[0])) << 8) | uint8_t(out[1]);
        // uni2char refuses the euro sign, so iconv's answer for it is set aside.
        if (unit == 0x20AC)
            expect = 0;
        unsigned char got[2];
        int n = uni2char(uint16_t(unit), got, 2);
        // Anything but a two-byte result counts as 0, the same rule as applied to iconv above.
        unsigned ours = n == 2 ? (unsigned(got[0]) << 8) | got[1] : 0;
        ASSERT_EQ(ours, expect) << std::hex << unit;
    }
    iconv_close(cd);
}

// GB text to UTF-8 equals the two-step definition (units, then UTF-8) at every output room,
// and equals iconv's conversion when the text is made only of mapped characters.
TEST(Charset, GbToUtf8MatchesDefinitionAndIconv)
{
    // The fixed seed produces the same text on every run.
    std::mt19937 gen(3);
    std::string text;
    while (text.size() < 3000) {
        int kind = int(gen() % 4);
        if (kind == 0) {
            text += char('a' + gen() % 26);
        } else {
            // Lead bytes run from 0x81 to 0xFE and second bytes from 0x40 to 0xFE. Pairs that
            // char2uni does not know are dropped; one left in could make iconv stop with an error
            // further down.
            unsigned char lead = static_cast<unsigned char>(0x81 + gen() % 0x7E);
            unsigned char trail = static_cast<unsigned char>(0x40 + gen() % 0xBF);
            uint16_t u;
            unsigned char pair[2] = {lead, trail};
            if (char2uni(pair, 2, &u) == 2) {
                text += char(lead);
                text += char(trail);
            }
        }
    }
    // No character takes less than one byte, so one unit per byte plus the terminator is enough.
    std::vector<uint16_t> units(text.size() + 1);
    Gb2312ToUni(text.c_str(), units.data(), int(units.size()));
    // The small rooms cut the output inside or next to multi-byte characters, where the direct and
    // the two-step route could easily differ. 10000 holds the whole text.
    for (int room : {1, 2, 3, 5, 100, 1000, 10000}) {
        std::vector<char> ours(size_t(room) + 1, 0), twoStep(size_t(room) + 1, 0);
        int a = Gb2312TUtf8(text.c_str(), ours.data(), room);
        int b = utf8_wcstombs(reinterpret_cast<unsigned char*>(twoStep.data()), units.data(), room);
        ASSERT_EQ(a, b) << room;
        // Both buffers start zeroed and the full room is compared, so a difference past the
        // returned length would show too.
        ASSERT_EQ(0, memcmp(ours.data(), twoStep.data(), size_t(room))) << room;
    }
    iconv_t cd = iconv_open("UTF-8", "CP936");
    ASSERT_NE(cd, iconv_t(-1));
    std::vector<char> ref(text.size() * 3);
    char* in = const_cast<char*>(text.data());
    char* o = ref.data();
    size_t inLeft = text.size(), outLeft = ref.size();
    ASSERT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), size_t(-1));
    iconv_close(cd);
    std::vector<char> ours(ref.size() + 1);
    int n = Gb2312TUtf8(text.c_str(), ours.data(), int(ours.size()));
    EXPECT_EQ(std::string(ours.data(), size_t(n)), std::string(ref.data(), ref.size() - outLeft));
}
}  // namespace CharsetTest_cpp
