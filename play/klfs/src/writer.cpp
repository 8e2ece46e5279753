// Creating and writing recordings: write handles, the cluster step, sector writes,
// in-place changes, suspend and resume, bad-cluster marking, the work partition of each
// driver type, and the recorder-mode byte writer built on them.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

uint32_t g_periodMs = 3600000;
kl_overwrite_notice g_overwrite = nullptr;
kl_bad_cluster_notice g_badCluster = nullptr;
// One value shared by the whole writer: the time of the last cluster step, from which
// older_driver_waits notices that midnight has passed.
kl_time g_prevAlloc = 0;

// First cluster of the section that holds the write position.
uint32_t current_section_start(const kl_driver* d)
{
    // collision_curpos counts the collisions the writer has passed, so entry curpos - 1 holds the
    // first cluster of its section. Zero, or a value beyond the table's count, falls back to the
    // first recording cluster.
    const uint32_t k = d->p.collision_curpos;
    return (k == 0 || k > d->p.collision_count) ? d->p.rev_clus : collision_at(d, k - 1);
}


int check_handle(kl_file_handle* h)
{
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", __LINE__);
        return KL_ERR_END;
    }
    return 0;
}

uint64_t cluster_sector(const kl_driver* d, uint32_t clus, uint32_t offset)
{
    // Widened before the multiplication: with 2048 sectors per cluster, cluster 3000000 starts
    // 6144000000 sectors into the data area, more than 32 bits hold.
    return kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(clus) * d->p.sec_pre_clus + offset);
}

// Keeps section 2 (the older recordings behind the write position) ahead of the writer.
void advance_section2(kl_driver* d, uint32_t c)
{
    if (d->p.start_cluster2 == 0) {
        return;
    }
    // With section 2 at 265 to 9999, a writer at cluster 10 pushes its start to 266; at cluster
    // 9743 the 256-cluster gap reaches 9999 and the section ends.
    if (uint64_t(c) + 256 >= d->p.end_cluster2) {
        kl_printf("pdp->start_cluster2 SET TO 0\n");
        d->p.start_cluster2 = d->p.end_cluster2 = 0;
        d->p.start_time2 = d->p.end_time2 = 0;
    } else if (c + 256 > d->p.start_cluster2) {
        d->p.start_cluster2 = c + 256;
        // The start time must follow the start cluster, since sort_key orders the ring by it.
        get_dir_item_time(d, d->p.start_cluster2, &d->p.start_time2);
    }
}

// The write position moves to cluster c; a collision the writer comes within 256
// clusters of is dropped (the data behind it is about to be overwritten).
int move_work_cluster(kl_driver* d, uint32_t c)
{
    // The first cluster of a cycle: its item, already written by the caller, gives the start time.
    // The dirty mark forces the save at the end of this function.
    if (d->p.current_cluster < d->p.rev_clus || d->p.start_time1 == 0) {
        get_dir_item_time(d, c, &d->p.start_time1);
        d->p.collision_dirty = 1;
    }
    d->p.current_cluster = c;
    // Read before advance_section2, which may clear start_cluster2.
    const bool wrapped = d->p.start_cluster2 != 0;
    advance_section2(d, c);
    // The next partition of the ring on another disk is woken ahead of use: when this one
    // has wrapped and its older recordings are no more than half an hour behind the next
    // one's, or when it is near its end.
    kl_driver* next = kl_ring_successor(d);
    // If section 2 starts at 10:00, a next partition whose key is 10:20 is 1200 seconds ahead and
    // gets woken; one at 10:40 does not yet.
    if (c % 8 == 0 && next && next != d && kl_dev_of(next) != kl_dev_of(d) &&
        ((wrapped && kl_time_diff(d->p.start_time2, kl_ring_sort_key(next)) > -1800) ||
         uint64_t(c) + 256 >= d->p.total_clus)) {
        kl_wakeup_driver_disk(next);
    }
    const uint32_t count = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
    // The entry at curpos is the first collision ahead of the writer. With collisions at 500 and
    // 3000 and curpos 1, reaching cluster 2744 drops the 3000 and leaves a count of 1.
    if (d->p.collision_curpos < count && uint64_t(c) + 256 >= collision_at(d, d->p.collision_curpos)) {
        kl_printf("Delete old collision at cluster %d in work driver\n", int(d->p.current_cluster));
        for (uint32_t k = d->p.collision_curpos; k + 1 < count; ++k) {
            set_collision(d, k, collision_at(d, k + 1));
        }
        set_collision(d, count - 1, 0);
        d->p.collision_count = count - 1;
        d->p.collision_dirty = 1;
    }
    const bool atCollision = d->p.collision_curpos >= 1 && d->p.collision_curpos <= count &&
                             collision_at(d, d->p.collision_curpos - 1) == c;
    // Saving at each step would cost a write per cluster, so the position is saved every 512
    // clusters, and also when the collision table changed or a new section starts at c.
    return (c % 512 == 511 || d->p.collision_dirty || atCollision) ? save_pdp(d) : 0;
}

// Writes n sectors inside the current cluster; a failed write marks the cluster bad.
int write_in_cluster(kl_file_handle* h, const uint8_t* data, uint32_t n)
{
    // The caller keeps n within what is left of the cluster; nothing here stops a run into the
    // next one. The sector count of a device write is 16 bits wide, so long writes go out in
    // blocks of 4096.
    kl_driver* d = h->d;
    uint64_t at = cluster_sector(d, h->cur_cluster, h->cur_offset);
    for (uint32_t s = 0; s < n;) {
        uint32_t k = std::min<uint32_t>(n - s, 4096);
        if (int rc = blk_write_sectors(kl_dev_of(d), uint16_t(k), at + s, data + size_t(s) * 512)) {
            // The failed block's first sector lies in the current cluster, which is enough for
            // bad_clus_proc to find it. The handle's offset stays where it was.
            bad_clus_proc(d, at + s, rc);
            return KL_ERR_WRITE;
        }
        s += k;
    }
    return 0;
}

