// Volume initialisation, mount and format.
#include "KlfsBytes.h"
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace klplay {

namespace {
uint32_t g_generation = 0;
kl_time g_shutdown = 0;
// The disk to be mounted as sick (error 16) and whether the marker is armed; every
// initialisation resets it.
int g_sickDisk = -1;
int g_sickFlag = 0;

bool counted_type(uint32_t t) { return t == 0 || t == 2 || (t >= 5 && t <= 37); }

int write_zeros(uint32_t dev, uint64_t first, uint64_t count)
{
    static std::vector<uint8_t> zeros(4096 * 512, 0);
    while (count > 0) {
        uint16_t n = uint16_t(count > 4096 ? 4096 : count);
        if (int rc = blk_write_sectors(dev, n, first, zeros.data())) {
            return rc;
        }
        first += n;
        count -= n;
    }
    return 0;
}

// Marks the first c items of a directory area reserved.
int mark_dir(uint32_t dev, uint64_t start, uint32_t c)
{
    for (uint32_t i = 0; i < c; i += 16) {
        kl_buffer_head* bh = blk_get(dev, start + i / 16);
        if (!bh) {
            return KL_ERR_WRITE;
        }
        for (uint32_t k = i; k < c && k < i + 16; ++k) {
            bh->data[(k % 16) * 32] = KL_DIR_RESERVED;
        }
        bh->dirt = 1;
        blk_put(bh);
    }
    return 0;
}

int count_usable()
{
    int n = 0;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        if (kl_driver* d = kl_driver_at(s)) {
            if (counted_type(d->p.driver_type) && d->p.error_flag == 0) {
                ++n;
            }
        }
    }
    return n;
}
} // namespace

uint32_t kl_mount_generation() { return g_generation; }

int get_sector_info(int disk, int part, uint32_t spc, uint64_t* start, uint64_t* size)
{
    kl_wakeup_disk(disk);
    if (part < 0 || part > 3 || spc == 0 || spc % 256 != 0) {
        kl_printf("kl_format_driver bad parameter\n");
        return 1;
    }
    kl_part_desc t[4]{};
    if (kl_read_partitions(disk, t) != 0) {
        kl_printf("kl_format_driver read partition failed\n");
        return 1;
    }
    if (t[part].size == 0 || t[part].size / spc > 0xFFFFFFFFull) {
        kl_printf("kl_format_driver bad size of partition, %d\n", int(uint32_t(t[part].size)));
        return 1;
    }
    *start = t[part].start;
    *size = t[part].size;
    return 0;
}

static int format_driver(int disk, int part, uint32_t spc, uint32_t sqlSectors, bool ext);

int kl_format_driver(int disk, int part, uint32_t spc)
{
    if (g_fs_adapt) {
        return 0;
    }
    kl_printf("kl_format_driver(disk_no = %d, part = %d, sector_per_clus = %d)\n", disk, part, int(spc));
    return format_driver(disk, part, spc, 0, false);
}

int kl_format_driver_ext(int disk, int part, uint32_t spc, uint32_t sqlSectors)
{
    kl_printf("kl_format_driver_ext(disk_no = %u, part = %u, sector_per_clus = %u)\n", unsigned(disk), unsigned(part),
              spc);
    kl_write_intent intent; // runs in host mode too: a call meant to change the disk
    return format_driver(disk, part, spc, sqlSectors, true);
}

