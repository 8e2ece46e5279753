// Work drivers: the drivers of each type form a ring ordered by their oldest data; the
// first is the type's work driver. A full work driver hands over to the next, or a lone
// one starts a new cycle; every change is recorded.
#include "KlfsInternal.h"

#include <algorithm>
#include <vector>

namespace klplay {

namespace {

// The front of a type's ring is its work driver. The pointers are borrowed, and refresh() drops
// them when the mount generation changes.
std::vector<kl_driver*> g_rings[KL_DRIVER_TYPES];
// Tells a ring that was built and came out empty from one not built yet, so that an empty type is
// not scanned again at each call.
bool g_ringBuilt[KL_DRIVER_TYPES] = {};
uint32_t g_ringGeneration = ~0u;

struct ChangeRecord {
    uint32_t oldDisk, oldPart, newDisk, newPart;
    uint8_t reason;
};
ChangeRecord g_changes[16];
int g_changeCount = 0, g_changeRead = 0;

void refresh()
{
    if (g_ringGeneration != kl_mount_generation()) {
        for (int t = 0; t < KL_DRIVER_TYPES; ++t) {
            g_rings[t].clear();
            g_ringBuilt[t] = false;
        }
        g_ringGeneration = kl_mount_generation();
    }
}

// The age of what the driver would overwrite next: the start of section 2 if there is one, zero
// while more than 256 clusters are left, else the start of section 1. With 10000 clusters,
// position 9743 still gives 0 and 9744 gives start_time1.
kl_time sort_key(const kl_driver* d)
{
    if (d->p.start_cluster2) {
        return d->p.start_time2;
    }
    if (uint64_t(d->p.current_cluster) + 256 < d->p.total_clus) {
        return 0;
    }
    return d->p.start_time1;
}

bool usable(const kl_driver* d, uint32_t type)
{
    return d && d->in_use && d->p.driver_type == type && d->p.error_flag == 0 && d->p.index_offset != 0;
}

// The caller has checked that type is below KL_DRIVER_TYPES; it indexes the arrays directly.
std::vector<kl_driver*>& ring(uint32_t type)
{
    refresh();
    if (!g_ringBuilt[type]) {
        kl_build_type_ring(type);
    }
    return g_rings[type];
}

// Goes from 255 to 1, because ud_check_item takes zero to mean that there is nothing to compare.
void raise_f(kl_driver* d) { d->p.F = uint8_t(d->p.F >= 255 ? 1 : d->p.F + 1); }

// No other driver in the ring of the driver's type: the driver is its own successor. A
// driver that failed may already be out of its ring while the others go on.
bool lone_in_ring(kl_driver* d)
{
    if (d->p.driver_type >= uint32_t(KL_DRIVER_TYPES)) {
        return true;
    }
    for (kl_driver* x : ring(d->p.driver_type)) {
        if (x != d) {
            return false;
        }
    }
    return true;
}

} // namespace

// Sorts by insertion, oldest key first. On equal keys the later end_time1 goes in front: of two
// partly filled drivers, both with key 0, the one written last stays the work driver.
int kl_build_type_ring(uint32_t type)
{
    if (type >= uint32_t(KL_DRIVER_TYPES)) {
        return KL_ERR_NO_PARTITION;
    }
    refresh();
    auto& r = g_rings[type];
    r.clear();
    g_ringBuilt[type] = true;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (!usable(d, type)) {
            continue;
        }
        const kl_time key = sort_key(d);
        auto at = r.begin();
        for (; at != r.end(); ++at) {
            const kl_time k = sort_key(*at);
            if (k > key || (k == key && (*at)->p.end_time1 < d->p.end_time1)) {
                break;
            }
        }
        r.insert(at, d);
    }
    kl_printf("driver type [%d] --> #drivers [%d]\n", int(type), int(r.size()));
    return r.empty() ? KL_ERR_NO_PARTITION : 0;
}

kl_time kl_ring_sort_key(const kl_driver* d) { return d ? sort_key(d) : 0; }

int kl_ring_size(uint32_t type)
{
    if (type >= uint32_t(KL_DRIVER_TYPES)) {
        return 0;
    }
    return int(ring(type).size());
}

