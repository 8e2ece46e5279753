// Positioning by time: the time sections of the partitions merged into one list, a
// binary search inside a section, the best recording across sections, stepping from head
// to head in time order, and the oldest, newest, next and previous recording of a channel.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

int check(kl_file_handle* h) { return kl_file_check(h); }

} // namespace

namespace {

// Search key of a cluster: start time, then the number of the recording within its second.
struct Key {
    kl_time t;
    uint32_t r;
};
bool key_before(Key a, Key b) { return a.t != b.t ? a.t < b.t : a.r < b.r; }
Key key_of(const kl_dir_item& it) { return {it.start_time, it.repeat_no}; }

bool recording(const kl_dir_item& it)
{
    return it.item_flag == KL_DIR_HEAD || it.item_flag == KL_DIR_CONT || it.item_flag == KL_DIR_RESUMED;
}

bool channel_matches(kl_driver* d, const kl_dir_item& it, const kl_chan_sel& ch)
{
    return ch.ok(kl_dir_channel(d, it));
}

kl_chan_sel one_channel(uint32_t channel)
{
    kl_chan_sel s;
    s.channel = channel;
    return s;
}

kl_chan_sel channel_mask(const uint32_t* mask)
{
    kl_chan_sel s;
    s.mask = mask;
    s.words = mask ? uint32_t(KL_CHANNEL_MASK_WORDS) : 0;
    return s;
}

kl_bit_sel one_mask(uint32_t m)
{
    kl_bit_sel s;
    s.single = m;
    return s;
}

kl_bit_sel mask_words(const uint32_t* words, size_t count)
{
    kl_bit_sel s;
    s.words = words;
    s.count = words ? uint32_t(count) : 0;
    return s;
}

bool listed(const std::vector<kl_driver*>* parts, const kl_driver* d)
{
    return parts && std::find(parts->begin(), parts->end(), d) != parts->end();
}

// A cluster whose recording still has its head where a search sees it (the head was
// not overwritten and does not lie in the stretch the writer is about to reuse).
bool head_alive(kl_driver* d, uint32_t clus, const kl_dir_item& it)
{
    const uint32_t first = it.first_cluster_no;
    const bool seen = (first >= d->p.rev_clus && first <= d->p.current_cluster) ||
                      (d->p.start_cluster2 && first >= d->p.start_cluster2 && first <= d->p.end_cluster2);
    if (!seen) {
        return false;
    }
    if (first == clus) {
        return it.item_flag == KL_DIR_HEAD || it.item_flag == KL_DIR_RESUMED;
    }
    kl_dir_item head{};
    return get_dir_item_info(d, first, &head) == 0 && (head.item_flag == KL_DIR_HEAD || head.item_flag == KL_DIR_RESUMED) &&
           head.first_cluster_no == first && kl_dir_channel(d, head) == kl_dir_channel(d, it) &&
           !(it.start_time < head.start_time);
}

// End time of a cluster for positioning: the start of its down cluster, or its own end,
// and one second later when that equals the cluster's start (a cluster whose successor
// began in the same second still holds that second).
int cluster_end_time(kl_driver* d, uint32_t clus, const kl_dir_item& it, kl_time* out)
{
    if (int rc = get_dir_item_time1(d, clus, out)) {
        return rc;
    }
    if (*out == it.start_time) {
        *out = kl_time_add(*out, 1);
    }
    return 0;
}

bool backward_dir(int dir) { return dir == PRE_CHANNEL_CLUS || dir == PRE_FILE_CLUS || dir == UP_CHANNEL_CLUS; }

bool searchable(const kl_driver* d)
{
    return d && d->in_use && d->p.driver_type < uint32_t(KL_DRIVER_TYPES) && d->p.error_flag != KL_ERR_SICK &&
           d->p.index_offset != 0 && d->p.total_clus != 0 && d->p.rev_clus != 0;
}

// Sections of the partitions concerned brought up to date with their write position. In
// host mode without include-all only `home` is searched (the partition given, else the
// handle's), and only it is refreshed.
void refresh_sections(kl_driver* part, const std::vector<kl_driver*>* parts, const kl_bit_sel& driverMask,
                      int includeAll, kl_driver* home = nullptr)
{
    auto one = [](kl_driver* d) {
        update_start_time2(d);
        make_search_section_list(d);
    };
    if (parts) {
        for (kl_driver* d : *parts) {
            if (searchable(d) && driverMask.ok(d->p.driver_type)) {
                one(d);
            }
        }
        return;
    }
    if (part || (g_fs_adapt && !includeAll)) {
        kl_driver* only = part ? part : home;
        if (searchable(only)) {
            one(only);
        }
        return;
    }
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (searchable(d) && driverMask.ok(d->p.driver_type)) {
            one(d);
        }
    }
}

