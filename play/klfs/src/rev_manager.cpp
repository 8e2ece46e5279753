// Reserved-area manager: a catalogue of up to 128 named items in a header area and
// their contents in units of 1024 sectors behind it.
#include "KlfsBytes.h"
#include "KlfsInternal.h"

#include <cstring>
#include <string>

namespace klplay {

namespace {
// Space is handed out in whole units, one bit of the header's 64-bit bitmap for each, so at most
// 64 units or 65536 sectors can be managed, however large the space behind the header is.
constexpr uint32_t kUnit = 1024;
// A record takes 32 bytes, so 128 of them fill 8 sectors. The use flags take 2 bytes each and fill
// header bytes 16 to 271, right up to the field at 272, so a larger count would run into it.
constexpr int kItems = 128;

// Holds the header sector as raw bytes and decodes fields on access. The setters change this copy
// alone; nothing reaches the disk until write_header stores the whole sector.
struct Header {
    uint8_t raw[512];
    uint32_t areaOffset() const { return ReadLe32(raw); }
    uint32_t itemSector() const { return ReadLe32(raw + 12); }
    bool inUse(int i) const { return ReadLe16(raw + 16 + 2 * i) != 0; }
    void setInUse(int i, bool v) { WriteLe16(raw + 16 + 2 * i, v ? 1 : 0); }
    uint32_t spaceOffset() const { return ReadLe32(raw + 272); }
    uint32_t units() const { return ReadLe32(raw + 284); }
    uint64_t bitmap() const { return ReadLe64(raw + 288); }
    void setBitmap(uint64_t b) { WriteLe64(raw + 288, b); }
    // Marks a header that rev_manager_area_init has set up. Adding, deleting and listing refuse a
    // header without it, so they do not act on stray flags or bitmap bits.
    bool checked() const { return ReadLe32(raw + 508) == KL_CHECK_FLAG; }
};

// End of the reserved clusters in sectors from the partition's start, exclusive. The product is
// taken in 64 bits because clusters times sectors could wrap 32 bits.
uint64_t rev_end(const kl_driver* d) { return uint64_t(d->p.rev_clus) * d->p.sec_pre_clus + d->p.data_offset; }

int read_header(kl_driver* d, Header* h)
{
    uint64_t a = kl_abs(d, d->p.rev_header_offset);
    kl_buffer_head* bh = keydata_read(kl_dev_of(d), a, a + 32, 4);
    if (!bh) {
        kl_printf("fail to rev_manager_read_header...\n");
        return KL_ERR_WRITE;
    }
    std::memcpy(h->raw, bh->data, 512);
    blk_put(bh);
    return 0;
}

// Replaces all 512 bytes, so h must start from read_header; a Header filled in from nothing would
// wipe the fields its caller did not set.
int write_header(kl_driver* d, const Header& h)
{
    kl_write_intent intent;
    uint64_t a = kl_abs(d, d->p.rev_header_offset);
    kl_buffer_head* bh = keydata_read(kl_dev_of(d), a, a + 32, 4);
    if (!bh) {
        return KL_ERR_WRITE;
    }
    std::memcpy(bh->data, h.raw, 512);
    return keydata_write(kl_dev_of(d), a, a + 32, bh);
}

int read_item(kl_driver* d, const Header& h, int i, uint8_t out[32])
{
    // The record's place follows from its index: item 37 is in sector 37 / 16 = 2 of the table, at
    // byte (37 % 16) * 32 = 160. write_item must use the same sums.
    kl_buffer_head* bh = blk_get(kl_dev_of(d), kl_abs(d, h.itemSector()) + uint32_t(i) / 16);
    if (!bh) {
        kl_printf("rev_manager_read_item_by_index------bh==NULL\n");
        return KL_ERR_READ;
    }
    std::memcpy(out, bh->data + (i % 16) * 32, 32);
    blk_put(bh);
    return 0;
}

int write_item(kl_driver* d, const Header& h, int i, const uint8_t in[32])
{
    kl_write_intent intent;
    kl_buffer_head* bh = blk_get(kl_dev_of(d), kl_abs(d, h.itemSector()) + uint32_t(i) / 16);
    if (!bh) {
        return KL_ERR_READ;
    }
    // The sector also holds 15 other records, so only these 32 bytes are patched and the rest goes
    // back as it was read.
    std::memcpy(bh->data + (i % 16) * 32, in, 32);
    bh->dirt = 1;
    int rc = blk_flush(bh);
    blk_put(bh);
    return rc;
}

// The name field is 8 bytes and a full one has no ending zero, so the length is counted up to 8
// and passed on instead of relying on a terminator.
std::string item_name(const uint8_t* rec)
{
    size_t n = 0;
    while (n < 8 && rec[n]) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(rec), n);
}

kl_driver* usable(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    // A header offset of 0 means the partition has no reserved area. Callers see one null for
    // that, for an unknown partition and for one in error.
    return (d && d->p.error_flag == 0 && d->p.rev_header_offset != 0) ? d : nullptr;
}
} // namespace

