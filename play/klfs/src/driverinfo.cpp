// Queries on one driver (its information record, the player and log areas, the bad
// space, a section's time range), the disks' standby and wake-up, and byte access to raw
// sectors through the block cache.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

// Turns clusters into whole megabytes, taking 2048 sectors of 512 bytes to one and rounding down:
// 1000 clusters of 512 sectors give 250. The cluster count is 64-bit, so the product is formed in
// 64 bits.
uint32_t mb(uint64_t clusters, uint32_t spc) { return uint32_t(clusters * spc / 2048); }

bool section_valid(const kl_time_section& s)
{
    // A start cluster of 0 marks a slot that holds nothing. Equal clusters or equal times still
    // pass, so a section of a single cluster counts.
    return s.start_cluster != 0 && s.end_cluster >= s.start_cluster && s.start_time <= s.end_time;
}

// A time older than now minus the keep time becomes that bound.
void clamp_keep(kl_time* t, kl_time oldest)
{
    if (*t < oldest) {
        *t = oldest;
    }
}

} // namespace

// Fills the record in three passes: the driver's own parameters first, then the sections widen the
// two time ranges, and last the keep time raises times that are too old. The order matters, since
// widening after the clamp would bring hidden times back.
int kl_get_driver_info(int disk, int part, kl_driver_info* out)
{
    uint32_t type = 0;
    kl_driver* d = get_pdp2(disk, part, &type);
    if (!d || !out) {
        return KL_ERR_PARAM;
    }
    const kl_driver_param& p = d->p;
    // The type is checked against the table's bound before it is used for the lookup.
    const bool work = p.driver_type < uint32_t(KL_DRIVER_TYPES) && p_certain_driver(p.driver_type) == d;
    std::memset(out, 0, sizeof *out);
    out->type = p.driver_type;
    out->is_work = work ? 1 : 0;
    // Section slots run from 0 to collision_count + 1, so 3 collisions mean 5 sections.
    out->sections = p.collision_count + 2;
    out->start1 = p.start_time1;
    out->end1 = p.end_time1;
    out->has2 = p.start_cluster2 != 0 ? 1 : 0;
    out->start2 = p.start_time2;
    // Unlike the other three times, this one is not copied from the parameters; it comes from the
    // sections ahead of the writer in the loop below.
    out->end2 = 0;
    out->total_mb = mb(p.total_clus, p.sec_pre_clus);
    // Once a second range exists, no space is counted as free. The last test also keeps the
    // subtraction from going below zero: with 1000 clusters and the writer at 400, 599 are free,
    // and at 999 none.
    out->free_mb = (out->has2 || p.F != 0 || p.total_clus <= p.current_cluster)
                       ? 0
                       : mb(uint64_t(p.total_clus) - p.current_cluster - 1, p.sec_pre_clus);
    out->error_flag = p.error_flag;
    if (work) {
        make_search_section_list(d); // the section of the writer closes at its position
    }
    const uint32_t c = std::min<uint32_t>(p.collision_count, KL_MAX_COLLISIONS);
    for (uint32_t k = 0; k <= c + 1 && k < uint32_t(KL_MAX_SECTIONS); ++k) {
        const kl_time_section& s = d->sections[k];
        // Section 0 is looked at even when it does not pass the check; its empty times are sorted
        // out further down.
        if (k != 0 && !section_valid(s)) {
            continue;
        }
        // Sections behind the writer widen the first range, those ahead of it the second;
        // an empty time widens nothing.
        const bool first = s.start_cluster < p.current_cluster;
        // The references pick the range once, so the two tests below serve both.
        kl_time& lo = first ? out->start1 : out->start2;
        kl_time& hi = first ? out->end1 : out->end2;
        // A range start of 0 means not set yet, so the first real time replaces it even though it
        // is larger.
        if (s.start_time && (lo == 0 || s.start_time < lo)) {
            lo = s.start_time;
        }
        if (s.end_time > hi) {
            hi = s.end_time;
        }
    }
    // A keep time of 0 means that nothing is hidden, and the ranges stay as they are.
    if (const uint32_t keep = kl_get_keep_time()) {
        kl_time now = 0;
        kl_time_now(&now);
        const kl_time oldest = kl_time_add(now, -int32_t(keep));
        // With the writer at cluster 0 the first range is left alone; clamping would turn an empty
        // time into the bound and show a range that holds nothing. The second range is guarded by
        // has2 in the same way.
        if (p.current_cluster != 0) {
            clamp_keep(&out->start1, oldest);
            clamp_keep(&out->end1, oldest);
        }
        if (out->has2) {
            clamp_keep(&out->start2, oldest);
            clamp_keep(&out->end2, oldest);
        }
    }
    // A driver whose own type differs from the one it was found under is only reported in the log;
    // the record is still returned as filled.
    if (type != p.driver_type) {
        kl_printf("KLFS BUG at %s:%d!\n", __FILE__, __LINE__);
    }
    return 0;
}

