// Restore of a partition that was not closed: open recordings are closed, broken
// chains cut, the write position moved to the last consistent cluster and the index
// bytes rebuilt from the directory items.
#include "KlfsInternal.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace klplay {

namespace {
// Shared by the restore methods as the time recording stopped; 0 means unknown. It has to be set
// before a restore starts.
kl_time g_restoreShutdown = 0;

bool same_cycle(kl_time earlier, kl_time later)
{
    // Start times may step back by up to 10 s and forward by up to 129600 s, which is 36 hours.
    // The order of the arguments therefore matters.
    int32_t d = kl_time_diff(later, earlier);
    return d >= -10 && d <= 129600;
}

// The recording of cluster i ends there: its head gets end length L (the last cluster's
// `lastL` when given), its cluster count and end time T.
int close_at(kl_driver* d, const kl_dir_item& it, uint32_t i, uint16_t L, kl_time T, int lastL = -1)
{
    const uint16_t last = lastL < 0 ? L : uint16_t(lastL);
    uint32_t first = it.first_cluster_no;
    // The head is changed only when its number is plausible and not behind i. When i is itself the
    // head, both groups of calls go to the same item, the last-cluster values being written
    // second.
    if (first >= d->p.rev_clus && first <= d->p.total_clus && first <= i) {
        if (int rc = set_dir_first_item(d, first, L, it.item_num, T, 0)) {
            kl_printf("Error %d : set_dir_first_item(pdp,pdir_item->first_cluster_no ,end_length,pdir_item->item_num "
                      ",start_time,FALSE)\n",
                      rc);
            return rc;
        }
        if (int rc = set_dir_item_end_time(d, first, T, 0)) {
            return rc;
        }
    }
    if (int rc = set_dir_last_item(d, i, last, T, 0)) {
        return rc;
    }
    return set_dir_item_end_time(d, i, T, 0);
}
// A recording cut at cluster `from` (whose chain ran on to `down`): the clusters behind
// the cut that still continue it are freed, so that a later restore (after another power
// loss before the partition's parameters are saved) cannot take them back into it.
int release_behind(kl_driver* d, uint32_t from, uint32_t down, uint32_t head)
{
    uint32_t up = from;
    for (uint32_t steps = 0; steps < d->p.total_clus; ++steps) {
        if (down < d->p.rev_clus || down >= d->p.total_clus || down == up) {
            return 0;
        }
        kl_dir_item it{};
        if (int rc = get_dir_item_info(d, down, &it)) {
            return rc;
        }
        // Only a continuation that names the same head and points back to the cluster just left is
        // freed. A cluster that another recording has taken over fails this test and ends the
        // walk.
        if (it.item_flag != KL_DIR_CONT || it.first_cluster_no != head || it.up_cluster_no != up) {
            return 0;
        }
        // Kept before the links are zeroed, or the walk couldn't go on.
        const uint32_t next = it.down_cluster_no;
        kl_printf("release clus %u behind the cut at %u\n", down, from);
        it.item_flag = KL_DIR_FREE;
        it.first_cluster_no = it.up_cluster_no = it.down_cluster_no = 0;
        if (int rc = set_dir_item_info(d, down, &it, 0)) {
            return rc;
        }
        uint8_t idx = 0;
        // The top two bits of an index byte are its flag and the low six the channel. 0x85 becomes
        // 0x05, while bytes with flag 3, from 0xC0 up, stay as they are.
        if (get_index_item_info(d, down, &idx) == 0 && idx < 0xC0) {
            idx &= 0x3F; // index flag 0: free
            if (int rc = set_index_item_info(d, down, &idx, 0)) {
                return rc;
            }
        }
        up = down;
        down = next;
    }
    return 0;
}
} // namespace

void kl_set_restore_shutdown_time(kl_time t) { g_restoreShutdown = t; }

namespace {
kl_restore_notice g_notice = nullptr;
kl_restore_notice_ex g_noticeEx = nullptr;

// Either callback is enough for parse_clus; when both are set, the extended one is called.
bool notice_set() { return g_notice || g_noticeEx; }
} // namespace