void note_end(kl_file_handle* h)
{
    // Positions are compared in sectors from the recording's start, with the head as cluster 0.
    // With 2048 sectors per cluster, cluster 1 at offset 100 is 2148 and lies past an end at 2098.
    // Writing inside the recording leaves its end alone.
    const uint64_t spc = h->d->p.sec_pre_clus;
    if (uint64_t(h->curr_clus_num) * spc + h->cur_offset > uint64_t(h->total_clus_num) * spc + h->last_offset) {
        h->end_cluster = h->cur_cluster;
        h->last_offset = h->cur_offset;
        h->total_clus_num = h->curr_clus_num;
    }
}

// The next cluster of the chain as the handle's current cluster (moving inside a
// recording that was written before).
int take_down_cluster(kl_file_handle* h)
{
    kl_driver* d = h->d;
    kl_dir_item it{}, next{};
    if (int rc = get_dir_item_info(d, h->cur_cluster, &it)) {
        return rc;
    }
    // The link is followed only to a cluster in the recording range whose item names the same
    // head; a stale link into another recording would otherwise be overwritten. The handle changes
    // after these checks, so a failure leaves it where it was.
    uint32_t down = it.down_cluster_no;
    if (down == 0 || down == 0xFFFFFFFF || down >= d->p.total_clus || down < d->p.rev_clus ||
        get_dir_item_info(d, down, &next) != 0 || next.first_cluster_no != h->first_cluster) {
        kl_printf("Error %d : get_next_clus_no(pfile->pdp,DOWN_CLUS,pfile->cur_cluster ,0, &ret_clus,pfile->channel)\n",
                  KL_ERR_READ);
        return KL_ERR_READ;
    }
    h->up_cluster = h->cur_cluster;
    h->cur_cluster = down;
    h->cur_offset = 0;
    h->curr_clus_num++;
    h->cur_dir_info = next;
    return 0;
}

void finish_directory(kl_file_handle* h)
{
    // Handles of another path kind, and recordings that never got a cluster, have no directory
    // items to close.
    if (h->path_kind != 0 || h->first_cluster == 0 || !h->d) {
        return;
    }
    kl_driver* d = h->d;
    // The head goes first: cut between the two writes, the chain still ends without a
    // terminator and a mount closes it at its true end; the other order would leave a
    // terminated chain longer than its head counts.
    set_dir_first_item(d, h->first_cluster, uint16_t(h->last_offset), uint16_t(h->total_clus_num),
                       h->last_write_time, 1);
    set_dir_last_item(d, h->end_cluster, uint16_t(h->last_offset), h->last_write_time, 1);
    // A recording still open when its partition started over ends inside the older
    // data: that section now reaches to its end.
    if (d->p.start_cluster2 && h->end_cluster >= d->p.start_cluster2 && h->end_cluster <= d->p.end_cluster2 &&
        d->p.end_time2 < h->last_write_time) {
        d->p.end_time2 = h->last_write_time;
    }
}

// Prepares a new or reused handle for a recording without clusters. The partition may come out
// null, which the callers test or leave to file_write. The user-data flags are cleared, so a
// caller that wants the card carried over must set them again.
void init_write(kl_file_handle* h, uint32_t channel, uint8_t av, uint8_t type, uint8_t image, uint32_t driverType,
                kl_file_handle* companion)
{
    kl_driver* d = p_certain_driver(driverType);
    h->state = KL_FILE_WRITE;
    h->d = d;
    h->generation = kl_mount_generation();
    h->channel = channel;
    h->av = av;
    h->type = type;
    h->image = image;
    h->driver_type = driverType;
    h->companion = companion;
    h->first_cluster = h->cur_cluster = h->up_cluster = h->end_cluster = 0;
    h->cur_offset = h->last_offset = h->curr_clus_num = h->total_clus_num = 0;
    h->start_tick = kl_tick_ms();
    kl_time_now(&h->last_write_time);
    h->resumed = 0;
    h->ud_pending = h->ud_written = false;
    h->path_kind = 0;
}

int create_one(uint32_t channel, uint8_t av, uint8_t type, uint8_t image, uint32_t driverType,
               kl_file_handle* companion, kl_file_handle** out)
{
    auto* h = new kl_file_handle{};
    init_write(h, channel, av, type, image, driverType, companion);
    // Once registered, the handle is deleted by kl_file_close; if it cannot be registered, it is
    // deleted here and out stays unset.
    if (!kl_handle_register(h)) {
        delete h;
        return KL_ERR_PARAM;
    }
    *out = h;
    return 0;
}

// Type 1 cannot be recorded to.
bool valid_type(uint32_t t) { return t == 0 || (t >= 2 && t < uint32_t(KL_DRIVER_TYPES)); }

} // namespace

void kl_set_overwrite_notice(kl_overwrite_notice fn) { g_overwrite = fn; }
void kl_set_bad_cluster_notice(kl_bad_cluster_notice fn) { g_badCluster = fn; }
kl_bad_cluster_notice kl_get_bad_cluster_notice() { return g_badCluster; }

// Periods of 1 to 59 seconds are ignored without an error: the result is 0 whatever was passed.
int kl_set_period(uint32_t seconds)
{
    if (seconds == 0) {
        kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
    } else if (seconds >= 60) {
        g_periodMs = seconds * 1000;
    }
    return 0;
}

uint32_t kl_get_period_ms() { return g_periodMs; }
void kl_reset_period() { g_periodMs = 3600000; }

// ------------------------------------------------------------------ time collisions

