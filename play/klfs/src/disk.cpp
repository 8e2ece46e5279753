// Driver table, partition table, disk version check, capabilities and disk errors.
#include "KlfsBytes.h"
#include "KlfsInternal.h"

#include <cstring>
#include <vector>

namespace klplay {

kl_write_error_notice kl_get_write_error_notice();

namespace {
// The driver table is some megabytes: made on first use, not when the library loads.
std::vector<kl_driver>& Drivers()
{
    // The table is not resized after this, so pointers to its slots stay valid; a slot's content
    // changes when it is released and taken again.
    static std::vector<kl_driver> drivers(KL_MAX_DRIVERS);
    return drivers;
}
uint64_t g_capability = 1; // bit 0: a damaged table on a disk with the magic may be reformatted
uint32_t g_defaultSpc = 4096;
// 32 words of 32 bits hold one bit for each disk from 0 to 1023, the same range as g_failSector.
// Disk 37 is bit 5 of word 1.
uint32_t g_readErr[32], g_writeErr[32], g_diskErr[32];
uint64_t g_failSector[1024];

// The mask wraps the word index instead of refusing it: 1024 would set the bit of disk 0. Callers
// therefore check the range first.
void set_bit(uint32_t* set, int n) { set[(n >> 5) & 31] |= 1u << (n & 31); }
void clear_bit(uint32_t* set, int n) { set[(n >> 5) & 31] &= ~(1u << (n & 31)); }
} // namespace

uint32_t kl_dev_of(const kl_driver* d) { return d->p.dev & 0xFFFF; }

// Null stands for a slot number out of range as well as for a free slot, so a loop over the table
// needs just one test.
kl_driver* kl_driver_at(int slot)
{
    return (slot >= 0 && slot < KL_MAX_DRIVERS && Drivers()[size_t(slot)].in_use) ? &Drivers()[size_t(slot)] : nullptr;
}

// Clears the driver table and the error records but not the block cache, whose dirty buffers
// remain.
void kl_reset_drivers()
{
    static bool everReset = false;
    for (auto& d : Drivers()) {
        // A free slot is cleared again when it is taken; only used ones need it here.
        if (everReset && !d.in_use) {
            continue;
        }
        d = kl_driver{};
        d.p.driver_type = 255;
        d.p.dev = 0xFF00FFFF;
        d.p.part = 0xFF00FFFF;
    }
    everReset = true;
    std::memset(g_readErr, 0, sizeof g_readErr);
    std::memset(g_writeErr, 0, sizeof g_writeErr);
    std::memset(g_diskErr, 0, sizeof g_diskErr);
    std::memset(g_failSector, 0, sizeof g_failSector);
}

// Disk and part together are the key of a used slot; kl_init_pdp refuses a pair that is already
// there.
kl_driver* get_pdp(int disk, int part)
{
    for (auto& d : Drivers()) {
        if (d.in_use && d.p.dev == uint32_t(disk) && d.p.part == uint32_t(part)) {
            return &d;
        }
    }
    return nullptr;
}

// When no driver is found, the caller's type variable keeps its old value.
kl_driver* get_pdp2(int disk, int part, uint32_t* type)
{
    kl_driver* d = get_pdp(disk, part);
    if (d && type) {
        *type = d->p.driver_type;
    }
    return d;
}

// Does not reserve the slot: until the caller sets in_use, a second call returns the same number.
int get_empty_driver()
{
    for (int i = 0; i < KL_MAX_DRIVERS; ++i) {
        if (!Drivers()[size_t(i)].in_use) {
            return i;
        }
    }
    kl_printf("get_empty_driver failed!!!!!!!!!!!!!\n");
    return -1;
}

int kl_init_pdp(int disk, int part)
{
    if (get_pdp(disk, part)) {
        kl_printf("error kl_init_pdp (%d, %d)", disk, part);
        return -1;
    }
    int slot = get_empty_driver();
    if (slot < 0) {
        return -1;
    }
    kl_driver& d = Drivers()[size_t(slot)];
    d = kl_driver{};
    d.in_use = true;
    d.p.driver_type = 0;
    d.p.dev = uint32_t(disk);
    d.p.part = uint32_t(part);
    // A new driver starts in error. kl_disk_io_error and kl_deal_write_error pass over it until p
    // is replaced, as fill_driver_param does.
    d.p.error_flag = KL_ERR_FAILED;
    return 0;
}

int kl_release_pdp(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return -1;
    }
    d->in_use = false;
    d->p.driver_type = 255;
    if (disk >= 0 && disk < 1024) {
        g_failSector[disk] = 0;
        clear_bit(g_readErr, disk);
        clear_bit(g_writeErr, disk);
        clear_bit(g_diskErr, disk);
    }
    // This covers the whole disk, not one partition, and throws dirty buffers away. Whatever must
    // survive has to be saved before the release.
    buffer_dev_init(uint32_t(disk));
    return 0;
}