void kl_set_restore_notice(kl_restore_notice fn) { g_notice = fn; }
void kl_set_restore_notice_ex(kl_restore_notice_ex fn) { g_noticeEx = fn; }

int parse_clus(kl_driver* d, uint32_t clus, uint16_t* endLength)
{
    uint16_t L = 0;
    if (endLength) {
        *endLength = 0;
    }
    // Without a callback nothing can be parsed, and the result is 1 with length 0. Clusters below
    // 16 sectors are refused because spc - 16 would wrap below.
    if (!d || !notice_set() || clus >= d->p.total_clus || d->p.sec_pre_clus < 16) {
        return 1;
    }
    kl_dir_item it{};
    if (get_dir_item_info(d, clus, &it) != 0) {
        return 1;
    }
    const uint32_t spc = d->p.sec_pre_clus;
    const uint32_t channel = kl_dir_channel(d, it);
    const uint32_t alarm = kl_dir_alarm(it);
    std::vector<uint8_t> buf(16 * KL_SECTOR);
    // len goes in as the buffer size and comes back as the number of valid bytes. It is limited to
    // the buffer size, so a callback can't report more data than it was given.
    auto tell = [&](int first) {
        uint32_t len = uint32_t(buf.size());
        int rc = g_noticeEx ? g_noticeEx(buf.data(), &len, first, d->p.driver_type, channel, alarm, it.start_time, 0, 0, 0)
                            : g_notice(buf.data(), &len, first);
        return std::pair<int, uint32_t>(rc, std::min<uint32_t>(len, uint32_t(buf.size())));
    };
    auto clus_sector = [&](uint32_t c, uint32_t off) {
        return kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(c) * spc + off);
    };
    int first = 1;
    const uint32_t up = it.up_cluster_no;
    if (it.first_cluster_no != clus && up >= d->p.rev_clus && up < d->p.total_clus && up != clus) {
        // The tail of the cluster before lets the parser find its way into this one.
        if (blk_read_sectors(kl_dev_of(d), 16, clus_sector(up, spc - 16), buf.data()) == 0) {
            tell(1);
            // The parser has begun with the tail, so the cluster's own first piece must not start
            // it anew.
            first = 0;
        }
    }
    int result = 0;
    for (uint32_t off = 0; off < spc; off += 16) {
        const uint16_t n = uint16_t(std::min<uint32_t>(16, spc - off));
        // Cleared each time, so a short last piece is followed by zeros and not by older data.
        std::fill(buf.begin(), buf.end(), 0);
        if (blk_read_sectors(kl_dev_of(d), n, clus_sector(clus, off), buf.data()) != 0) {
            result = 1;
            break;
        }
        auto [rc, len] = tell(first);
        first = 0;
        if (len != 0) {
            // Bytes are rounded up to sectors and added to the piece's offset: with 512-byte
            // sectors, len 1000 at off 32 gives 2 + 32 = 34. A piece with len 0 leaves L alone, so
            // L marks the end of the last piece with valid data.
            L = uint16_t(std::min<uint32_t>((len + KL_SECTOR - 1) / KL_SECTOR + off, spc));
        }
        if (rc != 0) {
            result = rc;
            break;
        }
    }
    if (endLength) {
        *endLength = L;
    }
    return result;
}

// Estimates a length in sectors from the time covered and a rate chosen by image. More than 300 s
// counts as 60, and so does a negative difference, which turns into a huge unsigned number. Image
// 1 over 50 s gives 64 * 50 = 3200; image 2 gives 6400, cut to 4096.
uint32_t calcu_file_length(kl_time t1, kl_time t2, int image)
{
    uint32_t seconds = uint32_t(kl_time_diff(t1, t2));
    kl_printf("###### second = %u\n", seconds);
    if (seconds > 300) {
        seconds = 60;
    }
    uint32_t rate = image == 1 ? 64 : image == 2 ? 128 : image == 3 ? 193 : image == 5 ? 384 : image == 6 ? 512 : 256;
    uint32_t len = rate * seconds;
    kl_printf("calcu_file_length len->%u, img->%d, sec->%d\n", len, image, int(seconds));
    return len > 4096 ? 4096 : len;
}

