// Surveillance extension data of SVAC 2.0 streams, stored in the caller's SVAC2_ExtInfo.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"

namespace {

// Parses a run of extension units from the context's bit reader into the caller's SVAC2_ExtInfo.
// svac2dec_read_extensions reads an 8-bit id and hands the unit to its reader, which sets a bit in
// the flags and then fills its own part of the structure. Unit 17 is a container whose items go to
// the item_ functions or are kept as raw bytes. All readers advance the same bit position, so each
// field must be consumed in stream order, even when its value is not stored.
constexpr int MAX_OSD_LEN = 244;

inline uint32_t u(svac2dec_bitreader* br, int n) { return static_cast<uint32_t>(svac2dec_read_bits(br, n)); }
// Reads 32 bits as two 16-bit halves, high half first; the separate statement for the high half
// fixes the order of the two reads.
inline uint32_t u32(svac2dec_bitreader* br) {
    const uint32_t hi = u(br, 16);
    return (hi << 16) | u(br, 16);
}
// Skips to the next multiple of 8 given t, the count of bits read so far, from which whole-byte
// fields may be left out as they do not change the remainder. For t = 10 it skips 6 bits, for t =
// 16 none.
inline void skip_padding(svac2dec_bitreader* br, int64_t t) { svac2dec_skip_bits(br, (8 - (t % 8)) % 8); }
// A position equal to the size is not yet past the end; only reading beyond the last bit counts.
inline bool past_end(const svac2dec_bitreader* br) { return br->pos > br->size_bits; }

// The fields add up to 104 bits, exactly 13 bytes, so no padding follows.
void item_1(svac2dec_bitreader* br, SVAC2_Ext17Items* it) {
    it->t1_a = static_cast<uint16_t>(u(br, 16));
    it->t1_b = static_cast<uint16_t>(u(br, 16));
    it->t1_c = static_cast<uint16_t>(u(br, 16));
    it->t1_d = u32(br);
    it->t1_e = static_cast<uint8_t>(u(br, 8));
    it->t1_f = static_cast<uint8_t>(u(br, 2));
    it->t1_g = static_cast<uint8_t>(u(br, 4));
    it->t1_h = static_cast<uint8_t>(u(br, 8));
    it->t1_i = static_cast<uint8_t>(u(br, 2));
}

void item_2(svac2dec_bitreader* br, SVAC2_Ext17Items* it) {
    const int count = static_cast<int>(u(br, 8));
    it->t2_count = static_cast<uint8_t>(count);
    it->t2_extended = static_cast<uint8_t>(u(br, 1));
    // Counts only the fields that are not whole bytes, starting with the 1-bit extended flag. Two
    // entries with g other than 3 and no extension give 1 + 3 + 3 = 7, so one padding bit is
    // skipped.
    int64_t t = 1;
    for (int j = 0; j < count; ++j) {
        it->t2_a[j] = static_cast<uint16_t>(u(br, 16));
        it->t2_b[j] = static_cast<uint16_t>(u(br, 16));
        it->t2_c[j] = static_cast<uint16_t>(u(br, 16));
        it->t2_d[j] = static_cast<uint16_t>(u(br, 16));
        it->t2_e[j] = static_cast<uint16_t>(u(br, 16));
        it->t2_f[j] = static_cast<uint8_t>(u(br, 8));
        const uint32_t g = u(br, 3);
        it->t2_g[j] = static_cast<uint8_t>(g);
        t += 3;
        // These two fields are in the stream only when g is 3; otherwise the stored values stay as
        // they were. Only the 3-bit one adds to t.
        if (g == 3) {
            it->t2_h[j] = static_cast<uint8_t>(u(br, 3));
            it->t2_i[j] = static_cast<uint8_t>(u(br, 8));
            t += 3;
        }
        if (it->t2_extended) {
            it->t2_j[j] = static_cast<uint16_t>(u(br, 16));
            it->t2_k[j] = static_cast<uint16_t>(u(br, 9));
            it->t2_l[j] = static_cast<uint16_t>(u(br, 16));
            it->t2_m[j] = static_cast<uint16_t>(u(br, 16));
            t += 9;
        }
    }
    skip_padding(br, t);
}

// Shared by item types 3 and 4, which differ only in where the results go. The length is 8 bits,
// so at most 255 bytes land in a 256-byte slot; no terminator is written, and readers must go by
// lens.
void item_strings(svac2dec_bitreader* br, uint8_t* count_out, uint16_t* ids, uint8_t* lens, uint8_t (*bytes)[256]) {
    const int count = static_cast<int>(u(br, 8));
    *count_out = static_cast<uint8_t>(count);
    for (int j = 0; j < count; ++j) {
        ids[j] = static_cast<uint16_t>(u(br, 16));
        const int len = static_cast<int>(u(br, 8));
        lens[j] = static_cast<uint8_t>(len);
        for (int k = 0; k < len; ++k) bytes[j][k] = static_cast<uint8_t>(u(br, 8));
    }
}

void item_5(svac2dec_bitreader* br, SVAC2_Ext17Items* it) {
    const int count = static_cast<int>(u(br, 8));
    it->t5_count = static_cast<uint8_t>(count);
    for (int j = 0; j < count; ++j) {
        it->t5_a[j] = static_cast<uint16_t>(u(br, 16));
        it->t5_b[j] = static_cast<uint8_t>(u(br, 8));
    }
}

void item_6(svac2dec_bitreader* br, SVAC2_Ext17Items* it) {
    const int count = static_cast<int>(u(br, 8));
    it->t6_count = static_cast<uint8_t>(count);
    it->t6_extended = static_cast<uint8_t>(u(br, 1));
    int64_t t = 1;
    for (int j = 0; j < count; ++j) {
        it->t6_a[j] = static_cast<uint8_t>(u(br, 4));
        it->t6_b[j] = static_cast<uint8_t>(u(br, 2));
        const uint32_t first = u32(br);
        const uint32_t second = u32(br);
        // The two words are stored in reverse of stream order: the one read second goes to index
        // 0.
        it->t6_pair[j][0] = second;
        it->t6_pair[j][1] = first;
        // The 4-bit and 2-bit fields; the two 32-bit words are whole bytes and are left out. One
        // entry without the extension gives 1 + 6 = 7, with it 9, so 1 or 7 bits are skipped.
        t += 6;
        if (it->t6_extended) {
            it->t6_c[j] = static_cast<uint8_t>(u(br, 1));
            it->t6_d[j] = static_cast<uint8_t>(u(br, 1));
            t += 2;
        }
    }
    skip_padding(br, t);
}

// Each entry opens with 2 + 2 + 4 bits, one full byte, followed by 16-bit fields, so the item
// needs no padding.
void item_area(svac2dec_bitreader* br, SVAC2_Ext17Area* a) {
    const int count = static_cast<int>(u(br, 8));
    a->count = static_cast<uint8_t>(count);
    for (int j = 0; j < count; ++j) {
        a->a[j] = static_cast<uint8_t>(u(br, 2));
        a->b[j] = static_cast<uint8_t>(u(br, 2));
        a->c[j] = static_cast<uint8_t>(u(br, 4));
        a->d[j] = static_cast<uint16_t>(u(br, 16));
        a->e[j] = static_cast<uint16_t>(u(br, 16));
        a->f[j] = static_cast<uint16_t>(u(br, 16));
        a->g[j] = static_cast<uint16_t>(u(br, 16));
    }
}

void item_13(svac2dec_bitreader* br, SVAC2_Ext17Items* it) {
    it->t13_a = u32(br);
    it->t13_b = u32(br);
    for (auto& v : it->t13_c) v = static_cast<uint16_t>(u(br, 16));
    for (auto& v : it->t13_d) v = static_cast<uint8_t>(u(br, 2));
    it->t13_e = static_cast<uint8_t>(u(br, 2));
    for (auto& v : it->t13_f) v = static_cast<uint8_t>(u(br, 8));
    for (auto& v : it->t13_g) v = static_cast<uint16_t>(u(br, 16));
    it->t13_h = static_cast<uint8_t>(u(br, 6));
}

}  // namespace

