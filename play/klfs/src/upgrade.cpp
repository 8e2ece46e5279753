// Maintenance walks over a partition's clusters (bad-cluster list, channel check, the
// conversion of channels to the current encoding) and the index upgrade of drivers
// written by older recorders, with the backup of their index areas.
#include "KlfsInternal.h"

#include <algorithm>
#include <vector>

namespace klplay {

namespace {

// Undoes the split of a channel number between the index byte and its extension byte. A v7 driver
// adds the two, so 63 with extension 5 is channel 68; otherwise the extension supplies the bits
// from 64 up, so 4 with extension 1 is also 68.
uint32_t index_channel(const kl_driver* d, uint8_t idx, uint8_t ext)
{
    return kl_is_v7_driver(d) ? uint32_t(idx & 0x3F) + ext : (uint32_t(idx & 0x3F) | uint32_t(ext) << 6);
}

// Channel as a v7 directory item holds it: two bits of byte29 and the low nibble of card_info form
// 0 to 63, and channel_high is added without a shift. Parts 3, 15 and 5 give 48 + 15 + 5 = 68.
uint32_t v7_channel(const kl_dir_item& it)
{
    return uint32_t(it.byte29 & 3) * 16 + (it.card_info & 0x0F) + it.channel_high;
}

// The backup position rule: a value that is not a multiple of 8 becomes value + 8 -
// value / 8 (the position backups on disk were written at).
uint32_t backup_pos(uint32_t v) { return v % 8 ? v + 8 - v / 8 : v; }

// Positions are in sectors and go through kl_abs like index_offset does. n is the length of one
// area, and the index and extended index copies each take that many sectors. possible stays false
// until the range checks pass, so test it before writing to st or stExt.
struct BackupLayout {
    uint64_t n = 0;
    uint32_t st = 0, stExt = 0;
    bool possible = false;
};

BackupLayout backup_layout(const kl_driver* d)
{
    BackupLayout b;
    // Without this test the unsigned subtraction below would wrap to a huge length. The early
    // return leaves n at 0 and possible false.
    if (d->p.data_offset <= d->p.index_offset) {
        return b;
    }
    b.n = d->p.data_offset - d->p.index_offset;
    const uint32_t saveEnd = d->p.index_save_offset + d->p.index_save_size;
    // The rule can move a position down as well as up: 9 becomes 9 + 8 - 1 = 16, but 100 becomes
    // 100 + 8 - 12 = 96. That is why both results are compared with their lower bounds below.
    b.st = backup_pos(saveEnd);
    b.stExt = backup_pos(uint32_t(b.st + b.n));
    const uint64_t rev = uint64_t(d->p.rev_clus) * d->p.sec_pre_clus;
    // Never over the save area itself, and inside the reserved clusters; not for a
    // partition whose extended area lies on other areas (small clusters).
    b.possible = d->p.index_save_offset != 0 && d->p.index_save_size != 0 && b.st >= saveEnd &&
                 b.stExt >= b.st + b.n && b.stExt < rev && b.stExt + b.n < rev &&
                 kl_item_areas_inside(d->p, kl_second_dir_limit(d->p));
    return b;
}

uint64_t ext_area(const kl_driver* d) { return kl_ext_index_base(d->p); }

// Copies n sectors in blocks of up to 16, so n = 40 goes as 16, 16 and 8. The first failed read or
// write ends it with 1, and blocks already written stay in the target.
int copy(const kl_driver* d, uint64_t from, uint64_t to, uint64_t n)
{
    std::vector<uint8_t> buf(16 * 512);
    for (uint64_t k = 0; k < n; k += 16) {
        uint16_t m = uint16_t(std::min<uint64_t>(16, n - k));
        if (blk_read_sectors(kl_dev_of(d), m, kl_abs(d, from + k), buf.data()) != 0 ||
            blk_write_sectors(kl_dev_of(d), m, kl_abs(d, to + k), buf.data()) != 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace

void kl_dump_bad_clus(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return;
    }
    kl_printf("bad clusters:\n");
    for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
        uint8_t idx = 0, sec = 0;
        if (get_index_item_info(d, c, &idx) != 0) {
            break;
        }
        // An index byte with both top bits set covers reserved and bad clusters alike; a second
        // index byte of 0 singles out the bad ones.
        if (idx >= 0xC0 && get_second_index_item_info(d, c, &sec) == 0 && sec == 0) {
            kl_printf("%d ", int(c));
        }
    }
    kl_printf("\n");
}

// Report only: compares the channel in the directory item with the one in the index and prints
// mismatches, changing nothing. An unreadable cluster is reported and the walk goes on.
void kl_chn_check(int disk, int part)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        kl_printf("kl_chn_check, pdp is 0~\n");
        return;
    }
    kl_printf("kl_chn_check, total_clus is %u\n", d->p.total_clus);
    for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
        kl_dir_item it{};
        uint8_t idx = 0, ext = 0;
        if (get_dir_item_info(d, c, &it) != 0 || get_index_item_info(d, c, &idx) != 0 ||
            get_index_item_info_ext(d, c, &ext) != 0) {
            kl_printf("kl_chn_check, current_clus:%u read dir_info wrong~\n", c);
            continue;
        }
        if (it.item_flag == KL_DIR_FREE || idx >= 0xC0) {
            continue; // never written, or reserved and bad clusters
        }
        const uint32_t dch = kl_dir_channel(d, it), ich = index_channel(d, idx, ext);
        if (dch != ich) {
            kl_printf("dir_channel is :%u, index_pro_channel is %u, index_ext_channel is %u   all_channel is %u\n", dch,
                      unsigned(idx & 0x3F), unsigned(ext), ich);
        }
    }
}