int restore_clus_index(kl_driver* d)
{
    // Starts 512 clusters before the point reached last time, so the most recent stretch is
    // rebuilt again, but never inside the reserved clusters.
    uint32_t first = d->p.index_restored_to > 512 ? d->p.index_restored_to - 512 : 0;
    if (first < d->p.rev_clus) {
        first = d->p.rev_clus;
    }
    kl_printf("restore_clus_index %x dev:%u-->%u\n", unsigned(d->p.dev), first, d->p.current_cluster);
    for (uint32_t c = first; c <= d->p.current_cluster && c < d->p.total_clus; ++c) {
        uint8_t idx = 0;
        if (get_index_item_info(d, c, &idx) != 0 || idx >= 0xC0) {
            continue;
        }
        kl_dir_item it{};
        if (int rc = get_dir_item_info(d, c, &it)) {
            kl_printf("Error %d : get_dir_item_info(pdp,st_clus,pdir_item)\n", rc);
            return rc;
        }
        int flag = it.item_flag == 0 ? 0 : it.item_flag == 1 ? 2 : it.item_flag == 2 ? 0 : it.item_flag == 3 ? 1 : 3;
        uint32_t ch = kl_dir_channel(d, it);
        // Six bits can't hold every channel. Channel 70 becomes 63 on a v7 driver and 70 & 0x3F =
        // 6 on others, and set_index_item_info_ext receives a value made from the full number.
        uint32_t low = kl_is_v7_driver(d) ? (ch < 63 ? ch : 63) : (ch & 0x3F);
        // Flag in the top two bits, channel below: item_flag 1 maps to flag 2, so channel 5 gives
        // 2 * 64 + 5 = 133.
        uint8_t b = uint8_t(flag * 64 + low);
        if (int rc = set_index_item_info(d, c, &b, 0)) {
            kl_printf("Error %d : set_index_item_info(pdp,st_clus,&index_info,FALSE)\n", rc);
            return rc;
        }
        if (int rc = set_index_item_info_ext(d, c, kl_ext_of_channel(d, ch), 0)) {
            return rc;
        }
    }
    // Set only after the whole run, so a failed rebuild covers the same range again next time.
    d->p.index_restored_to = d->p.current_cluster;
    return 0;
}

static int finish_restore(kl_driver* d, uint32_t authe);