// Reads and clears in one go: a second call reports only newer errors. Null outputs are allowed,
// but their records are cleared all the same. The sets need 32 words each and sectors needs 1024
// entries. The result depends on the read and write bits only, not on a sector recorded alone.
int kl_take_error_sets(uint32_t* readSet, uint32_t* writeSet, uint64_t* sectors, uint32_t* diskSet)
{
    int any = 0;
    for (size_t i = 0; i < 32; ++i) {
        any |= (g_readErr[i] | g_writeErr[i]) != 0;
        if (readSet) readSet[i] = g_readErr[i];
        if (writeSet) writeSet[i] = g_writeErr[i];
        if (diskSet) diskSet[i] = g_diskErr[i];
        g_readErr[i] = g_writeErr[i] = g_diskErr[i] = 0;
    }
    if (sectors) {
        std::memcpy(sectors, g_failSector, sizeof g_failSector);
    }
    std::memset(g_failSector, 0, sizeof g_failSector);
    return any ? KL_ERR_FAILED : 0;
}

void kl_set_failing_sector(int disk, uint64_t sector)
{
    if (disk >= 0 && disk < 1024) {
        g_failSector[disk] = sector;
    }
}

// Unlike kl_take_error_sets, this leaves the bits set.
void kl_copy_disk_error_set(uint32_t out[32]) { std::memcpy(out, g_diskErr, sizeof g_diskErr); }

// A null set counts as empty. The range of n is not checked, so it must lie inside the caller's
// array.
int kl_bit_test(const uint32_t* set, uint32_t n) { return set ? int((set[n / 32] >> (n % 32)) & 1) : 0; }

// Everything except version 1.8 build 1 gives 1.
int kl_is_v7_driver(const kl_driver* d) { return !(d->p.major == 1 && d->p.version == 8 && d->p.build == 1); }

// Saves in three steps, each done only if the one before succeeded: cached sectors of the disk,
// the collision table if it changed, then the parameters. Both records go through the two-copy
// protocol.
int save_pdp(kl_driver* d)
{
    if (!d) {
        kl_printf("save_pdp, but pdp is ptr to zero...\n");
        return KL_ERR_WRITE;
    }
    d->p.hdd_log_fault_pending = 0;
    kl_printf("save_pdp, %u.%u -- %u clus\n", unsigned(d->p.dev), unsigned(d->p.part), d->p.current_cluster);
    const uint32_t dev = kl_dev_of(d);
    // What the cache still holds of this disk goes first, so that the parameters saved
    // never describe data that is not on the disk yet.
    uint64_t failed = d->p.start_sector;
    int rc = sync_dev(dev);
    if (rc != 0) {
        kl_printf("Error %d : sync_dev(pdp->dev)\n", rc);
    }
    if (rc == 0 && d->p.collision_dirty) {
        const uint64_t c1 = kl_abs(d, d->p.collision_offset), c2 = kl_abs(d, d->p.collision_offset2);
        kl_buffer_head* cb = keydata_read(dev, c1, c2, 0);
        if (!cb) {
            rc = KL_ERR_READ;
            failed = c1;
        } else {
            std::memcpy(cb->data, d->collisions, 512);
            if ((rc = keydata_write(dev, c1, c2, cb)) != 0) {
                kl_printf("Error %d : keydata_write(pdp->dev, sec,pdp->start_sector + pdp->collision_offset2, bh1)\n",
                          rc);
                failed = c2;
            } else {
                // Cleared only once both copies are written, so a failed save leaves the table
                // marked for the next one.
                d->p.collision_dirty = 0;
            }
        }
    }
    if (rc == 0) {
        // Set before the encoding so that the stored record already carries the new positions.
        d->p.saved_cluster = d->p.index_restored_to = d->p.current_cluster;
        // An offset of zero means that the parameters do not name a place, so the fixed one is
        // used; the same holds for the second copy.
        const uint64_t s1 = kl_abs(d, d->p.temp_param_offset ? d->p.temp_param_offset : KL_TEMP_PARAM_OFFSET);
        const uint64_t s2 = kl_abs(d, d->p.temp_param_offset2 ? d->p.temp_param_offset2 : KL_TEMP_PARAM_OFFSET2);
        kl_buffer_head* bh = keydata_read(dev, s1, s2, 1);
        if (!bh) {
            rc = KL_ERR_READ;
            failed = s1;
        } else {
            // Bytes that the encoder does not fill reach the disk as zeros, not as remains of the
            // former record.
            std::memset(bh->data, 0, 512);
            kl_driver_param_encode(d->p, bh->data);
            if ((rc = keydata_write(dev, s1, s2, bh)) != 0) {
                kl_printf("Error %d : keydata_write(pdp->dev, sec,pdp->start_sector + pdp->temp_param_offset2, bh)\n",
                          rc);
                failed = s2;
            }
        }
    }
    // After a failed sync the sector reported is the partition start. With a data_offset above
    // zero it lies below the data area, so kl_deal_write_error does not dismiss it as a data
    // error.
    if (rc != 0) {
        // A save that did not reach the disk is never silent: the partition goes into error.
        kl_deal_write_error(d, failed, rc);
    }
    return rc;
}