int kl_add_time_collision(kl_driver* d, kl_time oldTime, kl_time newTime)
{
    // Notes that a new section starts at the next cluster. With entries 500 and 3000, curpos 1 and
    // the position at 1200, the table becomes 500, 1201, 3000 and curpos 2. The table stays in
    // cluster order, which current_section_start and move_work_cluster rely on.
    kl_printf("Set new collision at cluster %d in work driver\n", int(d->p.current_cluster));
    kl_printf("Collision old_time: %2d-%2d-%2d %2d:%2d:%2d\n", kl_time_year(oldTime), kl_time_month(oldTime),
              kl_time_day(oldTime), kl_time_hour(oldTime), kl_time_minute(oldTime), kl_time_second(oldTime));
    kl_printf("Collision new_time: %2d-%2d-%2d %2d:%2d:%2d\n", kl_time_year(newTime), kl_time_month(newTime),
              kl_time_day(newTime), kl_time_hour(newTime), kl_time_minute(newTime), kl_time_second(newTime));
    const uint32_t count = d->p.collision_count;
    if (count >= KL_MAX_COLLISIONS) {
        kl_printf("Too many time collisions in work driver, new collision will not be processed!!!!!!!\n");
        return KL_ERR_RANGE;
    }
    const uint32_t pos = std::min(d->p.collision_curpos, count);
    // Moves from the top down, so that an entry is copied before it is overwritten.
    for (uint32_t k = count; k > pos; --k) {
        set_collision(d, k, collision_at(d, k - 1));
    }
    set_collision(d, pos, d->p.current_cluster + 1);
    d->p.collision_count = count + 1;
    d->p.collision_curpos = pos + 1;
    d->p.collision_dirty = 1;
    return 0;
}

uint32_t kl_collision_at(const kl_driver* d, uint32_t k) { return k < KL_MAX_COLLISIONS ? collision_at(d, k) : 0; }

// Decides whether a recording may go on at time t. Zero accepts it and takes t as the last write
// time of handle and partition; 1 means the clock jumped during the recording, 2 that the
// recording began in an earlier section. A refusal leaves both times alone, so the handle is
// refused again until it is reopened.
int check_work_pdp(kl_driver* d, kl_file_handle* h, kl_time t)
{
    const int32_t d1 = kl_time_diff(t, h->last_write_time);
    const int32_t d2 = kl_time_diff(t, d->p.end_time1);
    const bool written = d->p.current_cluster >= d->p.rev_clus;
    int result = 0;
    // After a write at 12:00:00, a time of 11:59:55 is accepted, while 11:59:45 or 14:00:01 breaks
    // the recording off.
    if ((d1 < -10 || d1 > 7200) && written && !g_fs_adapt && h->cur_cluster) {
        result = 1;
    } else if (h->first_cluster && d->p.collision_count && h->first_cluster < current_section_start(d)) {
        kl_printf("%s, first_cluster:%u, collision_curpos:%u, start_clus:%u, collision_count : %u\n", "check_work_pdp",
                  h->first_cluster, d->p.collision_curpos, current_section_start(d), d->p.collision_count);
        result = 2;
    } else if ((d2 < -10 || d2 > 129600) && written && !g_fs_adapt && !h->cur_cluster && d->p.end_time1) {
        // A recording without a cluster can still start cleanly after a jump, so the jump becomes
        // a section boundary and the result stays 0. Here the forward limit is 36 hours, since a
        // partition may rest longer than a running recording.
        kl_add_time_collision(d, d->p.end_time1, t);
    }
    if (d2 != 0) {
        kl_reset_repeat_counter();
    }
    if (result == 0) {
        d->p.end_time1 = t;
        h->last_write_time = t;
    }
    return result;
}

// ------------------------------------------------------------------ bad clusters

int bad_clus_proc(kl_driver* d, uint64_t sector, int err)
{
    // Takes an absolute sector and finds its cluster: with the data area at sector 10000 and 2048
    // sectors per cluster, sector 14200 is 4200 sectors in and falls in cluster 2.
    if (!d || d->p.sec_pre_clus == 0) {
        return KL_ERR_PARAM;
    }
    uint64_t base = d->p.start_sector + d->p.data_offset;
    if (sector < base) {
        return KL_ERR_RANGE;
    }
    uint64_t clus = (sector - base) / d->p.sec_pre_clus;
    kl_printf("bad_clus_proc : dev %d, clus %d, err %d\n", int(d->p.dev), int(clus), err);
    if (clus >= d->p.total_clus) {
        return KL_ERR_RANGE;
    }
    uint8_t idx = 0;
    // 192 and above has both top bits set, the mark for a bad cluster. Leaving here keeps a second
    // failure in the same cluster from being counted again.
    if (get_index_item_info(d, uint32_t(clus), &idx) != 0 || idx >= 192) {
        return 0;
    }
    d->p.e_clus++;
    // The low six bits, which hold the channel, are kept.
    idx |= 0xC0;
    int rc = set_index_item_info(d, uint32_t(clus), &idx, 1);
    int rp = save_pdp(d);
    if (g_badCluster) {
        g_badCluster(int(kl_dev_of(d)), base + clus * d->p.sec_pre_clus, d->p.sec_pre_clus, 1);
    }
    return rc ? rc : rp;
}

// ------------------------------------------------------------------ cluster step

int kl_alloc_cluster(kl_driver* d, uint32_t* out, bool wrap)
{
    // Looks for a writable cluster from the current position. It does not move the position;
    // move_work_cluster does so once the items are written.
    int rc = get_index_clus(d, WRITE_CLUS, d->p.current_cluster, 0, out, 0xFFFF);
    // The restart needs something written in this cycle. After a restart that finds no cluster,
    // the position is still below rev_clus, so the next call reports the end and does not restart
    // again.
    if (wrap && rc == KL_ERR_END && d->p.current_cluster >= d->p.rev_clus) {
        // End of the data area: a new cycle starts from the first recording cluster and
        // the previous cycle becomes section 2.
        kl_restart_driver(d);
        rc = get_index_clus(d, WRITE_CLUS, d->p.current_cluster, 0, out, 0xFFFF);
    }
    return rc;
}

