// Raster font loading and the text drawing context, with fonts made by FontBuilder.
#include "CFontManager.h"
#include "CRasterFont.h"
#include "CSFCdc.h"
#include "FontBuilder.h"
#include "ImageTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace RasterTextTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Codes 32 to 127 in 8 x 8 glyphs, advance 8, and "?" among them.
std::vector<uint8_t> AsciiFont()
{
    return BuildFont({FontRange{32, 128, 8, 8}});
}

// Repeats the pattern BuildFont gives glyphs when a range has no glyph function, so the two must
// stay in step. The sum wraps to a byte: row 0 of 'A' is 65 * 37 = 2405, which leaves 101.
uint8_t GlyphByte(int code, int i)
{
    return uint8_t(code * 37 + i * 11);
}

// A name stands for one file. The damaged cases can all use "bad" because each file is loaded
// before the next one is written.
std::string SaveFont(const std::vector<uint8_t>& bytes, const std::string& name)
{
    const std::string path = WorkDir() + "/" + name + ".fnt";
    WriteFile(path, bytes.data(), bytes.size());
    return path;
}

} // namespace

TEST(RasterFont, DamagedFilesAreRejected)
{
    const auto good = AsciiFont();
    // The damage is done at fixed offsets: the file length at 16, the range count at 20 and the
    // first range entry at 24. Within an entry the first code is at 0, the end code at 2, glyph
    // width at 4 and height at 6, the bitmap offset at 8 and the width table offset at 12. In the
    // case past int, 51646 * 57300 is 2959315800, above the largest 32-bit int.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"23 bytes", [](std::vector<uint8_t>& f) { f.resize(23); }},
        {"magic", [](std::vector<uint8_t>& f) { f[0] = 'T'; }},
        {"length one off", [](std::vector<uint8_t>& f) { Put32(f, 16, uint32_t(f.size() + 1)); }},
        {"0 ranges", [](std::vector<uint8_t>& f) { Put32(f, 20, 0); }},
        {"256 ranges", [](std::vector<uint8_t>& f) { Put32(f, 20, 256); }},
        {"range table past the end", [](std::vector<uint8_t>& f) { Put32(f, 20, 255); }},
        {"bitmap past the end", [](std::vector<uint8_t>& f) { Put32(f, 24 + 8, uint32_t(f.size() - 100)); }},
        {"width table past the end", [](std::vector<uint8_t>& f) { Put32(f, 24 + 12, uint32_t(f.size() - 10)); }},
        {"glyph height 0", [](std::vector<uint8_t>& f) { Put16(f, 24 + 6, 0); }},
        {"empty range", [](std::vector<uint8_t>& f) { Put16(f, 24 + 2, 32); }},
        {"glyph larger than the buffer", [](std::vector<uint8_t>& f) { Put16(f, 24 + 4, 8 * 300); }},
        {"glyph size past int", [](std::vector<uint8_t>& f) { Put16(f, 24 + 4, 51646), Put16(f, 24 + 6, 57300); }},
        {"width table over the header", [](std::vector<uint8_t>& f) { Put32(f, 24 + 12, 16); }},
        {"ranges out of order", [](std::vector<uint8_t>& f) {
             // The whole file is replaced by one whose ranges are each well formed; only their
             // order, 64 before 32, is at fault.
             auto two = BuildFont({FontRange{64, 70, 8, 8}, FontRange{32, 40, 8, 8}});
             f = two;
         }},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        // Every damage is tried through both constructors, from memory and from a file, since both
        // have to refuse it.
        CRasterFont font(bytes.data(), bytes.size());
        EXPECT_FALSE(font.IsLoaded()) << c.name;
        int w = 0, h = 0;
        // The undamaged font does contain 'A', so -1 here shows that a rejected font finds
        // nothing.
        EXPECT_EQ(-1, font.FindRange('A', &w, &h)) << c.name;
        CRasterFont fromFile(SaveFont(bytes, "bad").c_str());
        EXPECT_FALSE(fromFile.IsLoaded()) << c.name;
    }
    CRasterFont missing((WorkDir() + "/no such font").c_str());
    EXPECT_FALSE(missing.IsLoaded());
    // The control case: an intact file saved the same way does load, so the refusals above come
    // from the damage and not from the saving.
    CRasterFont ok(SaveFont(good, "good").c_str());
    EXPECT_TRUE(ok.IsLoaded());
}