// Scans up to 520 clusters onward from the saved write position, since recording may have gone on
// after it was saved. Open recordings are closed and broken chains cut on the way, and authe
// follows the last cluster found to end a recording. A jump in the start times ends the scan.
int restore_fs41(kl_driver* d)
{
    const kl_time T0 = g_restoreShutdown;
    uint32_t authe = d->p.current_cluster;
    uint32_t i = d->p.current_cluster > d->p.rev_clus ? d->p.current_cluster : d->p.rev_clus;
    uint32_t end = d->p.current_cluster + 520 < d->p.total_clus ? d->p.current_cluster + 520 : d->p.total_clus;
    kl_printf("restore_fs41() %d-->%d\n", int(d->p.current_cluster), int(end));
    kl_time prev = 0;
    for (; i < end; ++i) {
        kl_dir_item it{};
        if (int rc = get_dir_item_info(d, i, &it)) {
            kl_printf("Error %d : get_dir_item_info(pdp,clus1,pdir_item)\n", rc);
            return rc;
        }
        if (it.item_flag < 1 || it.item_flag > 3) {
            continue;
        }
        if (prev && !same_cycle(prev, it.start_time)) {
            kl_printf("time out\n");
            kl_time_print(prev);
            kl_time_print(it.start_time);
            break;
        }
        prev = it.start_time;
        if (it.down_cluster_no == 0xFFFFFFFF) {
            kl_time T = T0;
            uint16_t L;
            // The shutdown time is of no use for this cluster when it is unset, lies before the
            // cluster's start or more than 400 s after it. The start time then normally serves as
            // the end.
            bool outside = T0 == 0 || kl_time_diff(T0, it.start_time) > 400 || T0 < it.start_time;
            if (d->p.driver_type == 37) {
                L = it.end_length;
                T = it.end_time;
            } else {
                if (outside && !(d->p.driver_type == 4 && kl_dir_alarm(it) == 5)) {
                    T = it.start_time;
                }
                if (notice_set()) {
                    parse_clus(d, i, &L);
                    L = std::max<uint16_t>(L, 1); // a last cluster of length 0 would read as a full one
                    kl_printf("Custom file verify... channel %d, %d sectors valid.\n", int(kl_dir_channel(d, it)),
                              int(L));
                } else {
                    // With no parser the length is an estimate: a full cluster if the shutdown
                    // time doesn't fit, else the time covered multiplied by the image's rate.
                    L = uint16_t(outside ? d->p.sec_pre_clus : calcu_file_length(T, it.start_time, it.image));
                }
            }
            if (L > d->p.sec_pre_clus) {
                L = uint16_t(d->p.sec_pre_clus);
            }
            kl_printf("restore1 %u clus,clus->first_clus=%u\n", i, it.first_cluster_no);
            if (int rc = close_at(d, it, i, L, T)) {
                return rc;
            }
            authe = i;
        } else if (it.down_cluster_no == 0) {
            authe = i;
        } else {
            uint8_t sec = 0;
            // A cluster with a nonzero second index flag is neither closed nor taken as a write
            // position.
            if (get_second_index_item_info(d, i, &sec) == 0 && sec != 0) {
                kl_printf("skip special clus:%u, second_index_flag:%u\n", i, sec);
                continue;
            }
            kl_dir_item next{};
            int rc = it.down_cluster_no <= d->p.total_clus ? get_dir_item_info(d, it.down_cluster_no, &next) : KL_ERR_RANGE;
            // The successor must point back here and share head and channel without starting
            // earlier. authe stays put in that case, as this cluster doesn't end the recording.
            if (rc == 0 && next.up_cluster_no == i && kl_dir_channel(d, next) == kl_dir_channel(d, it) &&
                next.first_cluster_no == it.first_cluster_no && next.start_time >= it.start_time &&
                (next.item_flag == KL_DIR_CONT)) {
                continue; // the chain goes on
            }
            // The shutdown time is taken only if it lies between 0 and 300 s after the recorded
            // end; otherwise the recorded end stands.
            kl_time T = (T0 == 0 || kl_time_diff(T0, it.end_time) > 300 || T0 < it.end_time) ? it.end_time : T0;
            kl_printf("restore3 %u clus,clus->first_clus=%u\n", i, it.first_cluster_no);
            if (int rc2 = close_at(d, it, i, uint16_t(d->p.sec_pre_clus), T)) {
                return rc2;
            }
            if (int rc2 = release_behind(d, i, it.down_cluster_no, it.first_cluster_no)) {
                return rc2;
            }
            authe = i;
        }
    }
    return finish_restore(d, authe);
}

// Steps shared by both restores: the write position, section 2 and the index bytes.
static int finish_restore(kl_driver* d, uint32_t authe)
{
    d->p.current_cluster = authe;
    if (authe >= d->p.rev_clus) {
        if (int rc = get_dir_item_time1(d, authe, &d->p.end_time1)) {
            return rc;
        }
    }
    if (d->p.start_cluster2 != 0) {
        // Section 2 has to stay 256 clusters ahead of the write position. With position 1000 it
        // starts at 1256; if end_cluster2 is 1256 or less, nothing is left and the section is
        // dropped.
        uint32_t c2 = d->p.current_cluster + 256;
        if (c2 < d->p.end_cluster2) {
            d->p.start_cluster2 = c2;
            get_dir_item_time(d, c2, &d->p.start_time2);
        } else {
            kl_printf("pdp->start_cluster2 SET TO 0\n");
            d->p.start_cluster2 = d->p.end_cluster2 = 0;
            d->p.start_time2 = d->p.end_time2 = 0;
        }
    }
    // Needs the new current_cluster, which is where the rebuild stops. The status is set only
    // after this has succeeded.
    if (int rc = restore_clus_index(d)) {
        kl_printf("Error %d : restore_clus_index(pdp)\n", rc);
        return rc;
    }
    d->p.status = 0x55;
    return 0;
}