int kl_format_plan(uint64_t start, uint64_t size, uint32_t spc, bool v7, bool ext, uint32_t sqlSectors,
                   kl_driver_param* out, kl_layout* layout)
{
    kl_layout L{};
    const int laid = kl_calc_layout(size, spc, v7, &L);
    // The reserved clusters hold fixed areas of 0x15000 sectors and the reserved-area
    // manager's space behind them: where a small partition's share (a fiftieth) is
    // smaller, they grow to hold them with 4096 sectors of manager space.
    constexpr uint64_t kMinReservedSectors = 0x15000 + 4096;
    if (laid == 0 && !v7 && uint64_t(L.rev_clus) * spc < kMinReservedSectors) {
        L.rev_clus = uint32_t((kMinReservedSectors + spc - 1) / spc);
    }
    if (laid != 0 || L.total_clus <= L.rev_clus) {
        kl_printf("kl_format_driver bad size of partition, %d\n", int(uint32_t(size)));
        return 1;
    }
    if (uint64_t(L.rev_clus) * spc < 0x15000) {
        // The reserved areas (user data, HDD log, index save, reserved-area header) would
        // reach into the recording clusters.
        kl_printf("kl_format_driver partition too small for its reserved areas, %llu sectors\n",
                  (unsigned long long)size);
        return 1;
    }
    kl_driver_param p{};
    p.status = 0x55;
    p.sector_size = 512;
    p.sec_pre_clus = spc;
    p.rev_clus = L.rev_clus;
    if (ext) {
        // The database area takes whole clusters behind the reserved ones.
        const uint32_t revOld = p.rev_clus;
        p.rev_clus += uint32_t((uint64_t(sqlSectors) + spc - 1) / spc);
        if (uint64_t(L.total_clus) < uint64_t(p.rev_clus) + 512) {
            kl_printf("no enough space for rev_area. total_clus:%u, rev_clus:%u, MIN_RECORD_CLUS:%u\n", L.total_clus,
                      p.rev_clus, 512u);
            return KL_ERR_RANGE;
        }
        if (sqlSectors) {
            // Set before the reserved-area manager is laid out, so that its content
            // space ends where the database area begins.
            p.sql_offset = revOld * spc + L.data_offset;
            p.sql_total_cap = sqlSectors;
            p.real_sql_clus = p.rev_clus - revOld;
        }
    }
    p.index_offset = L.index_offset;
    p.temp_param_offset = KL_TEMP_PARAM_OFFSET;
    p.dir_offset = KL_FIRST_DIR_START_SEC;
    p.data_offset = L.data_offset;
    p.total_clus = L.total_clus;
    p.ud_offset = L.data_offset;
    p.ud_item_size = 16;
    p.ud_item_slots = 524288;
    p.ud_first_item = p.ud_last_item = 1;
    p.second_dir_offset = L.second_dir_offset;
    p.collision_offset = KL_COLLISION_OFFSET;
    p.start_sector = start;
    p.temp_param_offset2 = KL_TEMP_PARAM_OFFSET2;
    p.collision_offset2 = KL_COLLISION_OFFSET2;
    p.hdd_log_offset = L.data_offset + 0x9000;
    p.hdd_log_size = 20480;
    p.index_save_offset = L.data_offset + 0xE000;
    p.index_save_size = 0x4000;
    if (!v7) {
        p.major = 1;
        p.up_flag = 0x55;
        p.version = 8;
        p.build = 1;
    }
    p.rev_header_offset = L.data_offset + 81920;
    p.rev_header_size = 4096;
    uint64_t revSectors = uint64_t(p.rev_clus) * spc;
    if (revSectors > 20480) {
        p.player_offset = L.data_offset + 0x4000;
        p.player_size = 4096;
    }
    if (revSectors > 0x9000) {
        p.log_offset = L.data_offset + 0x5000;
        p.log_size = 0x4000;
    }
    // The extended-channel index and the second index follow the reserved clusters' items
    // in the second directory area; where the reserved clusters are too many for the
    // cluster size (small clusters below about 36 GiB) they would land on the index,
    // user-data or recording areas: such a cluster size is refused for this partition.
    const uint64_t secondEnd = uint64_t(p.second_dir_offset) + L.dir_size;
    if (!kl_item_areas_inside(p, secondEnd)) {
        const kl_item_areas a = kl_calc_item_areas(p);
        kl_printf("kl_format_driver bad parameter\n");
        kl_printf("kl_format_driver sector_per_clus = %u: extended and second index (sectors %llu-%llu) leave the "
                  "second directory area (sectors %u-%llu)\n",
                  spc, (unsigned long long)a.ext_first, (unsigned long long)(a.second_end - 1), p.second_dir_offset,
                  (unsigned long long)(secondEnd - 1));
        return 1;
    }
    *out = p;
    if (layout) {
        *layout = L;
    }
    return 0;
}

// Reads the generation of the parameter block a format at this start replaces.
static bool old_block_is_v7(uint32_t dev, uint64_t start, int* rc)
{
    *rc = 0;
    kl_buffer_head* old = blk_get(dev, start + KL_TEMP_PARAM_OFFSET);
    if (!old) {
        *rc = KL_ERR_WRITE;
        return false;
    }
    kl_driver_param prev{};
    kl_driver_param_decode(old->data, &prev);
    blk_put(old);
    return prev.check_flag == KL_CHECK_FLAG && !(prev.major == 1 && prev.version == 8 && prev.build == 1);
}

