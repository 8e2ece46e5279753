// Surveillance extension data: each item at its place in the record.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamExtensionTest_cpp {
using namespace svac_test;
namespace {

// Writes extension items bit by bit, decodes them as one unit and checks where each value lands in
// the `ext` record. Most checks go through raw byte offsets rather than field names, so a field
// that moves fails a test even if the code still compiles. The record outlives a call, which lets
// tests plant values in it and see whether the next decode overwrites them.
class ExtensionTest : public DecoderTest {
protected:
    // Decodes one extension unit holding the items written by `items` (0x80 appended).
    template <class F>
    int send(F items, bool end_marker = true)
    {
        BitWriter w;
        items(w);
        if (end_marker)
            w.u(8, 0x80);
        return decode(nal_unit(5, w.rbsp()));
    }
    const uint8_t* raw() const { return reinterpret_cast<const uint8_t*>(&ext); }
    // Copies the four bytes in the machine's own byte order, so the checks need no cast to an int
    // pointer at an arbitrary offset.
    int32_t word(size_t offset) const
    {
        int32_t v;
        std::memcpy(&v, raw() + offset, 4);
        return v;
    }
};

// The default length is 32: one code byte, 15 plate bytes, two 32-bit words and 8 tail bytes. The
// subtype byte is not counted, unlike in `area` and the MAC lists. A positive `length_delta` also
// appends that many 0x99 bytes; a negative one lowers only the length byte, and the full plate is
// still written.
void car_plate(BitWriter& w, int subtype = 5, int length_delta = 0, const char* plate = "AB12345")
{
    w.u(8, 0x83);
    w.u(8, 1 + 15 + 8 + 8 + length_delta);
    w.u(8, subtype);
    w.u(8, 0x42);
    std::string p(plate);
    // Shorter plates are filled with zeros to the fixed 15 bytes, and a longer one would be cut.
    p.resize(15, '\0');
    w.bytes(p);
    w.u(32, 0x01020304);
    w.u(32, 0xA0B0C0D0);
    w.bytes(std::string("TAIL1234"));
    for (int i = 0; i < length_delta; ++i)
        w.u(8, 0x99);
}

TEST_F(ExtensionTest, TimeStamp)
{
    ASSERT_GE(send([](BitWriter& w) {
        w.u(8, 4);
        w.u(8, 1); w.u(8, 2); w.u(16, 3);
        // The time takes 5 + 6 + 6 + 14 = 31 bits and the date flag makes it 32. The optional date
        // adds 16 bits, so the last byte is aligned with or without it.
        w.u(5, 23); w.u(6, 59); w.u(6, 58); w.u(14, 9999);
        w.flag(true);
        w.u(7, 26); w.u(4, 12); w.u(5, 31);
        w.u(8, 0xAB);
    }), 0);
    EXPECT_EQ(word(0), 0x2);
    // The 7-bit year counts from 2000: 26 is stored as 2026.
    EXPECT_EQ(word(4), 2026);
    EXPECT_EQ(word(8), 12);
    EXPECT_EQ(word(12), 31);
    EXPECT_EQ(word(16), 23);
    EXPECT_EQ(word(20), 59);
    EXPECT_EQ(word(24), 58);
    EXPECT_EQ(word(28), 9999);
    EXPECT_EQ(word(32), 0xAB);
    // Without a date the date fields become 0.
    ASSERT_GE(send([](BitWriter& w) {
        w.u(8, 4);
        w.u(8, 0); w.u(8, 0); w.u(16, 0);
        w.u(5, 1); w.u(6, 2); w.u(6, 3); w.u(14, 4);
        w.flag(false);
        w.u(8, 5);
    }), 0);
    EXPECT_EQ(ext.flags, SVAC_EXT_TIME);
    // The first call left 2026, 12 and 31 here, so these zeros must have been written by the
    // second.
    EXPECT_EQ(ext.year, 0);
    EXPECT_EQ(ext.month, 0);
    EXPECT_EQ(ext.day, 0);
    EXPECT_EQ(ext.hour, 1);
}

TEST_F(ExtensionTest, CarPlates)
{
    ASSERT_GE(send([](BitWriter& w) { car_plate(w); car_plate(w, 5, 4, "XY9"); }), 0);
    EXPECT_EQ(word(0), 0x20);
    EXPECT_EQ(word(4024), 2);
    // Entries are 32 bytes: code at 0, plate at 1 to 15, the two words at 16 and 20, tail at 24.
    // The second one therefore starts at 4028 + 32.
    const uint8_t* e = raw() + 4028;
    EXPECT_EQ(e[0], 0x42);
    EXPECT_EQ(std::memcmp(e + 1, "AB12345", 7), 0);
    uint32_t v1, v2;
    std::memcpy(&v1, e + 16, 4);
    std::memcpy(&v2, e + 20, 4);
    EXPECT_EQ(v1, 0x01020304u);
    EXPECT_EQ(v2, 0xA0B0C0D0u);
    EXPECT_EQ(std::memcmp(e + 24, "TAIL1234", 8), 0);
    EXPECT_EQ(std::memcmp(raw() + 4028 + 32 + 1, "XY9", 3), 0);

    // The 21st plate of a call is refused; counts restart with every call.
    PrintCapture cap;
    ASSERT_GE(send([](BitWriter& w) {
        for (int i = 0; i < 21; ++i)
            car_plate(w);
    }), 0);
    // Twenty entries of 32 bytes fill 4028 to 4667; the ID card count follows at 4668, so a 21st
    // entry would overwrite it.
    EXPECT_EQ(ext.plate_count, 20);
    EXPECT_NE(cap.str().find("error! car id larger than 20\n"), std::string::npos);
}

TEST_F(ExtensionTest, ItemErrors)
{
    struct Case {
        const char* what;
        void (*items)(BitWriter&);
        const char* message;
    };
    const Case cases[] = {
        {"plate subtype 4", [](BitWriter& w) { car_plate(w, 4); }, "Car plate do not support the subtype!\n"},
        {"plate too short", [](BitWriter& w) { car_plate(w, 5, -10); }, "Error! car plate length is wrong!\n "},
        {"id card subtype 1", [](BitWriter& w) { w.u(8, 0x81); w.u(8, 10); w.u(8, 1); },
         "Car plate do not support the subtype!\n"},
        {"mac subtype 9", [](BitWriter& w) { w.u(8, 0x87); w.u(8, 9); w.u(8, 9); },
         "mac wifi do not support the subtype!\n"},
    };
    for (const Case& c : cases) {
        PrintCapture cap;
        EXPECT_GE(send(c.items), 0) << c.what;
        EXPECT_NE(cap.str().find(c.message), std::string::npos) << c.what << ": " << cap.str();
        // The first letter picks the case: only the length message starts with 'E'. A plate with a
        // wrong length is reported but still counted, while a refused subtype is not.
        EXPECT_EQ(ext.plate_count, c.message[0] == 'E' ? 1 : 0) << c.what;
    }
    // A refused plate is not counted: a count would report a slot nothing was written to.
    ext.plates[0].code = 0x77;
    ASSERT_GE(send([](BitWriter& w) { car_plate(w, 4); }), 0);
    EXPECT_EQ(ext.plate_count, 0);
    EXPECT_EQ(ext.flags, 0u);
    EXPECT_EQ(ext.plates[0].code, 0x77);
}

TEST_F(ExtensionTest, IdCardAtItsOffsets)
{
    ASSERT_GE(send([](BitWriter& w) {
        w.u(8, 0x81);
        w.u(8, 1 + 18 + 30 + 2 + 24 + 70 + 19 + 3); // three spare bytes
        w.u(8, 0);
        w.u(8, 0x61);
        w.bytes(std::string("110101199001011234"));
        w.bytes(std::string(30, 'N'));
        w.u(16, 0xBEEF);
        w.bytes(std::string(24, 'A'));
        w.bytes(std::string(70, 'B'));
        w.bytes(std::string(19, 'C'));
        w.u(24, 0xFFFFFF);
    }), 0);
    EXPECT_EQ(word(0), 0);  // no flag for ID cards
    EXPECT_EQ(word(4668), 1);
    // Entry layout: code at 0, 18 digits from 1, the 'N' bytes at 19 to 48, then one unused byte
    // so that the 16-bit value sits at the even offset 50. The 'A' bytes end at 75 and the 'B'
    // bytes start at 92, leaving 16 bytes between them that this test does not check.
    const uint8_t* e = raw() + 4672;
    EXPECT_EQ(e[0], 0x61);
    EXPECT_EQ(std::memcmp(e + 1, "110101199001011234", 18), 0);
    EXPECT_EQ(e[19], 'N');
    EXPECT_EQ(e[48], 'N');
    uint16_t v;
    std::memcpy(&v, e + 50, 2);
    EXPECT_EQ(v, 0xBEEF);
    for (int i = 52; i < 76; ++i)
        ASSERT_EQ(e[i], 'A') << i;
    for (int i = 92; i < 162; ++i)
        ASSERT_EQ(e[i], 'B') << i;
    for (int i = 162; i < 181; ++i)
        ASSERT_EQ(e[i], 'C') << i;
}

// The length counts the subtype, 12 more fixed bytes, the data and the extras. It is a single byte
// and wraps: n = 255 gives 268, written as 12.
void area(BitWriter& w, int subtype, int n, int extra = 0)
{
    w.u(8, 0x82);
    w.u(8, (n + 13 + extra) & 0xFF);
    w.u(8, subtype);
    w.u(24, 0x010203);
    w.u(8, 0x04);
    w.u(8, 0x34); w.u(8, 0x12); // 0x1234, low byte first
    w.u(8, 0x78); w.u(8, 0x56);
    w.u(8, n);
    w.u(24, 0x0A0B0C);
    for (int i = 0; i < n; ++i)
        w.u(8, i & 0xFF);
    for (int i = 0; i < extra; ++i)
        w.u(8, 0xEE);
}

TEST_F(ExtensionTest, AreaRecords)
{
    ASSERT_GE(send([](BitWriter& w) { area(w, 0x20, 5, 2); area(w, 0x22, 3); area(w, 0x23, 4); }), 0);
    // The low bits fit 1 << (subtype - 0x20): 1 for 0x20 and 4 for 0x22. Subtype 0x23 adds no bit
    // 8.
    EXPECT_EQ(ext.flags, 0x1005u);
    // A record is 258 bytes, 14 of header and 244 of data, and is chosen by subtype: 0x22 lies two
    // records on, at 3248 + 516 = 3764.
    const uint8_t* a = raw() + 3248;
    EXPECT_EQ(a[0], 0x20);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[3], 3);
    EXPECT_EQ(a[4], 4);
    uint16_t v1, v2;
    std::memcpy(&v1, a + 6, 2);
    std::memcpy(&v2, a + 8, 2);
    EXPECT_EQ(v1, 0x1234);
    EXPECT_EQ(v2, 0x5678);
    EXPECT_EQ(a[10], 5);
    EXPECT_EQ(a[11], 0x0A);
    EXPECT_EQ(a[13], 0x0C);
    EXPECT_EQ(a[14 + 4], 4);
    EXPECT_EQ(raw()[3764], 0x22);