int kl_init_hddlog_header(kl_driver* d)
{
    uint32_t dev = kl_dev_of(d);
    uint64_t s = kl_abs(d, d->p.hdd_log_offset);
    // The two copies are neighbouring sectors. It does not matter which one wins here, since the
    // content is replaced entirely.
    kl_buffer_head* bh = keydata_read(dev, s, s + 1, 2);
    if (!bh) {
        return KL_ERR_WRITE;
    }
    std::memset(bh->data, 0, 512);
    WriteLe32(bh->data, 1024);
    WriteLe32(bh->data + 508, KL_CHECK_FLAG);
    return keydata_write(dev, s, s + 1, bh) == 0 ? 0 : KL_ERR_WRITE;
}

// The stored parameters are checked before a slot is touched, so a damaged sector leaves a driver
// already loaded for this partition as it was. If there is one, its slot is used again and
// pointers to it then see the new values.
kl_driver* fill_driver_param(int disk, int part, uint64_t start, uint64_t size)
{
    uint32_t dev = uint32_t(disk);
    kl_buffer_head* bh = keydata_read(dev, start + KL_TEMP_PARAM_OFFSET, start + KL_TEMP_PARAM_OFFSET2, 1);
    if (!bh) {
        kl_printf("fill_driver_param NULL\n");
        return nullptr;
    }
    kl_driver_param p{};
    kl_driver_param_decode(bh->data, &p);
    blk_put(bh);
    if (p.check_flag != KL_CHECK_FLAG) {
        kl_printf("temp sec check flag error:%u\n", p.check_flag);
        return nullptr;
    }
    std::string why;
    if (kl_check_driver_param(p, size, &why) != 0) {
        kl_printf("fill_driver_param: damaged parameters on disk %d part %d: %s\n", disk, part, why.c_str());
        return nullptr;
    }
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        int slot = get_empty_driver();
        if (slot < 0) {
            return nullptr;
        }
        d = &Drivers()[size_t(slot)];
        *d = kl_driver{};
    }
    d->in_use = true;
    d->p = p;
    // The caller's start overrides the stored one, which is kept in stored_start. The run-time
    // fields below are reset because the record may carry values from an earlier run.
    d->p.start_sector = start;
    d->p.collision_dirty = 0;
    d->p.dev = dev;
    d->p.part = uint32_t(part);
    d->p.runtime180 = 0;
    d->p.runtime332 = 0;
    d->p.hdd_log_fault = d->p.hdd_log_fault_pending = 0;
    if (d->p.collision_offset == 0) {
        // The table's default place is four sectors after the parameters: a temp_param_offset of
        // 34 gives 38.
        d->p.collision_offset = d->p.temp_param_offset + 4;
    }
    if (d->p.collision_offset2 == 0) {
        d->p.collision_offset2 = KL_COLLISION_OFFSET2;
    }
    // Zeroed first, so that an unreadable table leaves an empty one and not the former content of
    // the slot.
    std::memset(d->collisions, 0, 512);
    if (kl_buffer_head* cb = keydata_read(dev, kl_abs(d, d->p.collision_offset), kl_abs(d, d->p.collision_offset2), 0)) {
        std::memcpy(d->collisions, cb->data, 512);
        blk_put(cb);
    }
    d->stored_start = p.start_sector;
    // Parameters without a second copy get its place here and are saved at once, so the next load
    // finds the offset and skips this.
    if (d->p.temp_param_offset2 == 0) {
        d->p.temp_param_offset2 = KL_TEMP_PARAM_OFFSET2;
        d->p.collision_offset2 = KL_COLLISION_OFFSET2;
        save_pdp(d);
    }
    // These two values are replaced by a place relative to the data area: a data_offset of 0x2000
    // gives 0xB000. The header is written before the parameters are saved, so the stored offset
    // does not get ahead of it.
    if (d->p.hdd_log_offset == 0 || d->p.hdd_log_offset == 0x9000) {
        d->p.hdd_log_offset = d->p.data_offset + 0x9000;
        d->p.hdd_log_size = 20480;
        kl_init_hddlog_header(d);
        save_pdp(d);
    }
    return d;
}