// Looks at the front alone; a failed driver further back stays in the ring until it gets there.
// The rebuild sorts by time again, so an order set by kl_set_work_driver is lost.
kl_driver* p_certain_driver(uint32_t type)
{
    if (type >= uint32_t(KL_DRIVER_TYPES)) {
        return nullptr;
    }
    auto& r = ring(type);
    if (!r.empty() && !usable(r.front(), type)) {
        kl_build_type_ring(type); // a driver failed or went away
    }
    return r.empty() ? nullptr : r.front();
}

int kl_set_work_driver(uint32_t type, kl_driver* d)
{
    if (type >= uint32_t(KL_DRIVER_TYPES) || (d && !usable(d, type))) {
        return KL_ERR_PARAM;
    }
    auto& r = ring(type);
    if (d) {
        auto it = std::find(r.begin(), r.end(), d);
        if (it == r.end()) {
            r.insert(r.begin(), d);
        } else {
            // In a ring 1 2 3 4, choosing 3 gives 3 4 1 2.
            std::rotate(r.begin(), it, r.end()); // the ring keeps its order from there
        }
    }
    return 0;
}

// Gives d itself when there is no other to go to, or when d is not in the ring; callers compare
// the result with d.
kl_driver* kl_ring_successor(kl_driver* d)
{
    if (!d || d->p.driver_type >= uint32_t(KL_DRIVER_TYPES)) {
        return d;
    }
    auto& r = ring(d->p.driver_type);
    auto it = std::find(r.begin(), r.end(), d);
    if (it == r.end() || r.size() < 2) {
        return d;
    }
    ++it;
    return it == r.end() ? r.front() : *it;
}

// Unlike kl_ring_successor, gives null for a driver outside the ring; a ring of one still gives d.
kl_driver* kl_ring_next(kl_driver* d)
{
    if (!d || d->p.driver_type >= uint32_t(KL_DRIVER_TYPES)) {
        return nullptr;
    }
    auto& r = ring(d->p.driver_type);
    auto it = std::find(r.begin(), r.end(), d);
    if (it == r.end()) {
        return nullptr;
    }
    ++it;
    return it == r.end() ? r.front() : *it;
}

// Turns the cycle just ended into section 2 and empties section 1. With rev_clus 10 and the
// position at 9999, section 2 becomes 265 to 9999 and the position 9. Nothing is saved here; that
// is left to the caller.
void kl_restart_driver(kl_driver* d, bool endFromItem)
{
    kl_time now = 0;
    kl_time_now(&now);
    const uint32_t c = d->p.current_cluster;
    d->p.end_time2 = d->p.end_time1;
    if (endFromItem) {
        // The end of the old cycle as its last cluster's item holds it.
        kl_time t = 0;
        if (get_dir_item_time1(d, c, &t) == 0) {
            d->p.end_time2 = t;
        }
    }
    d->p.end_cluster2 = c;
    d->p.start_time1 = d->p.end_time1 = now;
    // One before the first recording cluster: move_work_cluster reads this as a cycle with nothing
    // written and takes start_time1 from its first cluster.
    d->p.current_cluster = d->p.rev_clus - 1;
    // Section 2 starts 256 clusters ahead of the writer; an old cycle too short for that gap
    // leaves no section 2.
    d->p.start_cluster2 = d->p.current_cluster + 256 < d->p.end_cluster2 ? d->p.current_cluster + 256 : 0;
    if (d->p.start_cluster2) {
        get_dir_item_time(d, d->p.start_cluster2, &d->p.start_time2);
    } else {
        d->p.end_cluster2 = 0;
        d->p.end_time2 = 0;
    }
    raise_f(d);
    kl_new_section_cycle(d); // a new cycle: the writer is in the first section again
}

int update_start_time2(kl_driver* d)
{
    if (!d || d->p.start_cluster2 == 0) {
        return 0;
    }
    return get_dir_item_time(d, d->p.start_cluster2, &d->p.start_time2);
}