// Rewrites the items of high channels in the directory, then in the index and its extension. A
// nonzero source takes the channel from the index, zero takes it from the directory item. The
// input must still be in the old form: channel 127 is stored as 63 plus a high part of 1, which a
// second pass would take for 64.
void kl_ver_update(int disk, int part, int source)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return;
    }
    const uint32_t t0 = kl_tick_ms();
    kl_printf("kl_ver_update------------start\n");
    kl_printf("kl_ver_update, total_clus is %u\n", d->p.total_clus);
    kl_write_intent intent;
    for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
        uint8_t idx = 0, ext = 0;
        kl_dir_item it{};
        // In the old form a channel above 63 shows as 63 in the low six bits with a nonzero
        // extension. Lower channels look the same in both encodings and are skipped.
        if (get_index_item_info(d, c, &idx) != 0 || (idx & 0x3F) != 63 || get_index_item_info_ext(d, c, &ext) != 0 ||
            ext == 0 || get_dir_item_info(d, c, &it) != 0) {
            continue;
        }
        const uint32_t k = source ? 63 + ext : v7_channel(it);
        // channel_high now counts whole 64s instead of the excess over 63. Channel 68 becomes high
        // part 1, byte29 bits 0 and nibble 4, where the old form had 5, 3 and 15.
        it.channel_high = uint8_t(k > 63 ? k / 64 : 0);
        it.card_info = uint8_t((it.card_info & 0xF0) | (k & 0x0F));
        it.byte29 = uint8_t((it.byte29 & 0xFC) | ((k >> 4) & 3));
        // The directory item goes first; if that write fails, the index entry keeps its old value
        // too.
        if (set_dir_item_info(d, c, &it, 0) != 0) {
            continue;
        }
        const uint32_t ch = kl_dir_channel(d, it);
        if (idx < 0xC0) {
            // The top two bits carry the cluster state and are kept. Channel 68 is stored as 63
            // for a v7 driver and as 4 otherwise, so the version fields must be set before this
            // walk starts.
            uint8_t nidx = uint8_t((idx & 0xC0) | (kl_is_v7_driver(d) ? std::min<uint32_t>(ch, 63) : (ch & 0x3F)));
            set_index_item_info(d, c, &nidx, 0);
        }
        set_index_item_info_ext(d, c, kl_ext_of_channel(d, ch), 0);
    }
    save_pdp(d);
    kl_printf("kl_ver_update----ms:%u\n", kl_tick_ms() - t0);
}

int kl_fs_snapshot_scan(int, int)
{
    kl_printf("kl_fs_snapshot_scan------------start\n");
    kl_printf("ASSERT: %s,%d\n", __FILE__, __LINE__);
    return 0;
}