static int format_driver(int disk, int part, uint32_t spc, uint32_t sqlSectors, bool ext)
{
    uint64_t P = 0, size = 0;
    if (int rc = get_sector_info(disk, part, spc, &P, &size)) {
        kl_printf("Error %d : get_sector_info(disk_no, part, sec_per_clus, &start_sector, &total_sector)\n", rc);
        return rc;
    }
    const uint32_t dev = uint32_t(disk);
    int rc0 = 0;
    const bool v7 = old_block_is_v7(dev, P, &rc0);
    if (rc0) {
        return rc0;
    }
    kl_printf("%s : the version is : %s\n", "_kl_format_driver", v7 ? "v7" : "trunk");
    kl_driver d{};
    kl_driver_param& p = d.p;
    kl_layout L{};
    if (int rc = kl_format_plan(P, size, spc, v7, ext, sqlSectors, &p, &L)) {
        return rc;
    }
    p.dev = dev;
    p.part = uint32_t(part);
    if (ext) {
        kl_printf("debug_trace rev_old:%u, rev_clus:%u. data_offset:%u, sql_offset:%u, sql_total_cap:%u\n",
                  p.rev_clus - p.real_sql_clus, p.rev_clus, p.data_offset, p.sql_offset, p.sql_total_cap);
    }
    // User-data area, collision list, directory areas, index area, HDD log, then the
    // parameter block last.
    d.p.start_sector = P;
    if (int rc = ud_clear(&d)) {
        return rc;
    }
    {
        uint64_t revEnd = uint64_t(p.rev_clus - p.real_sql_clus) * spc + p.data_offset;
        uint32_t space = p.data_offset + 0x15000;
        if (rev_manager_area_init(&d, space, uint32_t(revEnd > space ? revEnd - space : 0)) != 0) {
            kl_printf("Error : rev_manager_area_init\n");
        }
    }
    kl_buffer_head* cb = blk_get(dev, P + KL_COLLISION_OFFSET);
    if (!cb) {
        return KL_ERR_WRITE;
    }
    std::memset(cb->data, 0, 512);
    if (int rc = keydata_write(dev, P + KL_COLLISION_OFFSET, P + KL_COLLISION_OFFSET2, cb)) {
        return rc;
    }
    sync_dev(dev);
    if (int rc = write_zeros(dev, P + KL_FIRST_DIR_START_SEC, L.dir_size)) {
        return rc;
    }
    if (int rc = mark_dir(dev, P + KL_FIRST_DIR_START_SEC, p.rev_clus)) {
        return rc;
    }
    sync_dev(dev);
    if (int rc = write_zeros(dev, P + p.second_dir_offset, L.dir_size)) {
        return rc;
    }
    if (int rc = mark_dir(dev, P + p.second_dir_offset, p.rev_clus)) {
        return rc;
    }
    sync_dev(dev);
    if (int rc = write_zeros(dev, P + p.index_offset, L.index_size)) {
        return rc;
    }
    for (uint32_t i = 0; i < p.rev_clus; i += 512) {
        kl_buffer_head* bh = blk_get(dev, P + p.index_offset + i / 512);
        if (!bh) {
            return KL_ERR_WRITE;
        }
        for (uint32_t k = i; k < p.rev_clus && k < i + 512; ++k) {
            bh->data[k % 512] |= 0xC0;
        }
        bh->dirt = 1;
        blk_put(bh);
    }
    if (int rc = kl_init_hddlog_header(&d)) {
        return rc;
    }
    p.check_flag = KL_CHECK_FLAG;
    kl_buffer_head* pb = blk_get(dev, P + KL_TEMP_PARAM_OFFSET);
    if (!pb) {
        return KL_ERR_WRITE;
    }
    std::memset(pb->data, 0, 512);
    kl_driver_param_encode(p, pb->data);
    int rc = keydata_write(dev, P + KL_TEMP_PARAM_OFFSET, P + KL_TEMP_PARAM_OFFSET2, pb);
    int rs = sync_dev(dev);
    hddlog_append(&d, "Operation", "format");
    buffer_dev_init(dev);
    return rc ? rc : rs;
}

// The format of a partition 0 over the whole disk, planned before anything is written: a
// cluster size or a size that the format refuses leaves the disk, its table included, as
// it was.
static int plan_whole_disk(int disk, uint64_t sectors, uint32_t spc, bool ext, uint32_t sqlSectors)
{
    if (spc == 0 || spc % 256 != 0) {
        kl_printf("kl_format_driver bad parameter\n");
        return 1;
    }
    int rc = 0;
    const bool v7 = old_block_is_v7(uint32_t(disk), 0, &rc);
    if (rc) {
        return rc;
    }
    kl_driver_param p{};
    return kl_format_plan(0, sectors, spc, v7, ext, sqlSectors, &p, nullptr);
}