// Gives the start as an absolute position on the disk and the size as stored. Either pointer may
// be null when the caller wants just the other value.
int kl_get_area_a(int disk, int part, uint64_t* first, uint64_t* size)
{
    const kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return KL_ERR_PARAM;
    }
    if (first) *first = kl_abs(d, d->p.player_offset);
    if (size) *size = d->p.player_size;
    return 0;
}

// Works like kl_get_area_a for the log area. kl_fopen takes the size in sectors and multiplies it
// by 512 to get the length of a log handle.
int kl_get_area_b(int disk, int part, uint64_t* first, uint64_t* size)
{
    const kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return KL_ERR_PARAM;
    }
    if (first) *first = kl_abs(d, d->p.log_offset);
    if (size) *size = d->p.log_size;
    return 0;
}

uint32_t kl_get_error_space(int disk, int part)
{
    const kl_driver* d = get_pdp(disk, part);
    // Widened to 64 bits before multiplying. The result rounds down, so 10 clusters of 512 sectors
    // give 2, and 3 give 0. An unknown driver also gives 0.
    return d ? uint32_t(uint64_t(d->p.e_clus) * d->p.sec_pre_clus * 512 / 1048576) : 0;
}

int kl_get_section_range(int disk, int part, uint32_t section, kl_time* start, kl_time* end)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d || section >= d->p.collision_count + 2 || section >= uint32_t(KL_MAX_SECTIONS)) {
        return KL_ERR_PARAM;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    // Valid sections as the keep time leaves them.
    const bool anyValid = kl_count_valid_sections(d) > 0;
    // With no valid section at all, section 0 succeeds with zero times, so a caller can tell an
    // empty driver from a bad section number.
    if (!anyValid && section == 0) {
        if (start) *start = 0;
        if (end) *end = 0;
        return 0;
    }
    const kl_time_section& s = d->sections[section];
    // Stricter than section_valid: equal times do not count as ordered here.
    const bool ordered = s.end_cluster >= s.start_cluster && s.start_time < s.end_time;
    // When nothing is valid, the last section is let through unordered: with no collisions that is
    // section 1.
    if (!ordered && !(!anyValid && section == c + 1)) {
        return KL_ERR_PARAM;
    }
    kl_time a = s.start_time, b = s.end_time;
    if (const uint32_t keep = kl_get_keep_time(); keep && s.start_cluster != 0) {
        kl_time now = 0;
        kl_time_now(&now);
        const kl_time oldest = kl_time_add(now, -int32_t(keep));
        // A section that ended before the bound is refused; one that straddles it loses its older
        // part. With the bound at 1000, 900 to 1200 becomes 1000 to 1200, while 500 to 900 is an
        // error.
        if (b < oldest) {
            return KL_ERR_PARAM;
        }
        clamp_keep(&a, oldest);
    }
    if (start) *start = a;
    if (end) *end = b;
    return 0;
}

void kl_set_standby(int disk, int minutes)
{
    if (disk < 0 || disk >= 4096) {
        return;
    }
    ide_set_standby(uint16_t(disk), minutes);
    // Minutes become milliseconds here: 5 gives 300000.
    kl_dev_set_idle(uint16_t(disk), 0, uint32_t(minutes) * 60000u);
}