    // Data longer than the record's 244 bytes: kept up to its room, the rest skipped,
    // nothing written past the record (the MAC count after it stays as cleared).
    PrintCapture cap;
    ext.flags = 0;
    // The length byte has wrapped to 12 here, so the plate is found only if the decoder steps by
    // the data count of 255.
    ASSERT_GE(send([](BitWriter& w) { area(w, 0x21, 255); car_plate(w); }), 0);
    EXPECT_EQ(ext.flags, 0x1002u | 0x20u);
    EXPECT_EQ(ext.area[1].length, 244);
    EXPECT_EQ(ext.area[1].data[243], 243);
    EXPECT_EQ(ext.reserved1[0], 0);
    EXPECT_EQ(ext.plate_count, 1); // the item after it was read in step
}

TEST_F(ExtensionTest, MacWifiLists)
{
    auto list = [](BitWriter& w, int count, int subtype) {
        w.u(8, 0x87);
        // One subtype byte plus 8 per entry, six of address and a 16-bit value: 30 entries give
        // 241, which still fits the length byte.
        w.u(8, 1 + 8 * count);
        w.u(8, subtype);
        for (int i = 0; i < count; ++i) {
            w.u(24, 0x001122); w.u(24, 0x330000 + i);
            w.u(16, 0x1000 + i);
        }
    };
    ASSERT_GE(send([&](BitWriter& w) { list(w, 3, 2); }), 0);
    EXPECT_EQ(ext.mac_wifi_count, 3);
    const uint8_t* e = raw() + 8316 + 8 * 2;
    EXPECT_EQ(e[5], 2);
    uint16_t v;
    std::memcpy(&v, e + 6, 2);
    EXPECT_EQ(v, 0x1002);
    // Several lists share the room of 100 entries.
    ASSERT_GE(send([&](BitWriter& w) {
        for (int i = 0; i < 4; ++i)
            list(w, 30, 1);
    }), 0);
    // Four lists offer 120 entries, so the last is cut after 10. The room ends at 8316 + 800 =
    // 9116, where the perimeter fields begin.
    EXPECT_EQ(ext.mac_wifi_count, 100);
    EXPECT_EQ(word(9116) & 0xFF, 0); // the perimeter fields after the list are untouched
}