int kl_format_disk(int disk)
{
    kl_storage_info si{};
    if (StorageGetInfo(disk, &si) != 0) {
        return 1;
    }
    // In host mode the format itself writes nothing and the cluster size is not used.
    if (!g_fs_adapt) {
        if (int rc = plan_whole_disk(disk, si.sectors, kl_get_default_sec_per_clus(), false, 0)) {
            return rc;
        }
    }
    for (int j = 0; j < 4; ++j) {
        kl_release_pdp(disk, j);
    }
    int first = 0;
    {
        // Meant to change the disk: the table (and, outside host mode, the format). The
        // permission ends before the mount, whose repairs stay in memory in host mode as
        // at any other mount; what earlier mounts kept aside stays there too.
        kl_write_intent intent(kl_write_intent::written_sectors);
        kl_part_desc t[4] = {{0, si.sectors}, {0, 0}, {0, 0}, {0, 0}};
        first = kl_write_partitions(disk, t);
        int rc = kl_format_driver(disk, 0, kl_get_default_sec_per_clus());
        if (first == 0) {
            first = rc;
        }
    }
    int m = kl_fs_mount(disk, 0);
    if (first == 0 && m != 0) {
        first = KL_ERR_FAILED;
    }
    // The first failure is reported, not hidden behind the mount.
    return first;
}

int kl_format_disk_ext(int disk, uint32_t spc, uint32_t sqlSectors)
{
    kl_storage_info si{};
    if (StorageGetInfo(disk, &si) != 0) {
        return 1;
    }
    if (int rc = plan_whole_disk(disk, si.sectors, spc, true, sqlSectors)) {
        return rc;
    }
    for (int j = 0; j < 4; ++j) {
        kl_release_pdp(disk, j);
    }
    int first = 0;
    {
        // The table and the format reach the disk; the mount behind them writes as any
        // other mount does.
        kl_write_intent intent;
        kl_part_desc t[4] = {{0, si.sectors}, {0, 0}, {0, 0}, {0, 0}};
        first = kl_write_partitions(disk, t);
        int rc = kl_format_driver_ext(disk, 0, spc, sqlSectors);
        if (first == 0) {
            first = rc;
        }
    }
    int m = kl_fs_mount(disk, 0);
    if (first == 0 && m != 0) {
        first = KL_ERR_FAILED;
    }
    return first;
}

// The database area of a partition. On a partition whose database clusters were never
// counted (an older recorder's format put the extended-channel area behind all reserved
// clusters), that area moves to its place below the database clusters first. A partition
// whose reserved clusters outside the database exceed the largest reserved span is
// mounted in error.
static void mount_database_area(kl_driver* d)
{
    kl_printf("kl_fs_mount---sql, sql_off:%u, real_sql_clus:%u, rev_clus:%u\n", d->p.sql_offset, d->p.real_sql_clus,
              d->p.rev_clus);
    const uint32_t e = 0x48000 / d->p.sec_pre_clus;
    if (d->p.sql_offset && d->p.sql_total_cap && d->p.real_sql_clus == 0 && e < d->p.rev_clus) {
        // Where their place below the database clusters lies on another area they are
        // not moved, in host mode neither (its overlay reaches the disk under a write
        // intent): the reserved clusters then stay unaccounted for (below).
        kl_driver_param moved = d->p;
        moved.real_sql_clus = d->p.rev_clus - e;
        if (kl_item_areas_inside(moved, kl_second_dir_limit(moved))) {
            if (kl_move_ext_index(d, d->p.rev_clus - e) != 0) {
                d->p.error_flag = KL_ERR_FAILED;
            } else {
                kl_mount_hook(d);
                d->p.real_sql_clus = d->p.rev_clus - e;
            }
            save_pdp(d);
        }
    }
    if (d->p.real_sql_clus > d->p.rev_clus || e < d->p.rev_clus - d->p.real_sql_clus) {
        d->p.error_flag = KL_ERR_FAILED;
        save_pdp(d);
    }
}

// Sectors (relative to the partition) that the extended-channel and second-index areas
// span together: each has a byte per cluster, the second behind the first.
static uint64_t ext_span_sectors(const kl_driver* d)
{
    const uint64_t index = d->p.data_offset > d->p.index_offset ? d->p.data_offset - d->p.index_offset : 0;
    const uint64_t both = uint64_t(d->p.total_clus) / 512 * 2 + 17;
    return std::max(index, both);
}

int kl_move_ext_index(kl_driver* d, uint32_t k)
{
    if (!d || k == 0 || k > d->p.rev_clus) {
        return 1;
    }
    // Both areas move as a whole: they are read completely before anything is written,
    // as the two places overlap.
    const uint64_t n = ext_span_sectors(d);
    const uint64_t from = kl_abs(d, uint64_t(d->p.second_dir_offset) + uint64_t(d->p.rev_clus) * 16);
    const uint64_t to = kl_abs(d, uint64_t(d->p.second_dir_offset) + uint64_t(d->p.rev_clus - k) * 16);
    std::vector<uint8_t> buf(size_t(n) * 512);
    const uint32_t dev = kl_dev_of(d);
    for (uint64_t s = 0; s < n;) {
        uint16_t m = uint16_t(std::min<uint64_t>(n - s, 4096));
        if (blk_read_sectors_quiet(dev, m, from + s, buf.data() + s * 512) != 0) {
            return 1;
        }
        s += m;
    }
    for (uint64_t s = 0; s < n;) {
        uint16_t m = uint16_t(std::min<uint64_t>(n - s, 4096));
        if (blk_write_sectors_quiet(dev, m, to + s, buf.data() + s * 512) != 0) {
            return 1;
        }
        s += m;
    }
    return 0;
}