// One cluster walk of the index (the channel's next cluster or recording head, or the
// previous head), kept inside lo..hi.
int walk(kl_driver* d, int dir, uint32_t from, uint32_t lo, uint32_t hi, const kl_chan_sel& channel, uint32_t* out)
{
    const bool back = backward_dir(dir);
    uint32_t found = 0;
    int rc = get_next_clus_no_sel(d, dir, from, back ? lo : hi, &found, channel);
    if (rc == KL_ERR_NO_INDEX || (rc == 0 && (found < lo || found > hi))) {
        return KL_ERR_NOT_FOUND;
    }
    if (rc) {
        return rc;
    }
    *out = found;
    return 0;
}

// The merged list over one partition (part) or a list of them (parts).
std::vector<kl_section_node> build_sections(int forward, kl_driver* part, const std::vector<kl_driver*>* parts,
                                            int includeAll, int only)
{
    std::vector<kl_section_node> list;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (!searchable(d)) {
            continue;
        }
        if (parts ? ((only || (g_fs_adapt && !includeAll)) && !listed(parts, d)) : ((only || (g_fs_adapt && !includeAll)) && d != part)) {
            continue;
        }
        for (const kl_time_section& x : kl_valid_sections(d)) {
            kl_section_node n;
            n.owner = d;
            n.start_time = x.start_time;
            n.end_time = x.end_time;
            n.start_cluster = x.start_cluster;
            n.end_cluster = x.end_cluster;
            n.cursor = forward ? x.start_cluster : x.end_cluster;
            list.push_back(n);
        }
    }
    // Forward ascending by start time, backward descending by end time; equal ones keep
    // the order they were met in.
    std::stable_sort(list.begin(), list.end(), [forward](const kl_section_node& a, const kl_section_node& b) {
        return forward ? a.start_time < b.start_time : a.end_time > b.end_time;
    });
    return list;
}

} // namespace

std::vector<kl_section_node> build_section_list(int forward, kl_driver* part, int includeAll, int onlyThis)
{
    return build_sections(forward, part, nullptr, includeAll, onlyThis);
}

std::vector<kl_section_node> build_section_list_generic(int forward, const std::vector<kl_driver*>* parts,
                                                        int includeAll, int onlyListed)
{
    return build_sections(forward, nullptr, parts, includeAll, onlyListed);
}

int kl_wakeup_by_section(kl_driver* part, kl_time t, int dir, uint32_t driverMask, int includeAll)
{
    refresh_sections(part, nullptr, one_mask(driverMask), includeAll);
    const bool forward = dir == NEXT_CHANNEL_CLUS || dir == NEXT_FILE_CLUS;
    auto list = build_section_list(forward, part, includeAll, part != nullptr);
    if (list.empty()) {
        return KL_ERR_NOT_FOUND;
    }
    std::vector<uint32_t> disks;
    for (const kl_section_node& n : list) {
        if (!one_mask(driverMask).ok(n.owner->p.driver_type) || (g_fs_adapt && !includeAll)) {
            continue;
        }
        if (forward ? t < n.end_time : t > n.start_time) {
            const uint32_t dev = kl_dev_of(n.owner);
            if (dev < 1024 && std::find(disks.begin(), disks.end(), dev) == disks.end()) {
                disks.push_back(dev);
            }
        }
    }
    for (uint32_t dev : disks) {
        kl_wakeup_disk(int(dev));
    }
    return 0;
}

