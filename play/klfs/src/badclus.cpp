// Bad clusters: a resumable scan of a disk's sector range, the query of one sector,
// marking a cluster unreparable, rewriting a repairable one, and rebuilding a driver's
// index items from its directory items.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace klplay {

struct kl_bad_scan {
    uint64_t first = 0, end = 0, next = 0;
    uint32_t disk = 0;
    std::vector<kl_driver*> drivers;
};

namespace {

uint64_t clusters_begin(const kl_driver* d)
{
    return d->p.start_sector + d->p.data_offset + uint64_t(d->p.rev_clus) * d->p.sec_pre_clus;
}
uint64_t clusters_end(const kl_driver* d)
{
    return d->p.start_sector + d->p.data_offset + uint64_t(d->p.total_clus) * d->p.sec_pre_clus;
}

// The driver and cluster of an absolute sector of a disk; recording clusters only.
kl_driver* driver_of_sector(int disk, uint64_t sector, uint32_t* clus, bool* inRecording)
{
    for (int part = 0; part < 4; ++part) {
        kl_driver* d = get_pdp(disk, part);
        if (!d || d->p.sec_pre_clus == 0 || clusters_end(d) <= sector) {
            continue;
        }
        *inRecording = sector >= clusters_begin(d);
        *clus = *inRecording ? uint32_t((sector - d->p.start_sector - d->p.data_offset) / d->p.sec_pre_clus) : 0;
        return d;
    }
    return nullptr;
}

int scan_driver(kl_bad_scan* s, kl_driver* d, kl_bad_clus_info* out, uint32_t cap, uint32_t* count)
{
    const uint64_t spc = d->p.sec_pre_clus;
    const uint64_t base = d->p.start_sector + d->p.data_offset;
    uint64_t from = std::max(s->next, clusters_begin(d));
    uint64_t to = std::min(s->end, clusters_end(d));
    if (from >= to) {
        return 0;
    }
    uint32_t b = uint32_t((from - base) / spc);
    uint32_t e = uint32_t((to - base + spc - 1) / spc);
    for (uint32_t c = b; c < e && *count < cap;) {
        uint32_t runEnd = std::min<uint32_t>(e, (c / 512 + 1) * 512);
        for (; c < runEnd && *count < cap; ++c) {
            uint8_t idx = 0, sec = 0;
            if (get_index_item_info(d, c, &idx) != 0 || get_second_index_item_info(d, c, &sec) != 0) {
                s->next = base + uint64_t(c) * spc;
                kl_printf("Error %d : _get_bad_clus_info_multi(bcs, pdp, clus_begin, clus_end)\n", KL_ERR_WRITE);
                return KL_ERR_WRITE;
            }
            if (idx >= 192 && (sec == 0 || sec == 8)) {
                kl_printf("find bad clus(%u) int part(%u)\n", c, unsigned(d->p.part));
                out[*count] = {base + uint64_t(c) * spc, uint32_t(spc), sec == 0 ? 1u : 2u};
                ++*count;
            }
            s->next = base + uint64_t(c + 1) * spc;
        }
    }
    return 0;
}

} // namespace