// The metadata area read 16 sectors at a time; a piece that fails is taken sector by
// sector, and a sector that cannot be read is overwritten with zeros and read again
// (logged). 0, or 15 when a sector stays unreadable (its number is kept as the disk's
// failing sector).
static uint32_t check_metadata(kl_driver* d)
{
    const uint32_t dev = kl_dev_of(d);
    std::vector<uint8_t> buf(16 * 512);
    for (uint64_t s = 0; s < d->p.data_offset; s += 16) {
        const uint16_t n = uint16_t(std::min<uint64_t>(16, d->p.data_offset - s));
        if (blk_read_sectors_quiet(dev, n, d->p.start_sector + s, buf.data()) == 0) {
            continue;
        }
        for (uint16_t i = 0; i < n; ++i) {
            const uint64_t sec = d->p.start_sector + s + i;
            if (blk_read_sectors_quiet(dev, 1, sec, buf.data()) == 0) {
                continue;
            }
            std::fill(buf.begin(), buf.begin() + 512, 0);
            bool fixed = false;
            if (blk_write_sectors_quiet(dev, 1, sec, buf.data()) != 0) {
                kl_printf("bwrite_multi2 error, disk_no %d, offset %llu\n", int(dev), (unsigned long long)sec);
            } else if (blk_read_sectors_quiet(dev, 1, sec, buf.data()) != 0) {
                kl_printf("bread_multi2 error, disk_no %d, offset %llu\n", int(dev), (unsigned long long)sec);
            } else {
                fixed = true;
                hddlog_append(d, "Error", "kl_fs_mount discovery logic sector %llu\n", (unsigned long long)sec);
            }
            if (!fixed) {
                kl_set_failing_sector(int(dev), sec);
                hddlog_append(d, "Error", "kl_fs_mount discovery phy sector %llu\n", (unsigned long long)sec);
                return KL_ERR_FAILED;
            }
        }
    }
    return 0;
}

// Loads a partition and checks it against the table: the driver, or null.
static kl_driver* load_checked(int disk, int part)
{
    kl_part_desc t[4]{};
    if (part < 0 || part > 3 || kl_read_partitions(disk, t) != 0 || t[part].size == 0) {
        return nullptr;
    }
    kl_driver* d = fill_driver_param(disk, part, t[part].start, t[part].size);
    if (!d) {
        return nullptr;
    }
    if (d->stored_start != t[part].start || t[part].size / d->p.sec_pre_clus < d->p.total_clus) {
        kl_printf("kl_fs_mount failed, partition crashed\n");
        return nullptr;
    }
    return d;
}

// A partition whose extended and second index reach past the second directory area onto
// another area (small clusters): writing them would overwrite that area and writing the
// other area would lose them. Host mode reads it as it is; otherwise it is mounted in
// error (15), so that nothing writes to it, and the flag is not saved. The item writers
// refuse such a partition in every mode, and it is not restored.
static bool items_fit(const kl_driver* d) { return kl_item_areas_inside(d->p, kl_second_dir_limit(d->p)); }

static void check_item_areas(kl_driver* d)
{
    if (items_fit(d)) {
        return;
    }
    const kl_item_areas a = kl_calc_item_areas(d->p);
    kl_printf("kl_fs_mount, extended and second index (sectors %llu-%llu) reach past the second directory area "
              "(sectors %u-%llu), sector_per_clus %u: %s\n",
              (unsigned long long)a.ext_first, (unsigned long long)(a.second_end - 1), d->p.second_dir_offset,
              (unsigned long long)(kl_second_dir_limit(d->p) - 1), d->p.sec_pre_clus,
              g_fs_adapt ? "read as it is in host mode" : "error flag 15, nothing is written");
    if (!g_fs_adapt) {
        d->p.error_flag = KL_ERR_FAILED;
    }
}

// A partition the recorder left open is restored; its sections are rebuilt.
static void restore_and_sections(kl_driver* d, bool print)
{
    if (d->p.driver_type > 37) {
        d->p.driver_type = 0;
    }
    // The restore rewrites index items: not on a layout whose items lie on other areas
    // (in host mode such a partition reads as it is).
    if (d->p.status != 0x55 && d->p.driver_type != 1 && items_fit(d)) {
        // The recorder stopped without closing. In host mode the repair stays in memory.
        kl_set_restore_shutdown_time(g_shutdown);
        if (restore_fs41(d) == 0 && print) {
            kl_printf("1 pdp->close stats 0x%x, current_cluster %d, collision count %d\n", d->p.status,
                      int(d->p.current_cluster), int(d->p.collision_count));
        }
        restore_ud_area(d);
        sync_dev(kl_dev_of(d));
        save_pdp(d);
    }
    make_search_section_list(d);
}

