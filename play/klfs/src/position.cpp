// Read handles of the file layer: placing a handle on a recording or a cluster, reading
// whole sectors along the chain, moving by length or time, and the same moment on another
// channel. Positioning by time across partitions is timeposition.cpp.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

// Logs a bad handle and returns KL_ERR_END, else 0. It has to run before the handle's partition or
// position fields are used.
int kl_file_check(kl_file_handle* h)
{
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", __LINE__);
        return KL_ERR_END;
    }
    return 0;
}

namespace {

int check(kl_file_handle* h) { return kl_file_check(h); }

// A link of 0 ends a closed chain, and 0xFFFFFFFF marks the last cluster of a recording that is
// still open, so neither may be used as a cluster number.
bool has_down(const kl_dir_item& it) { return it.down_cluster_no != 0 && it.down_cluster_no != 0xFFFFFFFF; }

// Sectors of data in the current cluster.
uint32_t remain_sec(const kl_file_handle* h)
{
    const uint32_t spc = h->d->p.sec_pre_clus;
    // A cluster with a successor counts as full whatever its end length says, and so does a last
    // cluster with end length 0. With 4096 sectors per cluster, end length 100 gives 100 and end
    // length 0 gives 4096.
    if (has_down(h->cur_dir_info) || h->cur_dir_info.end_length == 0) {
        return spc;
    }
    return std::min<uint32_t>(h->cur_dir_info.end_length, spc);
}

// Seconds a cluster covers: up to the next cluster's start, else to its own end.
uint32_t cluster_duration(kl_file_handle* h)
{
    kl_time end = h->cur_dir_info.end_time;
    if (has_down(h->cur_dir_info)) {
        kl_time t = 0;
        // A head's own end time is that of the whole recording, so the next cluster's start is
        // preferred. The own end time remains the fallback when that start can't be read or holds
        // no time.
        if (get_dir_item_time(h->d, h->cur_dir_info.down_cluster_no, &t) == 0 && t != 0 && t != 0xFFFFFFFF) {
            end = t;
        }
    }
    int32_t d = kl_time_diff(end, h->cur_dir_info.start_time);
    // At least 1, because kl_file_moveto_time divides by this result.
    return d > 0 ? uint32_t(d) : 1;
}

// A down link that stays inside the recording.
int step_down(kl_file_handle* h)
{
    kl_driver* d = h->d;
    uint32_t down = h->cur_dir_info.down_cluster_no;
    if (!has_down(h->cur_dir_info) || down < d->p.rev_clus || down >= d->p.total_clus) {
        return KL_ERR_READ;
    }
    kl_dir_item next{};
    // Each link counts one further: a chain that loops back ends here.
    if (get_dir_item_info(d, down, &next) != 0 || next.first_cluster_no != h->first_cluster ||
        next.item_flag != KL_DIR_CONT || next.item_num <= h->curr_clus_num) {
        return KL_ERR_READ;
    }
    return get_file_cur_clus(h, down);
}

} // namespace

// Gives out a read handle that stands on no recording yet. It is tied to the first partition whose
// driver_type isn't 255; kl_file_goto_clus later replaces that by the partition asked for.
int kl_file_open(kl_file_handle** out, int mode, int flag)
{
    if (!out) {
        return KL_ERR_PARAM;
    }
    kl_driver* first = nullptr;
    for (int s = 0; s < KL_MAX_DRIVERS && !first; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (d && d->p.driver_type != 255) {
            first = d;
        }
    }
    if (!first) {
        *out = nullptr;
        return KL_ERR_PARAM;
    }
    kl_file_handle* h = kl_file_get_handle(flag ? KL_FILE_READ_FLAGGED : KL_FILE_READ, 256);
    if (!h) {
        kl_printf("kl_file_open() Get the Handle error!\n");
        return KL_ERR_PARAM;
    }
    h->d = first;
    h->mode = uint8_t(mode);
    h->channel = 0xFFFF;
    *out = h;
    return 0;
}

