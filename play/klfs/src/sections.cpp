// Time sections of a partition: the stretches between the clock jumps recorded in its
// collision list, the one holding the write position, and the older data ahead of it.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

// Lays a partition's clusters out as time sections in d->sections, split at the cluster numbers of
// the collision list. make_search_section_list builds the layout and hands over to
// update_cur_section, which closes the section being written and sets the outer ends of the older
// data; kl_valid_sections then copies out the usable entries. The checks look for sections that
// start later than they end. The repairs add missing collisions, scanning one section or the whole
// partition, then lay the sections out again and save. The layout rests on the collision list, so
// the list has to be complete before the sections are built.
void start_at(kl_driver* d, kl_time_section& s, uint32_t c)
{
    s.start_cluster = c;
    // Zeroed first, so that a read that stores nothing cannot leave the time of an earlier layout
    // behind.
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

// Walks the collisions upwards; each closes one section and opens the next, so the list must be
// ascending. With rev_clus 1, write position 50, older data 52 to 99 and collisions 20 and 80, the
// sections become 1-19, 20-50, 52-79 and 80-99, and collision_curpos is 1. With rev_clus or
// current_cluster 0 the entries stay cleared.
int make_search_section_list(kl_driver* d)
{
    for (auto& s : d->sections) {
        s = kl_time_section{};
    }
    // A new cycle that has not written yet still has its older data ahead.
    if (d->p.current_cluster == 0 || d->p.rev_clus == 0) {
        return 0;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    const uint32_t cur = d->p.current_cluster;
    // 0xFFFF means that the section of the write position has not been met yet.
    uint32_t curpos = 0xFFFF;
    d->sections[0].start_cluster = d->p.rev_clus;
    d->sections[0].start_time = d->p.start_time1;
    uint32_t i = 0;
    for (uint32_t j = 0; j < c && i + 1 < uint32_t(KL_MAX_SECTIONS); ++j) {
        const uint32_t k = collision_at(d, j);
        if (k == 0 || k >= d->p.total_clus) {
            continue; // a damaged entry splits nothing
        }
        // A jump exactly at the write position gives a section that begins and ends there.
        // Stepping i by two leaves it on the first section of the older data, whose start
        // update_cur_section fills in.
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
            // i has just moved on, so the room for entry i + 1, tested by the loop, has to be
            // tested again.
            if (i + 1 >= uint32_t(KL_MAX_SECTIONS)) {
                break;
            }
        }
        end_at(d, d->sections[i], k - 1);
        start_at(d, d->sections[i + 1], k);
        i += 1;
    }
    // With no collision at or above the write position, the open section is the one after the last
    // collision, number c.
    d->p.collision_curpos = curpos == 0xFFFF ? c : curpos;
    update_cur_section(d);
    return 0;
}

// Needs the layout of make_search_section_list and touches just three places in it: the end of the
// current section, the start of the one after it and the end of entry c + 1. When no collision
// lies above the write position, the last two are the same entry, which gets both its ends here.
void update_cur_section(kl_driver* d)
{
    if (d->p.current_cluster == 0 || d->p.rev_clus == 0) {
        return;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    // The limit c keeps curpos + 1 from passing the last entry, c + 1.
    const uint32_t curpos = std::min<uint32_t>(d->p.collision_curpos, c);
    end_at(d, d->sections[curpos], d->p.current_cluster);
    kl_time_section& last = d->sections[c + 1];
    if (d->p.start_cluster2) {
        last.end_cluster = d->p.end_cluster2;
        last.end_time = d->p.end_time2;
        start_at(d, d->sections[curpos + 1], d->p.start_cluster2);
    } else {
        // A cleared entry has start_cluster 0, which the readers take as unused.
        last = kl_time_section{};
    }
}

// Makes room at the front for a new cycle. With c = 1, entry 1 goes to 2 and then entry 0 to 1;
// working from the top down, no entry is overwritten before it is copied. The last entry takes its
// end from end_cluster2 and end_time2, so these must be set before the call.
void kl_new_section_cycle(kl_driver* d)
{
    if (!d) {
        return;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    // Sections 0 to c move up by one; the old last entry goes.
    for (uint32_t k = c + 1; k > 0; --k) {
        d->sections[k] = d->sections[k - 1];
    }
    kl_time_section& last = d->sections[c + 1];
    last.end_cluster = d->p.end_cluster2;
    last.end_time = d->p.end_time2;
    d->p.collision_curpos = 0;
    d->p.collision_dirty = 1;
}

// Returns copies, so a later layout does not change a list already handed out. Unused entries,
// entries without clusters and those whose times run backwards are left out.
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

// ------------------------------------------------------------------ checks and repairs

namespace {

// Two neighbouring clusters belong to one stretch of time when the later starts between
// 10 s before and 36 h after the earlier.
bool time_jump(kl_time earlier, kl_time later)
{
    const int32_t diff = kl_time_diff(later, earlier);
    // Both limits still belong to the stretch: differences of -10 and 129600 are no jump, -11 and
    // 129601 are.
    return diff < -10 || diff > 129600;
}

bool recording_item(const kl_dir_item& it)
{
    return it.item_flag == KL_DIR_HEAD || it.item_flag == KL_DIR_CONT || it.item_flag == KL_DIR_RESUMED;
}

// Inserts collision c in cluster order (after every entry not above c - 1); false when
// the list is full or c is already there.
bool insert_collision(kl_driver* d, uint32_t c)
{
    const uint32_t count = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    uint32_t at = 0;
    // Relies on the list being ascending: the scan stops at the first entry not below c, which is
    // either c itself or the one to insert before.
    while (at < count && collision_at(d, at) < c) {
        ++at;
    }
    if (at < count && collision_at(d, at) == c) {
        return false;
    }
    if (count >= KL_MAX_COLLISIONS) {
        kl_printf("%s : the collision_count is : %d, the max collision_count is 128!\n", "_kl_repair_bad_pdc",
                  int(count));
        return false;
    }
    // Entries move up from the end so that none is lost. Inserting 50 into 20, 80 first copies 80
    // to place 2, then puts 50 in place 1.
    for (uint32_t k = count; k > at; --k) {
        set_collision(d, k, collision_at(d, k - 1));
    }
    set_collision(d, at, c);
    d->p.collision_count = count + 1;
    d->p.collision_dirty = 1;
    return true;
}

} // namespace

int get_next_clus_no(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, uint32_t channel)
{
    kl_chan_sel sel;
    sel.channel = channel;
    return get_next_clus_no_sel(d, dir, a, b, out, sel);
}

int get_next_clus_no_sel(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, const kl_chan_sel& ch)
{
    if (!d || d->p.index_offset == 0) {
        return KL_ERR_NO_INDEX;
    }
    int rc = get_index_clus_sel(d, dir, a, b, out, ch);
    // The end of the search reaches the caller as KL_ERR_READ; other codes pass unchanged.
    return rc == KL_ERR_END ? KL_ERR_READ : rc;
}

// Counts from the sections as last laid out, without refreshing them. A section counts by its end,
// so one that began before the keep time but ended within it is included; a keep time of 0 sets no
// limit.
int kl_count_valid_sections(kl_driver* d)
{
    if (!d) {
        return 0;
    }
    const uint32_t keep = kl_get_keep_time();
    kl_time now = 0;
    kl_time_now(&now);
    int n = 0;
    for (const kl_time_section& s : kl_valid_sections(d)) {
        if (keep == 0 || kl_time_diff(now, s.end_time) <= int32_t(keep)) {
            ++n;
        }
    }
    kl_printf("%d-%d valid count:%d\n", int(d->p.dev), int(d->p.part), n);
    return n;
}

// Returns 1 at the first section that starts later than it ends, else 0, also for a null driver.
int kl_check_sections(kl_driver* d)
{
    if (!d) {
        return 0;
    }
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    for (uint32_t k = 0; k <= c + 1 && k < uint32_t(KL_MAX_SECTIONS); ++k) {
        const kl_time_section& s = d->sections[k];
        if (s.start_cluster == 0 || s.start_time <= s.end_time) {
            continue;
        }
        // For example rev_clus 5 with end_cluster 4: the section holds no cluster yet, so its two
        // times do not describe one stretch.
        if (s.start_cluster == d->p.rev_clus && d->p.rev_clus == s.end_cluster + 1) {
            continue; // an empty first section of a new cycle
        }
        kl_printf("    the %uth section[%u ~ %u] is invalid\n", k, s.start_cluster, s.end_cluster);
        return 1;
    }
    return 0;
}

// Empties the collision list and refills it by comparing each cluster from rev_clus on with the
// one before. Clusters are met in ascending order, so appending keeps the list sorted. It changes
// memory only; laying out the sections and saving are left to the caller. A read error ends the
// scan with the jumps found so far.
int kl_rebuild_pdc(kl_driver* d)
{
    if (!d) {
        return KL_ERR_PARAM;
    }
    std::memset(d->collisions, 0, sizeof d->collisions);
    d->p.collision_count = 0;
    d->p.collision_dirty = 1;
    if (d->p.total_clus == 0) {
        return 0;
    }
    kl_dir_item prev{}, cur{};
    bool havePrev = false;
    for (uint32_t i = d->p.rev_clus + 1; i < d->p.total_clus; ++i) {
        // Just the first pair needs two reads; after that the current item is carried over as the
        // previous one.
        if (!havePrev) {
            if (int rc = get_dir_item_info(d, i - 1, &prev)) {
                kl_printf("Error %d : get_dir_item_time(pdp, clus - 1, &dir_start_time_pre)\n", rc);
                return rc;
            }
            havePrev = true;
        }
        if (int rc = get_dir_item_info(d, i, &cur)) {
            kl_printf("Error %d : get_dir_item_time(pdp, clus, &dir_start_time)\n", rc);
            return rc;
        }
        // Free clusters carry no time, and behind the write position the older cycle
        // begins: neither is a clock jump.
        const bool compare = recording_item(prev) && recording_item(cur) && i - 1 != d->p.current_cluster;
        if (compare && time_jump(prev.start_time, cur.start_time)) {
            if (d->p.collision_count >= KL_MAX_COLLISIONS) {
                kl_printf("find collision clus[%u], but the collision list is full\n", i);
            } else {
                kl_printf("find collision clus[%u]\n", i);
                kl_time_print(prev.start_time);
                kl_time_print(cur.start_time);
                set_collision(d, d->p.collision_count, i);
                d->p.collision_count++;
            }
        }
        prev = cur;
    }
    return 0;
}

// Adds the jumps inside section k to the collision list and leaves the sections themselves as they
// are, so the caller has to lay them out again.
int _kl_repair_bad_pdc(kl_driver* d, uint32_t k)
{
    if (!d || k >= uint32_t(KL_MAX_SECTIONS)) {
        return KL_ERR_PARAM;
    }
    const kl_time_section s = d->sections[k];
    int result = 0;
    // Each step compares i with i + 1, so it stops before the section's last cluster; the border
    // to the next section is not looked at.
    for (uint32_t i = s.start_cluster; i < s.end_cluster && i + 1 < d->p.total_clus; ++i) {
        kl_dir_item a{}, b{};
        result = get_dir_item_info(d, i, &a);
        if (result == 0) {
            result = get_dir_item_info(d, i + 1, &b);
        }
        if (result != 0 || !recording_item(a) || !recording_item(b)) {
            continue; // a cluster that cannot be read, or holds nothing, is passed over
        }
        if (!time_jump(a.start_time, b.start_time)) {
            continue;
        }
        kl_printf("%s : find the collision clus : [%u ----> %u]!\n", "_kl_repair_bad_pdc", i, i + 1);
        kl_time_print(a.start_time);
        kl_time_print(b.start_time);
        if (d->p.collision_count >= KL_MAX_COLLISIONS) {
            kl_printf("%s : the collision_count is : %d, the max collision_count is 128!\n", "_kl_repair_bad_pdc",
                      int(d->p.collision_count));
            break;
        }
        // The later cluster of the pair is recorded, since a collision number is the first cluster
        // of the section it opens.
        insert_collision(d, i + 1);
    }
    return result;
}

int kl_repair_bad_pdc_of(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        kl_printf("    [%u.%u] is not valid!\n", unsigned(disk), unsigned(part));
        return -1;
    }
    kl_write_intent intent; // a repair is meant to change the disk
    // The writer keeps the collision list; the sections are laid out from it afresh.
    make_search_section_list(d);
    // Every section that runs backwards is split at its jumps; the sections are then
    // laid out again from the completed collision list.
    std::vector<uint32_t> bad;
    const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    for (uint32_t k = 0; k <= c + 1 && k < uint32_t(KL_MAX_SECTIONS); ++k) {
        const kl_time_section& s = d->sections[k];
        // A section whose end lies below its start has no pairs to compare, so it is not
        // collected.
        if (s.start_cluster != 0 && s.start_time > s.end_time && s.end_cluster >= s.start_cluster) {
            bad.push_back(k);
        }
    }
    // The numbers in bad refer to the present layout, so no new layout may be made until this loop
    // has ended.
    for (uint32_t k : bad) {
        _kl_repair_bad_pdc(d, k);
    }
    if (!bad.empty()) {
        make_search_section_list(d);
        save_pdp(d);
    }
    return 0;
}

int kl_repair_bad_pdc_checked(int disk, int part)
{
    ide_disk_table t{};
    // The order counts: negative numbers are turned away before the cast to unsigned, and t.count
    // is read after ide_getinfo64 has filled the table.
    if (disk < 0 || part < 0 || part > 3 || ide_getinfo64(&t) <= 0 || uint32_t(disk) >= t.count) {
        return -1;
    }
    return kl_repair_bad_pdc_of(disk, part);
}

namespace {

// Every disk and partition 0-3 in order, known drivers only.
template <class F> void for_each_driver(F&& fn)
{
    ide_disk_table t{};
    const int disks = ide_getinfo64(&t) > 0 ? int(t.count) : 0;
    for (int disk = 0; disk < disks; ++disk) {
        for (int part = 0; part < 4; ++part) {
            kl_driver* d = get_pdp(disk, part);
            if (!d) {
                kl_printf("  [%u.%u] is not valid\n", unsigned(disk), unsigned(part));
                continue;
            }
            kl_printf("  in driver [%u.%u]:\n", unsigned(disk), unsigned(part));
            make_search_section_list(d); // as the collision list and write position stand
            // A false from fn ends the walk for the remaining disks too, not just for this one.
            if (!fn(d)) {
                return;
            }
        }
    }
}

} // namespace

int kl_error_section_scan(kl_disk_part_set* set)
{
    if (!set) {
        kl_printf("disk_part_set is null\n");
        return 0;
    }
    kl_printf("error section scan start\n");
    set->count = 0;
    for_each_driver([&](kl_driver* d) {
        // The check comes first, so its messages are still printed for drivers that no longer fit
        // in the set.
        if (kl_check_sections(d) && set->count < uint32_t(KL_MAX_DRIVERS)) {
            set->items[set->count].disk = d->p.dev;
            set->items[set->count].part = d->p.part;
            set->count++;
        }
        return true;
    });
    kl_printf("error section scan end\n");
    return 0;
}

// Rebuilds the collision list of each driver that fails kl_check_sections. A driver whose rebuild,
// end time or layout fails is left unsaved and the walk goes on; a failed save ends it and its
// code is returned, before the type rings are built again.
int kl_error_section_repair()
{
    kl_printf("error section repair start\n");
    kl_write_intent intent; // a repair is meant to change the disk
    int result = 0;
    for_each_driver([&](kl_driver* d) {
        if (!kl_check_sections(d)) {
            return true;
        }
        if (kl_rebuild_pdc(d) != 0) {
            kl_printf("    rebuild pdc failed\n");
            return true;
        }
        if (d->p.start_cluster2 != 0 && d->p.total_clus > 0) {
            // The older data is taken to reach the partition's last cluster: with total_clus 1000
            // that is 999.
            d->p.end_cluster2 = d->p.total_clus - 1;
            if (get_dir_item_time1(d, d->p.end_cluster2, &d->p.end_time2) != 0) {
                kl_printf("    get_dir_item_time1 failed\n");
                return true;
            }
        }
        // Has to follow the two steps above, because the layout reads both the collision list and
        // end_cluster2.
        if (make_search_section_list(d) != 0) {
            kl_printf("    make_search_section_list failed\n");
            return true;
        }
        d->p.collision_dirty = 1;
        if (int rc = save_pdp(d)) {
            kl_printf("Error %d : save_pdp(pdp)\n", rc);
            result = rc;
            return false;
        }
        return true;
    });
    if (result) {
        return result;
    }
    kl_printf("error section repair end\n");
    for (uint32_t t = 0; t < uint32_t(KL_DRIVER_TYPES); ++t) {
        kl_build_type_ring(t);
    }
    return 0;
}

} // namespace klplay
