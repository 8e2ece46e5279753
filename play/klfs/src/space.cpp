// Space summary of the mounted partitions.
#include "KlfsInternal.h"

#include <cstring>

namespace klplay {

int kl_get_fs_info(kl_fs_info* o)
{
    if (!o) {
        return KL_ERR_INVALID;
    }
    std::memset(o, 0, sizeof *o);
    uint32_t errSet[32] = {0};
    bool have0 = false;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (!d || d->p.driver_type > 37 || d->p.error_flag != 0) {
            continue;
        }
        const kl_driver_param& p = d->p;
        uint64_t mb = uint64_t(p.total_clus) * p.sec_pre_clus / 2048;
        uint64_t freeMb = p.total_clus > p.current_cluster ? uint64_t(p.total_clus - 1 - p.current_cluster) *
                                                                  p.sec_pre_clus / 2048
                                                            : 0;
        if (p.driver_type == 1) {
            o->type1_count++;
            o->type1_total_mb += uint32_t(mb);
            if (p.F == 0) {
                o->type1_free_mb += uint32_t(freeMb);
            }
        } else {
            o->work_count++;
            o->total_mb += uint32_t(mb);
            if (p.F == 0 && p.start_cluster2 == 0) {
                o->free_mb += uint32_t(freeMb);
            }
            o->bad_mb += uint32_t(uint64_t(p.e_clus) * p.sec_pre_clus / 2048);
        }
        if (p.driver_type == 0 && !have0) {
            have0 = true;
            bool bad = (errSet[(p.dev >> 5) & 31] >> (p.dev & 31)) & 1;
            o->work_disk0 = bad ? 0 : uint8_t(p.dev);
            o->type0_free_mb = uint32_t(uint64_t(p.total_clus - p.current_cluster) * p.sec_pre_clus / 2048);
            o->type0_unwrapped_free_mb = p.start_cluster2 == 0 ? o->type0_free_mb : 0;
        }
        if (p.current_cluster != 0) {
            auto widen = [&](kl_time a, kl_time b) {
                if (a == 0 || b == 0 || a > b) {
                    return;
                }
                if (o->earliest == 0 || a < o->earliest) {
                    o->earliest = a;
                }
                if (b > o->latest) {
                    o->latest = b;
                }
            };
            widen(p.start_time1, p.end_time1);
            if (p.start_cluster2) {
                widen(p.start_time2, p.end_time2);
            }
        }
    }
    return 0;
}

} // namespace klplay
