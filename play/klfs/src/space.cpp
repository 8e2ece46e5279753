// Space summary of the mounted partitions: counts, sizes and the time span of the usable
// drivers, the work drivers of types 0 and 1, and the disks with recorded errors left out
// of the refresh.
#include "KlfsInternal.h"

#include <cstring>

namespace klplay {

namespace {

// Fills a summary of the mounted partitions in the caller's structure. It first brings the work
// drivers up to date, except type 1 and those on disks with recorded errors, because the sizes and
// times read afterwards rest on their write positions and sections. One pass over the drivers then
// adds up counts and megabytes and widens the time span. Last, the span is cut to the keep time
// and the free space of the type 0 work driver is set.
bool work_type(uint32_t type) { return type == 0 || (type >= 2 && type < uint32_t(KL_DRIVER_TYPES)); }

// 2048 sectors make one megabyte, rounded down: 3 clusters of 1024 sectors give 1. The product is
// formed in 64 bits, so a large partition does not overflow it.
uint32_t mb(uint64_t clusters, uint32_t spc) { return uint32_t(clusters * spc / 2048); }

} // namespace

int kl_get_fs_info(kl_fs_info* o)
{
    if (!o) {
        return KL_ERR_INVALID;
    }
    std::memset(o, 0, sizeof *o);
    uint32_t errSet[32];
    kl_copy_disk_error_set(errSet);
    // The set holds 32 words of 32 bits, so disk numbers from 1024 on must not be looked up.
    auto disk_bad = [&](const kl_driver* d) { return d->p.dev < 1024 && kl_bit_test(errSet, d->p.dev); };

    // The work drivers' second range and current section brought up to date.
    for (uint32_t type = 0; type < uint32_t(KL_DRIVER_TYPES); ++type) {
        kl_driver* d = p_certain_driver(type);
        if (!work_type(type) || !d || disk_bad(d)) {
            continue;
        }
        update_start_time2(d);
        // Looked up again, since the type may have another work driver, or none, after
        // update_start_time2.
        if (!(d = p_certain_driver(type))) {
            kl_printf("%s, NULL == p_certain_driver[%d] after update_start_time2\n", "kl_get_fs_info", int(type));
            continue;
        }
        make_search_section_list(d); // its current section closes at the write position
    }
    if (kl_driver* d0 = p_certain_driver(0); d0 && !disk_bad(d0)) {
        o->work_disk0 = uint8_t(d0->p.dev);
    }
    if (kl_driver* d1 = p_certain_driver(1)) {
        o->work_disk1 = uint8_t(d1->p.dev);
    }

    bool anyTime = false;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (!d || d->p.driver_type > 37 || d->p.error_flag != 0) {
            continue;
        }
        const kl_driver_param& p = d->p;
        // Clusters behind the write position: 1000 in total with 400 current leave 599. The test
        // keeps the unsigned subtraction from wrapping.
        const uint64_t freeClus = p.total_clus > p.current_cluster ? uint64_t(p.total_clus - 1 - p.current_cluster) : 0;
        if (p.driver_type == 1) {
            o->type1_count++;
            o->type1_total_mb += mb(p.total_clus, p.sec_pre_clus);
            if (p.F == 0) {
                o->type1_free_mb += mb(freeClus, p.sec_pre_clus);
            }
        } else {
            o->work_count++;
            o->total_mb += mb(p.total_clus, p.sec_pre_clus);
            // Once start_cluster2 is set, older data lies ahead of the write position, so nothing
            // there counts as free.
            if (p.F == 0 && p.start_cluster2 == 0) {
                o->free_mb += mb(freeClus, p.sec_pre_clus);
            }
            o->bad_mb += mb(p.e_clus, p.sec_pre_clus);
        }
        if (p.current_cluster == 0) {
            continue;
        }
        for (const kl_time_section& x : kl_valid_sections(d)) {
            if (!anyTime) {
                o->earliest = x.start_time;
                o->latest = x.end_time;
                anyTime = true;
                continue;
            }
            if (x.start_time < o->earliest) {
                o->earliest = x.start_time;
            }
            if (x.end_time > o->latest) {
                o->latest = x.end_time;
            }
        }
    }
    if (const uint32_t keep = kl_get_keep_time()) {
        kl_time now = 0;
        kl_time_now(&now);
        const kl_time oldest = kl_time_add(now, -int32_t(keep));
        // A time of 0 means that no section was found and stays 0.
        if (o->earliest && o->earliest < oldest) {
            o->earliest = oldest;
        }
        if (o->latest && o->latest < oldest) {
            o->latest = oldest;
        }
    }
    if (kl_driver* d0 = p_certain_driver(0)) {
        const kl_driver_param& p = d0->p;
        o->type0_free_mb = p.total_clus > p.current_cluster ? mb(p.total_clus - p.current_cluster, p.sec_pre_clus) : 0;
        // Becomes 0 when older data lies ahead, while type0_free_mb counts that stretch as well.
        o->type0_unwrapped_free_mb = p.start_cluster2 == 0 ? o->type0_free_mb : 0;
    }
    return 0;
}

} // namespace klplay