// Loads a cluster's directory item and copies its fields into the handle. Cluster and offset
// change before the item is read, so after an error the handle has left its old position and has
// to be placed again.
int get_file_cur_clus(kl_file_handle* h, uint32_t clus)
{
    kl_driver* d = h->d;
    h->cur_cluster = clus;
    h->cur_offset = 0;
    if (int rc = get_dir_item_info(d, clus, &h->cur_dir_info)) {
        return rc;
    }
    const kl_dir_item& it = h->cur_dir_info;
    h->channel = kl_dir_channel(d, it);
    h->type = kl_dir_alarm(it);
    h->av = uint8_t((it.card_info >> 4) & 3);
    h->image = it.image;
    h->up_cluster = it.up_cluster_no;
    h->first_cluster = it.first_cluster_no;
    // A head's item_num is the number of the recording's last cluster, not its own place, so the
    // head counts as 0. In a recording of three clusters the head holds 2 and the clusters behind
    // it hold 1 and 2.
    h->curr_clus_num = clus == it.first_cluster_no ? 0 : it.item_num;
    return 0;
}

// Accepts only the head of a recording, not a cluster from the middle of a chain. The keep time
// and head tests work on the loaded item, so when they refuse, the handle already stands on the
// refused cluster.
int kl_file_goto_clus(kl_file_handle* h, int dev, int part, uint32_t clus)
{
    if (int rc = check(h)) {
        return rc;
    }
    kl_driver* d = get_pdp(dev, part);
    if (!d || clus < d->p.rev_clus || clus >= d->p.total_clus) {
        return KL_ERR_NOT_FOUND;
    }
    h->d = d;
    h->driver_type = d->p.driver_type;
    if (int rc = get_file_cur_clus(h, clus)) {
        return rc;
    }
    // A recording past the keep time can only be entered while its head is flagged.
    if (const uint32_t keep = kl_get_keep_time()) {
        kl_time now = 0;
        kl_time_now(&now);
        if (kl_time_diff(now, h->cur_dir_info.end_time) > int32_t(keep)) {
            uint8_t state = 0;
            if (int rc = kl_get_file_state_by_clus(dev, part, clus, &state)) {
                kl_printf("Error %d : kl_get_file_state_by_clus(disk, part, clus, &file_state)\n", rc);
                return rc;
            }
            if (state != 5 && state != 1) {
                return KL_ERR_NOT_FOUND;
            }
        }
    }
    if (h->first_cluster != clus ||
        (h->cur_dir_info.item_flag != KL_DIR_HEAD && h->cur_dir_info.item_flag != KL_DIR_RESUMED)) {
        kl_printf("WARNING!!! kl_file_goto_clus() first_cluster:%d, clus:%d\n", int(h->first_cluster), int(clus));
        return KL_ERR_NOT_FOUND;
    }
    return 0;
}

int kl_file_goto_info(kl_file_handle* h, const kl_file_info* info)
{
    if (!info) {
        kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
        return KL_ERR_NOT_FOUND;
    }
    return kl_file_goto_clus(h, int(info->dev), int(info->part), info->first_cluster);
}

// Each turn of the loop either steps to the next cluster or reads what the current one still has,
// so one call can cross several clusters. buf must hold sectors * 512 bytes.
int kl_file_read(kl_file_handle* h, void* buf, uint32_t sectors)
{
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->d || !h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_driver* d = h->d;
    auto* out = static_cast<uint8_t*>(buf);
    uint32_t left = sectors;
    while (left > 0) {
        uint32_t have = remain_sec(h);
        if (h->cur_offset >= have) {
            if (!has_down(h->cur_dir_info)) {
                // The end is reported only when this call has read nothing. With 10 sectors left
                // and 16 asked for, 10 are read, the last 6 * 512 = 3072 bytes become 0xFF and the
                // result is 0.
                if (left == sectors) {
                    return KL_ERR_END; // nothing behind the last sector
                }
                // Past the recorded data: what is missing reads as 0xFF.
                std::memset(out, 0xFF, size_t(left) * 512);
                return 0;
            }
            if (step_down(h) != 0) {
                return KL_ERR_READ;
            }
            continue;
        }
        uint32_t k = std::min(left, have - h->cur_offset);
        // The sum has to be 64-bit: cluster 2000000 at 4096 sectors each starts at sector
        // 8192000000, more than 32 bits hold.
        uint64_t at = kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(h->cur_cluster) * d->p.sec_pre_clus + h->cur_offset);
        for (uint32_t s = 0; s < k;) {
            // The sector count is passed as 16 bits, so long runs go in pieces of at most 4096.
            uint32_t m = std::min<uint32_t>(k - s, 4096);
            if (blk_read_sectors(kl_dev_of(d), uint16_t(m), at + s, out + size_t(s) * 512) != 0) {
                return KL_ERR_READ;
            }
            s += m;
        }
        // Advanced only after the whole run was read, so a device error leaves the offset at the
        // start of the failed run.
        h->cur_offset += k;
        out += size_t(k) * 512;
        left -= k;
    }
    return 0;
}