void svac2dec_read_ext_4(svac2dec_bitreader* br, SVAC2_ExtInfo* e) {
    e->flags |= 1u;
    auto& x = e->ext4;
    x.f0 = static_cast<uint8_t>(u(br, 8));
    x.f1 = static_cast<uint8_t>(u(br, 5));
    x.f2 = static_cast<uint8_t>(u(br, 6));
    x.f3 = static_cast<uint8_t>(u(br, 6));
    x.f4 = static_cast<uint16_t>(u(br, 14));
    x.date_present = static_cast<uint8_t>(u(br, 1));
    // The unit is 40 bits without the date and 56 with it, whole bytes either way. Without a date,
    // year, month and day keep their earlier values.
    if (x.date_present) {
        // Seven bits on top of 2000 give years 2000 to 2127.
        x.year = static_cast<uint16_t>(u(br, 7) + 2000);
        x.month = static_cast<uint8_t>(u(br, 4));
        x.day = static_cast<uint8_t>(u(br, 5));
    }
}

// The eleven fields total 104 bits, so the unit ends 13 bytes after its id with no padding.
void svac2dec_read_ext_16(svac2dec_bitreader* br, SVAC2_ExtInfo* e) {
    e->flags |= 2u;
    auto& x = e->ext16;
    x.f0 = static_cast<uint8_t>(u(br, 8));
    x.f1 = static_cast<uint8_t>(u(br, 1));
    x.f2 = static_cast<uint8_t>(u(br, 8));
    x.f3 = u(br, 20);
    x.f4 = static_cast<uint8_t>(u(br, 1));
    x.f5 = static_cast<uint8_t>(u(br, 8));
    x.f6 = u(br, 20);
    x.f7 = static_cast<uint16_t>(u(br, 15));
    x.f8 = static_cast<uint8_t>(u(br, 8));
    x.f9 = static_cast<uint16_t>(u(br, 9));
    x.f10 = static_cast<uint8_t>(u(br, 6));
}

