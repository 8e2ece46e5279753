// SVAC 2.0 decoder: the eight entry points and the records that cross them.
// One header serves the decoder and the playback library's adapter.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The first two fields are not read, yet they hold worker_thread at offset 8, so removing them
// would break callers built against this layout.
struct SVAC2_OpenParam {
    int32_t width;          // informational, not read
    int32_t height;         // informational, not read
    int32_t worker_thread;  // non-zero: post-filters on a worker thread of the decoder
};

struct SVAC2_InputData {
    const uint8_t* data;  // bytes that begin with a start code 00 00 01
    int32_t length;
    int32_t flags;
};

// One record serves two calls: SVAC2_Get_OutputFrame takes it writable, SVAC2_Release_OutputFrame
// takes it const. Keep it unchanged between the two, because the planes are bare pointers and
// carry no ownership of their own.
struct SVAC2_OutputFrame {
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t width;
    int32_t height;
    int32_t layer;
    int32_t chroma_format_idc;
    int32_t bit_depth;
    int32_t picture_id;
};

// Extension 4 (flag bit 0), at offset 4.
struct SVAC2_Ext4 {
    uint8_t f0;         // u(8)
    uint8_t f1;         // u(5)
    uint8_t f2;         // u(6)
    uint8_t f3;         // u(6)
    uint16_t f4;        // u(14)
    uint8_t date_present;
    uint8_t reserved0;
    // Seven coded bits plus 2000 give 2000 to 2127, which needs 16 bits; a coded 24 is stored as
    // 2024.
    uint16_t year;      // u(7) + 2000
    uint8_t month;
    uint8_t day;
};

// Extension 16 (flag bit 1), at offset 16.
struct SVAC2_Ext16 {
    uint8_t f0;   // u(8)
    uint8_t f1;   // u(1)
    uint8_t f2;   // u(8)
    // Written out so that the 32-bit f3 falls on offset 4 of the record. The other reserved fields
    // here fill the holes before wider members in the same way.
    uint8_t reserved0;
    uint32_t f3;  // u(20)
    uint8_t f4;   // u(1)
    uint8_t f5;   // u(8)
    uint8_t reserved1[2];
    uint32_t f6;  // u(20)
    uint16_t f7;  // u(15)
    uint8_t f8;   // u(8)
    uint8_t reserved2;
    uint16_t f9;  // u(9)
    uint8_t f10;  // u(6)
    uint8_t reserved3;
};

// Extension 17, header part (flag bit 2), at offset 40.
struct SVAC2_Ext17Header {
    uint16_t f0;
    uint8_t groups[4][5];
    // Counts entries of the parallel arrays below, where index i describes one item throughout.
    // The byte can hold 255 but the arrays have 64 entries, so 64 is the bound for indexing.
    uint8_t item_count;
    uint8_t item_type[64];
    uint8_t item_form[64];
    uint8_t reserved0;
    // A 16-bit length can exceed the 256 bytes of a row in item_raw, so it is no bound for reading
    // that row by itself.
    uint16_t item_length[64];
    uint8_t item_raw[64][256];
};

// Extension 17 item areas of the types 7 to 12.
struct SVAC2_Ext17Area {
    // As a byte it reaches at most 255, so an index below it stays inside the 256-entry arrays.
    // The per-type counts in SVAC2_Ext17Items have the same property.
    uint8_t count;
    uint8_t a[256];   // u(2)
    uint8_t b[256];   // u(2)
    uint8_t c[256];   // u(4)
    uint8_t reserved0;
    uint16_t d[256];
    uint16_t e[256];
    uint16_t f[256];
    uint16_t g[256];
};