namespace {

// The binary search inside one section.
int search_by_time(kl_file_handle* h, const kl_chan_sel& channel, kl_time t, uint32_t lo, uint32_t hi, int dir,
                   uint32_t E)
{
    kl_driver* d = h->d;
    if (!d || lo > hi || hi >= d->p.total_clus || lo < d->p.rev_clus) {
        return KL_ERR_NOT_FOUND;
    }
    const Key want{t, E};
    const uint32_t lo0 = lo, hi0 = hi;
    kl_dir_item it{};
    // Binary search: lo ends on the last cluster whose key is not after the one wanted.
    // A cluster never written holds no time; such clusters lie only ahead of the writer,
    // so they count as later than any time.
    auto unwritten = [](const kl_dir_item& x) { return x.item_flag == KL_DIR_FREE && x.start_time == 0; };
    for (uint32_t m = lo + (hi - lo) / 2; m != lo; m = lo + (hi - lo) / 2) {
        if (int rc = get_dir_item_info(d, m, &it)) {
            return rc;
        }
        if (unwritten(it) || key_before(want, key_of(it))) {
            hi = m;
        } else {
            lo = m;
        }
    }
    if (int rc = get_dir_item_info(d, hi, &it)) {
        return rc;
    }
    const bool hiNotAfter = !unwritten(it) && !key_before(want, key_of(it));
    uint32_t c;
    if (!backward_dir(dir)) {
        // The nearest cluster at or below that still holds the time, at most 64 back.
        c = hiNotAfter ? hi : lo;
        const uint32_t limit = std::max(lo0, c >= 64 ? c - 64 : 0);
        const uint32_t before = c;
        bool found = false;
        // The scan never steps below the first recording cluster.
        for (uint32_t x = c; x >= limit && x >= d->p.rev_clus; --x) {
            kl_dir_item xi{};
            if (int rc = get_dir_item_info(d, x, &xi)) {
                return rc;
            }
            kl_time end = 0;
            if (recording(xi) && channel_matches(d, xi, channel) && !(xi.start_time == t && xi.repeat_no < E)) {
                if (int rc = cluster_end_time(d, x, xi, &end)) {
                    return rc;
                }
                if (t < end && head_alive(d, x, xi)) {
                    c = x;
                    found = true;
                    break;
                }
            }
            if (x == 0) {
                break;
            }
        }
        c = found ? c - 1 : before; // the walk starts behind its origin
    } else {
        c = hiNotAfter ? hi : lo;
    }
    uint32_t x = 0;
    // Backward the walk starts below its origin: the origin itself is looked at first.
    kl_dir_item ci{};
    if (int rc = get_dir_item_info(d, c, &ci)) {
        return rc;
    }
    const bool originFits = backward_dir(dir) && recording(ci) && channel_matches(d, ci, channel) &&
                            (dir != PRE_FILE_CLUS || (ci.first_cluster_no == c && ci.item_flag != KL_DIR_CONT));
    if (originFits) {
        x = c;
    } else if (int rc = walk(d, dir, c, lo0, hi0, channel, &x)) {
        return rc;
    }
    // Stepping goes strictly past the key: recordings at or after it (backward), or
    // before it (forward) are passed over.
    for (;;) {
        kl_dir_item xi{};
        if (int rc = get_dir_item_info(d, x, &xi)) {
            return rc;
        }
        const bool again = dir == PRE_FILE_CLUS     ? !key_before(key_of(xi), want)
                           : dir == NEXT_FILE_CLUS ? key_before(key_of(xi), want)
                                                   : !head_alive(d, x, xi);
        if (!again) {
            break;
        }
        if (int rc = walk(d, dir, x, lo0, hi0, channel, &x)) {
            return rc;
        }
    }
    return get_file_cur_clus(h, x);
}

} // namespace

int file_search_clus_by_time(kl_file_handle* h, uint32_t channel, kl_time t, uint32_t lo, uint32_t hi, int dir,
                             uint32_t E)
{
    return search_by_time(h, one_channel(channel), t, lo, hi, dir, E);
}

int file_search_clus_by_time_generic(kl_file_handle* h, const uint32_t* channelMask, kl_time t, uint32_t lo,
                                     uint32_t hi, int dir, uint32_t E)
{
    if (!channelMask) {
        return KL_ERR_NOT_FOUND;
    }
    return search_by_time(h, channel_mask(channelMask), t, lo, hi, dir, E);
}

namespace {

bool part_before(const kl_driver* a, const kl_driver* b)
{
    return a->p.dev != b->p.dev ? a->p.dev < b->p.dev : a->p.part < b->p.part;
}

// Placement across sections. When stepping from a recording (`tie`: its partition),
// recordings of the same second and number on other partitions come in partition order.
int goto_sections(kl_driver* part, const std::vector<kl_driver*>* parts, kl_file_handle* h, const kl_chan_sel& channel,
                  kl_time t, int dir, uint32_t E, const kl_bit_sel& typeMask, const kl_bit_sel& driverMask,
                  int includeAll, const kl_time* upper, const kl_driver* tie);

} // namespace