// Returns false when raw item data ran past the payload and the unit must end.
bool svac2dec_read_ext_17(svac2dec_bitreader* br, SVAC2_ExtInfo* e) {
    e->flags |= 4u;
    auto& h = e->ext17;
    SVAC2_Ext17Items* it = &e->ext17_items;
    h.f0 = static_cast<uint16_t>(u(br, 16));
    for (auto& g : h.groups)
        for (auto& b : g) b = static_cast<uint8_t>(u(br, 8));
    const int n = static_cast<int>(u(br, 6));
    h.item_count = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        const int type = static_cast<int>(u(br, 8));
        const int form = static_cast<int>(u(br, 2));
        const int length = static_cast<int>(u(br, 16));
        // Type, form and length are recorded for every item by its index, whichever branch below
        // reads the body. The length governs only the raw branch; the item readers find their own
        // end from the counts they read.
        h.item_type[i] = static_cast<uint8_t>(type);
        h.item_form[i] = static_cast<uint8_t>(form);
        h.item_length[i] = static_cast<uint16_t>(length);
        if (form == 1 && type >= 1 && type <= 13) {
            // Type 1 sets bit 0 and type 13 bit 12. Parsed items are stored by type rather than by
            // index, so a second item of the same type overwrites the first.
            it->flags |= 1u << (type - 1);
            switch (type) {
                case 1: item_1(br, it); break;
                case 2: item_2(br, it); break;
                case 3: item_strings(br, &it->t3_count, it->t3_id, it->t3_len, it->t3_bytes); break;
                case 4: item_strings(br, &it->t4_count, it->t4_id, it->t4_len, it->t4_bytes); break;
                case 5: item_5(br, it); break;
                case 6: item_6(br, it); break;
                case 13: item_13(br, it); break;
                // Types 7 to 12 share one layout and fill area[0] to area[5].
                default: item_area(br, &it->area[type - 7]); break;
            }
        } else {
            // Raw bytes: the slot holds 256, longer items are skipped past.
            for (int k = 0; k < length; ++k) {
                const uint32_t v = u(br, 8);
                if (k < 256) h.item_raw[i][k] = static_cast<uint8_t>(v);
                // Tested after each byte because the length can reach 65535: a truncated payload
                // stops the loop at once rather than running out the declared length.
                if (past_end(br)) return false;
            }
        }
    }
    // The 6-bit item count and the 2-bit form of each item are the header fields that are not
    // whole bytes. With n = 3 that is 12 bits, so 4 are skipped.
    skip_padding(br, 6 + 2 * int64_t{n});
    return true;
}

void svac2dec_read_ext_osd(svac2dec_bitreader* br, SVAC2_ExtInfo* e) {
    e->flags |= 8u;
    auto& o = e->osd;
    for (auto& b : o.f) b = static_cast<uint8_t>(u(br, 8));
    const int len = static_cast<int>(u(br, 8));
    o.len = static_cast<uint8_t>(len);
    o.f24 = u(br, 24);
    // Clears what an earlier, longer text may have left, so the bytes after the new text are zero.
    std::memset(o.text, 0, sizeof o.text);
    if (!(len < MAX_OSD_LEN)) svac2dec_check_failed("oe->len < MAX_OSD_LEN", "lib\\svac2dec_surveil_extension", 398);
    for (int k = 0; k < len; ++k) {
        const uint32_t v = u(br, 8);
        // Every declared byte is read to keep the reader in step with the stream, but only the
        // first 244 are stored.
        if (k < MAX_OSD_LEN) o.text[k] = static_cast<uint8_t>(v);
    }
}

void svac2dec_read_extensions(SVAC2_Context* ctx) {
    svac2dec_bitreader* br = &ctx->br;
    SVAC2_ExtInfo* e = ctx->ext;
    // Without a structure to fill, nothing is read and the bit position stays put.
    if (!e) return;
    do {
        const int id = svac2dec_read_bits(br, 8);
        switch (id) {
            case 4: svac2dec_read_ext_4(br, e); break;
            case 16: svac2dec_read_ext_16(br, e); break;
            case 17:
                if (!svac2dec_read_ext_17(br, e)) return;
                break;
            case 18: svac2dec_read_ext_osd(br, e); break;
            // An unknown id has no length to skip by, so parsing ends here; units already read
            // stay in the structure.
            default: return;
        }
    } while (!past_end(br));
}