int _append_mount_log(kl_driver* d)
{
    kl_storage_info si{};
    if (!d || StorageGetInfo(int(kl_dev_of(d)), &si) != 0) {
        kl_printf("%s, StorageGetInfo(%u) failed!\n", "_append_mount_log", d ? unsigned(kl_dev_of(d)) : 0u);
        return 1;
    }
    hddlog_append(d, "Operation", "Mount, name:%s, SN:%s, dr_type:%u, err_flag:%u, total_clus:%u, cur_clus:%u, total_disk:%d",
                  si.name, si.serial, unsigned(d->p.driver_type), unsigned(d->p.error_flag), unsigned(d->p.total_clus),
                  unsigned(d->p.current_cluster), StorageGetDevices());
    return 0;
}

int kl_fs_mount_check(int disk, int part)
{
    kl_driver* d = load_checked(disk, part);
    if (!d) {
        return -1;
    }
    if (d->p.error_flag != 0) {
        std::vector<uint8_t> buf(16 * 512);
        bool clean = true;
        for (uint64_t s = 0; s < d->p.data_offset && clean; s += 16) {
            const uint16_t n = uint16_t(std::min<uint64_t>(16, d->p.data_offset - s));
            clean = blk_read_sectors(kl_dev_of(d), n, d->p.start_sector + s, buf.data()) == 0;
        }
        if (clean) {
            kl_printf("kl_fs_mount, none error sector found in dir area and index area, so error flag of this driver "
                      "will be cleared\n");
            d->p.error_flag = 0;
            save_pdp(d);
        }
    }
    check_item_areas(d);
    restore_and_sections(d, false);
    _append_mount_log(d);
    return 0;
}

int kl_check_sector0(int disk)
{
    kl_buffer_head* b0 = blk_get_quiet(uint32_t(disk), 0);
    if (!b0) {
        return KL_ERR_READ;
    }
    char text[8] = {0};
    std::memcpy(text, b0->data, 7);
    kl_printf("DISK_MBR_SEC data:%s\n", text);
    const bool magic = std::memcmp(b0->data, KL_MAGIC, 8) == 0;
    blk_put(b0);
    return magic ? 0 : KL_ERR_SICK;
}

void kl_start_cycle_check()
{
    ++g_generation; // the type rings are built anew for this mount
    kl_time now = 0;
    kl_time_now(&now);
    bool present[KL_DRIVER_TYPES] = {};
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        if (kl_driver* d = kl_driver_at(s); d && d->p.driver_type < uint32_t(KL_DRIVER_TYPES)) {
            present[d->p.driver_type] = true;
        }
    }
    for (uint32_t type = 0; type < uint32_t(KL_DRIVER_TYPES); ++type) {
        // Types without a driver keep their ring unbuilt until a driver takes the type.
        kl_driver* d = present[type] && kl_build_type_ring(type) == 0 ? p_certain_driver(type) : nullptr;
        if (!d || type == 1 || d->p.start_cluster2 != 0 || uint64_t(d->p.current_cluster) + 256 < d->p.total_clus) {
            continue;
        }
        // On a partition of fewer than 256 recording clusters past the writer the new
        // second range would be empty or run backwards and hide every recording: such a
        // partition keeps its shape.
        if (d->p.rev_clus - 1 + 256 > d->p.current_cluster) {
            continue;
        }
        // A work driver this close to its end begins its next cycle now: the old data
        // becomes the second range, ahead of the writer.
        d->p.end_time2 = d->p.end_time1;
        d->p.end_cluster2 = d->p.current_cluster;
        d->p.start_time1 = d->p.end_time1 = now;
        d->p.current_cluster = d->p.rev_clus - 1;
        d->p.start_cluster2 = d->p.current_cluster + 256;
        get_dir_item_time(d, d->p.start_cluster2, &d->p.start_time2);
        kl_new_section_cycle(d);
        save_pdp(d);
    }
}

int _append_init_log()
{
    const int disks = StorageGetDevices();
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (!d) {
            continue;
        }
        kl_storage_info si{};
        if (StorageGetInfo(int(kl_dev_of(d)), &si) != 0) {
            kl_printf("%s,%d: StorageGetInfo(%u) failed!\n", "_append_init_log", __LINE__, unsigned(kl_dev_of(d)));
            continue;
        }
        int wd = -1, wp = -1;
        if (kl_driver* w = p_certain_driver(d->p.driver_type)) {
            wd = int(w->p.dev);
            wp = int(w->p.part);
        }
        hddlog_append(d, "Info", "Init klfs, current %d-%d, disk_num:%d, name:%s[%s] type:%u, err_flag:%u, totol_clus:%u, cur_clus:%u",
                      wd, wp, disks, si.name, si.serial, unsigned(d->p.driver_type), unsigned(d->p.error_flag),
                      unsigned(d->p.total_clus), unsigned(d->p.current_cluster));
    }
    return 0;
}