int file_goto_work_driver_ex(kl_driver* part, kl_file_handle* h, uint32_t channel, kl_time t, int dir, uint32_t E,
                             uint32_t typeMask, uint32_t driverMask, int includeAll, const kl_time* upper)
{
    return goto_sections(part, nullptr, h, one_channel(channel), t, dir, E, one_mask(typeMask & 0xFF),
                         one_mask(driverMask), includeAll, upper, nullptr);
}

namespace {

int goto_sections(kl_driver* part, const std::vector<kl_driver*>* parts, kl_file_handle* h, const kl_chan_sel& channel,
                  kl_time t, int dir, uint32_t E, const kl_bit_sel& typeMask, const kl_bit_sel& driverMask,
                  int includeAll, const kl_time* upper, const kl_driver* tie)
{
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    h->channel = channel.mask ? 0xFFFF : channel.channel;
    h->search_time = t;
    kl_driver* home = part ? part : h->d;
    refresh_sections(part, parts, driverMask, includeAll, home);
    const bool forward = dir == NEXT_CHANNEL_CLUS || dir == NEXT_FILE_CLUS;
    if (forward) {
        h->section_list = build_sections(1, home, parts, includeAll, part != nullptr || parts != nullptr);
    }
    // Each further pass steps past a recording of an unwanted type: bounded by the
    // clusters of the partitions searched.
    uint64_t passes = 0;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        if (kl_driver* d = kl_driver_at(s)) {
            passes += d->p.total_clus;
        }
    }
    for (; passes > 0; --passes) {
        if (!forward) {
            h->section_list = build_sections(0, home, parts, includeAll, part != nullptr || parts != nullptr);
        }
        kl_section_node* best = nullptr;
        Key bestKey{};
        for (kl_section_node& n : h->section_list) {
            if (!driverMask.ok(n.owner->p.driver_type) ||
                (g_fs_adapt && !includeAll && (parts ? !listed(parts, n.owner) : n.owner != home))) {
                n.state = -1;
                continue;
            }
            const bool inTime = forward ? t < n.end_time : t >= n.start_time;
            if (!inTime || (forward && upper && n.start_time > *upper)) {
                n.state = -1;
                continue;
            }
            if (best && (forward ? bestKey.t < n.start_time : bestKey.t > n.end_time)) {
                continue; // nothing in it can beat the best
            }
            uint32_t e = E;
            if (tie && dir == NEXT_FILE_CLUS && E > 0 && part_before(tie, n.owner)) {
                e = E - 1; // the same key comes after it on a later partition
            } else if (tie && dir == PRE_FILE_CLUS && part_before(n.owner, tie)) {
                e = E + 1; // and before it on an earlier one
            }
            h->d = n.owner;
            int rc = forward ? search_by_time(h, channel, t, n.cursor, n.end_cluster, dir, e)
                             : search_by_time(h, channel, t, n.start_cluster, n.cursor, dir, e);
            if (rc) {
                n.state = -1;
                continue;
            }
            n.cursor = h->cur_cluster;
            n.cursor_time = h->cur_dir_info.start_time;
            n.cursor_repeat = h->cur_dir_info.repeat_no;
            n.state = 1;
            const Key k{n.cursor_time, n.cursor_repeat};
            const bool same = best && !key_before(k, bestKey) && !key_before(bestKey, k);
            const bool better = !best || (forward ? key_before(k, bestKey) : key_before(bestKey, k)) ||
                                (same && (forward ? part_before(n.owner, best->owner) : part_before(best->owner, n.owner)));
            if (better) {
                best = &n;
                bestKey = k;
            }
        }
        if (!best) {
            h->channel = channel.mask ? 0xFFFF : channel.channel;
            return KL_ERR_NOT_FOUND;
        }
        h->d = best->owner;
        h->driver_type = best->owner->p.driver_type;
        int rc = get_file_cur_clus(h, best->cursor);
        h->channel = channel.mask ? 0xFFFF : channel.channel;
        if (rc || (dir != NEXT_FILE_CLUS && dir != PRE_FILE_CLUS) || typeMask.ok(h->type)) {
            return rc;
        }
        // A recording of an unwanted type while stepping: on past it.
        t = h->cur_dir_info.start_time;
        E = dir == NEXT_FILE_CLUS ? uint32_t(h->cur_dir_info.repeat_no) + 1 : h->cur_dir_info.repeat_no;
        tie = h->d;
    }
    return KL_ERR_NOT_FOUND;
}

} // namespace