int kl_file_tell(kl_file_handle* h, uint32_t* out)
{
    if (int rc = check(h)) {
        return rc;
    }
    // An unplaced handle is no error here: the result is 0 and *out keeps its old value.
    if (!out || !h->cur_cluster) {
        return 0;
    }
    *out = h->curr_clus_num * h->d->p.sec_pre_clus + h->cur_offset;
    return 0;
}

int kl_file_get_span_sectors(kl_file_handle* h, kl_time* start, kl_time* end, uint64_t* sectors)
{
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_dir_item head{};
    // A write handle carries its own cluster count and last offset, and its length is taken from
    // those. Other handles take it from the head item, which supplies both times in either case.
    uint32_t first = h->state == KL_FILE_WRITE ? h->first_cluster : h->cur_dir_info.first_cluster_no;
    if (int rc = get_dir_item_info(h->d, first, &head)) {
        return rc;
    }
    const uint64_t spc = h->d->p.sec_pre_clus;
    if (start) *start = head.start_time;
    if (end) *end = head.end_time;
    if (sectors) {
        // A damaged end length never reaches past the last cluster.
        const bool writing = h->state == KL_FILE_WRITE;
        // With item_num 3, end length 100 and 4096 sectors per cluster the length is 3 * 4096 +
        // 100 = 12388.
        const uint64_t whole = writing ? h->total_clus_num : head.item_num;
        const uint64_t last = writing ? h->last_offset : head.end_length;
        *sectors = whole * spc + std::min<uint64_t>(last, spc);
    }
    return 0;
}

int kl_file_get_span(kl_file_handle* h, kl_time* start, kl_time* end, uint32_t* kb)
{
    uint64_t sectors = 0;
    if (int rc = kl_file_get_span_sectors(h, start, end, &sectors)) {
        return rc;
    }
    if (kb) {
        *kb = uint32_t(sectors / 2);
    }
    return 0;
}

int kl_file_get_info(kl_file_handle* h, kl_file_info* out)
{
    if (!out) {
        kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
        return KL_ERR_PARAM;
    }
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    std::memset(out, 0, sizeof *out);
    if (int rc = kl_fill_file_info(h->d, h->first_cluster, out)) {
        return rc;
    }
    out->flagged = 0;
    out->ud_index = 0;
    return 0;
}

// Loads the head and follows n links, so the cost grows with the distance. A length beyond the
// recording returns 2 before anything moves; a broken chain also returns 2 but leaves the handle
// where the walk stopped.
int _file_moveto_len(kl_file_handle* h, uint32_t len)
{
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_driver* d = h->d;
    const uint32_t spc = d->p.sec_pre_clus;
    if (h->state == KL_FILE_WRITE) {
        if (uint64_t(h->total_clus_num) * spc + h->last_offset < len) {
            kl_printf("-------total_clus_num:%u---------len    :%u-last_offset:%u\n", h->total_clus_num, len,
                      h->last_offset);
            return 2;
        }
    } else {
        kl_dir_item head{};
        if (get_dir_item_info(d, h->cur_dir_info.first_cluster_no, &head) != 0 ||
            uint64_t(head.item_num) * spc + head.end_length < len) {
            return 2;
        }
    }
    // len - 1 puts a position on a cluster border at the end of the earlier cluster, because there
    // may be no later one. With 4096 sectors per cluster, len 8192 gives n = 1 and r = 4096, len
    // 8193 gives n = 2 and r = 1. kl_file_read steps on from a full offset.
    uint32_t n = len ? (len - 1) / spc : 0;
    uint32_t r = len - n * spc;
    uint32_t first = h->state == KL_FILE_WRITE ? h->first_cluster : h->cur_dir_info.first_cluster_no;
    if (int rc = get_file_cur_clus(h, first)) {
        return rc;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (step_down(h) != 0) {
            kl_printf("_file_moveto_len error.\n");
            return 2;
        }
    }
    h->cur_offset = r;
    return 0;
}