int check_disk_ver(int disk, int* result)
{
    uint32_t dev = uint32_t(disk);
    kl_buffer_head* bh = keydata_read(dev, KL_DISK_INFO_SEC, KL_DISK_INFO_SEC2, 3);
    if (!bh) {
        kl_printf("check_disk_ver::DISK_NO_BUFFER\n");
        return KL_ERR_WRITE;
    }
    uint32_t ver = ReadLe32(bh->data + 40), sub = ReadLe32(bh->data + 44), ext = ReadLe32(bh->data + 48),
             chk = ReadLe32(bh->data + 308);
    blk_put(bh);
    int r;
    if (ver != 3 || sub != 1) {
        r = 3;
    } else if (ext == 0) {
        r = 0;
    } else if (chk != KL_CHECK_FLAG) {
        r = 3;
    } else if (ext == 2) {
        r = 1;
    } else if (ext == 3) {
        // This layout also needs the magic in block 0, which kl_write_partitions writes last. A
        // table whose magic is missing or unreadable is refused with 3.
        kl_buffer_head* b0 = blk_get_quiet(dev, 0);
        r = (b0 && std::memcmp(b0->data, KL_MAGIC, 8) == 0) ? 1 : 3;
        blk_put(b0);
    } else {
        r = 2;
    }
    if (result) {
        *result = r;
    }
    return 0;
}

int kl_read_partitions(int disk, kl_part_desc out[4])
{
    int ver = 0;
    if (check_disk_ver(disk, &ver) != 0 || ver != 1) {
        kl_printf("kl_read_partitions:error:ver:%u\n", unsigned(ver));
        return 1;
    }
    kl_buffer_head* bh = keydata_read(uint32_t(disk), KL_DISK_INFO_SEC, KL_DISK_INFO_SEC2, 3);
    if (!bh) {
        kl_printf("kl_read_partitions::DISK_NO_BUFFER\n");
        return KL_ERR_WRITE;
    }
    const uint8_t* s = bh->data;
    for (int i = 0; i < 4; ++i) {
        // The four entries are 64 bytes each and start at bytes 64, 128, 192 and 256.
        const uint8_t* e = s + 64 + 64 * i;
        uint32_t paramSec = ReadLe32(e + 8), endUnits = ReadLe32(e + 24), inUse = ReadLe32(e + 28);
        uint64_t start = ReadLe64(e + 36), size = ReadLe64(e + 44);
        // An entry in use without start and size is worked out from the parameter sectors. With
        // paramSec 34 and the next one at 8226, the start is 0 and the size 8192.
        if (inUse && start == 0 && size == 0 && paramSec != 0) {
            start = paramSec >= 34 ? paramSec - 34 : 0;
            uint32_t nextParam = i < 3 ? ReadLe32(s + 64 + 64 * (i + 1) + 8) : 0;
            if (i < 3 && nextParam != 0 && nextParam > paramSec) {
                size = uint64_t(nextParam) - paramSec;
            } else {
                // Without a later parameter sector the end comes from endUnits: a start of 8192
                // and endUnits of 4 give an end of 16384 and a size of 8192. The cast comes first
                // so that the product does not wrap at 32 bits.
                uint64_t end = uint64_t(endUnits) * 4096;
                size = end > start ? end - start : 0;
            }
        }
        out[i] = {start, size};
    }
    blk_put(bh);
    return 0;
}