// Returns 0 when an item proves the new encoding and 1 when none does, so a partition without high
// channels counts as old. The proof is a nonzero high part beside a low part under 63, since the
// old form uses the high part only once the low part is full at 63.
int kl_check_index_calc_is_new_method(kl_driver* d)
{
    const uint32_t t0 = kl_tick_ms();
    // The index is consulted only with this status; the directory scan below runs in either case
    // if nothing was found here.
    if (d->p.status == 0x55) {
        for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
            uint8_t idx = 0, ext = 0;
            if (get_index_item_info(d, c, &idx) == 0 && get_index_item_info_ext(d, c, &ext) == 0 && idx < 0xC0 &&
                (idx & 0x3F) < 63 && ext != 0) {
                return 0;
            }
        }
    }
    for (uint32_t c = d->p.rev_clus; c < d->p.total_clus; ++c) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) == 0 && it.item_flag != KL_DIR_FREE && it.item_flag != KL_DIR_RESERVED &&
            (uint32_t(it.byte29 & 3) * 16 + (it.card_info & 0x0F)) < 63 && it.channel_high != 0) {
            return 0;
        }
    }
    kl_printf("kl_check_index_calc_is_new_method, ms = %u, ret = %u\n", kl_tick_ms() - t0, 1u);
    return 1;
}

// Regenerates index entries in the old form from the directory items around the write position. A
// return of 1 covers a failed header save and also status 0x55, where nothing is touched, so it
// does not by itself mean failure.
int kl_rebuild_index_near(kl_driver* d)
{
    if (d->p.status == 0x55) {
        return 1;
    }
    const uint32_t saved = d->p.index_restored_to;
    // Starts 512 clusters before the saved position, without wrapping below zero or entering the
    // reserved clusters: 1000 gives 488, 300 gives rev_clus. The end is computed in 64 bits so
    // that adding 520 cannot overflow.
    const uint32_t from = std::max(d->p.rev_clus, saved > 512 ? saved - 512 : 0);
    const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(d->p.current_cluster) + 520, d->p.total_clus));
    for (uint32_t c = from; c < to; ++c) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) != 0) {
            continue;
        }
        const uint32_t ch = v7_channel(it);
        uint8_t flag = (it.item_flag == 0 || it.item_flag == 2) ? 0x00 : it.item_flag == 1 ? 0x80
                       : it.item_flag == 3                       ? 0x40
                                                                 : 0xC0;
        // Channel 63 is stored as 63 with extension 0, channel 64 as 63 with extension 1, and 70
        // as 63 with extension 7.
        uint8_t idx = uint8_t(flag | (ch >= 64 ? 63 : ch));
        set_index_item_info(d, c, &idx, 0);
        set_index_item_info_ext(d, c, uint8_t(ch >= 64 ? ch - 63 : 0), 0);
    }
    return save_pdp(d) ? 1 : 0;
}

// Returns 0 only when both areas were copied; a layout that does not fit gives 1 with nothing
// written.
int before_update_save_index(kl_driver* d)
{
    const uint32_t t0 = kl_tick_ms();
    kl_printf("access to before_update_save_index...\n");
    BackupLayout b = backup_layout(d);
    kl_printf("start_sec = %llu, free_offset = %u, free_size = %u, data_offset = %u, index_offset = %u, st_offset = %u, "
              "st_offset_ext = %u\n",
              (unsigned long long)d->p.start_sector, d->p.index_save_offset, d->p.index_save_size, d->p.data_offset,
              d->p.index_offset, b.st, b.stExt);
    int rc = 1;
    if (b.possible) {
        kl_write_intent intent;
        // Must come before the copies, so that the backup holds the regenerated entries.
        kl_rebuild_index_near(d);
        rc = copy(d, d->p.index_offset, b.st, b.n) || copy(d, ext_area(d), b.stExt, b.n) ? 1 : 0;
    }
    kl_printf("leave to before_update_save_index,and ms = %u, ret = %u\n", kl_tick_ms() - t0, unsigned(rc));
    return rc;
}