// The companion goes to the same sector, and goes first. The two results are ORed, so a caller can
// only test for zero: two different error codes would mix into a third number.
int kl_file_moveto_len(kl_file_handle* h, uint32_t len)
{
    int rc = 0;
    if (kl_handle_valid(h) && h->companion) {
        rc |= _file_moveto_len(h->companion, len);
    }
    return rc | _file_moveto_len(h, len);
}

int kl_file_moveto_time(kl_file_handle* h, kl_time t)
{
    kl_printf("kl_file_moveto_time:");
    kl_time_print(t);
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_time start = 0, end = 0;
    uint32_t kb = 0;
    if (int rc = kl_file_get_span(h, &start, &end, &kb)) {
        return rc;
    }
    if (t <= start) {
        return kl_file_moveto_len(h, 0);
    }
    if (t >= end) {
        return kl_file_moveto_len(h, kb * 2);
    }
    if (int rc = get_file_cur_clus(h, h->first_cluster)) {
        kl_printf("Error %d : get_file_cur_clus(handle,pfile->cur_cluster )\n", rc);
        return rc;
    }
    const uint32_t limit = h->d->p.total_clus;
    // Ends on the last cluster that starts at or before t. Unlike in step_down a bad link is no
    // error: the walk stops and the offset is worked out in the last good cluster. The step count
    // is bounded in case links loop.
    for (uint32_t steps = 0; has_down(h->cur_dir_info) && steps <= limit; ++steps) {
        kl_dir_item next{};
        uint32_t down = h->cur_dir_info.down_cluster_no;
        if (down >= limit || get_dir_item_info(h->d, down, &next) != 0 || next.first_cluster_no != h->first_cluster ||
            next.item_flag != KL_DIR_CONT || next.item_num <= h->curr_clus_num) {
            break;
        }
        if (t < next.start_time) {
            break;
        }
        if (int rc = get_file_cur_clus(h, down)) {
            kl_printf("Error %d : get_file_cur_clus(handle,pfile->cur_dir_info.down_cluster_no)\n", rc);
            return rc;
        }
    }
    uint32_t dur = cluster_duration(h);
    uint32_t o = uint32_t(std::max(0, kl_time_diff(t, h->cur_dir_info.start_time)));
    uint32_t rs = remain_sec(h);
    // Data is taken as spread evenly over the cluster's time, and the offset is rounded down to 16
    // sectors. For 7 s into a 60 s cluster of 4096 sectors, 7 * 4096 / 60 = 477 becomes 464. A t
    // beyond the duration is held at the end of the data by the min below.
    uint32_t off = uint32_t(uint64_t(o) * rs / dur) / 16 * 16;
    h->cur_offset = std::min(off, rs);
    kl_printf("kl_file_moveto_time %u/%u s, sectors = %u\n", dur, o, h->cur_offset);
    return 0;
}

