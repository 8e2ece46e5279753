// Directory, index, extended and second-index items of a partition and the cluster walk.
#include "KlfsInternal.h"

#include <cstring>

namespace klplay {

namespace {
// Stamped into repeat_no by kl_make_dir_item. It is a single byte shared by every driver and
// partition, and it wraps from 255 to 0.
uint8_t g_repeatCounter = 0;
} // namespace

void kl_reset_repeat_counter() { g_repeatCounter = 0; }

namespace {

// A cluster equal to total_clus passes, because the directory holds items 0 to total_clus, one
// more than there are clusters. The argument no only marks the calling place in the log line.
int dir_check(kl_driver* d, uint32_t clus, int no)
{
    if (clus > d->p.total_clus) {
        kl_printf("GET_DIR_ITEM(%d %d) total:%d failed line:%d!!!!!!!!!!!!\n", int(d->p.dev), int(clus),
                  int(d->p.total_clus), no);
        return KL_ERR_RANGE;
    }
    return 0;
}

// A 512-byte sector holds 16 items of 32 bytes: cluster 35 is in directory sector 35 / 16 = 2, at
// byte 3 * 32 = 96.
uint64_t dir_sector(kl_driver* d, uint32_t clus) { return kl_abs(d, uint64_t(d->p.dir_offset) + clus / 16); }

uint64_t ext_base(kl_driver* d) { return kl_ext_index_base(d->p); }
uint64_t index_sector(kl_driver* d, uint32_t c) { return kl_abs(d, uint64_t(d->p.index_offset) + c / 512); }
uint64_t ext_sector(kl_driver* d, uint32_t c) { return kl_abs(d, ext_base(d) + c / 512); }
// Must agree with kl_calc_item_areas, because item_areas_writable judges the range computed there.
// With total_clus 49152 the extended index takes 96 sectors, and this index starts 96 + 16 = 112
// sectors past the base.
uint64_t second_sector(kl_driver* d, uint32_t c)
{
    return kl_abs(d, ext_base(d) + d->p.total_clus / 512 + 16 + c / 512);
}

// Reads, changes and optionally writes one byte range of a sector through the cache.
template <typename F>
int modify_sector(kl_driver* d, uint64_t sector, int flush, F&& change)
{
    kl_buffer_head* bh = blk_get(kl_dev_of(d), sector);
    if (!bh) {
        kl_deal_write_error(d, sector, KL_ERR_READ);
        return KL_ERR_READ;
    }
    change(bh->data);
    bh->dirt = 1;
    // The flush runs while the block is still held, and blk_put follows whether it succeeds or
    // not. Without flush the change only sits in the cache as a dirty block, so a result of 0 says
    // nothing about the disk.
    int rc = flush ? blk_flush(bh) : 0;
    blk_put(bh);
    if (rc) {
        kl_deal_write_error(d, sector, rc);
    }
    return rc;
}

// Unlike modify_sector, this does not report a failed read to kl_deal_write_error; callers that
// want it reported do so themselves.
int read_byte(kl_driver* d, uint64_t sector, uint32_t pos, uint8_t* out)
{
    kl_buffer_head* bh = blk_get(kl_dev_of(d), sector);
    if (!bh) {
        return KL_ERR_READ;
    }
    *out = bh->data[pos];
    blk_put(bh);
    return 0;
}
} // namespace

int get_dir_item_info(kl_driver* d, uint32_t clus, kl_dir_item* out)
{
    if (int rc = dir_check(d, clus, 233)) {
        return rc;
    }
    kl_buffer_head* bh = blk_get(kl_dev_of(d), dir_sector(d, clus));
    if (!bh) {
        return KL_ERR_READ;
    }
    kl_dir_item_decode(bh->data + (clus % 16) * 32, out);
    blk_put(bh);
    return 0;
}

int get_dir_item_time(kl_driver* d, uint32_t clus, kl_time* out)
{
    kl_dir_item it{};
    int rc = get_dir_item_info(d, clus, &it);
    if (rc == 0) {
        *out = it.start_time;
    }
    return rc;
}

// Gives the time at which a cluster's content ends. A linked cluster ends where the next one
// starts, so its own end_time is ignored. 0 and 0xFFFFFFFF both mean there is no next cluster;
// then end_time counts, moved one second on if it equals start_time so that the span is not empty.
int get_dir_item_time1(kl_driver* d, uint32_t clus, kl_time* out)
{
    kl_dir_item it{};
    int rc = get_dir_item_info(d, clus, &it);
    if (rc) {
        return rc;
    }
    if (it.down_cluster_no != 0 && it.down_cluster_no != 0xFFFFFFFF) {
        return get_dir_item_time(d, it.down_cluster_no, out);
    }
    *out = it.end_time == it.start_time ? kl_time_add(it.end_time, 1) : it.end_time;
    return 0;
}

// Common path of the directory setters: the range check comes first, then the whole item is
// decoded, changed by f and encoded back inside the cached sector, so the fields f leaves alone
// survive. f is a plain function pointer, so its lambdas capture nothing and take their values
// through arg, which need only live until the call returns.
static int set_dir_field(kl_driver* d, uint32_t clus, int no, int flush, void (*f)(kl_dir_item&, const void*),
                         const void* arg)
{
    if (int rc = dir_check(d, clus, no)) {
        return rc;
    }
    return modify_sector(d, dir_sector(d, clus), flush, [&](uint8_t* data) {
        kl_dir_item it{};
        kl_dir_item_decode(data + (clus % 16) * 32, &it);
        f(it, arg);
        kl_dir_item_encode(it, data + (clus % 16) * 32);
    });
}

int set_dir_item_info(kl_driver* d, uint32_t clus, const kl_dir_item* in, int flush)
{
    return set_dir_field(d, clus, 305, flush, [](kl_dir_item& it, const void* a) {
        it = *static_cast<const kl_dir_item*>(a);
    }, in);
}

int set_dir_item_down_clus(kl_driver* d, uint32_t clus, uint32_t down, int flush)
{
    // Two items in the same directory sector share a cached block, so the link is left dirty there
    // and goes out with that block's next flush. Linking 17 to 18 is not flushed here even when
    // asked; linking 31 to 32 crosses from sector 1 to 2 and is.
    bool crosses = (clus / 16) != (down / 16);
    return set_dir_field(d, clus, 330, flush && crosses, [](kl_dir_item& it, const void* a) {
        it.down_cluster_no = *static_cast<const uint32_t*>(a);
    }, &down);
}

int set_dir_item_up_clus(kl_driver* d, uint32_t clus, uint32_t up, int flush)
{
    return set_dir_field(d, clus, 349, flush, [](kl_dir_item& it, const void* a) {
        it.up_cluster_no = *static_cast<const uint32_t*>(a);
    }, &up);
}

int set_dir_item_end_time(kl_driver* d, uint32_t clus, kl_time t, int flush)
{
    return set_dir_field(d, clus, 365, flush, [](kl_dir_item& it, const void* a) {
        it.end_time = *static_cast<const kl_time*>(a);
    }, &t);
}

// Closes a chain: the zero down link is what makes kl_walk_down stop here and get_dir_item_time1
// use end_time.
int set_dir_last_item(kl_driver* d, uint32_t clus, uint16_t endLength, kl_time t, int flush)
{
    struct A {
        uint16_t len;
        kl_time t;
    } a{endLength, t};
    return set_dir_field(d, clus, 383, flush, [](kl_dir_item& it, const void* p) {
        const A* x = static_cast<const A*>(p);
        it.end_time = x->t;
        it.end_length = x->len;
        it.down_cluster_no = 0;
    }, &a);
}

// Leaves the down link alone. The item_num and end_length stored here are what kl_fill_file_info
// turns into the file length.
int set_dir_first_item(kl_driver* d, uint32_t clus, uint16_t endLength, uint16_t items, kl_time t, int flush)
{
    struct A {
        uint16_t len, items;
        kl_time t;
    } a{endLength, items, t};
    return set_dir_field(d, clus, 421, flush, [](kl_dir_item& it, const void* p) {
        const A* x = static_cast<const A*>(p);
        it.end_time = x->t;
        it.end_length = x->len;
        it.item_num = x->items;
    }, &a);
}

int kl_make_dir_item(kl_dir_item* o, uint32_t channel, uint8_t av, uint8_t alarm, uint8_t image, uint8_t flag,
                     uint32_t up, uint32_t first, uint16_t itemNum, uint16_t fill)
{
    *o = kl_dir_item{};
    kl_time now = 0;
    kl_time_now(&now);
    o->item_flag = flag;
    o->start_time = o->end_time = now;
    // A new item has no successor until set_dir_item_down_clus links one.
    o->down_cluster_no = 0xFFFFFFFF;
    // Channel and alarm are split over bytes: channel bits 0-3 and alarm bits 0-1 go here, channel
    // bits 4-5 and alarm bits 2-7 into byte29, and the multiple of 64 into channel_high. Channel
    // 70 becomes 6, 0 and 1, which the non-v7 branch of kl_dir_channel reads back as 64 + 0 + 6.
    o->card_info = uint8_t((channel & 0x0F) | ((av & 3) << 4) | ((alarm & 3) << 6));
    o->byte29 = uint8_t(((channel >> 4) & 3) | (alarm & 0xFC));
    o->channel_high = channel >= 64 ? uint8_t(channel / 64) : 0;
    o->image = image;
    o->up_cluster_no = up;
    o->first_cluster_no = first;
    o->item_num = itemNum;
    o->fill_sectors = fill;
    o->repeat_no = g_repeatCounter;
    // The item made with itemNum 0 still carries the current number; the items made after it get
    // the next one.
    if (itemNum == 0) {
        ++g_repeatCounter;
    }
    return 0;
}

// The drivers differ in how channel_high counts: as steps of 64, or on v7 as a plain addend. Low
// bits 63 with channel_high 7 give 70 on v7, but 511 elsewhere.
uint32_t kl_dir_channel(const kl_driver* d, const kl_dir_item& it)
{
    if (!kl_is_v7_driver(d)) {
        return uint32_t(it.channel_high) * 64 + uint32_t(it.byte29 & 3) * 16 + (it.card_info & 0x0F);
    }
    return uint32_t(it.byte29 & 3) * 16 + (it.card_info & 0x0F) + it.channel_high;
}

uint8_t kl_dir_alarm(const kl_dir_item& it) { return uint8_t((it.byte29 & 0xFC) | (it.card_info >> 6)); }

// Follows the down links and reports how many were taken and the cluster reached. A failed item
// read ends the walk like a chain end, with result 0. A circular chain runs until n exceeds
// total_clus and returns KL_ERR_FAILED, with links and last still filled in.
int kl_walk_down(kl_driver* d, uint32_t clus, uint32_t* links, uint32_t* last)
{
    uint32_t n = 0, c = clus;
    // A chain never has more links than the partition has clusters.
    while (n <= d->p.total_clus) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) != 0 || it.down_cluster_no == 0 || it.down_cluster_no == 0xFFFFFFFF) {
            break;
        }
        c = it.down_cluster_no;
        ++n;
    }
    if (links) {
        *links = n;
    }
    if (last) {
        *last = c;
    }
    return n > d->p.total_clus ? KL_ERR_FAILED : 0;
}