// Ends the driver's turn. A lone driver, or one under g_fs_adapt, restarts in place; otherwise it
// goes to the back of the ring, 1 2 3 becoming 2 3 1, and the new front takes over.
void change_work_pdp(kl_driver* d, int reason)
{
    if (!d) {
        return;
    }
    kl_dump_drivers();
    d->p.status = 0x55;
    kl_driver* next = d;
    if (lone_in_ring(d) || g_fs_adapt) {
        kl_printf("only one driver or use g_fs_adapt\n");
        kl_restart_driver(d, true);
        save_pdp(d);
        if (p_certain_driver(d->p.driver_type) == d && d->p.error_flag) {
            kl_printf("only one driver and error_flag:%u\n", unsigned(d->p.error_flag));
        }
    } else {
        raise_f(d);
        save_pdp(d);
        const uint32_t type = d->p.driver_type;
        // The driver just left goes behind the others.
        auto& r = ring(type);
        auto it = std::find(r.begin(), r.end(), d);
        if (it != r.end()) {
            r.erase(it);
            // A driver that has failed is taken out and not put back.
            if (usable(d, type)) {
                r.push_back(d);
            }
        }
        next = p_certain_driver(type);
        if (!next) {
            kl_printf("when change_work_pdp, pdp is ptr to zero...\n");
            return;
        }
        // The successor is full and has no section 2 to overwrite, so it needs a new cycle before
        // a cluster can be found on it.
        if (next->p.start_cluster2 == 0 && uint64_t(next->p.current_cluster) + 256 >= next->p.total_clus) {
            kl_restart_driver(next);
            next->p.status = 0x55;
            save_pdp(next);
        }
    }
    kl_dump_drivers();
    // Holds 16 changes until they are read; further ones reach the log but not this list.
    if (g_changeCount < 16) {
        g_changes[g_changeCount++] = {d->p.dev, d->p.part, next->p.dev, next->p.part, uint8_t(reason)};
    }
    hddlog_append(d, "Info", "ChangePart from [%d-%d] to [%d-%d] resean %d", int(d->p.dev), int(d->p.part),
                  int(next->p.dev), int(next->p.part), reason);
    hddlog_append(next, "Info", "ChangePart from [%d-%d] to [%d-%d] resean %d", int(d->p.dev), int(d->p.part),
                  int(next->p.dev), int(next->p.part), reason);
}

int kl_get_change_record(kl_change_record* out)
{
    if (!out || g_changeRead >= g_changeCount) {
        return -1;
    }
    const ChangeRecord& c = g_changes[g_changeRead++];
    *out = {c.oldDisk, c.oldPart, c.newDisk, c.newPart, c.reason};
    // The list starts over once it is drained; entries read before that do not free their places.
    if (g_changeRead >= g_changeCount) {
        g_changeRead = g_changeCount = 0;
    }
    return 0;
}

int SetDriverType(int disk, int part, uint32_t type)
{
    if (type > 37) {
        kl_printf("driver type invalid : %d\n", int(type));
        return 1;
    }
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 1;
    }
    if (d->p.error_flag) {
        kl_printf("driver error flag:%u\n", unsigned(d->p.error_flag));
        return KL_ERR_FAILED;
    }
    if (d->p.driver_type == type) {
        kl_printf("Already this type or can't be set to this type: %d->%d\n", int(d->p.driver_type), int(type));
        return 1;
    }
    kl_write_intent intent;
    kl_wakeup_disk(int(kl_dev_of(d)));
    d->p.driver_type = type;
    d->p.status = 0x55;
    int rc = save_pdp(d);
    hddlog_append(d, "Operation", "SetDriverType %d", int(type));
    return rc;
}

int kl_get_work_driver(uint32_t type, int* disk, int* part)
{
    kl_driver* d = p_certain_driver(type);
    if (!d) {
        return KL_ERR_NO_PARTITION;
    }
    if (disk) *disk = int(d->p.dev);
    if (part) *part = int(d->p.part);
    return 0;
}

int kl_get_driver_type(int disk, int part, uint32_t* type)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 1;
    }
    if (type) {
        *type = d->p.driver_type;
    }
    return 0;
}

// Zero means there is room that holds no older recordings; KL_ERR_RANGE means recording
// overwrites, or is about to.
int kl_get_work_state(uint32_t type)
{
    kl_driver* d = p_certain_driver(type);
    if (!d) {
        return KL_ERR_NO_PARTITION;
    }
    if (d->p.start_cluster2) {
        return KL_ERR_RANGE;
    }
    // With 10000 clusters, position 9991 still counts as room; from 9992 on, the next driver must
    // have more than 256 clusters left.
    if (uint64_t(d->p.current_cluster) + 8 < d->p.total_clus) {
        return 0;
    }
    kl_driver* n = kl_ring_successor(d);
    return (n == d || uint64_t(n->p.current_cluster) + 256 >= n->p.total_clus) ? KL_ERR_RANGE : 0;
}

} // namespace klplay