TEST(RasterFont, RangesLookupAndDigitWidths)
{
    // The end code is exclusive, so this range stops at 126 and code 127 belongs to no range.
    FontRange ascii{32, 127, 8, 8};
    // The digits get different advances, 3 for '0' up to 12 for '9'. The table below expects 12
    // for '0', '5' and '9' alike, the widest digit's advance, which keeps changing numbers
    // aligned.
    ascii.advance = [](int c) { return uint8_t(c >= '0' && c <= '9' ? c - '0' + 3 : 8); };
    FontRange high{0x4E00, 0x4E10, 8, 8};
    // Advances run from 0 to 15, so 0x4E00 is a glyph that exists and has advance 0; a zero
    // advance does not mean a missing code.
    high.advance = [](int c) { return uint8_t(c & 15); };
    FontRange digitsAbove{0x5000, 0x5010, 8, 8};
    const auto bytes = BuildFont({ascii, high, digitsAbove});
    CRasterFont font(bytes.data(), bytes.size());
    ASSERT_TRUE(font.IsLoaded());
    // The codes probe both sides of the range borders; range -1 marks a code that no range holds.
    struct Case {
        int code, range, advance;
    } cases[] = {{31, -1, 0}, {32, 0, 8}, {'0', 0, 12}, {'5', 0, 12}, {'9', 0, 12}, {126, 0, 8},
                 {127, -1, 0}, {0x4DFF, -1, 0}, {0x4E00, 1, 0}, {0x4E0F, 1, 15}, {0x4E10, -1, 0},
                 {0x5000, 2, 8}, {0xFFFF, -1, 0}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(c.range, font.FindRange(c.code, &w, &h)) << c.code;
        // GetGlyph takes the index FindRange returned, so a miss has nothing to pass on.
        if (c.range < 0)
            continue;
        const uint8_t* bitmap = nullptr;
        EXPECT_EQ(c.advance, font.GetGlyph(c.range, c.code, &bitmap)) << c.code;
        EXPECT_EQ(GlyphByte(c.code, 0), bitmap[0]);
        EXPECT_EQ(GlyphByte(c.code, 7), bitmap[7]);
    }
    // Missing codes fall back to "?".
    int a = 0, h = 0;
    const uint8_t* bitmap = nullptr;
    EXPECT_EQ(1, font.LookUp(0x4DFF, &a, &h, &bitmap));
    EXPECT_EQ(GlyphByte('?', 3), bitmap[3]);
    const auto noQuestion = BuildFont({FontRange{65, 70, 8, 8}});
    CRasterFont small(noQuestion.data(), noQuestion.size());
    // The bitmap pointer still holds the "?" glyph from the lookup above, so the null expected
    // next must be stored by this failing call.
    EXPECT_EQ(0, small.LookUp(32, &a, &h, &bitmap));
    EXPECT_EQ(nullptr, bitmap);
}

TEST(RasterFont, ManagerKeepsFontsByPath)
{
    const std::string p1 = SaveFont(AsciiFont(), "m1"), p2 = SaveFont(BuildFont({FontRange{48, 58, 8, 8}}), "m2");
    CFontManager* m = CFontManager::GetInstance();
    // One manager serves the whole process, so fonts loaded here remain in it for code that runs
    // later.
    ASSERT_EQ(m, CFontManager::GetInstance());
    EXPECT_EQ(0, m->LoadFont(p1.c_str()));
    const CRasterFont* first = m->GetCurrentFont();
    EXPECT_EQ(0, m->LoadFont(p2.c_str()));
    const CRasterFont* second = m->GetCurrentFont();
    EXPECT_NE(first, second);
    EXPECT_EQ(0, m->LoadFont(p1.c_str()));
    EXPECT_EQ(first, m->GetCurrentFont()) << "not loaded again";
    EXPECT_TRUE(second->IsLoaded()) << "replaced fonts stay valid";
    int size[2];
    const uint8_t* bitmap = nullptr;
    EXPECT_EQ(1, m->GetGlyph('A', size, &bitmap));
    EXPECT_EQ(8, size[0]);
    CSFCdc a(64, 16, p1.c_str()), b(64, 16, p1.c_str());
    int s1[2], s2[2];
    // Each 8 x 8 glyph becomes 24 pixels wide at size 24, so two characters measure 48.
    a.getTextExtent(s1, "AB", 1024);
    b.getTextExtent(s2, "AB", 1024);
    EXPECT_EQ(48, s1[0]) << "8 x 8 glyphs drawn at the default size 24";
    EXPECT_EQ(s1[0], s2[0]);
}