int get_index_item_info(kl_driver* d, uint32_t c, uint8_t* out) { return read_byte(d, index_sector(d, c), c % 512, out); }

int set_index_item_info(kl_driver* d, uint32_t c, const uint8_t* in, int flush)
{
    uint8_t cur = 0;
    if (int rc = get_index_item_info(d, c, &cur)) {
        kl_deal_write_error(d, index_sector(d, c), rc);
        return rc;
    }
    // A byte with flag 3 is kept and the call still returns 0, so success does not mean that the
    // value was stored. Only set_index_flag can take a cluster out of flag 3.
    if (cur >= 0xC0) {
        return 0;
    }
    uint8_t v = *in;
    return modify_sector(d, index_sector(d, c), flush, [&](uint8_t* data) { data[c % 512] = v; });
}

int set_index_flag(kl_driver* d, uint32_t c, int flag, int flush)
{
    return modify_sector(d, index_sector(d, c), flush,
                         [&](uint8_t* data) { data[c % 512] = uint8_t((data[c % 512] & 0x3F) | ((flag & 3) << 6)); });
}

void kl_make_index_item(uint8_t* out, uint32_t channel, int flag) { *out = uint8_t((flag & 3) * 64 + (channel & 0x3F)); }

// Second half of the channel number; index_channel joins it with the low six bits of the index
// byte. Channel 70 gives 1 on a non-v7 driver, to go with low bits 6. On v7 it gives 7, and
// index_channel returns 70 only if the low bits are 63.
uint8_t kl_ext_of_channel(const kl_driver* d, uint32_t channel)
{
    if (!kl_is_v7_driver(d)) {
        return uint8_t(channel / 64);
    }
    return channel < 64 ? 0 : uint8_t(channel - 63);
}