namespace {

// The work partition holds newer recordings than the next one of its ring: by more than
// a day, or at all once the hour of the day has wrapped since the last allocation.
bool older_driver_waits(kl_driver* d, kl_time now, kl_time prev)
{
    kl_driver* next = kl_ring_successor(d);
    // Without section 2 the writer is not overwriting anything older, so it has no reason to leave
    // early.
    if (next == d || !next || d->p.start_cluster2 == 0) {
        return false;
    }
    const int32_t ahead = kl_time_diff(d->p.start_time2, kl_ring_sort_key(next));
    if (ahead > 86400) {
        return true;
    }
    // If this section 2 starts an hour later than the next partition's data, an allocation at
    // 00:01 after one at 23:58 makes the jump, as hour 0 is below 23; at 14:00 after 13:58 it does
    // not.
    return ahead > 0 && prev != 0 && kl_time_diff(now, prev) > 0 && kl_time_hour(now) < kl_time_hour(prev);
}

// After a switch of the work partition the step runs again; a recording that has no
// cluster yet follows the new work partition. The repeats are bounded by the partitions
// of the type, so a ring whose partitions all stay full ends the step.
bool may_follow_switch(kl_file_handle* h, int tries)
{
    // In a ring of three, tries 0 and 1 may follow a switch and try 2 may not, so the step runs
    // three times at most.
    return h->first_cluster == 0 && tries + 1 < kl_ring_size(h->driver_type);
}

int new_clus_step(kl_file_handle* h, int tries);

} // namespace

int set_new_clus(kl_file_handle* h) { return new_clus_step(h, 0); }

namespace {

// Takes the next cluster for the recording, in this order: time check, partition check, search,
// possible partition change, link from the previous cluster, directory item, index item, head
// update, write position. An error returns before the position moves, though the handle may
// already name the new cluster.
int new_clus_step(kl_file_handle* h, int tries)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    // Kept before g_prevAlloc is replaced at the end of the step, or the midnight test would
    // compare the time with itself.
    const kl_time prev = g_prevAlloc;
    kl_time now = 0;
    kl_time_now(&now);
    if (h->d && check_work_pdp(h->d, h, now) != 0) {
        return KL_ERR_WRITE;
    }
    kl_driver* d = p_certain_driver(h->driver_type);
    // A recording stays on one partition, so a changed work partition ends it. It also ends when
    // the position has fallen behind its last cluster, say from 9990 to 12, because the partition
    // started over through another handle.
    if (!d || d->p.error_flag || d != h->d || d->p.current_cluster < h->end_cluster) {
        return KL_ERR_RANGE;
    }
    uint32_t c = 0;
    // A cycle may restart inside the search only if there is no other partition to go to;
    // otherwise the end has to come back here so that the ring can move on.
    const bool lone = kl_ring_successor(d) == d;
    if (int rc = kl_alloc_cluster(d, &c, lone && !g_fs_adapt)) {
        kl_printf("DISK OVER\n");
        if (rc != KL_ERR_END || g_fs_adapt || lone) {
            return rc;
        }
        // The ring moves on to its next driver; a recording under way ends here.
        change_work_pdp(d, 0);
        if (!may_follow_switch(h, tries)) {
            return KL_ERR_RANGE;
        }
        h->d = p_certain_driver(h->driver_type);
        return new_clus_step(h, tries + 1);
    }
    if (older_driver_waits(d, now, prev)) {
        kl_printf("Jump to older driver halfway.\n");
        // On the host the work partition never changes: the cluster found is used.
        if (!g_fs_adapt && (h->first_cluster != 0 || may_follow_switch(h, tries))) {
            change_work_pdp(d, 1);
            if (h->first_cluster != 0) {
                return KL_ERR_RANGE; // the next recording starts on the older partition
            }
            h->d = p_certain_driver(h->driver_type);
            return new_clus_step(h, tries + 1);
        }
    }
    // An older recording's head is about to be overwritten.
    uint8_t idx = 0;
    // Index flag 2 marks the head of a recording. The old item has to be read now, since the
    // writes below replace it.
    if (g_overwrite && get_index_item_info(d, c, &idx) == 0 && (idx >> 6) == 2) {
        kl_dir_item old{};
        if (get_dir_item_info(d, c, &old) == 0) {
            g_overwrite(int(d->p.dev), int(d->p.part), c, old.start_time, old.end_time, kl_dir_channel(d, old),
                        kl_dir_alarm(old));
        }
    }
    // Status zero is saved before the first directory or index change, so a cut recording leaves
    // it on disk; kl_rec_close puts 0x55 back.
    if (d->p.status != 0) {
        d->p.status = 0;
        if (int rc = save_pdp(d)) {
            return rc;
        }
    }
    h->cur_offset = 0;
    h->up_cluster = h->cur_cluster;
    h->cur_cluster = c;
    uint8_t dirFlag, idxFlag;
    if (h->first_cluster) {
        // The link reaches the disk before the new item when the two lie in different
        // directory sectors, so that a power loss never leaves an orphan that a mount
        // would take for the recording's end.
        const int apart = h->up_cluster / (KL_SECTOR / KL_DIR_ITEM_BYTES) != c / (KL_SECTOR / KL_DIR_ITEM_BYTES);
        set_dir_item_end_time(d, h->up_cluster, now, 0);
        if (int rc = set_dir_item_down_clus(d, h->up_cluster, c, apart)) {
            return rc;
        }
        dirFlag = KL_DIR_CONT;
        idxFlag = 0;
        // The head has number 0, so the count is that of the last cluster: a recording of three
        // clusters ends with 2.
        h->curr_clus_num++;
        h->total_clus_num = h->curr_clus_num;
        h->end_cluster = c;
        h->last_offset = 0;
    } else {
        h->first_cluster = c;
        h->end_cluster = c;
        // A resumed recording gets index flag 1, so the overwrite notice above, which looks for 2,
        // is not given for its head.
        dirFlag = h->resumed ? KL_DIR_RESUMED : KL_DIR_HEAD;
        idxFlag = h->resumed ? 1 : 2;
    }
    kl_make_dir_item(&h->cur_dir_info, h->channel, h->av, h->type, h->image, dirFlag, h->up_cluster, h->first_cluster,
                     uint16_t(h->curr_clus_num), uint16_t(h->capacity / 512));
    if (int rc = set_dir_item_info(d, c, &h->cur_dir_info, 1)) {
        kl_printf("Error %d : set_dir_item_info(pdp,pfile->cur_cluster ,&(pfile->cur_dir_info) ,TRUE)\n", rc);
        return rc;
    }
    // The index item has six bits for the channel. Channel 70 is stored as 63 on a v7 driver and
    // as 6 on others; the extension written below is derived from the full number.
    uint32_t chBits = kl_is_v7_driver(d) ? std::min<uint32_t>(h->channel, 63) : (h->channel & 0x3F);
    kl_make_index_item(&idx, chBits, idxFlag);
    if (int rc = set_index_flag(d, c, 0, 0)) { // a released cluster is clear before it is taken
        return rc;
    }
    if (int rc = set_index_item_info(d, c, &idx, 0)) {
        return rc;
    }
    if (int rc = set_index_item_info_ext(d, c, kl_ext_of_channel(d, h->channel), 0)) {
        kl_printf("Error %d : set_index_item_info_ext(pdp,pfile->cur_cluster ,INDEX_SET_EXT_CHANNEL(pfile->channel) "
                  ",FALSE)\n",
                  rc);
        return rc;
    }
    // The head carries the length of the whole recording, so it is brought up to date with each
    // cluster taken.
    int rc = set_dir_first_item(d, h->first_cluster, uint16_t(h->last_offset), uint16_t(h->total_clus_num),
                                h->cur_dir_info.end_time, 0);
    if (rc == 0) {
        rc = move_work_cluster(d, c);
    }
    g_prevAlloc = now;
    return rc;
}

} // namespace

