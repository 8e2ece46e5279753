// Diagnostic prints of the file layer: open handles, the recordings of a partition as
// a table, one cluster's items and a cluster chain. They only read.
#include "KlfsInternal.h"

namespace klplay {

namespace {

// Uses the same letters as the bracketed type in kl_file_path: 0 gives R, 4 gives H, and anything
// from 5 up gives P. The type is unsigned, so the one comparison bounds the index.
const char* type_cell(uint32_t t)
{
    static const char* kCells[] = {"| R", "| A", "| M", "| C", "| H"};
    return t < 5 ? kCells[t] : "| P";
}

void print_stamp(kl_time t)
{
    kl_printf("|%2d-%2d-%2d %2d:%2d:%2d", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
              kl_time_minute(t), kl_time_second(t));
}

void header(bool repeat)
{
    if (repeat) {
        kl_printf("|dev|part|clus_no |chann| T|AV|    start_time   |     end_time    | file_len|repeat_no|  card_no\n");
        kl_printf("|   |    |        |     |  |  |YY-MM-DD HH:MM:SS|YY-MM-DD HH:MM:SS|    KB   |         |         \n");
    } else {
        kl_printf("|dev|part|clus_no |chann| T|AV|    start_time   |     end_time    | file_len|  card_no\n");
        kl_printf("|   |    |        |     |  |  |YY-MM-DD HH:MM:SS|YY-MM-DD HH:MM:SS|    KB   |         \n");
    }
}

// Walks the recording heads of any channel from a cluster, through section 1 and then
// section 2; calls fn for each until it returns false or count rows were given.
uint32_t walk_heads(kl_driver* d, uint32_t from, uint32_t count, const std::function<bool(uint32_t)>& fn)
{
    // The starting cluster itself is not visited; the search looks for heads behind it.
    uint32_t c = from, rows = 0;
    bool second = false;
    // Each step moves forward, so a walk never takes more steps than there are clusters.
    for (uint32_t guard = 0; rows < count && guard <= d->p.total_clus; ++guard) {
        uint32_t next = 0;
        // A result that does not lie ahead of the current cluster is treated like a failed search,
        // which keeps the walk moving forward.
        if (get_index_clus(d, NEXT_ANY_FILE_CLUS, c, 0, &next, 0xFFFF) != 0 || next <= c) {
            // The walk is over when section 2 has been entered already, does not exist, or began
            // at or before the current cluster. The 0 tells the caller that no heads are left.
            if (second || d->p.start_cluster2 == 0 || c >= d->p.start_cluster2) {
                return 0;
            }
            second = true;
            // One less than the section's first cluster, because the search looks behind the given
            // one: for a section starting at 500 it continues from 499, and 500 can still be
            // found.
            c = d->p.start_cluster2 - 1;
            continue;
        }
        c = next;
        // Only rows for which fn gives true count towards the limit; the walk goes on either way.
        if (fn(c)) {
            ++rows;
        }
    }
    // The last head visited, which can be passed back as the starting cluster to get the next
    // batch.
    return c;
}

} // namespace

void kl_dump_handle(kl_file_handle* h)
{
    // The pointer is looked up in the handle table before anything is read through it, so a handle
    // that was already closed prints nothing.
    if (!kl_handle_known(h)) {
        return;
    }
    kl_printf("dev:%u\n", h->d ? unsigned(h->d->p.dev) : 0u);
    kl_printf("alarm:%u,", unsigned(h->type));
    kl_printf("channel:%u,", h->channel);
    kl_printf("image:%u\n", unsigned(h->image));
    kl_printf("first_cluster:%u,", h->first_cluster);
    kl_printf("cur_cluster:%u,", h->cur_cluster);
    kl_printf("up_cluster:%u\n", h->up_cluster);
    kl_printf("cur_offset:%u,", h->cur_offset);
    kl_printf("curr_clus_num:%u,", h->curr_clus_num);
    kl_printf("total_clus_num:%u\n", h->total_clus_num);
    kl_printf("file_flag:%d\n", h->state);
    kl_printf("cur_dir_info.first_cluster_no:%u, ", h->cur_dir_info.first_cluster_no);
    kl_printf("cur_dir_info.item_num:%u,", unsigned(h->cur_dir_info.item_num));
    kl_time_print(h->cur_dir_info.start_time);
}

void kl_dump_handles()
{
    int i = 0;
    kl_for_each_handle([&](kl_file_handle* h) {
        if (h->state != KL_FILE_FREE) {
            kl_printf("%2d channel:%u file_flag:%d\n", i, h->channel, h->state);
        }
        // Counts free handles as well, so the printed number is the position in the table and may
        // have gaps.
        ++i;
    });
}

void kl_dump_file_info(const kl_file_info* f)
{
    if (!f) {
        return;
    }
    kl_printf("|%3u|%4u|%8u|%5u", f->dev, f->part, f->first_cluster, f->channel);
    kl_printf("%s", type_cell(f->type));
    kl_printf("|%2d", int(f->av));
    print_stamp(f->start_time);
    print_stamp(f->end_time);
    kl_printf("|%9u", uint32_t(f->length_kb));
    kl_printf("|%9u|", unsigned(f->repeat_no));
    // Without a ud_index there is no card number to fetch, so the driver is not even looked up and
    // the row ends after the repeat number.
    kl_driver* d = f->ud_index ? get_pdp(int(f->dev), int(f->part)) : nullptr;
    uint8_t ud[12];
    // The card number is printed from byte 9 down to byte 0; the last two of the 12 bytes are left
    // out.
    if (d && ud_read_item(d, f->ud_index, f->first_cluster, ud) == 0) {
        kl_printf(" %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", ud[9], ud[8], ud[7], ud[6], ud[5], ud[4], ud[3], ud[2],
                  ud[1], ud[0]);
    }
    kl_printf("\n");
    // Pauses after each row, so a listing of 100 recordings takes at least a second.
    kl_sleep_ms(10);
}

void kl_dump_driver_files(kl_driver* d)
{
    if (!d) {
        return;
    }
    if (d->p.current_cluster == 0) {
        kl_printf("the disk is empty\n");
        return;
    }
    kl_printf("\ndev=%u\n", unsigned(d->p.dev));
    header(false);
    // Starts one cluster before the first usable one, since walk_heads looks behind its starting
    // point: 10 reserved clusters give 9. The test for 0 keeps the unsigned value from wrapping.
    // The limit of ~0u lists every head.
    walk_heads(d, d->p.rev_clus ? d->p.rev_clus - 1 : 0, ~0u, [&](uint32_t c) {
        kl_file_info f{};
        if (kl_fill_file_info(d, c, &f) == 0) {
            kl_dump_file_info(&f);
        }
        return true;
    });
}

void kl_dump_all_files()
{
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        // Types from 38 up are left out, which also excludes the 255 that the driver tables skip.
        if (d && d->p.driver_type < 38) {
            kl_dump_driver_files(d);
        }
    }
}