int get_index_item_info_ext(kl_driver* d, uint32_t c, uint8_t* out) { return read_byte(d, ext_sector(d, c), c % 512, out); }

// On a partition whose extended and second index reach past the second directory area
// those bytes lie on another area (user data, the index, recordings): they are not
// written, in host mode neither (its overlay reaches the disk under a write intent).
static bool item_areas_writable(const kl_driver* d)
{
    return kl_item_areas_inside(d->p, kl_second_dir_limit(d->p));
}

int set_index_item_info_ext(kl_driver* d, uint32_t c, uint8_t v, int flush)
{
    if (!item_areas_writable(d)) {
        return KL_ERR_FAILED;
    }
    return modify_sector(d, ext_sector(d, c), flush, [&](uint8_t* data) { data[c % 512] = v; });
}

// Reports its own read failure, so callers need only pass the result on.
int get_second_index_item_info(kl_driver* d, uint32_t c, uint8_t* out)
{
    int rc = read_byte(d, second_sector(d, c), c % 512, out);
    if (rc) {
        kl_deal_write_error(d, second_sector(d, c), rc);
    }
    return rc;
}

int set_second_index_item_info(kl_driver* d, uint32_t c, uint8_t v, int flush)
{
    if (!item_areas_writable(d)) {
        return KL_ERR_FAILED;
    }
    return modify_sector(d, second_sector(d, c), flush, [&](uint8_t* data) { data[c % 512] = v; });
}