// ------------------------------------------------------------------ writing

static int file_write(kl_file_handle* h, const uint8_t* data, uint32_t n)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    // Zero sectors are not refused: the pass below still takes a first cluster if there is none,
    // attaches waiting user data and updates the end times.
    if (n == 0) {
        kl_printf("_file_write sec_num == 0\n");
    }
    if (!h->d || (h->path_kind == 0 && h->state != KL_FILE_WRITE)) {
        kl_printf("Invalid file write handle %p, flag %d!!!!!\n", static_cast<void*>(h), h->state);
        return KL_ERR_END;
    }
    if (h->d->p.error_flag) {
        kl_printf("Invalid file write handle %p, error_flag:%u\n", static_cast<void*>(h), unsigned(h->d->p.error_flag));
        return KL_ERR_WRITE;
    }
    kl_driver* d = h->d;
    const uint32_t spc = d->p.sec_pre_clus;
    while (true) {
        kl_time now = 0;
        kl_time_now(&now);
        if (h->first_cluster == 0) {
            if (int rc = set_new_clus(h)) {
                kl_printf("Error %d : set_new_clus(handle)\n", rc);
                return rc;
            }
            // User data names the recording by its first cluster, so it cannot be stored before
            // that cluster is known. The head has no cluster before it, and its up link holds the
            // slot number instead.
            if (h->ud_pending) {
                uint32_t slot = 0;
                int rc = ud_add_item(d, h->first_cluster, h->user_data, &slot);
                if (rc == 0) {
                    rc = set_dir_item_up_clus(d, h->first_cluster, slot, 0);
                }
                if (rc) {
                    kl_printf("Error %d : _set_file_ud(handle,&pfile->user_data )\n", rc);
                    return rc;
                }
                h->ud_pending = false;
                h->ud_written = true;
            }
        } else if (check_work_pdp(d, h, now) != 0) {
            return KL_ERR_WRITE;
        }
        // With 2048 sectors per cluster, offset 2000 and 100 sectors to write, 48 go here and 52
        // into the next cluster. A cluster left full by the last call gives 0, and the loop goes
        // straight on to the next.
        uint32_t k = std::min(n, spc - h->cur_offset);
        if (k) {
            if (int rc = write_in_cluster(h, data, k)) {
                return rc;
            }
            h->cur_offset += k;
            note_end(h);
            data += size_t(k) * 512;
            n -= k;
        }
        // Tested before the next cluster is taken, so a write that just fills a cluster does not
        // reserve an empty one.
        if (n == 0) {
            break;
        }
        // The cluster is full: at the recording's end a new one, inside it the next link.
        int rc = h->curr_clus_num == h->total_clus_num ? set_new_clus(h) : take_down_cluster(h);
        if (rc) {
            kl_printf("Error %d : set_new_clus(handle)\n", rc);
            return rc;
        }
    }
    // The end times are written once per call, after the data, so that the directory does not
    // count sectors that failed to reach the disk.
    if (h->path_kind == 0) {
        kl_time now = 0;
        kl_time_now(&now);
        set_dir_item_end_time(d, h->cur_cluster, now, 0);
        set_dir_first_item(d, h->first_cluster, uint16_t(h->last_offset), uint16_t(h->total_clus_num), now, 0);
    }
    return 0;
}