// Lists one page of recordings. The result is the cluster to pass in for the next page, or 0 when
// the heads ran out or the partition is unknown.
uint32_t kl_dump_files_from(int dev, int part, uint32_t clus, uint32_t count)
{
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return 0;
    }
    header(true);
    if (count == 0) {
        return clus;
    }
    // A head whose information cannot be read prints no row but still counts, so a page may show
    // fewer rows than asked for.
    return walk_heads(d, clus, count, [&](uint32_t c) {
        kl_file_info f{};
        if (kl_fill_file_info(d, c, &f) == 0) {
            kl_dump_file_info(&f);
        }
        return true;
    });
}

// Lists clusters whose channel in the index differs from the one in their directory item. It looks
// at single clusters, not just at recording heads.
uint32_t kl_dump_channel_mismatch(int dev, int part, uint32_t clus, uint32_t count)
{
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return 0;
    }
    header(false);
    if (count == 0) {
        return clus;
    }
    // Read-only: the clusters are visited in order without the allocation walk's updates.
    uint32_t rows = 0, c = clus;
    // The cluster examined is c + 1, so the given one is skipped and the last one looked at is
    // total_clus - 1.
    for (; c + 1 < d->p.total_clus && rows < count; ++c) {
        uint8_t idx = 0, ext = 0;
        kl_dir_item it{};
        // Only clusters whose index and directory items can all be read are compared; free items
        // and those with both top index bits set are passed over.
        if (get_index_item_info(d, c + 1, &idx) != 0 || get_index_item_info_ext(d, c + 1, &ext) != 0 ||
            (idx >> 6) == 3 || get_dir_item_info(d, c + 1, &it) != 0 || it.item_flag == KL_DIR_FREE) {
            continue;
        }
        // The low six index bits hold part of the channel. A v7 driver adds the extension, others
        // place it above those bits: with 5 and an extension of 2 the channel is 7 or 133.
        uint32_t ich = kl_is_v7_driver(d) ? uint32_t(idx & 0x3F) + ext : (uint32_t(idx & 0x3F) | uint32_t(ext) << 6);
        if (ich != kl_dir_channel(d, it)) {
            kl_file_info f{};
            if (kl_fill_file_info(d, c + 1, &f) == 0) {
                kl_dump_file_info(&f);
            }
            ++rows;
        }
    }
    // After the last counted row the loop has already stepped on, so c is the cluster just
    // reported and the next call continues behind it. Fewer rows than asked for means the end was
    // reached, shown as 0.
    return rows < count ? 0 : c;
}