// Walks back from the write position until about 35 s of recording are covered and gives the
// cluster where a scan can start. list collects the clusters that follow a clock jump, so that the
// later scan doesn't stop at them.
int search_safe_clus(kl_driver* d, uint32_t* safe, uint32_t* list, uint32_t* count)
{
    *safe = d->p.rev_clus;
    *count = 0;
    if (d->p.current_cluster < d->p.rev_clus || d->p.current_cluster >= d->p.total_clus) {
        return 0;
    }
    kl_dir_item base{};
    if (int rc = get_dir_item_info(d, d->p.current_cluster, &base)) {
        kl_printf("Error %d : get_dir_item_info(pdp, pdp->current_cluster, &base_dir)\n", rc);
        return rc;
    }
    int32_t jump = 0;
    kl_time prev = 0;
    for (uint32_t t = d->p.current_cluster; t > d->p.rev_clus; --t) {
        kl_dir_item it{};
        if (int rc = get_dir_item_info(d, t, &it)) {
            kl_printf("Error %d : get_dir_item_info(pdp,temp_clus,&temp_dir)\n", rc);
            return rc;
        }
        if (it.item_flag < 1 || it.item_flag > 3) {
            continue;
        }
        if (prev && !same_cycle(it.start_time, prev)) {
            // A clock jump: the cluster after it starts a new section.
            kl_time_print(prev);
            kl_time_print(it.start_time);
            // Adds the seconds covered since the section's base, so the 35 s count across jumps.
            // If 20 s were covered before a jump, the walk stops once a cluster lies more than 15
            // s before the new base. The test below lets no cluster past that limit, so jump can't
            // exceed 35.
            jump += kl_time_diff(base.start_time, prev);
            *safe = t;
            base = it;
            if (*count < KL_MAX_COLLISIONS) {
                list[(*count)++] = t + 1;
            } else {
                // When the list is full its last slot is reused, so the newest entry replaces the
                // one before it.
                list[KL_MAX_COLLISIONS - 1] = t + 1;
            }
            prev = it.start_time;
            continue;
        }
        if (uint32_t(kl_time_diff(base.start_time, it.start_time)) > uint32_t(35 - jump)) {
            *safe = t;
            kl_time_print(it.start_time);
            break;
        }
        prev = it.start_time;
    }
    return 0;
}

// Closes the recording that is open at cluster i. The caller's L counts only when the extended
// callback is set; driver type 37 takes length and end time from the item instead.
int recover_clus(kl_driver* d, uint32_t i, uint16_t L)
{
    kl_time start = 0;
    if (int rc = get_dir_item_time(d, i, &start)) {
        kl_printf("Error %d : get_dir_item_time(pdp,clus,&start_time)\n", rc);
        return rc;
    }
    kl_dir_item it{};
    if (int rc = get_dir_item_info(d, i, &it)) {
        kl_printf("Error %d : get_dir_item_info(pdp,clus,&temp_dir)\n", rc);
        return rc;
    }
    kl_time T = g_restoreShutdown;
    if (d->p.driver_type == 37) {
        L = it.end_length;
        T = it.end_time;
    } else {
        bool outside = T == 0 || kl_time_diff(T, start) > 400 || T < start;
        if (outside && d->p.driver_type != 4) {
            T = start;
        }
        if (!g_noticeEx) { // without a parser the length is estimated
            L = uint16_t(outside ? d->p.sec_pre_clus : calcu_file_length(T, start, it.image));
        } else if (L == 0) {
            L = 1; // a last cluster of length 0 would read as a full one
        }
    }
    if (L > d->p.sec_pre_clus) {
        L = uint16_t(d->p.sec_pre_clus);
    }
    kl_printf("restore1 %u clus,clus->first_clus=%u\n", i, it.first_cluster_no);
    return close_at(d, it, i, L, T);
}