// Makes the handle without taking a cluster; the first write does that. The stamp is printed and
// not stored.
int kl_file_create(uint32_t channel, uint8_t av, uint8_t type, uint8_t image, kl_time stamp, int ignored,
                   uint32_t driverType, kl_file_handle** out)
{
    (void)ignored;
    if (!out) {
        return KL_ERR_PARAM;
    }
    kl_driver* d = valid_type(driverType) ? p_certain_driver(driverType) : nullptr;
    if (!d || d->p.error_flag) {
        return KL_ERR_NO_PARTITION;
    }
    kl_printf("kl_file_create() ");
    kl_printf("Ch=%u AV=%d Type=%d Image=%#x time: %02d-%02d %02d:%02d:%02d\n", channel, av, type, image,
              kl_time_month(stamp), kl_time_day(stamp), kl_time_hour(stamp), kl_time_minute(stamp),
              kl_time_second(stamp));
    if (create_one(channel, av, type, image, driverType, nullptr, out) != 0) {
        kl_printf("kl_file_create() Get the Handle error with type:%d!\n", type);
        return KL_ERR_PARAM;
    }
    return 0;
}

// Takes the first cluster at once, so a full or failing partition shows here and not at the first
// write. The companion is a second recording on the work partition of type 3, to which
// kl_file_write sends the same sectors.
int kl_file_create_ex(uint32_t channel, uint8_t av, uint8_t type, uint8_t image, kl_time stamp, int companion,
                      uint32_t driverType, kl_file_handle** out)
{
    if (!out) {
        return KL_ERR_PARAM;
    }
    kl_write_intent intent;
    kl_file_handle* comp = nullptr;
    if (companion) {
        if (int rc = kl_file_create(channel, av, type, image, stamp, 0, 3, &comp)) {
            return rc;
        }
        if (int rc = set_new_clus(comp)) {
            kl_file_close(comp);
            return rc;
        }
    }
    kl_file_handle* h = nullptr;
    if (int rc = kl_file_create(channel, av, type, image, stamp, 0, driverType, &h)) {
        if (comp) {
            kl_file_close(comp);
        }
        return rc;
    }
    // Joined before the cluster step, so that closing h on failure closes the companion too.
    h->companion = comp;
    if (int rc = set_new_clus(h)) {
        kl_file_close(h);
        return rc;
    }
    *out = h;
    return 0;
}

int kl_file_write(kl_file_handle* h, const void* data, uint32_t sectors)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (sectors == 0) {
        kl_printf("kl_file_write sec_num == 0\n");
    }
    if (h->path_kind == 0 && h->state != KL_FILE_WRITE) {
        kl_printf("Invalid file write handle %p, flag %d!!!!!\n", static_cast<void*>(h), h->state);
        return KL_ERR_END;
    }
    if (!data && sectors) {
        return KL_ERR_PARAM;
    }
    kl_write_intent intent;
    const auto* p = static_cast<const uint8_t*>(data);
    int rc = file_write(h, p, sectors);
    // The companion is written even if the main recording failed. The codes are joined bit by bit,
    // so a nonzero result says that something failed but need not equal one of the error codes.
    if (h->companion) {
        rc |= file_write(h->companion, p, sectors);
    }
    return rc;
}

int kl_file_flush(kl_file_handle* h)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (h->path_kind == 0 && h->state != KL_FILE_WRITE) {
        kl_printf("Invalid file write handle %p, flag %u!!!!!\n", static_cast<void*>(h), unsigned(h->state));
        return KL_ERR_END;
    }
    kl_write_intent intent;
    // Saves the partition's parameters; the data sectors were already handed to the device by the
    // write itself.
    return save_pdp(h->d);
}

// Overwrites sectors at the handle's position, inside one cluster. note_end is not called, so the
// recording's length stays as it was.
int kl_file_modify(kl_file_handle* h, const void* data, uint32_t sectors)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (sectors == 0) {
        kl_printf("kl_file_modify sec_num == 0\n");
        return 0;
    }
    if (h->cur_cluster == 0 || h->path_kind != 0 || !data) {
        kl_printf("Invalid file write handle %p, flag %d   first_cluster:%u\n", static_cast<void*>(h), h->state,
                  h->first_cluster);
        return KL_ERR_END;
    }
    if (uint64_t(h->cur_offset) + sectors > h->d->p.sec_pre_clus) {
        return KL_ERR_WRITE;
    }
    kl_write_intent intent;
    int rc = write_in_cluster(h, static_cast<const uint8_t*>(data), sectors);
    // Moves on even after a failed write, so a repeated call goes to the sectors behind it.
    h->cur_offset += sectors;
    return rc ? KL_ERR_WRITE : 0;
}

int kl_file_modify_both(kl_file_handle* h, const void* data, uint32_t sectors)
{
    int rc = 0;
    if (kl_handle_valid(h) && h->companion && h->state == KL_FILE_WRITE) {
        rc |= kl_file_modify(h->companion, data, sectors);
    }
    return rc | kl_file_modify(h, data, sectors);
}

// Lengthens the recording without writing data: the offset moves on and the directory is told of
// the new end.
int kl_file_add_len(kl_file_handle* h, uint32_t sectors)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (h->cur_cluster == 0) {
        return KL_ERR_NOT_FOUND;
    }
    // The cluster must not become full: with 2048 sectors and the offset at 2000, 47 more are
    // accepted and 48 give 2.
    if (h->state != KL_FILE_WRITE || h->path_kind != 0 || uint64_t(h->cur_offset) + sectors >= h->d->p.sec_pre_clus) {
        return 2;
    }
    h->cur_offset += sectors;
    note_end(h);
    kl_time now = 0;
    kl_time_now(&now);
    h->last_write_time = now;
    set_dir_item_end_time(h->d, h->cur_cluster, now, 0);
    set_dir_first_item(h->d, h->first_cluster, uint16_t(h->last_offset), uint16_t(h->total_clus_num), now, 0);
    return 0;
}