TEST(SFCdc, FontSizesAndGlyphScaling)
{
    FontRange r16{32, 128, 8, 16};
    r16.glyph = [](int, int i) { return uint8_t(i % 2 ? 0xF0 : 0x0F); }; // alternate rows
    const auto bytes = BuildFont({r16});
    CRasterFont font(bytes.data(), bytes.size());
    ASSERT_TRUE(font.IsLoaded());
    CSFCdc dc(64, 32, &font);
    // Size 0 and size 145 are refused, while 144 is still accepted.
    EXPECT_EQ(-1, dc.setFontSize(0));
    EXPECT_EQ(-1, dc.setFontSize(145));
    EXPECT_EQ(0, dc.setFontSize(144));
    EXPECT_EQ(0, dc.setFontSize(24));
    // getCharBitmap receives no buffer length, so callers have to supply kGlyphBufferSize bytes.
    uint8_t glyph[CRasterFont::kGlyphBufferSize];
    int size[2];
    // 16 rows at size 24: 24 rows, width 8 * 24 / 16 = 12, nearest neighbour.
    EXPECT_EQ(2, dc.getCharBitmap('A', size, glyph));
    EXPECT_EQ(12, size[0]);
    EXPECT_EQ(24, size[1]);
    for (int ty = 0; ty < 24; ++ty) {
        int sy = 0; // the source row whose span [y * 24 / 16, (y + 1) * 24 / 16) holds ty
        // With integer division source row 0 covers target row 0, row 1 covers 1 and 2, and row 2
        // covers 3, so source rows appear once and twice in turn.
        while ((sy + 1) * 24 / 16 <= ty)
            ++sy;
        uint16_t want = 0;
        const uint8_t src = sy % 2 ? 0xF0 : 0x0F;
        // Columns stretch by the same rule, 8 to 12. The byte 0xF0 fills target columns 0 to 5 and
        // becomes 0xFC00; 0x0F fills columns 6 to 11 and becomes 0x03F0.
        for (int x = 0; x < 8; ++x)
            if (src & (0x80 >> x))
                for (int tx = x * 12 / 8; tx < (x + 1) * 12 / 8; ++tx)
                    want |= uint16_t(0x8000 >> tx);
        // A 12-pixel row takes two bytes, the left one first, with the four unused low bits zero.
        EXPECT_EQ(want >> 8, glyph[ty * 2]) << ty;
        EXPECT_EQ(want & 0xFF, glyph[ty * 2 + 1]) << ty;
    }
    // Within 2 of the font size the glyph is used as it is.
    EXPECT_EQ(0, dc.setFontSize(18));
    // Rows are one byte again, so glyph[15] is row 15. In the scaled glyph that index was the
    // second byte of row 7.
    EXPECT_EQ(1, dc.getCharBitmap('A', size, glyph));
    EXPECT_EQ(8, size[0]);
    EXPECT_EQ(16, size[1]);
    EXPECT_EQ(0x0F, glyph[0]);
    EXPECT_EQ(0xF0, glyph[15]);
}