static uint32_t index_channel(const kl_driver* d, uint8_t idx, uint8_t ext)
{
    return kl_is_v7_driver(d) ? uint32_t(idx & 0x3F) + ext : (uint32_t(ext) << 6) | (idx & 0x3F);
}

int get_index_clus(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, uint32_t channel)
{
    kl_chan_sel sel;
    sel.channel = channel;
    return get_index_clus_sel(d, dir, a, b, out, sel);
}

// Steps through the index one cluster at a time, starting next to a, until one meets the rule of
// dir. KL_ERR_READ means a failed read or that nothing matched in the range. KL_ERR_AT_STOP and
// KL_ERR_END may come with a valid *out, depending on dir. WRITE_CLUS also changes the index and
// directory entries of the clusters it passes.
int get_index_clus_sel(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, const kl_chan_sel& chan)
{
    const uint32_t total = d->p.total_clus;
    // The scan steps before it tests, so starting at rev_clus - 1 makes rev_clus the first
    // candidate: with rev_clus 64, a = 10 becomes 63 and cluster 64 is tested first.
    if (dir == WRITE_CLUS && a < d->p.rev_clus) {
        a = d->p.rev_clus - 1;
    }
    if (a >= total) {
        return KL_ERR_READ;
    }
    uint8_t idxA = 0, extA = 0;
    if (get_index_item_info(d, a, &idxA) || get_index_item_info_ext(d, a, &extA)) {
        kl_deal_write_error(d, index_sector(d, a), KL_ERR_READ);
        return KL_ERR_READ;
    }
    const uint32_t startChannel = index_channel(d, idxA, extA);
    const int flagA = idxA >> 6;
    uint32_t lo, hi;
    // A non-zero b is the far end of the range, below a for the backward searches. With b = 0 the
    // scan stays in the section that holds a: with current_cluster 100 and end_cluster2 900, a =
    // 100 searches rev_clus to 100 and a = 101 searches 101 to 900.
    if (b != 0) {
        bool back = dir == PRE_CHANNEL_CLUS || dir == PRE_FILE_CLUS || dir == UP_CLUS || dir == UP_CHANNEL_CLUS;
        lo = back ? b : a;
        hi = back ? a : b;
    } else if (a > d->p.current_cluster) {
        lo = d->p.current_cluster + 1;
        hi = d->p.end_cluster2;
    } else {
        lo = d->p.rev_clus;
        hi = d->p.current_cluster;
    }
    if (hi >= total) {
        hi = total - 1;
    }
    bool backward = false;
    switch (dir) {
    case WRITE_CLUS:
    case NEXT_CHANNEL_CLUS:
    case NEXT_FILE_CLUS:
    case DOWN_CHANNEL_CLUS:
    case BAD_CLUS:
    case DOWN_CLUS:
    case NEXT_ANY_FILE_CLUS:
        break;
    case PRE_CHANNEL_CLUS:
    case PRE_FILE_CLUS:
    case UP_CLUS:
    case UP_CHANNEL_CLUS:
        backward = true;
        break;
    default:
        // Any other dir value does no search: it only confirms that a itself lies in the range.
        if (a < lo || a > hi) {
            return KL_ERR_READ;
        }
        *out = a;
        return 0;
    }
    // Flags 1 and 2 are the ones PRE_FILE_CLUS stops at, so from such a cluster there is nothing
    // further up in the same file. *out is not written here.
    if (dir == UP_CLUS && flagA != 0) {
        return KL_ERR_AT_STOP;
    }
    if (dir == UP_CHANNEL_CLUS && flagA == 2 && chan.ok(startChannel)) {
        return KL_ERR_AT_STOP;
    }
    auto chanOk = [&](uint32_t ch) { return chan.ok(ch); };
    auto second = [&](uint32_t c, uint8_t* v) { return get_second_index_item_info(d, c, v) == 0; };
    uint32_t i = a;
    for (;;) {
        if (backward) {
            // Zero is tested first because i - 1 would wrap to 0xFFFFFFFF and pass the comparison
            // with lo.
            if (i == 0 || i - 1 < lo) {
                return KL_ERR_READ;
            }
            --i;
        } else {
            ++i;
            // Writing ignores hi and runs to the end of the partition. KL_ERR_END tells the caller
            // that no cluster was left; the scan does not go back to rev_clus by itself.
            if (dir == WRITE_CLUS) {
                if (i >= total) {
                    return KL_ERR_END;
                }
            } else if (i > hi) {
                return KL_ERR_READ;
            }
        }
        uint8_t idx = 0, ext = 0;
        if (get_index_item_info(d, i, &idx) || get_index_item_info_ext(d, i, &ext)) {
            kl_deal_write_error(d, index_sector(d, i), KL_ERR_READ);
            return KL_ERR_READ;
        }
        const int flag = idx >> 6;
        const uint32_t ch = index_channel(d, idx, ext);
        uint8_t sec = 0;
        switch (dir) {
        case WRITE_CLUS: {
            if (flag != 3) {
                *out = i;
                return 0;
            }
            if (i < d->p.rev_clus) {
                continue;
            }
            if (!second(i, &sec)) {
                kl_printf("Error %d : get_second_index_item_info(pdp, current_clus, &second_index_flag)\n", 3);
                return KL_ERR_READ;
            }
            if (sec == 3 || sec == 6) {
                if (int rc = set_second_index_item_info(d, i, 0, 1)) {
                    kl_printf("Error %d : set_second_index_item_info(pdp, current_clus, 0, TRUE)\n", rc);
                    return rc;
                }
                // set_index_item_info would leave a flag 3 byte as it is, so the flag is cleared
                // this way, which also keeps the channel bits.
                if (int rc = set_index_flag(d, i, 0, 1)) {
                    return rc;
                }
                *out = i;
                return 0;
            }
            // A passed cluster changes state from 1 to 5 or from 2 to 4. NEXT_CHANNEL_CLUS and
            // NEXT_FILE_CLUS then no longer match it, and a later pass leaves 4 and 5 unchanged.
            if (sec == 1 || sec == 2) {
                if (int rc = set_second_index_item_info(d, i, sec == 1 ? 5 : 4, 1)) {
                    kl_printf("Error %d : set_second_index_item_info(pdp, current_clus, second_index_flag, TRUE)\n",
                              rc);
                    return rc;
                }
            }
            kl_dir_item it{};
            if (int rc = get_dir_item_info(d, i, &it)) {
                kl_printf("Error %d : get_dir_item_info(pdp, current_clus, &dir_info)\n", rc);
                return rc;
            }
            kl_time now = 0;
            kl_time_now(&now);
            it.start_time = it.end_time = now;
            // sec still holds the state read before the change above, hence the test for both old
            // and new values. In those four states the item keeps its first cluster; otherwise it
            // becomes its own first cluster.
            if (sec != 1 && sec != 2 && sec != 4 && sec != 5) {
                it.first_cluster_no = i;
            }
            if (int rc = set_dir_item_info(d, i, &it, 1)) {
                kl_printf("Error %d : set_dir_item_info(pdp, current_clus, &dir_info, TRUE)\n", rc);
                return rc;
            }
            continue;
        }
        case NEXT_CHANNEL_CLUS:
            // The second index is read only for a flag 3 cluster on an accepted channel, since the
            // conditions short-circuit.
            if (chanOk(ch) && (flag != 3 || (second(i, &sec) && (sec == 1 || sec == 2)))) {
                *out = i;
                return 0;
            }
            break;
        case NEXT_FILE_CLUS:
            if (chanOk(ch) && (flag == 1 || flag == 2 || (flag == 3 && second(i, &sec) && sec == 1))) {
                *out = i;
                return 0;
            }
            break;
        case DOWN_CHANNEL_CLUS:
            if (chanOk(ch)) {
                *out = i;
                // *out is valid with KL_ERR_AT_STOP here, unlike the early return for
                // UP_CHANNEL_CLUS.
                return flag == 2 ? KL_ERR_AT_STOP : 0;
            }
            break;
        case BAD_CLUS:
            if (flag == 3) {
                *out = i;
                return 0;
            }
            break;
        case PRE_CHANNEL_CLUS:
        case UP_CLUS:
        case UP_CHANNEL_CLUS:
            if (flag != 3 && chanOk(ch)) {
                *out = i;
                return 0;
            }
            break;
        case PRE_FILE_CLUS:
            if ((flag == 1 || flag == 2) && chanOk(ch)) {
                *out = i;
                return 0;
            }
            break;
        case DOWN_CLUS:
            // Compares with the channel of the starting cluster; the chan argument plays no part.
            // Reaching flag 1 or 2 returns KL_ERR_END, with *out set to that cluster.
            if (flag != 3 && ch == startChannel) {
                *out = i;
                return (flag == 1 || flag == 2) ? KL_ERR_END : 0;
            }
            break;
        case NEXT_ANY_FILE_CLUS:
            if (flag == 1 || flag == 2 || (flag == 3 && second(i, &sec) && sec == 1)) {
                *out = i;
                return 0;
            }
            break;
        default:
            break;
        }
    }
}