int file_goto_work_driver(kl_driver* part, kl_file_handle* h, uint32_t channel, kl_time t, int dir, uint32_t E,
                          uint32_t typeMask, uint32_t driverMask, int includeAll)
{
    return file_goto_work_driver_ex(part, h, channel, t, dir, E, typeMask, driverMask, includeAll, nullptr);
}

namespace {

// `from` is the start of the range searched: with the head flag a recording that began
// before it is left out.
uint32_t search_next(kl_file_handle* h, const kl_chan_sel& channel, kl_time from, int headFlag,
                     const kl_bit_sel& driverMask)
{
    if (!kl_handle_valid(h)) {
        return 0;
    }
    kl_section_node* best = nullptr;
    Key bestKey{};
    for (kl_section_node& n : h->section_list) {
        if (n.state < 0 || !driverMask.ok(n.owner->p.driver_type)) {
            continue;
        }
        // A section not searched yet is searched before anything later than its start
        // is given out, so that none of its heads is passed over.
        if (n.state == 0 && (!best || !(bestKey.t < n.start_time))) {
            h->d = n.owner;
            // At the range's start the head flag bounds the search as it bounded the
            // positioning; from a later head on it would pass over a recording begun in
            // that head's second on this partition.
            const uint32_t bound = h->search_time == from ? uint32_t(headFlag) : 0;
            if (search_by_time(h, channel, h->search_time, n.cursor, n.end_cluster, NEXT_CHANNEL_CLUS, bound) != 0) {
                n.state = -1;
                continue;
            }
            n.cursor = h->cur_cluster;
            n.state = 1;
        }
        if (n.state == 1) {
            n.state = 2;
            kl_dir_item it{};
            if (get_dir_item_info(n.owner, n.cursor, &it) != 0) {
                n.state = -1;
                continue;
            }
            uint32_t cand = it.first_cluster_no;
            bool past = cand < n.start_cluster || cand > n.cursor;
            if (!past && headFlag) {
                // The head flag leaves out the recording the range begins in, not one that
                // the positioning reached after the range's start.
                kl_dir_item head{};
                past = get_dir_item_info(n.owner, cand, &head) != 0 || head.start_time < from;
            }
            if (past) {
                if (walk(n.owner, NEXT_FILE_CLUS, n.cursor, n.start_cluster, n.end_cluster, channel, &cand) != 0) {
                    n.state = -1;
                    continue;
                }
            }
            kl_dir_item head{};
            if (cand > n.end_cluster || get_dir_item_info(n.owner, cand, &head) != 0 || head.start_time == 0) {
                n.state = -1;
                continue;
            }
            n.cursor = cand;
            n.cursor_time = head.start_time;
            n.cursor_repeat = head.repeat_no;
        }
        if (n.state == 2) {
            const Key k{n.cursor_time, n.cursor_repeat};
            if (!best || key_before(k, bestKey)) {
                best = &n;
                bestKey = k;
            }
        }
    }
    if (!best) {
        return 0;
    }
    const uint32_t result = best->cursor;
    h->d = best->owner;
    h->search_time = best->cursor_time;
    uint32_t next = 0;
    kl_dir_item head{};
    if (walk(best->owner, NEXT_FILE_CLUS, best->cursor, best->start_cluster, best->end_cluster, channel, &next) != 0 ||
        get_dir_item_info(best->owner, next, &head) != 0 || head.start_time == 0) {
        best->state = -1;
    } else {
        best->cursor = next;
        best->cursor_time = head.start_time;
        best->cursor_repeat = head.repeat_no;
    }
    return result;
}

} // namespace

uint32_t file_search_next(kl_file_handle* h, uint32_t channel, kl_time t, int headFlag, uint32_t driverMask)
{
    return search_next(h, one_channel(channel), t, headFlag, one_mask(driverMask));
}

uint32_t file_search_next_generic(kl_file_handle* h, const uint32_t* channelMask, kl_time t, int headFlag,
                                  const uint32_t* driverMask)
{
    if (!channelMask || !driverMask) {
        return 0;
    }
    return search_next(h, channel_mask(channelMask), t, headFlag, mask_words(driverMask, KL_DRIVER_MASK_WORDS));
}