int rev_manager_area_init(kl_driver* d, uint32_t spaceOffset, uint32_t spaceSize)
{
    const uint32_t off = d->p.rev_header_offset, size = d->p.rev_header_size;
    const uint64_t end = rev_end(d);
    // The header must lie behind the saved index, the space behind the header, and both must end
    // within the reserved clusters. The sums are widened to 64 bits so that a large offset cannot
    // wrap and pass.
    if (off == 0 || size != 4096 || uint64_t(off) < uint64_t(d->p.index_save_offset) + d->p.index_save_size ||
        uint64_t(off) + size > end || spaceOffset < uint64_t(off) + size || uint64_t(spaceOffset) + spaceSize > end) {
        kl_printf("rev_manager_area_init, offset:%u, size=%u, space_offs=%u, space_size=%u\n", off, size, spaceOffset,
                  spaceSize);
        return 1;
    }
    kl_write_intent intent;
    static const uint8_t zeros[16 * 512] = {0};
    // Clearing comes first and leaves flags, bitmap and records empty. The check flag is written
    // only with the finished header below, so an init that stops during the clearing leaves no
    // header that counts as set up.
    for (uint32_t s = 0; s < size; s += 16) {
        if (int rc = blk_write_sectors(kl_dev_of(d), 16, kl_abs(d, uint64_t(off) + s), zeros)) {
            return rc;
        }
    }
    uint64_t a = kl_abs(d, off);
    kl_buffer_head* bh = keydata_read(kl_dev_of(d), a, a + 32, 4);
    if (!bh) {
        return KL_ERR_WRITE;
    }
    uint8_t* h = bh->data;
    std::memset(h, 0, 512);
    WriteLe32(h, off);
    WriteLe32(h + 4, size);
    WriteLe32(h + 8, 32);
    WriteLe32(h + 12, off + 64);
    WriteLe32(h + 272, spaceOffset);
    WriteLe32(h + 276, spaceSize);
    WriteLe32(h + 280, kUnit);
    // Only whole units count: a space of 5000 sectors gives 4 units, and its last 904 sectors are
    // not handed out.
    WriteLe32(h + 284, spaceSize / kUnit);
    WriteLe32(h + 320, off + 2048 + 64);
    WriteLe32(h + 508, KL_CHECK_FLAG);
    return keydata_write(kl_dev_of(d), a, a + 32, bh);
}

int rev_manager_area_rebuild(int disk, int part)
{
    // Looked up directly and not through usable, which would refuse a partition whose header
    // offset is still 0, the very case a rebuild has to handle.
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 6;
    }
    // The area at its place, its content space everything up to the end of the reserved
    // clusters (the database area included).
    d->p.rev_header_offset = d->p.data_offset + 0x14000;
    d->p.rev_header_size = 4096;
    const uint64_t space = uint64_t(d->p.rev_header_offset) + d->p.rev_header_size;
    const uint64_t end = rev_end(d);
    // The comparison keeps the subtraction from wrapping. A space of 0 right behind the header
    // still passes init, but with no units, so each later add ends with 3.
    const int rc = rev_manager_area_init(d, uint32_t(space), uint32_t(end > space ? end - space : 0));
    // The partition's parameters are saved only once the area is written, so the stored offset
    // does not lead to an area that failed to initialise.
    if (rc == 0) {
        kl_write_intent intent;
        save_pdp(d);
    }
    return rc;
}

int rev_manager_area_header_check(int disk, int part)
{
    kl_driver* d = usable(disk, part);
    Header h{};
    if (!d || read_header(d, &h) != 0 || !h.checked()) {
        return 5;
    }
    // 4 means a marked header that describes another place or size, while 5 above means there was
    // no usable header to judge.
    return (h.areaOffset() == d->p.data_offset + 0x14000 && ReadLe32(h.raw + 4) == 4096) ? 0 : 4;
}