// Extension 17, item part, at offset 16,704.
struct SVAC2_Ext17Items {
    // Type 1 sets bit 0 and type 13 sets bit 12 (0x1000). These bits are separate from
    // SVAC2_ExtInfo::flags, where one bit covers extension 17 as a whole.
    uint32_t flags;  // bit k - 1 for each parsed item type k
    // type 1
    uint16_t t1_a, t1_b, t1_c;
    uint16_t reserved1;
    uint32_t t1_d;
    uint8_t t1_e, t1_f, t1_g, t1_h, t1_i;
    uint8_t reserved2[3];
    // type 2
    uint8_t t2_count;
    uint8_t t2_extended;
    uint16_t t2_a[256], t2_b[256], t2_c[256], t2_d[256], t2_e[256];
    uint8_t t2_f[256];
    uint8_t t2_g[256];
    uint8_t t2_h[256];
    uint8_t t2_i[256];
    uint16_t t2_j[256], t2_k[256], t2_l[256], t2_m[256];
    uint8_t reserved3[2];
    // type 3
    uint8_t t3_count;
    uint8_t reserved4;
    uint16_t t3_id[256];
    uint8_t t3_len[256];
    uint8_t t3_bytes[256][256];
    // type 4
    uint8_t t4_count;
    uint8_t reserved5;
    uint16_t t4_id[256];
    uint8_t t4_len[256];
    uint8_t t4_bytes[256][256];
    // type 5
    uint8_t t5_count;
    uint8_t reserved6;
    uint16_t t5_a[256];
    uint8_t t5_b[256];
    uint8_t reserved7[6];
    // type 6
    uint8_t t6_count;
    uint8_t t6_extended;
    uint8_t t6_a[256];  // u(4)
    uint8_t t6_b[256];  // u(2)
    // Alignment alone would need two bytes here: t6_b ends at 139,562 and a uint32_t could start
    // at 139,564. The layout puts t6_pair at 139,568, so all six must stay explicit.
    uint8_t reserved8[6];
    uint32_t t6_pair[256][2];  // [0] the second value read, [1] the first
    uint8_t t6_c[256];
    uint8_t t6_d[256];
    uint8_t reserved9[8];
    // types 7 to 12
    SVAC2_Ext17Area area[6];
    // type 13
    uint32_t t13_a;
    uint32_t t13_b;
    uint16_t t13_c[5];
    uint8_t t13_d[4];
    uint8_t t13_e;
    uint8_t t13_f[5];
    uint16_t t13_g[3];
    uint8_t t13_h;
    uint8_t reserved10;
};

// Extension 18, the on-screen text (flag bit 3), at offset 175,792.
struct SVAC2_ExtOsd {
    uint8_t f[10];
    // Can hold up to 255 while text has 244 bytes, so a reader of text needs the smaller limit as
    // well.
    uint8_t len;
    uint8_t reserved0;
    uint32_t f24;  // u(24)
    uint8_t text[244];
};

// The whole record takes 176,056 bytes, about 172 KiB, which is a lot for a thread with a small
// stack. Test the flag bit of an extension before using its part.
struct SVAC2_ExtInfo {
    uint32_t flags;  // bit 0 ext 4, bit 1 ext 16, bit 2 ext 17, bit 3 ext 18 present
    SVAC2_Ext4 ext4;
    SVAC2_Ext16 ext16;
    SVAC2_Ext17Header ext17;
    SVAC2_Ext17Items ext17_items;
    // The items end at 16,704 + 159,080 = 175,784. SVAC2_ExtOsd needs only 4-byte alignment, so
    // the compiler would add nothing here, and without this gap the text record would move eight
    // bytes down.
    uint8_t reserved_gap[8];
    SVAC2_ExtOsd osd;
    uint8_t reserved[4];
};

const char* SVAC2_GetVersion(void);
int SVAC2_Init(void);
int SVAC2_Uninit(void);
// The returned pointer is the opaque handle that the four calls below take as ctx. Init and Uninit
// take no handle, so they do not act on one particular decoder.
void* SVAC2_Open(const SVAC2_OpenParam* param);
int SVAC2_Close(void* ctx);
int SVAC2_Decode(void* ctx, const SVAC2_InputData* in, SVAC2_ExtInfo* ext);
int SVAC2_Get_OutputFrame(void* ctx, SVAC2_OutputFrame* out);
int SVAC2_Release_OutputFrame(void* ctx, const SVAC2_OutputFrame* out);

}  // extern "C"