int kl_set_standby_all(int minutes)
{
    // A negative device count is taken as no disks, and the result is the number of disks visited.
    const int n = std::max(StorageGetDevices(), 0);
    for (int disk = 0; disk < n; ++disk) {
        kl_set_standby(disk, minutes);
    }
    return n;
}

void kl_wakeup_disk(int disk)
{
    if (disk < 0 || disk >= 4096) {
        return;
    }
    ide_wakeup(uint16_t(disk));
    kl_dev_touch(uint16_t(disk));
}

void kl_wakeup_driver_disk(kl_driver* d)
{
    if (!d) {
        return;
    }
    // An installed hook replaces the normal wake-up entirely and receives the dev field as stored,
    // not the number from kl_dev_of.
    if (void (*hook)(int) = kl_wakeup_hook()) {
        hook(int(d->p.dev));
        return;
    }
    kl_wakeup_disk(int(kl_dev_of(d)));
}

void kl_wakeup_work_disks()
{
    for (uint32_t type = 0; type < uint32_t(KL_DRIVER_TYPES); ++type) {
        const kl_driver* d = p_certain_driver(type);
        // Drivers whose low 16 device bits are all ones are passed over. A disk that serves
        // several types is woken once for each.
        if (d && (d->p.dev & 0xFFFF) != 0xFFFF) {
            kl_wakeup_disk(int(kl_dev_of(d)));
        }
    }
}

// Changes bytes inside one sector and gives how many reached the disk. The rest of the length is
// cut at the sector's end: offset 500 with 100 bytes writes 12.
uint32_t kl_write_bytes_at_sector(int disk, uint64_t sector, uint32_t offset, const void* src, uint32_t length)
{
    if (offset >= 512 || !src) {
        return 0;
    }
    const uint32_t dev = uint32_t(disk);
    kl_buffer_head* bh = blk_get_quiet(dev, sector);
    if (!bh) {
        // An unreadable sector is overwritten whole, so that the bytes can land.
        uint8_t fill[512];
        std::memset(fill, 0x3F, sizeof fill);
        blk_write_sectors_quiet(dev, 1, sector, fill);
        if (!(bh = blk_get_quiet(dev, sector))) {
            return 0;
        }
    }
    const uint32_t n = std::min<uint32_t>(512 - offset, length);
    std::memcpy(bh->data + offset, src, n);
    bh->dirt = 1;
    // Flushed at once so that a failed write shows in the return value; the buffer is given back
    // whether or not the flush worked.
    const int rc = blk_flush(bh);
    blk_put(bh);
    return rc == 0 ? n : 0;
}

uint64_t kl_write_bytes(int disk, uint64_t byteOffset, const void* src, uint64_t length)
{
    const auto* p = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t at = byteOffset + done;
        // Splits at sector borders: 100 bytes from byte 1000 go as 24 bytes into sector 1, then 76
        // into sector 2.
        const uint32_t piece = uint32_t(std::min<uint64_t>(length - done, 512 - at % 512));
        const uint32_t n = kl_write_bytes_at_sector(disk, at / 512, uint32_t(at % 512), p + done, piece);
        // Stops at the first sector that takes nothing, so the result is the length of the
        // unbroken part that was written.
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

uint32_t kl_read_bytes_at_sector(int disk, uint64_t sector, uint32_t offset, void* dst, uint32_t length)
{
    if (offset >= 512 || !dst) {
        return 0;
    }
    const uint32_t n = std::min<uint32_t>(512 - offset, length);
    kl_buffer_head* bh = blk_get_quiet(uint32_t(disk), sector);
    if (!bh) {
        std::memset(dst, 0x3F, n); // what cannot be read shows as '?'
        // An unreadable sector still gives the full count, so the caller cannot see the failure
        // from the number returned.
        return n;
    }
    std::memcpy(dst, bh->data + offset, n);
    blk_put(bh);
    return n;
}

} // namespace klplay