TEST_F(ExtensionTest, PerimeterGuard)
{
    // The 16-bit length counts 32-bit words and includes its own two bytes but not the type byte.
    // Two rules at 12 bits make a 24-byte body: 26 bytes round up to 7 words, so two zero bytes
    // follow.
    auto guard = [](BitWriter& w, int rules, int n) {
        BitWriter body;
        body.u(8, 0x11); body.u(8, 0x22); body.u(3, 5); body.u(5, n);
        for (int i = 0; i < 4; ++i)
            body.u(n, 100 + i);
        body.u(4, 9);
        body.ue(rules);
        for (int r = 0; r < rules; ++r) {
            body.ue(r); body.u(n, 7); body.u(n, 8); body.ue(9); body.ue(10);
            body.u(1, 1); body.u(5, 17); body.u(1, 0); body.u(3, 6); body.u(1, 1); body.u(2, 3);
        }
        body.align_zero();
        const size_t bytes = body.data().size() + 2;
        const size_t words = (bytes + 3) / 4;
        w.u(8, 9);
        w.u(16, words);
        w.bytes(body.data());
        for (size_t i = bytes; i < 4 * words; ++i)
            w.u(8, 0);
    };
    ASSERT_GE(send([&](BitWriter& w) { guard(w, 2, 12); car_plate(w); }), 0);
    EXPECT_EQ(raw()[9116], 0x11);
    EXPECT_EQ(raw()[9117], 0x22);
    EXPECT_EQ(word(9120), 5);
    EXPECT_EQ(word(9124), 12);
    EXPECT_EQ(word(9128 + 12), 103);
    EXPECT_EQ(word(9144), 9);
    EXPECT_EQ(word(9148), 2);
    const int32_t want[11] = {1, 7, 8, 9, 10, 1, 17, 0, 6, 1, 3};
    // Each rule is stored as 11 ints, 44 bytes, so this reads the second rule, whose first value
    // is its index 1.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(word(9152 + 44 + 4 * i), want[i]) << i;
    EXPECT_EQ(ext.plate_count, 1); // the length field led to the next item
    EXPECT_EQ(ext.flags, 0x20u);

    // More rules than the record holds: 50 are kept, the rest read past.
    ASSERT_GE(send([&](BitWriter& w) { guard(w, 60, 8); car_plate(w); }), 0);
    EXPECT_EQ(ext.guard_rule_count, 50);
    EXPECT_EQ(ext.guard_rules[49][0], 49);
    EXPECT_EQ(ext.plate_count, 1);

    // A coordinate width of 0 or above 25 is reported and read all the same.
    PrintCapture cap;
    // A width of 30 still fits the 5-bit field, and the coordinates are written with 30 bits as
    // well.
    ASSERT_GE(send([&](BitWriter& w) { guard(w, 0, 30); }), 0);
    EXPECT_NE(cap.str().find("n>0 && n<=25 failed at bitstream.cpp:"), std::string::npos);
    EXPECT_EQ(word(9128), 100);
}