int kl_write_partitions(int disk, const kl_part_desc in[4])
{
    uint32_t dev = uint32_t(disk);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Ranges are half open and empty ones are skipped. Start 0 with size 100 goes together
            // with a start of 100, but not with 99.
            if (i != j && in[i].size && in[j].size && in[j].start < in[i].start + in[i].size &&
                in[i].start < in[j].start + in[j].size) {
                kl_printf("kl_write_partitions, partition range overlaped.\n");
                return 1;
            }
        }
    }
    kl_buffer_head* bh = blk_get(dev, KL_DISK_INFO_SEC);
    if (!bh) {
        return KL_ERR_WRITE;
    }
    // The image covers the fields up to the time at 312 to 315; bytes of the sector from 316 on
    // are kept. The cached sector takes the image only when it is complete.
    uint8_t img[316];
    std::memcpy(img, bh->data, 316);
    int ver = 0;
    // Without a table of verdict 1 nothing of the old image is kept, and the version words are set
    // anew.
    bool fresh = check_disk_ver(disk, &ver) != 0 || ver != 1;
    if (fresh) {
        std::memset(img, 0, sizeof img);
        WriteLe32(img + 40, 3);
        WriteLe32(img + 44, 1);
        WriteLe32(img + 48, 3);
        WriteLe32(img + 308, KL_CHECK_FLAG);
    }
    for (int i = 0; i < 4; ++i) {
        uint8_t* e = img + 64 + 64 * i;
        WriteLe32(e + 8, KL_TEMP_PARAM_OFFSET);
        WriteLe64(e + 36, in[i].start);
        WriteLe64(e + 44, in[i].size);
        WriteLe32(e + 28, 1);
    }
    WriteLe32(img + 308, KL_CHECK_FLAG);
    kl_time now = 0;
    kl_time_now(&now);
    WriteLe32(img + 312, now);
    std::memcpy(bh->data, img, 316);
    // This releases bh, so the return paths below need no blk_put for it.
    int rc = keydata_write(dev, KL_DISK_INFO_SEC, KL_DISK_INFO_SEC2, bh);
    if (rc != 0) {
        return KL_ERR_WRITE;
    }
    // The magic follows only after both table copies are written. If the work stops in between,
    // check_disk_ver still gives 3 and the next call takes the fresh path again.
    if (fresh) {
        kl_buffer_head* b0 = blk_get(dev, 0);
        if (!b0) {
            return KL_ERR_WRITE;
        }
        std::memset(b0->data, 0, 512);
        // Must be in place before the flush, because write_back drops a block 0 without it.
        std::memcpy(b0->data, KL_MAGIC, 8);
        WriteLe32(b0->data + 504, now);
        b0->dirt = 1;
        rc = blk_flush(b0);
        blk_put(b0);
        if (rc != 0) {
            return KL_ERR_WRITE;
        }
    }
    return 0;
}

int kl_set_capability(int type, int value)
{
    if (type < 0 || type >= 64) {
        kl_printf("Invalid capability type: %d\n", type);
        return KL_ERR_INVALID;
    }
    if (value != 0 && value != 1) {
        kl_printf("Invalid capability value: %d\n", value);
        return KL_ERR_INVALID;
    }
    if (value) {
        // The 64-bit constant is needed because type goes up to 63, beyond the width of an int.
        g_capability |= 1ull << type;
    } else {
        g_capability &= ~(1ull << type);
    }
    return 0;
}

// A type out of range reads as switched off, without a message.
int kl_get_capability(int type) { return (type >= 0 && type < 64) ? int((g_capability >> type) & 1) : 0; }

void kl_set_sec_per_clus(uint32_t spc)
{
    if (spc % 256 != 0) {
        kl_printf("ASSERT: %s,%d\n", "disk.c", __LINE__);
    }
    g_defaultSpc = spc;
}

uint32_t kl_get_default_sec_per_clus() { return g_defaultSpc; }

// Returns 10 if the partition has no driver; out is then left alone.
int kl_get_sec_per_clus(int disk, int part, uint32_t* out)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 10;
    }
    if (out) {
        *out = d->p.sec_pre_clus;
    }
    return 0;
}

namespace {
uint32_t g_ioErrors = 0; // every failed transfer the block cache reported
} // namespace