// Reverse of before_update_save_index. The positions are not stored but computed again from the
// header, so the offsets and sizes used by backup_layout must be the same as when the backup was
// made.
int kl_copy_data_to_index(kl_driver* d)
{
    const uint32_t t0 = kl_tick_ms();
    kl_printf("access to kl_copy_data_to_index...\n");
    BackupLayout b = backup_layout(d);
    kl_printf("start_sec = %llu, free_offset = %u, free_size = %u, data_offset = %u, index_offset = %u, st_offset = %u, "
              "st_offset_ext = %u\n",
              (unsigned long long)d->p.start_sector, d->p.index_save_offset, d->p.index_save_size, d->p.data_offset,
              d->p.index_offset, b.st, b.stExt);
    int rc = 1;
    if (b.possible) {
        kl_write_intent intent;
        rc = copy(d, b.st, d->p.index_offset, b.n) || copy(d, b.stExt, ext_area(d), b.n) ? 1 : 0;
    }
    kl_printf("leave to kl_copy_data_to_index,and ms = %u, ret = %u\n", kl_tick_ms() - t0, unsigned(rc));
    return rc;
}

// Goes back to the saved index and converts again from there. The backup holds no directory items,
// and an earlier run may have rewritten some of them, so source 1 derives the channels from the
// restored index.
int kl_index_restore(kl_driver* d)
{
    if (!d || kl_copy_data_to_index(d) != 0) {
        return 1;
    }
    kl_write_intent intent;
    d->p.major = 1;
    d->p.up_flag = 0x55;
    d->p.version = 8;
    d->p.build = 1;
    kl_ver_update(int(d->p.dev), int(d->p.part), 1);
    return save_pdp(d) ? 1 : 0;
}

// The return value reports read errors only. A difference ends the loop with 0 and is seen just in
// the printed offset, which is the start of the differing block.
int check_index_is_equal(kl_driver* d)
{
    BackupLayout b = backup_layout(d);
    int rc = 0;
    if (b.n) {
        std::vector<uint8_t> x(16 * 512), y(16 * 512);
        for (uint64_t k = 0; k < b.n && rc == 0; k += 16) {
            uint16_t m = uint16_t(std::min<uint64_t>(16, b.n - k));
            bool differ = false;
            for (auto pair : {std::pair<uint64_t, uint64_t>{d->p.index_offset, b.st}, {ext_area(d), b.stExt}}) {
                if (blk_read_sectors(kl_dev_of(d), m, kl_abs(d, pair.first + k), x.data()) != 0 ||
                    blk_read_sectors(kl_dev_of(d), m, kl_abs(d, pair.second + k), y.data()) != 0) {
                    rc = 1;
                    break;
                }
                // Only m sectors are compared, because a short last block leaves bytes of the
                // previous round in the rest of the buffers.
                differ |= !std::equal(x.begin(), x.begin() + m * 512, y.begin());
            }
            if (rc == 0 && differ) {
                kl_printf(">>>>>>>>>>>>>>>>>>>>i = %d\n", int(k));
                break;
            }
        }
    }
    kl_printf("check_index_is_equal,and ret = %u\n", unsigned(rc));
    return rc;
}

// Returns 0 at once for a driver that is not v7. Items found to be in the new encoding need just
// the header fields; otherwise the order is backup, mark, convert, mark done.
int kl_index_update(kl_driver* d)
{
    if (!d || d->p.error_flag || !g_fs_adapt) {
        return 1;
    }
    if (!kl_is_v7_driver(d)) {
        return 0;
    }
    kl_write_intent intent;
    if (kl_check_index_calc_is_new_method(d) == 0) {
        kl_printf("index_calc_is_new_method...");
    } else {
        kl_printf("index_calc_is_old_method,and to save index...");
        if (before_update_save_index(d) != 0) {
            kl_printf("fail to call before_update_save_index..");
            // The stored error flag makes later calls return 1 at the entry test, and no item has
            // been converted at this point.
            d->p.error_flag = KL_ERR_FAILED;
            save_pdp(d);
            return 1;
        }
        // Saved before the first item changes, so 0xAA on disk means a conversion was begun; 0x55
        // replaces it after the walk.
        d->p.up_flag = 0xAA;
        save_pdp(d);
        // The version bytes change first, so that the items are rewritten in the
        // encoding they will be read with.
        d->p.major = 1;
        d->p.version = 8;
        d->p.build = 1;
        kl_ver_update(int(d->p.dev), int(d->p.part), 0);
    }
    d->p.major = 1;
    d->p.up_flag = 0x55;
    d->p.version = 8;
    d->p.build = 1;
    return save_pdp(d) ? 1 : 0;
}

int kl_mount_hook(kl_driver*) { return 0; }

} // namespace klplay