TEST_F(ExtensionTest, LoopEnds)
{
    ext.year = 1234;
    // The 4 after the marker would start a time item, so the planted year shows that reading
    // stopped at 0x80.
    ASSERT_GE(send([](BitWriter& w) { w.u(8, 0x80); w.u(8, 4); }, false), 0);
    EXPECT_EQ(ext.flags, 0u);
    EXPECT_EQ(ext.year, 1234); // untouched
    // Skipped item types 1 to 3 are stepped over.
    ASSERT_GE(send([](BitWriter& w) {
        w.u(8, 1); w.u(32, 0); w.u(4, 2); w.u(4, 0); w.u(32, 1); w.u(32, 2);
        w.u(8, 2); w.u(32, 0); w.u(4, 1); w.u(4, 0); w.u(8, 3); w.u(24, 7);
        w.u(8, 3); w.u(32, 0); w.u(6, 2); w.u(2, 0); w.u(24, 1); w.u(24, 2);
        car_plate(w);
    }), 0);
    EXPECT_EQ(ext.plate_count, 1);
    // An unknown type ends the unit; running out of data gives -11.
    EXPECT_GE(send([](BitWriter& w) { w.u(8, 0x55); car_plate(w); }), 0);
    EXPECT_EQ(ext.plate_count, 0);
    EXPECT_EQ(send([](BitWriter& w) { w.u(8, 4); w.u(8, 1); }, false), SVAC_ERR_OUT_OF_DATA);
}

TEST_F(ExtensionTest, RecordClearedAtEveryCall)
{
    ASSERT_GE(send([](BitWriter& w) { car_plate(w); }), 0);
    EXPECT_EQ(ext.plate_count, 1);
    ext.id_card_count = 7;
    ext.mac_wifi_count = 9;
    // This unit carries no extension items, so the planted counts can only be cleared by the
    // decode call itself.
    ASSERT_GE(decode(nal_unit(6, {0x80})), 0);
    EXPECT_EQ(ext.flags, 0u);
    EXPECT_EQ(ext.plate_count, 0);
    EXPECT_EQ(ext.id_card_count, 0);
    EXPECT_EQ(ext.mac_wifi_count, 0);
    EXPECT_EQ(ext.plates[0].code, 0x42); // entries keep what earlier calls wrote
}

} // namespace
}  // namespace StreamExtensionTest_cpp
