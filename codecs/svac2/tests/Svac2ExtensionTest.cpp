// Surveillance extension units and the caller's SVAC2_ExtInfo record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2ExtensionTest_cpp {
using namespace svac2test;
namespace {

// Pairs one decoder context with the record it fills. The context keeps the record bound at its
// first decode call, so a test must use the same Decoder for its whole sequence of units; flags
// and fields are then read back from ext.
struct Decoder {
    ContextPtr ctx = openDecoder();
    std::unique_ptr<SVAC2_ExtInfo> ext = std::make_unique<SVAC2_ExtInfo>();
    int run(const std::vector<uint8_t>& bytes) { return decode(ctx.get(), bytes, ext.get()); }
    // Wraps the written bits as a type 5 unit and turns decode's byte count into pass or fail: 0
    // when the whole unit was consumed, -1 for an error code or a partial read. A unit whose
    // parsing stops early can still give 0, so tests must check the record as well.
    int unit(BitWriter& w) {
        auto bytes = nalUnit(5, w.finish());
        return run(bytes) == static_cast<int>(bytes.size()) ? 0 : -1;
    }
    // Byte view of the record, used to pin the offsets a caller sees as well as the field values.
    // The record is not reallocated, so a pointer taken after one unit also shows what the next
    // unit writes.
    const uint8_t* raw() const { return reinterpret_cast<const uint8_t*>(ext.get()); }
};

// Writes an OSD extension: id 18, ten bytes 1 to 10, a length byte, a 24-bit value and the text. A
// negative declared takes the length from the text itself; another value lets the length byte
// disagree with the bytes that follow.
void osd(BitWriter& w, const std::vector<uint8_t>& text, int declared = -1) {
    w.put(18, 8);
    for (int i = 0; i < 10; ++i) w.put(i + 1, 8);
    w.put(declared < 0 ? static_cast<uint32_t>(text.size()) : static_cast<uint32_t>(declared), 8);
    w.put(0xABCDEF, 24);
    w.putBytes(text);
}

// The fields after the two leading bytes take 5 + 6 + 6 + 14 + 1 = 32 bits and the date adds 7 + 4
// + 5 = 16, so both forms end on a byte boundary and another extension can follow without padding.
void ext4(BitWriter& w, bool date) {
    w.put(4, 8);
    w.put(0xC3, 8);
    w.put(17, 5);
    w.put(40, 6);
    w.put(33, 6);
    w.put(0x2ABC, 14);
    w.put(date, 1);
    if (date) {
        w.put(26, 7);
        w.put(12, 4);
        w.put(14, 5);
    }
}

TEST(Svac2Extension, OsdText) {
    Decoder d;
    BitWriter w;
    osd(w, {0x41, 0x42, 0x43, 0x44, 0x45});
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->flags, 8u);
    const uint8_t* r = d.raw();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r[175792 + i], i + 1);
    EXPECT_EQ(r[175802], 5);
    EXPECT_EQ(d.ext->osd.f24, 0xABCDEFu);
    EXPECT_EQ(std::memcmp(r + 175808, "ABCDE", 5), 0);
    // The text slot holds 244 bytes, and those behind a short text must read as zero.
    for (int i = 5; i < 244; ++i) ASSERT_EQ(r[175808 + i], 0) << i;
}

// The text is 250 bytes for a slot of 244. The reader must store 244 yet advance by 250: if it
// stopped at the slot's end, text[244], which is 'k' (0x6B), would be taken as the next extension
// id and the extension 4 behind it would be lost. Flags 9 is 8 for the text plus 1 for extension
// 4.
TEST(Svac2Extension, LongOsdTextIsCutToItsSlotAndSkippedPast) {
    Decoder d;
    Messages m;
    BitWriter w;
    std::vector<uint8_t> text(250);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
    // A canary behind the record's text must survive.
    std::memset(d.ext->reserved, 0x77, sizeof d.ext->reserved);
    // This is the context's first call, so the canary has to survive the clearing of the record as
    // well as the copying of the text.
    osd(w, text);
    ext4(w, false);  // read after the whole declared text
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(m.all(), "KL_SVAC2DEC:oe->len < MAX_OSD_LEN failed at lib\\svac2dec_surveil_extension:398.\n");
    EXPECT_EQ(std::memcmp(d.ext->osd.text, text.data(), 244), 0);
    EXPECT_EQ(d.ext->reserved[0], 0x77);
    EXPECT_EQ(d.ext->flags, 9u);
    EXPECT_EQ(d.ext->ext4.f0, 0xC3);
}