// These checks pin the binary layout at compile time. Sizes alone would miss two equally wide
// fields changing places, so offsets are checked as well.
static_assert(sizeof(SVAC2_Ext4) == 12);
static_assert(sizeof(SVAC2_Ext16) == 24);
static_assert(sizeof(SVAC2_Ext17Header) == 16664);
static_assert(sizeof(SVAC2_Ext17Area) == 2818);
static_assert(sizeof(SVAC2_Ext17Items) == 159080);
static_assert(sizeof(SVAC2_ExtOsd) == 260);
static_assert(sizeof(SVAC2_ExtInfo) == 176056);
static_assert(offsetof(SVAC2_ExtInfo, ext4) == 4);
// offsetof is relative to the enclosing record, so the two are added to get the position in
// SVAC2_ExtInfo: 4 + 8 = 12.
static_assert(offsetof(SVAC2_ExtInfo, ext4) + offsetof(SVAC2_Ext4, year) == 12);
static_assert(offsetof(SVAC2_ExtInfo, ext16) == 16);
static_assert(offsetof(SVAC2_ExtInfo, ext16) + offsetof(SVAC2_Ext16, f10) == 38);
static_assert(offsetof(SVAC2_ExtInfo, ext17) == 40);
static_assert(offsetof(SVAC2_ExtInfo, ext17) + offsetof(SVAC2_Ext17Header, item_count) == 62);
static_assert(offsetof(SVAC2_ExtInfo, ext17) + offsetof(SVAC2_Ext17Header, item_form) == 127);
static_assert(offsetof(SVAC2_ExtInfo, ext17) + offsetof(SVAC2_Ext17Header, item_length) == 192);
static_assert(offsetof(SVAC2_ExtInfo, ext17) + offsetof(SVAC2_Ext17Header, item_raw) == 320);
static_assert(offsetof(SVAC2_ExtInfo, ext17_items) == 16704);
static_assert(offsetof(SVAC2_Ext17Items, t1_d) == 12);
static_assert(offsetof(SVAC2_Ext17Items, t1_i) == 20);
static_assert(offsetof(SVAC2_Ext17Items, t2_count) == 24);
static_assert(offsetof(SVAC2_Ext17Items, t2_a) == 26);
// Five arrays of 256 16-bit values take 2,560 bytes, so t2_f starts at 26 + 2,560 = 2,586.
static_assert(offsetof(SVAC2_Ext17Items, t2_f) == 2586);
static_assert(offsetof(SVAC2_Ext17Items, t2_i) == 3354);
static_assert(offsetof(SVAC2_Ext17Items, t2_j) == 3610);
static_assert(offsetof(SVAC2_Ext17Items, t2_m) == 5146);
static_assert(offsetof(SVAC2_Ext17Items, t3_count) == 5660);
static_assert(offsetof(SVAC2_Ext17Items, t3_len) == 6174);
static_assert(offsetof(SVAC2_Ext17Items, t3_bytes) == 6430);
static_assert(offsetof(SVAC2_Ext17Items, t4_count) == 71966);
static_assert(offsetof(SVAC2_Ext17Items, t4_id) == 71968);
static_assert(offsetof(SVAC2_Ext17Items, t4_bytes) == 72736);
static_assert(offsetof(SVAC2_Ext17Items, t5_count) == 138272);
static_assert(offsetof(SVAC2_Ext17Items, t5_b) == 138786);
static_assert(offsetof(SVAC2_Ext17Items, t6_count) == 139048);
static_assert(offsetof(SVAC2_Ext17Items, t6_a) == 139050);
static_assert(offsetof(SVAC2_Ext17Items, t6_b) == 139306);
static_assert(offsetof(SVAC2_Ext17Items, t6_pair) == 139568);
static_assert(offsetof(SVAC2_Ext17Items, t6_c) == 141616);
static_assert(offsetof(SVAC2_Ext17Items, t6_d) == 141872);
static_assert(offsetof(SVAC2_Ext17Items, area) == 142136);
static_assert(offsetof(SVAC2_Ext17Area, c) == 513);
static_assert(offsetof(SVAC2_Ext17Area, d) == 770);
static_assert(offsetof(SVAC2_Ext17Area, g) == 2306);
// Six areas of 2,818 bytes follow offset 142,136, and 142,136 + 16,908 = 159,044. A change to
// SVAC2_Ext17Area therefore moves type 13 by six times the difference.
static_assert(offsetof(SVAC2_Ext17Items, t13_a) == 159044);
static_assert(offsetof(SVAC2_Ext17Items, t13_c) == 159052);
static_assert(offsetof(SVAC2_Ext17Items, t13_d) == 159062);
static_assert(offsetof(SVAC2_Ext17Items, t13_e) == 159066);
static_assert(offsetof(SVAC2_Ext17Items, t13_f) == 159067);
static_assert(offsetof(SVAC2_Ext17Items, t13_g) == 159072);
static_assert(offsetof(SVAC2_Ext17Items, t13_h) == 159078);
static_assert(offsetof(SVAC2_ExtInfo, osd) == 175792);
static_assert(offsetof(SVAC2_ExtInfo, osd) + offsetof(SVAC2_ExtOsd, len) == 175802);
static_assert(offsetof(SVAC2_ExtInfo, osd) + offsetof(SVAC2_ExtOsd, f24) == 175804);
// The text starts 16 bytes into its record and ends at 175,808 + 244 = 176,052; the four reserved
// bytes complete the 176,056.
static_assert(offsetof(SVAC2_ExtInfo, osd) + offsetof(SVAC2_ExtOsd, text) == 175808);