// A wide advance scaled up must stay inside the glyph buffer.
TEST(SFCdc, ScaledGlyphsStayInTheBuffer)
{
    FontRange wide{32, 128, 8, 100};
    // Scaled from 100 rows to 144, an advance of 255 would be 367 pixels, or 46 bytes a row and
    // 6624 bytes in all. The row size has to be limited to what the buffer holds, since the height
    // must still come out as 144.
    wide.advance = [](int) { return uint8_t(255); };
    // Solid glyphs make an overrun visible, because 0xFF differs from the guard value.
    wide.glyph = [](int, int) { return uint8_t(0xFF); };
    const auto bytes = BuildFont({wide});
    CRasterFont font(bytes.data(), bytes.size());
    ASSERT_TRUE(font.IsLoaded());
    CSFCdc dc(400, 150, &font);
    ASSERT_EQ(0, dc.setFontSize(144));
    // The 64 bytes behind the official size act as a guard zone.
    std::vector<uint8_t> guarded(CRasterFont::kGlyphBufferSize + 64, 0xA5);
    int size[2];
    const int rowBytes = dc.getCharBitmap('A', size, guarded.data());
    EXPECT_LE(rowBytes * size[1], CRasterFont::kGlyphBufferSize);
    EXPECT_EQ(144, size[1]);
    for (size_t i = CRasterFont::kGlyphBufferSize; i < guarded.size(); ++i)
        ASSERT_EQ(0xA5, guarded[i]);
    // Sends the same oversized glyphs through drawing; nothing is compared, the call only has to
    // get through.
    dc.drawText(CRect(0, 0, 400, 150), "AB", 1024);
}

TEST(SFCdc, TextMasksByteForByte)
{
    const auto bytes = AsciiFont();
    CRasterFont font(bytes.data(), bytes.size());
    CSFCdc dc(32, 8, &font);
    // Size 8 equals the glyph height, so glyphs are used unscaled and each character fills exactly
    // one mask byte per row.
    ASSERT_EQ(0, dc.setFontSize(8));
    // The cases fix where a line ends. "ABC" in 16 pixels is cut after two letters, but "A BC" in
    // 24 keeps "BC" together: it needs 16 pixels, only 8 are left, and so just "A " shows. A line
    // break ends the visible row too, as the surface is one glyph high.
    struct Case {
        const char* text;
        int width;
        const char* drawn; // characters expected on the mask, from x = 0
    } cases[] = {
        {"AB", 16, "AB"},      {"AB\nCD", 32, "AB"}, {"ABC", 16, "AB"}, {"ABCD", 32, "ABCD"},
        {"ABCDE", 32, "ABCD"}, {"A BC", 24, "A "},   {"A BC", 32, "A BC"}, {"", 32, ""},
        {"A\xF0\x9F\x98\x80" "B", 32, "A"}, // stops before a 4-byte sequence
    };
    // All cases share one context, so earlier text must not linger. After "ABCDE" has filled four
    // bytes, "A BC" in 24 pixels must leave bytes 2 and 3 empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int extent[2];
        dc.getTextExtent(extent, c.text, 1024);
        dc.drawText(CRect(0, 0, c.width, 8), c.text, 1024);
        // The prefill is not zero, so blank areas pass only if getBitmapBits really writes zeros
        // there.
        std::vector<uint8_t> mask(4 * 8, 0x55);
        dc.getBitmapBits(CRect(0, 0, 32, 8), mask.data());
        for (int y = 0; y < 8; ++y)
            for (int b = 0; b < 4; ++b) {
                // The space has a visible pattern in this font, starting with 160, so a drawn
                // space differs from an empty byte.
                const int ch = b < int(strlen(c.drawn)) ? c.drawn[b] : 0;
                ASSERT_EQ(ch ? GlyphByte(ch, y) : 0, mask[y * 4 + b]) << "row " << y << " byte " << b;
            }
    }
    int extent[2];
    dc.getTextExtent(extent, "A\xF0\x9F\x98\x80" "B", 1024);
    EXPECT_EQ(8, extent[0]);
    dc.getTextExtent(extent, nullptr, 1024);
    EXPECT_EQ(0, extent[0]);
    // The last argument limits how much of the text is measured: two characters of 8 pixels give
    // 16.
    dc.getTextExtent(extent, "ABCD", 2);
    EXPECT_EQ(16, extent[0]);

    // Rectangles off the surface leave the mask alone.
    const CRect bad[] = {CRect(0, 0, 40, 8), CRect(8, 0, 40, 8), CRect(0, 1, 32, 9), CRect(0, 0, 12, 8)};
    for (const CRect& r : bad) {
        std::vector<uint8_t> mask(64, 0x55);
        dc.getBitmapBits(r, mask.data());
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0x55; }));
    }
    // One byte per row, the leftmost pixel in bit 7.
    dc.drawText(CRect(0, 0, 8, 8), "A", 1);
    uint8_t one[8];
    dc.getBitmapBits(CRect(0, 0, 8, 8), one);
    EXPECT_EQ(GlyphByte('A', 0), one[0]);
    // Text drawn at an offset is clipped to the surface.
    dc.drawText(CRect(28, 0, 60, 8), "A", 1);
    uint8_t right[4 * 8];
    dc.getBitmapBits(CRect(0, 0, 32, 8), right);
    // Only the glyph's four left columns fit at x = 28, and they land in the low half of byte 3.
    // Row 0 of 'A' is 0x65, so that byte reads 0x06.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(GlyphByte('A', y) >> 4, right[y * 4 + 3]) << y;
}