int kl_scan_bad_clus_open(int disk, uint64_t first, uint64_t end, kl_bad_scan** out)
{
    int n = StorageGetDevices();
    if (n <= 0) {
        kl_printf("StorageGetDevices() failed, ret=%d\n", n);
        return KL_ERR_NO_PARTITION;
    }
    if (disk < 0 || disk >= n) {
        kl_printf("dev[%u] is invalid\n", unsigned(disk));
        return KL_ERR_NO_PARTITION;
    }
    if (first >= end) {
        kl_printf("Invalid Parameter offset_begin=%llu,offset_end=%llu!\n", (unsigned long long)first,
                  (unsigned long long)end);
        return KL_ERR_INVALID;
    }
    kl_storage_info si{};
    if (int rc = StorageGetInfo(disk, &si)) {
        kl_printf("StorageGetInfo(%u) failed, ret=%d\n", unsigned(disk), rc);
        return KL_ERR_NO_PARTITION;
    }
    if (end > si.sectors) {
        kl_printf("Invalid Parameter offset_end=%llu, total_cap=%llu!\n", (unsigned long long)end,
                  (unsigned long long)si.sectors);
        return KL_ERR_INVALID;
    }
    if (!out) {
        kl_printf("Invalid Parameter handle=%p!\n", static_cast<void*>(out));
        return KL_ERR_INVALID;
    }
    auto* s = new kl_bad_scan{};
    s->first = s->next = first;
    s->end = end;
    s->disk = uint32_t(disk);
    for (int part = 0; part < 4; ++part) {
        kl_driver* d = get_pdp(disk, part);
        if (d && d->p.error_flag == 0 && d->p.sec_pre_clus) {
            s->drivers.push_back(d);
        }
    }
    std::sort(s->drivers.begin(), s->drivers.end(),
              [](const kl_driver* a, const kl_driver* b) { return a->p.start_sector < b->p.start_sector; });
    *out = s;
    return 0;
}

int kl_scan_bad_clus_next(kl_bad_scan* s, kl_bad_clus_info* out, uint32_t* count)
{
    if (!s) {
        kl_printf("handle=%p!\n", static_cast<void*>(s));
        return KL_ERR_INVALID;
    }
    if (!out || !count) {
        kl_printf("Invalid Parameter info=%p,count=%p!\n", static_cast<void*>(out), static_cast<void*>(count));
        return KL_ERR_INVALID;
    }
    const uint32_t cap = *count;
    if (cap == 0) {
        kl_printf("count = %u!\n", cap);
        return KL_ERR_INVALID;
    }
    *count = 0;
    if (s->next >= s->end) {
        return 0;
    }
    for (kl_driver* d : s->drivers) {
        if (int rc = scan_driver(s, d, out, cap, count)) {
            kl_printf("Error %d : _kl_scan_bad_clus_in_pdp(bcs, pdp)\n", rc);
            return rc;
        }
        if (*count == cap) {
            return 0;
        }
    }
    s->next = s->end;
    return 0;
}

void kl_scan_bad_clus_close(kl_bad_scan* s) { delete s; }

int kl_query_bad_clus(int disk, uint64_t sector, int* state)
{
    uint32_t clus = 0;
    bool rec = false;
    kl_driver* d = driver_of_sector(disk, sector, &clus, &rec);
    if (!d) {
        return KL_ERR_NO_PARTITION;
    }
    if (state) {
        *state = 0;
    }
    if (!rec) {
        return 0;
    }
    uint8_t idx = 0, sec = 0;
    if (int rc = get_index_item_info(d, clus, &idx)) {
        kl_printf("Error %d : get_index_item_info(pdp, st_clus, &index_info)\n", rc);
        return rc;
    }
    if (idx >= 192) {
        if (int rc = get_second_index_item_info(d, clus, &sec)) {
            return rc;
        }
        if (sec == 0 || sec == 8) {
            kl_printf("find bad clus(%u) offs(%llu), total err_clus(%u)\n", clus, (unsigned long long)sector,
                      d->p.e_clus);
            if (state) {
                *state = sec == 0 ? 1 : 2;
            }
        }
    }
    return 0;
}

int kl_set_clus_unreparable(int disk, uint64_t sector, int flag)
{
    uint32_t clus = 0;
    bool rec = false;
    kl_driver* d = driver_of_sector(disk, sector, &clus, &rec);
    if (!d) {
        return KL_ERR_NO_PARTITION;
    }
    if (flag != 2 || !rec) {
        kl_printf("param error! dev(%u),offs(%llu),flag(%d)\n", unsigned(disk), (unsigned long long)sector, flag);
        return 10;
    }
    uint8_t idx = 0, sec = 0;
    if (get_index_item_info(d, clus, &idx) != 0 || get_second_index_item_info(d, clus, &sec) != 0 || idx < 192 ||
        sec != 0) {
        kl_printf("should not set clus(%u) unreparable.\n", clus);
        return 10;
    }
    kl_write_intent intent;
    if (int rc = set_second_index_item_info(d, clus, 8, 1)) {
        return rc;
    }
    hddlog_append(d, "Operation", "set unreparable clus %u, dev %u, part %u, offs %llu", clus, unsigned(disk),
                  unsigned(d->p.part), (unsigned long long)sector);
    return 0;
}