int kl_fill_file_info(kl_driver* d, uint32_t clus, kl_file_info* out)
{
    kl_dir_item it{};
    if (int rc = get_dir_item_info(d, clus, &it)) {
        return rc;
    }
    uint8_t sec = 0;
    bool flagged = false;
    uint8_t idx = 0;
    // The state is looked up only for flag 3, and a failed lookup leaves flagged false without
    // failing the call. State 5 counts like 1 because WRITE_CLUS turns 1 into 5.
    if (get_index_item_info(d, clus, &idx) == 0 && (idx >> 6) == 3 &&
        kl_get_file_state_by_clus(int(d->p.dev), int(d->p.part), clus, &sec) == 0) {
        flagged = sec == 1 || sec == 5;
    }
    out->channel = kl_dir_channel(d, it);
    out->type = kl_dir_alarm(it);
    out->flagged = flagged ? 1 : 0;
    out->av = uint8_t((it.card_info >> 4) & 3);
    out->image = it.image;
    out->repeat_no = it.repeat_no;
    out->start_time = it.start_time;
    out->end_time = it.end_time;
    // Counts 512-byte sectors and halves them to KB: item_num 3, 512 sectors per cluster and
    // end_length 100 give (1536 + 100) / 2 = 818. With g_fs_adapt, 5 fill sectors then take off 2
    // KB, rounded down.
    int64_t kb = (int64_t(it.item_num) * d->p.sec_pre_clus + it.end_length) / 2;
    if (g_fs_adapt) {
        kb -= int64_t(it.fill_sectors) * 512 / 1024;
    }
    out->length_kb = int32_t(kb);
    out->dev = d->p.dev;
    out->part = d->p.part;
    out->first_cluster = it.first_cluster_no;
    out->ud_index = it.up_cluster_no;
    return 0;
}

} // namespace klplay