int rev_manager_add_item(int disk, int part, const char* name, uint32_t sectors, kl_rev_item_info* out)
{
    kl_driver* d = usable(disk, part);
    if (!d || sectors == 0) {
        return 1;
    }
    Header h{};
    if (read_header(d, &h) != 0 || !h.checked()) {
        kl_printf("rev_manager_add_item. return error\n");
        return 1;
    }
    if (!name) {
        kl_printf("rev_manager_add_item error, the item_name is NULL!\n");
        return 7;
    }
    // Looking at no more than 9 bytes is enough to refuse a long name. The limit of 7 leaves at
    // least one zero in the 8-byte field.
    size_t len = strnlen(name, 9);
    if (len == 0 || len > 7) {
        kl_printf("fail to add item : %.64s, the item_name size is greater than : %d\n", name, 8);
        return 7;
    }
    for (int i = 0; i < kItems; ++i) {
        uint8_t rec[32];
        if (h.inUse(i) && read_item(d, h, i, rec) == 0 && item_name(rec) == name) {
            kl_printf("rev_manager_add_item. item_name<%s> and name<%s>is existed\n", name, item_name(rec).c_str());
            return 1;
        }
    }
    // Rounds up to whole units: 1500 sectors become (1500 + 1023) / 1024 = 2 units.
    uint32_t n = (sectors + kUnit - 1) / kUnit;
    uint32_t units = std::min<uint32_t>(h.units(), 64);
    if (n > 64) {
        kl_printf("rev_manager_add_item,area_size error....so big\n");
        return 1;
    }
    int start = -1;
    // First fit: with units 0, 1 and 3 taken (binary 1011) and n = 2, the masks at 0 to 3 each hit
    // a taken unit, and the item starts at 4. Since s + n never exceeds 64, no mask bit is shifted
    // out.
    for (uint32_t s = 0; s + n <= units && start < 0; ++s) {
        // A 64-bit value must not be shifted by 64 in C++, so a request for all 64 units gets its
        // mask spelled out.
        uint64_t mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << s;
        if ((h.bitmap() & mask) == 0) {
            start = int(s);
        }
    }
    if (start < 0) {
        kl_printf("rev_manager_add_item, lack_space...,tmpcount=%u\n", 0u);
        return 3;
    }
    int slot = -1;
    for (int i = 0; i < kItems && slot < 0; ++i) {
        if (!h.inUse(i)) {
            slot = i;
        }
    }
    if (slot < 0) {
        kl_printf("rev_manager_add_item, lack_space..item_indx<%u>.\n", 128u);
        return 3;
    }
    h.setInUse(slot, true);
    h.setBitmap(h.bitmap() | ((n == 64 ? ~0ull : ((1ull << n) - 1)) << start));
    uint8_t rec[32] = {0};
    std::memcpy(rec, name, len);
    uint32_t offset = uint32_t(start) * kUnit + h.spaceOffset();
    WriteLe32(rec + 8, offset);
    WriteLe32(rec + 12, n * kUnit);
    WriteLe16(rec + 16, uint16_t(slot));
    WriteLe16(rec + 18, 1);
    WriteLe32(rec + 20, KL_CHECK_FLAG);
    // The record goes to disk before the header that claims its slot and units. If this write
    // fails, the stored header still shows them as free.
    if (int rc = write_item(d, h, slot, rec)) {
        kl_printf("Error %d : rev_manager_write_item(pdp, &header_info, item_indx, &item_info)\n", rc);
        return rc;
    }
    if (int rc = write_header(d, h)) {
        kl_printf("Error %d : rev_manager_write_header(pdp, &header_info)\n", rc);
        return rc;
    }
    if (out) {
        std::memset(out->name, 0, sizeof out->name);
        std::memcpy(out->name, name, len);
        out->offset = offset;
        // Reports the space reserved and not the space asked for, so a request for 1500 sectors
        // comes back as 2048.
        out->sectors = n * kUnit;
    }
    return 0;
}