// Differs from restore_fs41 in starting at the safe cluster before the write position and in
// checking the data of linked clusters too when the extended callback is set. Data that breaks off
// inside a linked cluster ends the scan, and authe becomes the new write position.
int restore_fs_new(kl_driver* d)
{
    uint32_t safe = 0, count = 0;
    uint32_t list[KL_MAX_COLLISIONS];
    if (int rc = search_safe_clus(d, &safe, list, &count)) {
        kl_printf("Error %d : search_safe_clus(pdp, &safe_clus, collision_clus, &coll_num)\n", rc);
        return rc;
    }
    uint32_t authe = safe;
    // Added in 64 bits so that a large current_cluster can't wrap.
    const uint32_t end = std::min<uint64_t>(uint64_t(d->p.current_cluster) + 520, d->p.total_clus);
    kl_time prev = 0;
    for (uint32_t i = safe; i < end; ++i) {
        kl_dir_item it{};
        if (int rc = get_dir_item_info(d, i, &it)) {
            kl_printf("Error %d : get_dir_item_info(pdp,temp_clus,&temp_dir)\n", rc);
            return rc;
        }
        if (it.item_flag < 1 || it.item_flag > 3) {
            continue;
        }
        // A known clock jump is let through here; an unexpected one ends the scan.
        const bool coll = std::find(list, list + count, i) != list + count;
        if (!coll && prev && !same_cycle(prev, it.start_time)) {
            kl_printf("%s, time out! temp_clus:%u, flag_coll:%u\n", "restore_fs_new", i, unsigned(coll));
            kl_time_print(prev);
            kl_time_print(it.start_time);
            break;
        }
        prev = it.start_time;
        uint16_t L = 0;
        if (d->p.driver_type != 37 && g_noticeEx) {
            const int parsed = parse_clus(d, i, &L);
            const bool linked = it.down_cluster_no != 0 && it.down_cluster_no != 0xFFFFFFFF;
            // A parse failure counts as damage only where the chain runs on. In an open last
            // cluster the data may simply stop, and L is handed to recover_clus.
            if (parsed != 0 && linked) {
                // The data ends inside a cluster that the chain runs on from: the
                // recording ends here, and what follows is not kept.
                if (L != 0) {
                    kl_printf("parse clus(%u) error, end_length:%u, recover it.", i, unsigned(L));
                    if (int rc = recover_clus(d, i, L)) {
                        kl_printf("Error %d : recover_clus(pdp, temp_clus, end_length)\n", rc);
                        return rc;
                    }
                    if (int rc = release_behind(d, i, it.down_cluster_no, it.first_cluster_no)) {
                        return rc;
                    }
                    authe = i;
                } else {
                    authe = i - 1;
                    // Nothing of this cluster is valid: the recording ends with the
                    // cluster before, when that is its own.
                    kl_dir_item upIt{};
                    // The cluster before is closed only if it is the direct predecessor and has
                    // the same head. It is closed as full, with this cluster's start as the end
                    // time.
                    if (it.first_cluster_no != i && it.up_cluster_no == i - 1 &&
                        get_dir_item_info(d, i - 1, &upIt) == 0 && upIt.first_cluster_no == it.first_cluster_no) {
                        if (int rc = close_at(d, upIt, i - 1, uint16_t(d->p.sec_pre_clus), it.start_time)) {
                            return rc;
                        }
                        // Starts at i, so this cluster without valid data is freed as well.
                        if (int rc = release_behind(d, i - 1, i, it.first_cluster_no)) {
                            return rc;
                        }
                    }
                }
                kl_printf("parse failed, temp_clus:%u, authe_clus:%u, down_clus:%u\n", i, authe, it.down_cluster_no);
                break;
            }
        }
        if (it.down_cluster_no == 0xFFFFFFFF) {
            if (int rc = recover_clus(d, i, L)) {
                kl_printf("Error %d : recover_clus(pdp, temp_clus, end_length)\n", rc);
                return rc;
            }
            authe = i;
        } else if (it.down_cluster_no == 0) {
            authe = i;
        } else {
            uint8_t sec = 0;
            if (get_second_index_item_info(d, i, &sec) == 0 && sec != 0) {
                kl_printf("skip special clus:%u, second_index_flag:%u\n", i, sec);
                continue;
            }
            kl_dir_item next{};
            int rc = it.down_cluster_no < d->p.total_clus ? get_dir_item_info(d, it.down_cluster_no, &next) : KL_ERR_RANGE;
            if (rc == 0 && next.up_cluster_no == i && kl_dir_channel(d, next) == kl_dir_channel(d, it) &&
                next.first_cluster_no == it.first_cluster_no && next.item_flag == KL_DIR_CONT &&
                next.start_time >= it.start_time) {
                continue;
            }
            kl_printf("%s, dir info no continue. temp_clus:%u, down_cluster_no:%u\n", "restore_fs_new", i,
                      it.down_cluster_no);
            const kl_time T0 = g_restoreShutdown;
            kl_time T = (T0 == 0 || kl_time_diff(T0, it.end_time) > 300 || T0 < it.end_time) ? it.end_time : T0;
            // The head gets the full cluster size and the last cluster the parsed L. Without a
            // parser L is 0, which remain_sec on the reading side takes as a full cluster.
            if (int rc2 = close_at(d, it, i, uint16_t(d->p.sec_pre_clus), T, L)) {
                return rc2;
            }
            if (int rc2 = release_behind(d, i, it.down_cluster_no, it.first_cluster_no)) {
                return rc2;
            }
            authe = i;
        }
    }
    return finish_restore(d, authe);
}