namespace {

// The moment the handle stands at: its cluster's start plus the share of the cluster
// read so far.
kl_time handle_moment(kl_file_handle* h)
{
    uint32_t dur = cluster_duration(h);
    uint32_t rs = remain_sec(h);
    // The reverse of the sum in kl_file_moveto_time, in whole seconds: offset 464 of 4096 in a 60
    // s cluster gives 60 * 464 / 4096 = 6.
    uint32_t o = uint32_t(uint64_t(dur) * h->cur_offset / (rs ? rs : 1));
    return kl_time_add(h->cur_dir_info.start_time, int32_t(o));
}

// Puts n (standing on the source's cluster) on the channel's cluster of that moment:
// the nearest earlier cluster of the channel when it continues a recording, else the
// next one.
int move_to_channel(kl_file_handle* n, uint32_t channel, kl_time target)
{
    kl_driver* d = n->d;
    uint32_t c = 0;
    // Both index searches start from the cluster n stands on, so callers must set its partition
    // and cur_cluster first.
    if (get_index_clus(d, PRE_CHANNEL_CLUS, n->cur_cluster, 0, &c, channel) == 0) {
        if (int rc = get_file_cur_clus(n, c)) {
            return rc;
        }
        // A link of 0xFFFFFFFF passes, so the last cluster of an open recording is accepted too.
        // kl_file_moveto_time then searches that recording from its head, not just from this
        // cluster.
        if (n->cur_dir_info.item_flag == KL_DIR_CONT && n->cur_dir_info.down_cluster_no != 0) {
            return kl_file_moveto_time(n, target);
        }
    }
    if (get_index_clus(d, NEXT_CHANNEL_CLUS, n->cur_cluster, 0, &c, channel) != 0) {
        kl_printf("FS_NO_EXIST_FILE: get_next_clus_no\n");
        return KL_ERR_NOT_FOUND;
    }
    if (int rc = get_file_cur_clus(n, c)) {
        return rc;
    }
    return kl_file_moveto_time(n, target);
}

} // namespace

