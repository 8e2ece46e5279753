// Time sections of a partition: the stretches between the clock jumps recorded in its
// collision list, the one holding the write position, and the older data ahead of it.
#include "KlfsInternal.h"

#include <algorithm>

namespace klplay {

namespace {

uint32_t collision(const kl_driver* d, uint32_t k)
{
    const uint8_t* p = d->collisions + 4 * k;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void start_at(kl_driver* d, kl_time_section& s, uint32_t c)
{
    s.start_cluster = c;
    s.start_time = 0;
    get_dir_item_time(d, c, &s.start_time);
}

void end_at(kl_driver* d, kl_time_section& s, uint32_t c)
{
    s.end_cluster = c;
    s.end_time = 0;
    get_dir_item_time1(d, c, &s.end_time);
}

} // namespace

int make_search_section_list(kl_driver* d)
{
    for (auto& s : d->sections) {
        s = kl_time_section{};
    }
    if (d->p.current_cluster == 0 || d->p.current_cluster < d->p.rev_clus) {
        return 0;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    const uint32_t cur = d->p.current_cluster;
    uint32_t curpos = 0xFFFF;
    d->sections[0].start_cluster = d->p.rev_clus;
    d->sections[0].start_time = d->p.start_time1;
    uint32_t i = 0;
    for (uint32_t j = 0; j < c && i + 1 < uint32_t(KL_MAX_SECTIONS); ++j) {
        const uint32_t k = collision(d, j);
        if (k == 0 || k >= d->p.total_clus) {
            continue; // a damaged entry splits nothing
        }
        if (curpos == 0xFFFF && k == cur) {
            end_at(d, d->sections[i], k - 1);
            curpos = i + 1;
            start_at(d, d->sections[i + 1], k);
            i += 2;
            continue;
        }
        if (curpos == 0xFFFF && cur < k) {
            curpos = i;
            ++i; // that section stays open for the write position
            if (i + 1 >= uint32_t(KL_MAX_SECTIONS)) {
                break;
            }
        }
        end_at(d, d->sections[i], k - 1);
        start_at(d, d->sections[i + 1], k);
        i += 1;
    }
    d->p.collision_curpos = curpos == 0xFFFF ? c : curpos;
    update_cur_section(d);
    return 0;
}

void update_cur_section(kl_driver* d)
{
    if (d->p.current_cluster == 0 || d->p.current_cluster < d->p.rev_clus) {
        return;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    const uint32_t curpos = std::min<uint32_t>(d->p.collision_curpos, c);
    end_at(d, d->sections[curpos], d->p.current_cluster);
    kl_time_section& last = d->sections[c + 1];
    if (d->p.start_cluster2) {
        last.end_cluster = d->p.end_cluster2;
        last.end_time = d->p.end_time2;
        start_at(d, d->sections[curpos + 1], d->p.start_cluster2);
    } else {
        last = kl_time_section{};
    }
}

std::vector<kl_time_section> kl_valid_sections(const kl_driver* d)
{
    std::vector<kl_time_section> v;
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    for (uint32_t i = 0; i <= c + 1 && i < uint32_t(KL_MAX_SECTIONS); ++i) {
        const kl_time_section& s = d->sections[i];
        if (s.start_cluster != 0 && s.end_cluster >= s.start_cluster && s.start_time <= s.end_time) {
            v.push_back(s);
        }
    }
    return v;
}

} // namespace klplay