TEST(SFCdc, Utf8Decoding)
{
    // Length 0 with code 0 reports that nothing could be decoded: a stray continuation byte, a
    // 4-byte sequence, a truncated one or no input. For the three-byte case the payload bits 4,
    // 0x38 and 0x2D combine to 0x4E2D.
    struct Case {
        const char* bytes;
        int available, code, length;
    } cases[] = {
        {"A", 1, 'A', 1},           {"\xC3\xA9", 2, 0xE9, 2}, {"\xE4\xB8\xAD", 3, 0x4E2D, 3},
        {"\xF0\x9F\x98\x80", 4, 0, 0}, {"\x80", 1, 0, 0},      {"\xC3\x41", 2, 3, 2},
        {"\xE4\xB8", 2, 0, 0},      {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the code is stored on failure as well.
        int code = -1;
        EXPECT_EQ(c.length, CSFCdc::DecodeUtf8(c.bytes, c.available, &code)) << c.bytes;
        EXPECT_EQ(c.code, code);
    }
}

TEST(CRectTest, IntersectionAndOffsets)
{
    // Edges that merely touch count as intersecting, although the common rectangle has no width. A
    // rectangle that is itself empty does not intersect, even where the & result keeps its
    // coordinates; disjoint or inverted ones give all zeros.
    struct Case {
        CRect a, b, both;
        bool intersects;
    } cases[] = {
        {CRect(0, 0, 10, 10), CRect(5, 5, 20, 20), CRect(5, 5, 10, 10), true},
        {CRect(0, 0, 10, 10), CRect(10, 0, 20, 10), CRect(10, 0, 10, 10), true}, // touching
        {CRect(0, 0, 10, 10), CRect(11, 0, 20, 10), CRect(0, 0, 0, 0), false},
        {CRect(0, 0, 0, 10), CRect(0, 0, 10, 10), CRect(0, 0, 0, 10), false},
        {CRect(5, 5, 1, 1), CRect(0, 0, 10, 10), CRect(0, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        const CRect r = c.a & c.b;
        EXPECT_EQ(c.both.left, r.left);
        EXPECT_EQ(c.both.top, r.top);
        EXPECT_EQ(c.both.right, r.right);
        EXPECT_EQ(c.both.bottom, r.bottom);
        EXPECT_EQ(c.intersects, c.a.intersects(c.b));
    }
    CRect r(1, 2, 3, 4);
    r.offset(10, 20);
    EXPECT_EQ(11, r.left);
    EXPECT_EQ(24, r.bottom);
    EXPECT_EQ(2, r.width());
    // The rectangle is now 11, 22, 13, 24; cutting its right edge to 12 leaves a width of 1.
    r &= CRect(0, 0, 12, 100);
    EXPECT_EQ(1, r.width());
}
}  // namespace RasterTextTest_cpp