// Prints what a restore would work out for the used clusters from 10 before to 10 after clus. It
// acts only on device 0, partition 0, and returns 0 in every case.
int test_restore_fs41(int disk, int part, uint32_t clus)
{
    kl_driver* d = get_pdp(disk, part);
    if (disk != 0 || part != 0 || !d) {
        return 0;
    }
    const uint32_t from = std::max(d->p.rev_clus, clus > 10 ? clus - 10 : 0);
    // Guards total_clus 0, where subtracting 1 would wrap to the largest number.
    const uint32_t to = d->p.total_clus ? std::min(d->p.total_clus - 1, clus + 10) : 0;
    kl_printf("test_restore_fs41() %d-->%d\n", int(from), int(to));
    kl_time prev = 0;
    for (uint32_t i = from; i <= to && i < d->p.total_clus; ++i) {
        kl_dir_item it{};
        if (get_dir_item_info(d, i, &it) != 0 || it.item_flag < 1 || it.item_flag > 3) {
            continue;
        }
        if (prev && !same_cycle(prev, it.start_time)) {
            kl_printf("time out\n");
            kl_time_print(prev);
            kl_time_print(it.start_time);
            break;
        }
        prev = it.start_time;
        // Nothing is written: the closing the restore would do is only printed.
        const kl_time T0 = g_restoreShutdown;
        const bool outside = T0 == 0 || kl_time_diff(T0, it.start_time) > 400 || T0 < it.start_time;
        const uint32_t L = outside ? d->p.sec_pre_clus
                                   : std::min<uint32_t>(calcu_file_length(T0, it.start_time, it.image), d->p.sec_pre_clus);
        kl_printf("restore1 %u clus,clus->first_clus=%u\n", i, it.first_cluster_no);
        kl_printf("end_length %u\n", L);
    }
    return 0;
}

} // namespace klplay