int kl_repair_bad_clus(int disk, uint64_t sector)
{
    uint32_t clus = 0;
    bool rec = false;
    kl_driver* d = driver_of_sector(disk, sector, &clus, &rec);
    if (!d) {
        return KL_ERR_NO_PARTITION;
    }
    if (!rec) {
        return 0;
    }
    uint8_t idx = 0, sec = 0;
    if (int rc = get_index_item_info(d, clus, &idx)) {
        return rc;
    }
    if (int rc = get_second_index_item_info(d, clus, &sec)) {
        return rc;
    }
    if (idx < 192 || sec != 0) {
        return 0;
    }
    kl_write_intent intent;
    std::vector<uint8_t> zero(16 * 512, 0);
    const uint64_t at = d->p.start_sector + d->p.data_offset + uint64_t(clus) * d->p.sec_pre_clus;
    for (uint32_t i = 0; i < d->p.sec_pre_clus / 16; ++i) {
        if (blk_write_sectors_quiet(kl_dev_of(d), 16, at + uint64_t(i) * 16, zero.data()) != 0) {
            kl_printf("find unreparable clus(%u)\n", clus);
            return KL_ERR_WRITE;
        }
    }
    if (int rc = set_second_index_item_info(d, clus, 7, 0)) {
        return rc;
    }
    const uint32_t before = d->p.e_clus;
    if (d->p.e_clus) {
        d->p.e_clus--;
    }
    if (int rc = save_pdp(d)) {
        d->p.e_clus = before;
        return rc;
    }
    kl_printf("repair bad clus(%u), err_clus remain(%u)\n", clus, d->p.e_clus);
    return 0;
}

int kl_repair_driver_index(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 1;
    }
    kl_printf("try to repair driver (%d, %d)\n", disk, part);
    kl_write_intent intent;
    bool finished = false;
    // Clusters run from 0 to total_clus - 1: the item of total_clus does not exist.
    for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) != 0) {
            break;
        }
        if (it.item_flag == KL_DIR_FREE) {
            finished = true;
            break;
        }
        int flag = it.item_flag == 1 ? 2 : it.item_flag == 2 ? 0 : it.item_flag == 3 ? 1 : 3;
        uint32_t ch = kl_dir_channel(d, it);
        uint8_t want = 0;
        kl_make_index_item(&want, kl_is_v7_driver(d) ? std::min<uint32_t>(ch, 63) : (ch & 0x3F), flag);
        uint8_t wantExt = kl_ext_of_channel(d, ch);
        uint8_t idx = 0, ext = 0;
        if (get_index_item_info(d, c, &idx) != 0 || get_index_item_info_ext(d, c, &ext) != 0) {
            break;
        }
        if (idx >= 192) {
            continue; // a bad cluster keeps its mark
        }
        if (idx != want || ext != wantExt) {
            if (set_index_item_info(d, c, &want, 0) != 0 || set_index_item_info_ext(d, c, wantExt, 0) != 0) {
                break;
            }
        }
        if (c + 1 == d->p.total_clus) {
            finished = true;
        }
    }
    if (!finished) {
        return 1;
    }
    d->p.index_restored_to = d->p.current_cluster;
    d->p.error_flag = 0;
    return save_pdp(d) ? 1 : 0;
}

int kl_write_mbr_sector(int disk, uint64_t sector, const void* src)
{
    if (sector != 0 || !src) {
        return 1;
    }
    kl_write_intent intent;
    uint8_t buf[512];
    std::memcpy(buf, src, 512);
    return blk_write_sectors(uint32_t(disk), 1, 0, buf);
}

} // namespace klplay