TEST(Svac2Extension, Extension4WithAndWithoutDate) {
    Decoder d;
    BitWriter w;
    ext4(w, false);
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->flags, 1u);
    const uint8_t* r = d.raw();
    EXPECT_EQ(r[4], 0xC3);
    EXPECT_EQ(r[5], 17);
    EXPECT_EQ(r[6], 40);
    EXPECT_EQ(r[7], 33);
    EXPECT_EQ(r[8] | r[9] << 8, 0x2ABC);
    EXPECT_EQ(r[10], 0);
    EXPECT_EQ(r[12] | r[13] << 8, 0);
    BitWriter w2;
    ext4(w2, true);
    ASSERT_EQ(d.unit(w2), 0);
    EXPECT_EQ(r[10], 1);
    // The stream carries the year in 7 bits counted from 2000, so 26 is stored as 2026.
    EXPECT_EQ(r[12] | r[13] << 8, 2026);
    EXPECT_EQ(r[14], 12);
    EXPECT_EQ(r[15], 14);
}

TEST(Svac2Extension, Extension16) {
    Decoder d;
    BitWriter w;
    w.put(16, 8);
    // The widths add up to 104 bits, 13 whole bytes, so nothing pads the end. The record is laid
    // out differently: wider fields start at aligned offsets, leaving byte 19, bytes 26 and 27,
    // and byte 35 between fields.
    const int widths[] = {8, 1, 8, 20, 1, 8, 20, 15, 8, 9, 6};
    const uint32_t values[] = {0x12, 1, 0x34, 0xABCDE, 1, 0x56, 0x12345, 0x7001, 0x78, 0x1FF, 0x2A};
    for (int i = 0; i < 11; ++i) w.put(values[i], widths[i]);
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->flags, 2u);
    const uint8_t* r = d.raw();
    auto u16 = [&](int o) { return r[o] | r[o + 1] << 8; };
    auto u32 = [&](int o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
    EXPECT_EQ(r[16], 0x12);
    EXPECT_EQ(r[17], 1);
    EXPECT_EQ(r[18], 0x34);
    EXPECT_EQ(u32(20), 0xABCDEu);
    EXPECT_EQ(r[24], 1);
    EXPECT_EQ(r[25], 0x56);
    EXPECT_EQ(u32(28), 0x12345u);
    EXPECT_EQ(u16(32), 0x7001);
    EXPECT_EQ(r[34], 0x78);
    EXPECT_EQ(u16(36), 0x1FF);
    EXPECT_EQ(r[38], 0x2A);
}

// Writes extension 17 up to its 6-bit item count. Those 6 bits leave the stream off a byte
// boundary, and each item header adds 2 more (8-bit type, 2-bit form, 16-bit length), so the
// caller must pad for t = 6 + 2n bits: 2 for no items, 0 for one, 4 for three.
void ext17Header(BitWriter& w, int n) {
    w.put(17, 8);
    w.put(0xBEEF, 16);
    for (int i = 0; i < 20; ++i) w.put(i, 8);
    w.put(n, 6);
}

TEST(Svac2Extension, Extension17WithoutItemsSkipsTwoPaddingBits) {
    Decoder d;
    BitWriter w;
    ext17Header(w, 0);
    w.put(0, 2);  // padding
    // The OSD behind the padding proves the position. If the two bits were not skipped, 00 and the
    // first six bits of 18 (000100) would read as id 4.
    osd(w, {0x31});
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->flags, 4u | 8u);
    EXPECT_EQ(d.ext->ext17.f0, 0xBEEF);
    EXPECT_EQ(d.ext->ext17.groups[3][4], 19);
    EXPECT_EQ(d.ext->osd.text[0], 0x31);
}

// Items kept as bytes go to 256-byte slots from offset 320, indexed by their order in the stream.
// Types start at 63, forms at 127 and 16-bit lengths at 192. The stored length is the declared
// one, so the third item reports 300 although its slot ends at 256.
TEST(Svac2Extension, RawItemsAreStoredInTheirSlots) {
    // Form 2 with three bytes, form 1 with an unknown type 20, and a 300-byte item whose
    // tail is skipped past (the slot holds 256).
    Decoder d;
    BitWriter w;
    ext17Header(w, 3);
    w.put(9, 8);
    w.put(2, 2);
    w.put(3, 16);
    w.putBytes({0xA1, 0xA2, 0xA3});
    w.put(20, 8);
    w.put(1, 2);
    w.put(3, 16);
    w.putBytes({0xB1, 0xB2, 0xB3});
    w.put(9, 8);
    w.put(0, 2);
    w.put(300, 16);
    for (int i = 0; i < 300; ++i) w.put(i & 0xFF, 8);
    w.put(0, 4);  // padding: t = 6 + 2 x 3 = 12
    osd(w, {0x32});
    ASSERT_EQ(d.unit(w), 0);
    const uint8_t* r = d.raw();
    EXPECT_EQ(r[62], 3);
    EXPECT_EQ(r[63], 9);
    EXPECT_EQ(r[64], 20);
    EXPECT_EQ(r[127], 2);
    EXPECT_EQ(r[128], 1);
    EXPECT_EQ(r[192] | r[193] << 8, 3);
    EXPECT_EQ(r[196] | r[197] << 8, 300);
    EXPECT_EQ(r[320], 0xA1);
    EXPECT_EQ(r[322], 0xA3);
    EXPECT_EQ(r[320 + 256], 0xB1);
    EXPECT_EQ(r[320 + 512 + 255], 255);
    EXPECT_EQ(r[320 + 768], 0) << "the fourth slot stays untouched";
    // Type 9 has a field-by-field reading in form 1, but here it comes in forms 2 and 0 and stays
    // raw, so no parsed-item flag is set.
    EXPECT_EQ(d.ext->ext17_items.flags, 0u);
    EXPECT_EQ(d.ext->osd.text[0], 0x32);
}