uint32_t kl_io_error_count() { return g_ioErrors; }

// Called by the block cache for failed transfers. Errors in the data area go at most to the log
// fields or the log; read and write errors below it set the disk's bits and sector, which
// kl_take_error_sets hands out.
void kl_disk_io_error(int disk, uint64_t s, int code)
{
    ++g_ioErrors;
    kl_driver* d = nullptr;
    // Takes the first partition that ends after the sector, so parts must be numbered without gaps
    // and in disk order. With ends at 1000 and 2000, sector 1500 belongs to part 1. The start is
    // not compared.
    for (int part = 0; part < 4; ++part) {
        kl_driver* c = get_pdp(disk, part);
        if (!c) {
            break;
        }
        uint64_t end = c->p.start_sector + c->p.data_offset + uint64_t(c->p.total_clus) * c->p.sec_pre_clus;
        if (end > s) {
            d = c;
            break;
        }
    }
    if (!d || d->p.error_flag) {
        return;
    }
    kl_printf("disk access io error : disk %d, part %d, offset %llu,  error %d\n", disk, int(d->p.part),
              (unsigned long long)s, code);
    uint64_t dataStart = d->p.start_sector + d->p.data_offset;
    if ((code == KL_ERR_READ || code == KL_ERR_WRITE) && s >= dataStart) {
        uint64_t logStart = d->p.start_sector + d->p.hdd_log_offset;
        if (s >= logStart && s < logStart + d->p.hdd_log_size) {
            if (!d->p.hdd_log_fault) {
                // Raised once for a loaded driver. save_pdp clears only the pending mark; the
                // fault itself stays, so further log errors do not raise it again.
                d->p.hdd_log_fault = d->p.hdd_log_fault_pending = 1;
            }
        }
        uint64_t logEnd = logStart + d->p.hdd_log_size;
        // Only errors beyond the log area are logged. An error inside the log must not lead to
        // another log write.
        if (s >= logEnd && s < d->p.start_sector + uint64_t(d->p.total_clus) * d->p.sec_pre_clus) {
            hddlog_append(d, "Error", "data error, dev %d, part %d, error %d, offset %llu", disk, int(d->p.part), code,
                          (unsigned long long)s);
        }
        return; // data-area errors belong to the bad-cluster handling
    }
    if (disk >= 0 && disk < 1024 && (code == KL_ERR_READ || code == KL_ERR_WRITE)) {
        set_bit(code == KL_ERR_READ ? g_readErr : g_writeErr, disk);
        set_bit(g_diskErr, disk);
        g_failSector[disk] = s;
    }
}

// Acts on the first failure only: the error flag set here makes later calls return at once. Read
// and write errors in the data area are left out, but KL_ERR_GONE passes whatever the sector.
void kl_deal_write_error(kl_driver* d, uint64_t s, int code)
{
    if (!d || d->p.error_flag) {
        return;
    }
    if ((code == KL_ERR_READ || code == KL_ERR_WRITE) && s >= d->p.start_sector + d->p.data_offset) {
        return;
    }
    // Set before the notice is called, so an error reported for this driver from within it returns
    // early.
    d->p.error_flag = KL_ERR_FAILED;
    kl_write_error_notice n = kl_get_write_error_notice();
    if (!n) {
        return;
    }
    int hot = code == KL_ERR_GONE ? 1 : 0;
    kl_printf("%s,%d  hot_plug_msk:%d\n", "kl_deal_write_error", __LINE__, hot);
    n(&hot, g_readErr);
    // The drivers of the type, this one counted (it left the usable ones just now).
    const uint32_t type = d->p.driver_type;
    // This driver is counted although its flag is already set, so a number above 1 means that at
    // least one other driver of the type is free of errors and can take over.
    uint32_t number = 0;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        const kl_driver* x = kl_driver_at(s);
        if (x && x->p.driver_type == type && (x == d || x->p.error_flag == 0)) {
            ++number;
        }
    }
    kl_printf("when happened error ,and driver_type[%u]'s number  = %u\n", unsigned(type), number);
    // The host only reads: its work drivers never change, and a switch there would start
    // the failed driver over instead (the lone-driver branch).
    if (hot == 0 && type < uint32_t(KL_DRIVER_TYPES) && number > 1 && !g_fs_adapt) {
        change_work_pdp(d, 2);
    } else {
        kl_printf("can't change pdp !!\n");
    }
}

} // namespace klplay