// Hands every bad cluster the scan finds on each disk to the installed notice.
static void bad_cluster_startup_pass()
{
    kl_bad_cluster_notice notice = kl_get_bad_cluster_notice();
    if (!notice) {
        return;
    }
    const int n = StorageGetDevices();
    if (n < 0) {
        kl_printf("StorageGetDevices() failed, ret=%d\n", n);
        return;
    }
    for (int disk = 0; disk < n; ++disk) {
        kl_storage_info si{};
        if (int rc = StorageGetInfo(disk, &si)) {
            kl_printf("StorageGetInfo(%u) failed, ret=%d\n", unsigned(disk), rc);
            continue;
        }
        kl_bad_scan* scan = nullptr;
        if (int rc = kl_scan_bad_clus_open(disk, 0, si.sectors, &scan)) {
            kl_printf("kl_scan_bad_clus_open return %u\n", unsigned(rc));
            continue;
        }
        for (;;) {
            kl_bad_clus_info rec{};
            uint32_t got = 1;
            if (int rc = kl_scan_bad_clus_next(scan, &rec, &got)) {
                kl_printf("kl_scan_bad_clus_next return %u\n", unsigned(rc));
                break;
            }
            if (got == 0) {
                kl_printf("bad clus scan over in dev[%u]\n", unsigned(disk));
                break;
            }
            kl_printf("find bad clus offset = %llu, length = %u, flag = %d\n", (unsigned long long)rec.first_sector,
                      rec.sectors, int(rec.flag));
            notice(disk, rec.first_sector, rec.sectors, int(rec.flag));
        }
        kl_scan_bad_clus_close(scan);
    }
}

int kl_fs_mount(int disk, int part)
{
    kl_driver* d = load_checked(disk, part);
    if (!d) {
        return -1;
    }
    if (g_sickDisk == disk && g_sickFlag && d->p.error_flag != KL_ERR_SICK) {
        kl_printf("disk  to  be  FS_SICK_DISK\n");
        d->p.error_flag = KL_ERR_SICK;
        save_pdp(d);
    }
    if (d->p.error_flag == KL_ERR_SICK) {
        if (d->p.driver_type > 37) {
            d->p.driver_type = 0;
        }
        kl_printf("kl_fs_mount-----dev:%u  error flag %u.\n", unsigned(disk), unsigned(d->p.error_flag));
        return 0;
    }
    const uint32_t newFlag = g_fs_adapt ? 0 : check_metadata(d);
    kl_printf("kl_fs_mount, error flag %d.  start_secont:%llu\n", int(newFlag), (unsigned long long)d->p.start_sector);
    if (d->p.error_flag != newFlag) {
        kl_printf("kl_fs_mount, old error flag %d --> new error flag %d.\n", int(d->p.error_flag), int(newFlag));
        d->p.error_flag = newFlag;
        save_pdp(d);
    }
    mount_database_area(d);
    check_item_areas(d);
    if (d->p.driver_type > 37) {
        d->p.driver_type = 0;
    }
    kl_printf("kl_fs_mount-version>>major = %d, up_flag = %d, version = %d, build = %d\n", d->p.major, d->p.up_flag,
              d->p.version, d->p.build);
    kl_printf("pdp->close stats 0x%x, current_cluster %d, collision count %d collision_curpos %d \n", d->p.status,
              int(d->p.current_cluster), int(d->p.collision_count), int(d->p.collision_curpos));
    restore_and_sections(d, true);
    return 0;
}

int kl_file_sys_init(int* count, const kl_time* shutdown) { return kl_file_sys_init2(count, shutdown, 0); }

int kl_calc_init2_layout(uint64_t diskSectors, int maxParts, kl_part_desc out[4])
{
    for (int j = 0; j < 4; ++j) {
        out[j] = {0, 0};
    }
    int k = maxParts < 4 ? maxParts : 4;
    if (k <= 0) {
        return 0;
    }
    uint64_t cursor = 0, share = diskSectors / uint64_t(k);
    for (int j = 0; j < k; ++j) {
        uint64_t prev = cursor;
        cursor = (cursor + 767) / 768 * 768;
        out[j].start = cursor;
        if (cursor + share <= diskSectors) {
            out[j].size = share - (cursor - prev);
            cursor = prev + share;
        } else {
            out[j].size = diskSectors > cursor ? diskSectors - cursor : 0;
            break;
        }
    }
    return k;
}