int file_goto_work_driver_generic(const std::vector<kl_driver*>* parts, kl_file_handle* h,
                                  const uint32_t* channelMask, kl_time t, int dir, uint32_t E,
                                  const uint32_t* typeMask, const uint32_t* driverMask, int includeAll,
                                  const kl_time* upper)
{
    if (!channelMask || !typeMask || !driverMask) {
        return KL_ERR_NOT_FOUND;
    }
    return goto_sections(nullptr, parts, h, channel_mask(channelMask), t, dir, E,
                         mask_words(typeMask, KL_TYPE_MASK_WORDS), mask_words(driverMask, KL_DRIVER_MASK_WORDS),
                         includeAll, upper, nullptr);
}

namespace {

bool keep_check(int rc, kl_file_handle* h)
{
    if (rc) {
        return false;
    }
    kl_dir_item head{};
    if (get_dir_item_info(h->d, h->first_cluster, &head) != 0) {
        return false;
    }
    return !kl_keep_time_hides(head.end_time);
}

} // namespace

int kl_file_goto_time(kl_file_handle* h, uint32_t channel, kl_time t, uint32_t typeMask, uint32_t driverMask)
{
    if (int rc = check(h)) {
        return rc;
    }
    if (uint32_t keep = kl_get_keep_time()) {
        kl_time now = 0;
        kl_time_now(&now);
        if (kl_time_diff(now, t) > int32_t(keep + 3600)) {
            return KL_ERR_NOT_FOUND;
        }
    }
    return file_goto_work_driver(nullptr, h, channel, t, NEXT_CHANNEL_CLUS, 0, typeMask, driverMask, 1);
}

int kl_file_goto_oldest(kl_file_handle* h, uint32_t typeMask, uint32_t driverMask)
{
    if (int rc = check(h)) {
        return rc;
    }
    kl_time from = 0;
    if (uint32_t keep = kl_get_keep_time()) {
        kl_time now = 0;
        kl_time_now(&now);
        from = kl_time_add(now, -int32_t(keep));
    }
    return file_goto_work_driver(nullptr, h, h->channel, from, NEXT_FILE_CLUS, 0, typeMask, driverMask, 1);
}

int kl_file_goto_newest(kl_file_handle* h, uint32_t typeMask, uint32_t driverMask)
{
    if (int rc = check(h)) {
        return rc;
    }
    int rc = file_goto_work_driver(nullptr, h, h->channel, 0xFFFFFFFF, PRE_FILE_CLUS, 0, typeMask, driverMask, 1);
    if (rc == 0 && !keep_check(rc, h)) {
        return KL_ERR_NOT_FOUND;
    }
    return rc;
}

int kl_file_goto_newest_channel(kl_file_handle* h, uint32_t channel, uint32_t typeMask, uint32_t driverMask)
{
    if (int rc = check(h)) {
        return rc;
    }
    h->channel = channel;
    return kl_file_goto_newest(h, typeMask, driverMask);
}

static int step(kl_file_handle* h, bool forward, int fallback, uint32_t typeMask, uint32_t driverMask)
{
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_dir_item head{};
    if (int rc = get_dir_item_info(h->d, h->first_cluster, &head)) {
        return rc;
    }
    const uint32_t E = forward ? uint32_t(head.repeat_no) + 1 : head.repeat_no;
    int rc = goto_sections(nullptr, nullptr, h, one_channel(h->channel), head.start_time,
                           forward ? NEXT_FILE_CLUS : PRE_FILE_CLUS, E, one_mask(typeMask & 0xFF), one_mask(driverMask),
                           1, nullptr, h->d);
    if (rc == 0 && !keep_check(rc, h)) {
        rc = KL_ERR_NOT_FOUND;
    }
    if (rc && fallback) {
        rc = forward ? kl_file_goto_oldest(h, typeMask, driverMask) : kl_file_goto_newest(h, typeMask, driverMask);
    }
    return rc;
}

int kl_file_goto_next(kl_file_handle* h, int fallback, uint32_t typeMask, uint32_t driverMask)
{
    return step(h, true, fallback, typeMask, driverMask);
}

int kl_file_goto_prev(kl_file_handle* h, int fallback, uint32_t typeMask, uint32_t driverMask)
{
    return step(h, false, fallback, typeMask, driverMask);
}

} // namespace klplay