int kl_file_add_len_both(kl_file_handle* h, uint32_t sectors)
{
    int rc = 0;
    if (kl_handle_valid(h) && h->companion) {
        rc |= kl_file_add_len(h->companion, sectors);
    }
    return rc | kl_file_add_len(h, sectors);
}

// Tells beforehand whether the cluster step would refuse the handle for a changed partition or a
// position behind its end; it does not look for a free cluster.
int kl_file_check_write(kl_file_handle* h)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    kl_driver* d = p_certain_driver(h->driver_type);
    if (!d || d != h->d) {
        return KL_ERR_RANGE;
    }
    return d->p.current_cluster >= h->end_cluster ? 0 : KL_ERR_RANGE;
}

int kl_file_set_user_data(kl_file_handle* h, const uint8_t data[12])
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (!data || h->state != KL_FILE_WRITE) {
        return KL_ERR_PARAM;
    }
    // The copy is kept after it is written, because _file_reopen attaches the same card to the
    // recording that follows.
    std::memcpy(h->user_data, data, 12);
    if (h->first_cluster == 0) {
        kl_printf("_set_file_ud() the following user data not write to file first_cluster %d\n", 0);
        ud_print_card(data);
        h->ud_pending = true; // attached by the first write
        return 0;
    }
    kl_write_intent intent;
    uint32_t slot = 0;
    if (int rc = ud_add_item(h->d, h->first_cluster, data, &slot)) {
        return rc;
    }
    h->ud_written = true;
    // The head's up link names one slot, so a second card replaces the first there, while the
    // first item stays in the ring.
    return set_dir_item_up_clus(h->d, h->first_cluster, slot, 0);
}

int kl_file_suspend(kl_file_handle* h, kl_time t)
{
    (void)t;
    if (int rc = check_handle(h)) {
        return rc;
    }
    // A handle that has no cluster yet stays in the write state, as there is nothing to close on
    // disk.
    if (h->state == KL_FILE_WRITE && h->cur_cluster) {
        kl_write_intent intent;
        finish_directory(h);
        h->state = KL_FILE_SUSPENDED;
    }
    return 0;
}

int kl_file_resume(kl_file_handle* h, uint32_t driverType)
{
    if (!kl_handle_known(h) || h->state != KL_FILE_SUSPENDED) {
        return KL_ERR_END;
    }
    // Starts a fresh chain on the current work partition of driverType, with the present mount
    // generation. Without a partition the result is an error, but the handle has already left the
    // suspended state.
    init_write(h, h->channel, h->av, h->type, h->image, driverType, h->companion);
    h->resumed = 1;
    return h->d ? 0 : KL_ERR_NO_PARTITION;
}

// Ends the current recording and lets the same handle begin another, whose first cluster is taken
// by the next write. This is the way on after a clock jump or a partition change has refused the
// handle.
int _file_reopen(kl_file_handle* h)
{
    if (int rc = check_handle(h)) {
        return rc;
    }
    if (h->state != KL_FILE_WRITE) {
        return 0;
    }
    kl_write_intent intent;
    kl_time_now(&h->last_write_time);
    finish_directory(h);
    // Saved here because init_write clears both user-data flags.
    bool ud = h->ud_written;
    uint8_t data[12];
    std::memcpy(data, h->user_data, 12);
    init_write(h, h->channel, h->av, h->type, h->image, h->driver_type, h->companion);
    if (ud) {
        std::memcpy(h->user_data, data, 12);
        h->ud_pending = true;
    }
    h->resumed = 1;
    return 0;
}

int kl_file_reopen(kl_file_handle* h)
{
    if (kl_handle_valid(h) && h->companion) {
        _file_reopen(h->companion);
    }
    _file_reopen(h);
    return 0;
}