void dump_clus(int dev, int part, uint32_t clus)
{
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return;
    }
    kl_dir_item it{};
    if (get_dir_item_info(d, clus, &it) == 0) {
        kl_printf("dir_flag  | 0x%02x\n", unsigned(it.item_flag));
        kl_printf("card_info | [CH %d] [ALARM %d] [AV %d]\n", int(kl_dir_channel(d, it)), int(kl_dir_alarm(it)),
                  int((it.card_info >> 4) & 3));
        kl_printf("start_time|");
        kl_time_print(it.start_time);
        kl_printf("end_time  |");
        kl_time_print(it.end_time);
        kl_printf("clus_no   | %d\n", int(it.repeat_no));
        kl_printf("relation  | [FC %6u] [UC %6u] [DC %6u]\n", it.first_cluster_no, it.up_cluster_no, it.down_cluster_no);
        uint8_t ud[12];
        // Only in a recording's first cluster is up_cluster_no used as the index of the card item,
        // so the card number is read just there.
        if (it.first_cluster_no == clus && it.up_cluster_no && ud_read_item(d, it.up_cluster_no, clus, ud) == 0) {
            kl_printf("card_no   | %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", ud[9], ud[8], ud[7], ud[6], ud[5],
                      ud[4], ud[3], ud[2], ud[1], ud[0]);
        }
    }
    uint8_t idx = 0, ext = 0, sec = 0;
    // Independent of the directory part above: either half prints even when the other cannot be
    // read.
    if (get_index_item_info(d, clus, &idx) == 0 && get_index_item_info_ext(d, clus, &ext) == 0 &&
        get_second_index_item_info(d, clus, &sec) == 0) {
        kl_printf("dump_clus, pro_ch:%u   ext_ch:%u\n", unsigned(idx & 0x3F), unsigned(ext));
        uint32_t ich = kl_is_v7_driver(d) ? uint32_t(idx & 0x3F) + ext : (uint32_t(idx & 0x3F) | uint32_t(ext) << 6);
        // The flag is the top two bits of the index byte: 0x85 has flag 2 and 5 as the low part of
        // its channel.
        kl_printf("index_flag| [CH %d] [FLAG %d]\n", int(ich), idx >> 6);
        kl_printf("second_index_flag |[SECOND_FLAG %d]\n", int(sec));
    }
}

// Follows the down links from a cluster to the end of its chain, printing each step. Gives 1 when
// an item cannot be read or a link is all ones, and 0 otherwise, including for an unknown
// partition.
int begin_clus(int dev, int part, uint32_t clus)
{
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return 0;
    }
    uint32_t c = clus;
    // The limit ends a chain that loops back on itself. Reaching it also gives 0, but without the
    // summary line.
    for (uint32_t steps = 0; steps < 2048; ++steps) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) != 0) {
            return 1;
        }
        if (it.down_cluster_no == 0) {
            // The count is the number of links followed, not of clusters: a chain of three prints
            // 2, and a single cluster 0.
            kl_printf("begin_clus:%u,last_clus:%u, count:%u\n", clus, c, steps);
            return 0;
        }
        if (it.down_cluster_no == 0xFFFFFFFF) {
            return 1;
        }
        kl_printf("next_clus = %u\n", it.down_cluster_no);
        c = it.down_cluster_no;
    }
    return 0;
}

// This notice and the next print the same prefix; only the last word, start or over, tells them
// apart.
void kl_notify_start_disk_detect() { kl_printf("kl_notify_start_disk_detect-------start\n"); }
void kl_notify_over_disk_detect() { kl_printf("kl_notify_start_disk_detect-------over\n"); }

} // namespace klplay