int rev_manager_del_item(int disk, int part, const char* name)
{
    kl_driver* d = usable(disk, part);
    if (!d) {
        kl_printf("dev:%u, part:%u, fail to get valid driver param...\n", unsigned(disk), unsigned(part));
        return 1;
    }
    Header h{};
    if (read_header(d, &h) != 0 || !h.checked()) {
        kl_printf("fail to call rev_manager_read_header...\n");
        return 1;
    }
    if (!name) {
        kl_printf("rev_manager_del_item error, the item_name is NULL!\n");
        return 7;
    }
    size_t len = strnlen(name, 9);
    if (len == 0 || len > 7) {
        kl_printf("fail to del item : %.64s, the item_name size is greater than : %d\n", name, 8);
        return 7;
    }
    for (int i = 0; i < kItems; ++i) {
        uint8_t rec[32];
        // Names match exactly: "T" never deletes "Tagex".
        if (!h.inUse(i) || read_item(d, h, i, rec) != 0 || item_name(rec) != name) {
            continue;
        }
        // Turns the record back into bitmap bits: an item 4096 sectors into the space and 2048
        // long has first = 4 and count = 2, which clears mask 0x30.
        uint32_t first = (ReadLe32(rec + 8) - h.spaceOffset()) / kUnit, count = ReadLe32(rec + 12) / kUnit;
        if (count == 0) {
            count = 1;
        }
        uint64_t mask = (count >= 64 ? ~0ull : ((1ull << count) - 1));
        // An offset before the space wraps to a huge first, and a shift of 64 or more is
        // undefined, so such a record clears no bits.
        mask = first < 64 ? mask << first : 0;
        h.setBitmap(h.bitmap() & ~mask);
        uint16_t stored = ReadLe16(rec + 16);
        h.setInUse(stored < kItems ? stored : i, false);
        // The reverse of the order in adding: the header gives up the slot first. If clearing the
        // record then fails, the leftover is ignored, because lookups test the use flag before
        // reading a record.
        if (int rc = write_header(d, h)) {
            kl_printf("Error %d : rev_manager_write_header(pdp, &header_info)\n", rc);
            return rc;
        }
        uint8_t zero[32] = {0};
        if (int rc = write_item(d, h, i, zero)) {
            kl_printf("Error %d : rev_manager_write_item(pdp, &header_info, tmpindx, &item_info)\n", rc);
            return rc;
        }
        return 0;
    }
    kl_printf("%s, no item(%s) in %d.%d\n", "rev_manager_del_item", name, disk, part);
    return 2;
}

int rev_manager_read_items(int disk, int part, kl_rev_item_info* items, uint32_t* count)
{
    if (!count) {
        return 5;
    }
    // count carries the array's capacity in and the number of items out. It is zeroed before the
    // first check that can fail, so an error leaves no stale capacity behind.
    uint32_t room = *count;
    *count = 0;
    kl_driver* d = usable(disk, part);
    if (!d) {
        return 5;
    }
    Header h{};
    if (read_header(d, &h) != 0 || !h.checked()) {
        kl_printf("rev_manager_read_items. return error, flag=%u\n", ReadLe32(h.raw + 508));
        return 5;
    }
    for (int i = 0; i < kItems && *count < room && items; ++i) {
        uint8_t rec[32];
        if (!h.inUse(i) || read_item(d, h, i, rec) != 0) {
            // An unreadable record is passed over and the result stays 0, so the list can be
            // shorter than the number of slots in use.
            continue;
        }
        kl_rev_item_info& o = items[*count];
        std::memcpy(o.name, rec, 8);
        o.offset = ReadLe32(rec + 8);
        o.sectors = ReadLe32(rec + 12);
        ++*count;
    }
    return 0;
}

// Offsets are sectors from the partition's start, as stored in the item records, and buf must hold
// count * 512 bytes. Only the reserved area's bounds are tested, so callers keep to their item's
// range themselves.
static int content_io(int disk, int part, uint32_t offset, uint32_t count, void* buf, bool write)
{
    kl_driver* d = usable(disk, part);
    if (!d || count == 0 || !buf) {
        kl_printf(write ? "rev_manager_write_content. return error\n" : "rev_manager_read_content. return error\n");
        return 1;
    }
    if (offset < d->p.rev_header_offset || uint64_t(offset) + count > rev_end(d)) {
        if (!write) {
            kl_printf("rev_manager_read_content. offs:%u, size:%u\n", offset, count);
        }
        return 1;
    }
    uint8_t* p = static_cast<uint8_t*>(buf);
    kl_write_intent intent;
    for (uint32_t done = 0; done < count;) {
        // Chunks of at most 4096 sectors fit the 16-bit count: 10000 sectors go as 4096, 4096 and
        // 1808. After a failure the earlier chunks have already been transferred.
        uint16_t n = uint16_t(std::min<uint32_t>(count - done, 4096));
        uint64_t at = kl_abs(d, uint64_t(offset) + done);
        int rc = write ? blk_write_sectors(kl_dev_of(d), n, at, p + size_t(done) * 512)
                       : blk_read_sectors(kl_dev_of(d), n, at, p + size_t(done) * 512);
        if (rc) {
            return rc;
        }
        done += n;
    }
    return 0;
}

int rev_manager_read_content(int disk, int part, uint32_t offset, uint32_t count, void* dst)
{
    return content_io(disk, part, offset, count, dst, false);
}

int rev_manager_write_content(int disk, int part, uint32_t offset, uint32_t count, const void* src)
{
    // The cast only lets both directions share content_io; with write set, the buffer is handed to
    // blk_write_sectors alone.
    return content_io(disk, part, offset, count, const_cast<void*>(src), true);
}

} // namespace klplay