TEST(Svac2Extension, RawItemRunningPastThePayloadEndsTheUnit) {
    Decoder d;
    BitWriter w;
    ext17Header(w, 1);
    w.put(9, 8);
    w.put(2, 2);
    // The declared length reaches far beyond the payload. The bytes that are present are still
    // stored, and the unit counts as consumed rather than failing.
    w.put(60000, 16);
    w.putBytes({1, 2, 3});
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->ext17.item_raw[0][0], 1);
    EXPECT_EQ(d.ext->ext17.item_raw[0][2], 3);
}

TEST(Svac2Extension, ItemType2Padding) {
    // Two entries, g = 3 in the second, extended flag 0: t = 1 + 3 + 6 = 10, six padding bits.
    Decoder d;
    BitWriter w;
    ext17Header(w, 1);
    w.put(2, 8);
    w.put(1, 2);
    // The length is zero, yet the fields below are read: for a known type in form 1 the item's own
    // counts decide where it ends.
    w.put(0, 16);
    w.put(2, 8);  // count
    w.put(0, 1);  // extended
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 5; ++k) w.put(1000 * (j + 1) + k, 16);
        w.put(0x40 + j, 8);
        // A g of 3 brings a 3-bit and an 8-bit field after it. The first entry has g = 1 and goes
        // straight on to the next entry, so the two entries differ in size.
        w.put(j == 1 ? 3 : 1, 3);
        if (j == 1) {
            w.put(5, 3);
            w.put(0x99, 8);
        }
    }
    w.put(0, 6);  // item padding; the extension's own padding is 0 bits (t = 6 + 2)
    osd(w, {0x33});
    ASSERT_EQ(d.unit(w), 0);
    const auto& it = d.ext->ext17_items;
    // Parsed item type k sets bit k - 1, so type 2 gives the value 2.
    EXPECT_EQ(it.flags, 2u);
    EXPECT_EQ(it.t2_count, 2);
    EXPECT_EQ(it.t2_a[1], 2000);
    EXPECT_EQ(it.t2_e[1], 2004);
    EXPECT_EQ(it.t2_f[1], 0x41);
    EXPECT_EQ(it.t2_g[0], 1);
    EXPECT_EQ(it.t2_g[1], 3);
    EXPECT_EQ(it.t2_h[1], 5);
    EXPECT_EQ(it.t2_i[1], 0x99);
    EXPECT_EQ(d.ext->osd.text[0], 0x33);
}