int kl_file_sys_init2(int* count, const kl_time* shutdown, int maxParts)
{
    g_shutdown = shutdown ? *shutdown : 0;
    int n = StorageGetDevices();
    if (n < 0) {
        n = 0;
    }
    kl_print_version();
    kl_printf("disk_num = %d\n", n);
    // The cache is emptied without writing anything: the disks behind its device numbers
    // may be other ones now (the raw-disk layer opened its list anew), and whoever wrote
    // through the previous mount has closed its handles.
    kl_reset_drivers();
    for (int i = 0; i < 4096; ++i) {
        kl_dev_set_idle(uint16_t(i), kl_tick_ms(), 0);
    }
    buffer_init();
    kl_reset_file_handles();
    for (int i = 0; i < n; ++i) {
        const bool magic = kl_check_sector0(i) == 0;
        kl_printf("disk %d:\n", i);
        kl_part_desc t[4]{};
        if (kl_read_partitions(i, t) != 0) {
            kl_printf("read klfs partitions failed.\n");
            if (magic && kl_get_capability(0)) {
                kl_storage_info si{};
                StorageGetInfo(i, &si);
                if (maxParts == 0) {
                    kl_format_disk(i);
                } else {
                    kl_part_desc L[4];
                    kl_calc_init2_layout(si.sectors, maxParts, L);
                    if (kl_write_partitions(i, L) != 0) {
                        kl_printf("kl_file_sys_init2----kl_write_partitions error     umaxpart<%u>\n",
                                  unsigned(maxParts));
                        kl_format_disk(i);
                        continue;
                    }
                    for (int j = 0; j < 4; ++j) {
                        if (L[j].size == 0) {
                            continue;
                        }
                        if (kl_format_driver(i, j, kl_get_default_sec_per_clus()) != 0 || kl_fs_mount(i, j) != 0) {
                            kl_release_pdp(i, j);
                            kl_init_pdp(i, j);
                        }
                    }
                }
            } else {
                kl_init_pdp(i, 0);
            }
            continue;
        }
        for (int j = 0; j < 4; ++j) {
            if (t[j].size == 0) {
                continue;
            }
            kl_printf("partition %d:\n", j);
            if (kl_fs_mount(i, j) != 0) {
                kl_release_pdp(i, j);
                kl_init_pdp(i, j);
            }
        }
    }
    g_sickDisk = -1;
    g_sickFlag = 0;
    kl_start_cycle_check();
    int usable = count_usable();
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        if (kl_driver* d = kl_driver_at(s)) {
            int wd = -1, wp = -1;
            if (kl_driver* w = p_certain_driver(d->p.driver_type)) {
                wd = int(w->p.dev);
                wp = int(w->p.part);
            }
            hddlog_append(d, "Info",
                          "Init klfs, current %d-%d, disk_num %d, [%s] Type: %d, error_flag %d, totol cluster %d, "
                          "current_cluster %d",
                          wd, wp, n, "", int(d->p.driver_type), int(d->p.error_flag), int(d->p.total_clus),
                          int(d->p.current_cluster));
        }
    }
    if (count) {
        *count = usable;
    }
    kl_printf("kl_file_sys_init() end============================\n\n");
    kl_dump_drivers();
    kl_printf("\n");
    bad_cluster_startup_pass();
    return usable == 0 ? KL_ERR_NO_PARTITION : 0;
}

} // namespace klplay

namespace klplay {

int kl_fs_init_hooks(const kl_fs_hook_record* hooks)
{
    // The cache is emptied without writing anything, as at every initialisation.
    kl_reset_drivers();
    for (int i = 0; i < 4096; ++i) {
        kl_dev_set_idle(uint16_t(i), kl_tick_ms(), 0);
    }
    buffer_init();
    kl_lock_hooks_t lock{};
    if (hooks) {
        lock.wakeup = hooks->wakeup;
        lock.lock = hooks->lock;
        lock.unlock = hooks->unlock;
    }
    kl_set_lock_hooks(&lock);
    kl_set_restore_notice(hooks ? hooks->restore_notice : nullptr);
    kl_reset_file_handles();
    ++g_generation; // handles of the previous tables fail their check from now on
    return 0;
}

int kl_file_sys_init_nodisk(int* count, const kl_time* shutdown)
{
    if (count) {
        *count = 0;
    }
    g_shutdown = shutdown ? *shutdown : 0;
    kl_print_version();
    kl_printf("disk_num = %d\n", 0);
    kl_reset_drivers();
    buffer_init();
    kl_reset_file_handles();
    ++g_generation;
    kl_printf("kl_file_sys_init() end============================\n\n");
    kl_dump_drivers();
    return 0;
}

} // namespace klplay