int kl_file_open_near(kl_file_handle* h, uint32_t channel, kl_file_handle** out)
{
    kl_printf("kl_file_open_near()\n");
    if (int rc = check(h)) {
        return rc;
    }
    if (!out || !h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    // When h is already on the channel no handle is made: the result is 0 and *out isn't written.
    // A caller that presets *out to null can tell this case apart.
    if (kl_dir_channel(h->d, h->cur_dir_info) == channel) {
        kl_printf("already at this channel");
        return 0;
    }
    const kl_time target = handle_moment(h);
    // The new handle is a read handle of the file layer standing where the source
    // stands, whatever the source is (a write, suspended or adapter handle): only its
    // position is copied, so kl_file_close frees it and closing it writes nothing.
    const int state = h->state == KL_FILE_READ_FLAGGED ? KL_FILE_READ_FLAGGED : KL_FILE_READ;
    kl_file_handle* n = kl_file_get_handle(state, 256);
    if (!n) {
        kl_printf("kl_file_open_near() Get the Handle error!\n");
        return KL_ERR_PARAM;
    }
    // The search in move_to_channel needs the partition and cluster in place. It replaces the
    // position fields when it loads a cluster of the other channel.
    n->d = h->d;
    n->driver_type = h->driver_type;
    n->mode = h->mode;
    n->first_cluster = h->first_cluster;
    n->cur_cluster = h->cur_cluster;
    n->up_cluster = h->up_cluster;
    n->cur_offset = h->cur_offset;
    n->curr_clus_num = h->curr_clus_num;
    n->cur_dir_info = h->cur_dir_info;
    n->channel = channel;
    const int rc = move_to_channel(n, channel, target);
    if (rc != 0) {
        // Not placed: the caller gets no handle, and the slot is given back.
        kl_file_close(n);
        return rc;
    }
    *out = n;
    return 0;
}

// Does with an existing handle what kl_file_open_near does with a new one. second takes over h's
// partition and cluster before the search, so a failed search has cost it its former position.
int kl_file_sync(kl_file_handle* h, uint32_t channel, kl_file_handle* second)
{
    kl_printf("kl_file_sync to channel %d\n", int(channel));
    if (int rc = check(h)) {
        return rc;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    if (kl_dir_channel(h->d, h->cur_dir_info) == channel) {
        kl_printf("already at this channel");
        return 0;
    }
    if (int rc = check(second)) {
        return rc;
    }
    const kl_time target = handle_moment(h);
    second->d = h->d;
    second->driver_type = h->driver_type;
    second->cur_cluster = h->cur_cluster;
    second->curr_clus_num = h->curr_clus_num;
    second->first_cluster = h->first_cluster;
    second->cur_dir_info = h->cur_dir_info;
    second->channel = channel;
    return move_to_channel(second, channel, target);
}

// ------------------------------------------------------------------ positioning

} // namespace klplay

namespace klplay {

int kl_file_get_attr(kl_file_handle* h, uint32_t* channel, uint8_t* alarm, uint8_t* image, uint8_t* av)
{
    if (int rc = kl_handle_valid(h) ? 0 : KL_ERR_END) {
        return rc;
    }
    if (!h->cur_cluster) {
        kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
        return KL_ERR_NOT_FOUND;
    }
    if (channel) *channel = h->channel;
    if (alarm) *alarm = h->type;
    if (image) *image = h->image;
    if (av) *av = h->av;
    return 0;
}

int kl_file_get_time(kl_file_handle* h, kl_time* start, uint32_t* durationMs, uint32_t* offset)
{
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    const kl_dir_item& it = h->cur_dir_info;
    kl_time end = it.end_time;
    // A head's end time covers the whole recording, so a head with a successor uses the next
    // cluster's start. If the recording runs 600 s and its second cluster starts after 60 s, the
    // duration is 60000 ms.
    if (h->cur_cluster == it.first_cluster_no && it.down_cluster_no != 0 && it.down_cluster_no != 0xFFFFFFFF) {
        kl_time t = 0;
        if (get_dir_item_time(h->d, it.down_cluster_no, &t) == 0) {
            end = t;
        }
    }
    int32_t secs = kl_time_diff(end, it.start_time);
    if (secs < 0) {
        kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
        secs = 0;
    }
    if (start) *start = it.start_time;
    if (durationMs) *durationMs = uint32_t(secs) * 1000;
    if (offset) *offset = h->cur_offset;
    return 0;
}

int kl_file_get_clus_size(kl_file_handle* h, uint32_t* out)
{
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    if (out) {
        *out = h->d->p.sec_pre_clus;
    }
    return 0;
}

// The result is the reverse of what the name suggests: 0 when a write handle has this recording
// open, 1 when none has or f is null. Device and partition are compared too, because cluster
// numbers repeat between partitions.
int kl_file_is_writing(const kl_file_info* f)
{
    int writing = 1;
    if (!f) {
        return 1;
    }
    kl_for_each_handle([&](kl_file_handle* h) {
        if (h->state == KL_FILE_WRITE && h->d && h->first_cluster == f->first_cluster && h->d->p.dev == f->dev &&
            h->d->p.part == f->part) {
            writing = 0;
        }
    });
    return writing;
}

int kl_file_move_size(kl_file_handle* h, int direction, uint32_t sectors)
{
    kl_printf("kl_file_move_size(%u,%u)\n", unsigned(direction), sectors);
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    const uint64_t cur = uint64_t(h->curr_clus_num) * h->d->p.sec_pre_clus + h->cur_offset;
    kl_printf("curr_sector=%u\n", unsigned(cur));
    // Direction 0 goes forward, other values go back. Going back stops at the start: 6000 sectors
    // back from 5000 gives 0. A target past the end is refused by the move, not shortened.
    uint64_t to = direction == 0 ? cur + sectors : (sectors >= cur ? 0 : cur - sectors);
    if (to > 0xFFFFFFFFull) {
        return 2;
    }
    return kl_file_moveto_len(h, uint32_t(to));
}

int kl_file_move_second(kl_file_handle* h, int direction, uint32_t seconds)
{
    kl_printf("kl_file_move_second(%u,%u)\n", unsigned(direction), seconds);
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    if (!h->cur_cluster) {
        return KL_ERR_NOT_FOUND;
    }
    kl_time_print(h->cur_dir_info.end_time);
    kl_time_print(h->cur_dir_info.start_time);
    int32_t d = kl_time_diff(h->cur_dir_info.end_time, h->cur_dir_info.start_time);
    // Seconds become sectors at the rate of one cluster per item duration: 10 s with 4096 sectors
    // and 64 s gives 640. The minimum of 1 keeps that division defined.
    const uint32_t dur = d > 0 ? uint32_t(d) : 1;
    kl_printf("curr_item total time =%u\n", dur);
    kl_file_move_size(h, direction, uint32_t(uint64_t(seconds) * h->d->p.sec_pre_clus / dur));
    return 0;
}

int kl_file_close_all()
{
    kl_for_each_handle([](kl_file_handle* h) {
        if (h->path_kind == 0) {
            kl_file_close(h);
        }
    });
    // Comes after the closes, so that the sync also covers what they wrote.
    sync_all_dev();
    return 0;
}

} // namespace klplay