// Five parsed types follow one another with no marker between them, so a wrong size or padding in
// one would shift all the later ones. Type 5 comes last, after 13, which shows that the flags
// depend on the type and not on the order.
TEST(Svac2Extension, ItemTypes3To13) {
    Decoder d;
    BitWriter w;
    ext17Header(w, 5);
    // type 3: one string "xyz"
    w.put(3, 8); w.put(1, 2); w.put(0, 16);
    w.put(1, 8); w.put(0x1234, 16); w.put(3, 8); w.putBytes({'x', 'y', 'z'});
    // type 6: one entry, extended
    w.put(6, 8); w.put(1, 2); w.put(0, 16);
    w.put(1, 8); w.put(1, 1);
    w.put(9, 4); w.put(2, 2);
    w.put(0x1111, 16); w.put(0x2222, 16);  // first value
    w.put(0x3333, 16); w.put(0x4444, 16);  // second value
    w.put(1, 1); w.put(0, 1);
    w.put(0, 7);  // t = 1 + 6 + 2 = 9
    // type 9: area 2
    w.put(9, 8); w.put(1, 2); w.put(0, 16);
    w.put(1, 8); w.put(3, 2); w.put(1, 2); w.put(15, 4);
    w.put(11, 16); w.put(12, 16); w.put(13, 16); w.put(14, 16);
    // type 13
    w.put(13, 8); w.put(1, 2); w.put(0, 16);
    // 32-bit values are sent as two 16-bit halves, high half first: 0xDEAD then 0xBEEF gives
    // 0xDEADBEEF.
    w.put(0xDEAD, 16); w.put(0xBEEF, 16); w.put(0x0102, 16); w.put(0x0304, 16);
    for (int i = 0; i < 5; ++i) w.put(500 + i, 16);
    for (int i = 0; i < 4; ++i) w.put(i, 2);
    // These 2 bits leave the next eleven bytes off the byte boundary until the closing 6-bit field
    // restores it, so this type needs no padding.
    w.put(3, 2);
    for (int i = 0; i < 5; ++i) w.put(60 + i, 8);
    for (int i = 0; i < 3; ++i) w.put(700 + i, 16);
    w.put(63, 6);
    // type 5
    w.put(5, 8); w.put(1, 2); w.put(0, 16);
    w.put(2, 8); w.put(0x5151, 16); w.put(0x51, 8); w.put(0x5252, 16); w.put(0x52, 8);
    // no padding: t = 6 + 10 = 16
    ASSERT_EQ(d.unit(w), 0);
    const auto& it = d.ext->ext17_items;
    EXPECT_EQ(it.flags, (1u << 2) | (1u << 5) | (1u << 8) | (1u << 12) | (1u << 4));
    EXPECT_EQ(it.t3_count, 1);
    EXPECT_EQ(it.t3_id[0], 0x1234);
    EXPECT_EQ(it.t3_len[0], 3);
    EXPECT_EQ(std::memcmp(it.t3_bytes[0], "xyz", 3), 0);
    EXPECT_EQ(it.t6_a[0], 9);
    EXPECT_EQ(it.t6_b[0], 2);
    // The two values are stored in reverse: the second one in the stream goes to index 0 and the
    // first to index 1.
    EXPECT_EQ(it.t6_pair[0][0], 0x33334444u);
    EXPECT_EQ(it.t6_pair[0][1], 0x11112222u);
    EXPECT_EQ(it.t6_c[0], 1);
    EXPECT_EQ(it.area[2].count, 1);
    EXPECT_EQ(it.area[2].a[0], 3);
    EXPECT_EQ(it.area[2].c[0], 15);
    EXPECT_EQ(it.area[2].g[0], 14);
    EXPECT_EQ(it.t13_a, 0xDEADBEEFu);
    EXPECT_EQ(it.t13_b, 0x01020304u);
    EXPECT_EQ(it.t13_c[4], 504);
    EXPECT_EQ(it.t13_d[3], 3);
    EXPECT_EQ(it.t13_e, 3);
    EXPECT_EQ(it.t13_f[4], 64);
    EXPECT_EQ(it.t13_g[2], 702);
    EXPECT_EQ(it.t13_h, 63);
    EXPECT_EQ(it.t5_count, 2);
    EXPECT_EQ(it.t5_a[1], 0x5252);
    EXPECT_EQ(it.t5_b[1], 0x52);
}

// 5 is an item type inside extension 17 but no extension id. With no length to skip by, reading
// stops there: the valid OSD behind it leaves no flag, and the unit still counts as consumed.
TEST(Svac2Extension, UnknownIdEndsTheUnit) {
    Decoder d;
    BitWriter w;
    w.put(5, 8);
    osd(w, {0x34});
    ASSERT_EQ(d.unit(w), 0);
    EXPECT_EQ(d.ext->flags, 0u);
}

// The first call binds the record even though its four bytes bring no extension. It clears the
// areas the decoder fills and leaves the 0xEE elsewhere. A different record passed later is
// ignored, so the OSD lands in the first one.
TEST(Svac2Extension, RecordBoundAtTheFirstCallStaysInUse) {
    Decoder d;
    std::memset(d.ext.get(), 0xEE, sizeof(SVAC2_ExtInfo));
    d.run({0x11, 0x22, 0x33, 0x44});  // binds and clears
    EXPECT_EQ(d.ext->flags, 0u);
    EXPECT_EQ(d.ext->osd.text[100], 0);
    EXPECT_EQ(d.ext->reserved_gap[0], 0xEE) << "bytes outside the four areas stay";
    auto other = std::make_unique<SVAC2_ExtInfo>();
    std::memset(other.get(), 0, sizeof(SVAC2_ExtInfo));
    BitWriter w;
    osd(w, {0x35});
    auto bytes = nalUnit(5, w.finish());
    decode(d.ctx.get(), bytes, other.get());
    EXPECT_EQ(d.ext->flags, 8u);
    EXPECT_EQ(other->flags, 0u);
    // A null record at the first call is refused.
    auto ctx = openDecoder();
    SVAC2_InputData in{bytes.data(), static_cast<int32_t>(bytes.size()), 3};
    // A new context is needed here, because d's context already has its record bound.
    EXPECT_EQ(SVAC2_Decode(ctx.get(), &in, nullptr), -2);
}

}  // namespace
}  // namespace Svac2ExtensionTest_cpp