int kl_file_close(kl_file_handle* h)
{
    if (!kl_handle_known(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", __LINE__);
        return 0;
    }
    if (h->companion) {
        kl_file_handle* c = h->companion;
        // Detached before it is closed, so that h does not keep a pointer to a deleted handle.
        h->companion = nullptr;
        kl_file_close(c);
    }
    if (h->state == KL_FILE_WRITE) {
        // After a new mount the handle's partition pointer may be stale, so the directory is left
        // alone and the handle is just released.
        if (h->generation == kl_mount_generation()) {
            kl_write_intent intent;
            finish_directory(h);
        }
    } else if (h->state != KL_FILE_READ && h->state != KL_FILE_READ_FLAGGED) {
        // A suspended handle ends up here: it stays registered, and kl_file_resume_all can still
        // find it.
        kl_printf("Not a active file handle!!!!!\n");
        return 0;
    }
    kl_handle_unregister(h);
    delete h;
    return 0;
}

// Closes the chains of this partition's open recordings first and then syncs the device, so their
// final items are part of the sync.
int kl_file_suspend_driver(kl_time t, kl_driver* d)
{
    if (!d) {
        return KL_ERR_PARAM;
    }
    kl_for_each_handle([&](kl_file_handle* h) {
        if (h->d == d && h->state == KL_FILE_WRITE) {
            kl_file_suspend(h, t);
        }
    });
    kl_write_intent intent;
    return sync_dev(kl_dev_of(d));
}

int kl_file_resume_all(uint32_t driverType)
{
    kl_for_each_handle([&](kl_file_handle* h) {
        if (h->state == KL_FILE_SUSPENDED) {
            kl_file_resume(h, driverType);
        }
    });
    return 0;
}

// ------------------------------------------------------------------ recorder-mode bytes

namespace {
// Collects bytes until they fill a sector, as the layer below writes whole sectors. Between
// successful calls pendingLen stays below 512.
struct Rec {
    kl_file_handle* h = nullptr;
    uint8_t pending[512];
    uint32_t pendingLen = 0;
};
constexpr int kMaxRecs = 16;
Rec g_recs[kMaxRecs];
} // namespace

// Drops the pointers without closing or deleting the handles, and bytes still waiting are lost.
void kl_forget_recordings()
{
    for (Rec& r : g_recs) {
        r.h = nullptr;
        r.pendingLen = 0;
    }
}

// Opens a recording on a chosen partition, one per partition at a time. The number given back is
// the index into g_recs.
int kl_rec_open(int disk, int part, uint32_t channel, uint8_t av, uint8_t alarm, uint8_t image, int* handle)
{
    if (g_fs_adapt) {
        return KL_ERR_INVALID; // recordings are made in recorder mode only
    }
    kl_driver* d = get_pdp(disk, part);
    if (!d || d->p.error_flag || !handle || channel > 16383 || !valid_type(d->p.driver_type)) {
        return KL_ERR_PARAM;
    }
    int slot = -1;
    for (int i = 0; i < kMaxRecs; ++i) {
        if (g_recs[i].h && !kl_handle_valid(g_recs[i].h)) {
            g_recs[i].h = nullptr; // its volume was initialised again
        }
        if (g_recs[i].h && g_recs[i].h->d == d) {
            return KL_ERR_INVALID;
        }
        // The free slot is noted but the loop runs on, since a later entry may already be
        // recording on this partition.
        if (!g_recs[i].h && slot < 0) {
            slot = i;
        }
    }
    if (slot < 0) {
        return KL_ERR_INVALID;
    }
    // kl_file_create_ex takes a type and not a partition, so the chosen one has to be at the front
    // of its ring first.
    kl_set_work_driver(d->p.driver_type, d);
    kl_time now = 0;
    kl_time_now(&now);
    kl_file_handle* h = nullptr;
    if (int rc = kl_file_create_ex(channel, av, alarm, image, now, 0, d->p.driver_type, &h)) {
        return rc;
    }
    if (int rc = save_pdp(d)) {
        kl_file_close(h);
        return rc;
    }
    g_recs[slot].h = h;
    g_recs[slot].pendingLen = 0;
    *handle = slot;
    return 0;
}

static Rec* rec_of(int handle)
{
    if (handle < 0 || handle >= kMaxRecs || !g_recs[handle].h) {
        return nullptr;
    }
    // A new mount can make the handle invalid while the slot still holds it; the slot is then
    // freed for the next open.
    if (!kl_handle_valid(g_recs[handle].h)) {
        g_recs[handle].h = nullptr;
        return nullptr;
    }
    return &g_recs[handle];
}

// Fills the waiting sector, writes whole sectors straight from the caller's buffer, then keeps the
// rest. With 300 bytes waiting and 1000 given, 212 complete a sector, 512 go out directly and 276
// wait.
int kl_rec_write(int handle, const void* data, uint32_t bytes)
{
    Rec* r = rec_of(handle);
    if (!r || (!data && bytes)) {
        return KL_ERR_PARAM;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (r->pendingLen) {
        uint32_t n = std::min(bytes, 512 - r->pendingLen);
        std::memcpy(r->pending + r->pendingLen, p, n);
        r->pendingLen += n;
        p += n;
        bytes -= n;
        if (r->pendingLen == 512) {
            // On failure pendingLen stays 512, so the next call takes no new bytes into the buffer
            // and tries this sector again first.
            if (int rc = kl_file_write(r->h, r->pending, 1)) {
                return rc;
            }
            r->pendingLen = 0;
        }
    }
    if (uint32_t whole = bytes / 512) {
        if (int rc = kl_file_write(r->h, p, whole)) {
            return rc;
        }
        p += size_t(whole) * 512;
        bytes -= whole * 512;
    }
    // Bytes are left over only if the buffer was emptied above, so copying to its start loses
    // nothing.
    if (bytes) {
        std::memcpy(r->pending, p, bytes);
        r->pendingLen = bytes;
    }
    return 0;
}

int kl_rec_set_user_data(int handle, const uint8_t data[12])
{
    Rec* r = rec_of(handle);
    if (!r || !data) {
        return KL_ERR_PARAM;
    }
    return kl_file_set_user_data(r->h, data);
}

int kl_rec_close(int handle)
{
    Rec* r = rec_of(handle);
    if (!r) {
        return KL_ERR_PARAM;
    }
    kl_file_handle* h = r->h;
    // The slot is given up before the last write, so it is free again even if that write fails.
    r->h = nullptr;
    kl_driver* d = h->d;
    int rc = 0;
    if (r->pendingLen) {
        // The last sector is filled with zeros, and its true byte count is not kept: 100 waiting
        // bytes lengthen the recording by a full 512.
        std::memset(r->pending + r->pendingLen, 0, 512 - r->pendingLen);
        rc = kl_file_write(h, r->pending, 1);
    }
    kl_time now = 0;
    kl_time_now(&now);
    // finish_directory takes the recording's end time from here, so this has to come before the
    // close.
    h->last_write_time = now;
    kl_file_close(h);
    // A closed recording leaves the partition clean.
    d->p.end_time1 = now;
    d->p.status = 0x55;
    d->p.saved_cluster = d->p.index_restored_to = d->p.current_cluster;
    // The device is synced before the parameters that declare the partition closed are saved; the
    // other way round, a cut could leave the closed mark beside items not yet written.
    int rs = sync_dev(kl_dev_of(d));
    int rp = save_pdp(d);
    // The earliest failure is reported, but the later steps have run all the same.
    return rc ? rc : (rs ? rs : rp);
}

} // namespace klplay
