// The recording search: a read handle placed at the range's start over the merged time
// sections of the partitions searched, then head after head in ascending start time,
// each checked against the request before it takes a slot of the caller's array.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace klplay {

namespace {

// The card items of a card search, installed for the duration of that one search.
const uint8_t* g_cardItems = nullptr;
// Set together with g_cardItems, which borrows the caller's array. run_search filters by card
// whenever that pointer is set, so both must be reset before the card search returns.
uint8_t g_cardCount = 0;

// An item counts as empty when its first ten bytes are all 0xFF. Byte 10 is left out because it
// carries the channel.
bool card_empty(const uint8_t* item)
{
    for (int i = 0; i < 10; ++i) {
        if (item[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// The first work partition whose type is wanted, its sections brought up to date.
kl_driver* first_work_partition(const kl_bit_sel& driverMask, const char* who)
{
    for (uint32_t type = 0; type < uint32_t(KL_DRIVER_TYPES); ++type) {
        if (!driverMask.ok(type) || !p_certain_driver(type)) {
            continue;
        }
        update_start_time2(p_certain_driver(type));
        // Fetched again because the entry may be gone after update_start_time2; the search then
        // moves on to the next type.
        kl_driver* d = p_certain_driver(type);
        if (!d) {
            kl_printf("%s, NULL == p_certain_driver[%u] after update_start_time2\n", who, type);
            continue;
        }
        update_cur_section(d);
        return d;
    }
    return nullptr;
}

// What one search needs of its form: placing the handle at the start, the next head,
// and the channel and type tests of a record.
struct search_form {
    // When this is null, the handle keeps the partition kl_file_open gave it.
    kl_driver* first = nullptr;
    std::function<int(kl_file_handle*)> position;
    // Returns the cluster of the next head, or 0 when there are no more, and leaves that head's
    // start in the handle's search_time.
    std::function<uint32_t(kl_file_handle*)> next;
    std::function<bool(const kl_file_info&)> channel;
    std::function<bool(uint8_t)> type;
};

// The loop shared by both kinds of search. count carries the capacity of out in and the number of
// heads out; an empty or reversed range ends as not found before a handle is opened.
int run_search(const search_form& form, kl_time start, kl_time end, int* count, kl_file_info* out)
{
    if (!count) {
        return KL_ERR_INVALID;
    }
    const int cap = *count;
    *count = 0;
    if (!(start < end) || cap <= 0 || !out) {
        return KL_ERR_NOT_FOUND;
    }
    // Any sector the search could not read means heads may be missing.
    const uint32_t errorsBefore = kl_io_error_count();
    kl_file_handle* h = nullptr;
    if (int rc = kl_file_open(&h, 1, 0)) {
        return rc;
    }
    if (form.first) {
        h->d = form.first;
    }
    int rc = form.position(h);
    int n = 0;
    if (rc == 0) {
        while (n < cap) {
            const uint32_t c = form.next(h);
            // Heads come in ascending start time, so the first one at or past end finishes the
            // search. The end is exclusive: a recording that starts exactly at end is not listed.
            if (c == 0 || !(h->search_time < end)) {
                break;
            }
            // A partition put in error by an earlier failure is searched all the same:
            // what it still reads is listed, and a sector it cannot read fails the search.
            kl_file_info fi{};
            if (kl_fill_file_info(h->d, c, &fi) != 0) {
                continue;
            }
            if (!form.channel(fi) || kl_channel_skipped(fi.channel)) {
                continue;
            }
            if (fi.av && kl_time_diff(fi.end_time, fi.start_time) <= 2 && ((fi.length_kb & 0x200000) || fi.length_kb < 0)) {
                kl_printf("ignore invaid file:%d %d %d!!!\n", int(fi.dev), int(fi.part), int(fi.first_cluster));
                continue;
            }
            if (!form.type(fi.type) || fi.length_kb == 0 || kl_keep_time_hides(fi.end_time)) {
                continue;
            }
            // Compares with the last head accepted, which is enough to drop one head delivered
            // repeatedly in a row, even if rejected heads came in between.
            if (n > 0 && out[n - 1].dev == fi.dev && out[n - 1].part == fi.part &&
                out[n - 1].first_cluster == fi.first_cluster) {
                continue;
            }
            if (g_cardItems && !kl_card_matches(h->d, fi, g_cardItems, g_cardCount)) {
                continue;
            }
            // A recording that began before the range is kept if it reaches into it. For a search
            // from 10:00, one from 09:50 to 09:59 is dropped and one from 09:50 to 10:05 stays.
            if (fi.end_time < start) {
                continue;
            }
            out[n++] = fi;
        }
        rc = n > 0 ? 0 : KL_ERR_NOT_FOUND;
    }
    // Checked last so that it overrides success as well as not found. The heads gathered so far
    // stay in out and are still counted, so a caller can use a partial list.
    if (kl_io_error_count() != errorsBefore) {
        rc = KL_ERR_READ;
    }
    *count = n;
    // The loop leaves only by break, so each path after a successful open arrives here. A return
    // added in between would leave the handle open.
    kl_file_close(h);
    return rc;
}

// Wraps a plain 32-bit mask in the selector type, so that first_work_partition serves both this
// form and the word-array form.
kl_bit_sel one_mask(uint32_t m)
{
    kl_bit_sel s;
    s.single = m;
    return s;
}

} // namespace

// Value 37 is bit 5 of word 1. A null mask selects nothing, but the length is unknown here, so
// callers must keep value within the words they pass.
int mask_test(const uint32_t* words, uint32_t value) { return words ? int((words[value / 32] >> (value % 32)) & 1) : 0; }

kl_driver_list* driver_list_new(uint32_t capacity)
{
    auto* l = static_cast<kl_driver_list*>(std::calloc(1, sizeof(kl_driver_list)));
    if (!l) {
        return nullptr;
    }
    // At least one slot is allocated because calloc of zero bytes may return null and look like a
    // failure. The capacity stays as asked, so a list made for 0 still refuses a push.
    l->items = static_cast<kl_driver**>(std::calloc(std::max<uint32_t>(capacity, 1), sizeof(kl_driver*)));
    if (!l->items) {
        std::free(l);
        return nullptr;
    }
    l->capacity = capacity;
    return l;
}

int driver_list_push(kl_driver_list* list, kl_driver* d)
{
    if (!list || list->count >= list->capacity) {
        return 1;
    }
    list->items[list->count++] = d;
    return 0;
}

int driver_list_has(const kl_driver_list* list, const kl_driver* d)
{
    for (uint32_t i = 0; list && i < list->count; ++i) {
        if (list->items[i] == d) {
            return 1;
        }
    }
    return 0;
}

// Frees the list and its array but not the partitions, which the list only points to.
void driver_list_free(kl_driver_list* list)
{
    if (list) {
        std::free(list->items);
        std::free(list);
    }
}

int kl_file_search(kl_search_req r)
{
    search_form form;
    form.first = r.partition ? r.partition : first_work_partition(one_mask(r.driver_mask), "kl_file_search");
    const kl_time upper = r.end;
    // The lambdas capture r and upper by reference. That holds because run_search finishes before
    // this function returns; a form must not be kept any longer.
    form.position = [&](kl_file_handle* h) {
        return file_goto_work_driver_ex(r.partition, h, r.channel, r.start, NEXT_CHANNEL_CLUS, r.head_flag,
                                        r.type_mask, r.driver_mask, 1, &upper);
    };
    form.next = [&](kl_file_handle* h) { return file_search_next(h, r.channel, r.start, r.head_flag, r.driver_mask); };
    form.channel = [&](const kl_file_info& fi) {
        // 0xFFFF stands for any channel, so only a specific channel is compared with the record.
        if (r.channel != 0xFFFF && fi.channel != r.channel) {
            kl_printf("kl_file_search %d: channel not match. channel:%d, pfile_info->channel:%d\n", 2418, int(r.channel),
                      int(fi.channel));
            return false;
        }
        return true;
    };
    // The test t < 8 comes first, so types beyond the eight mask bits are refused and never used
    // as a shift count.
    form.type = [&](uint8_t t) { return t < 8 && ((r.type_mask >> t) & 1); };
    return run_search(form, r.start, r.end, r.count, r.out);
}

int kl_file_search_generic(const kl_search_req_generic& r)
{
    if (!r.channel_mask || !r.type_mask || !r.driver_mask) {
        if (r.count) {
            *r.count = 0;
        }
        return KL_ERR_INVALID;
    }
    std::vector<kl_driver*> parts;
    // A null list and an empty one differ: null leaves the choice to the driver mask, while an
    // empty list ends the search as not found.
    const std::vector<kl_driver*>* listed = nullptr;
    if (r.partitions) {
        parts.assign(r.partitions->items, r.partitions->items + r.partitions->count);
        listed = &parts;
    }
    kl_bit_sel driverMask;
    driverMask.words = r.driver_mask;
    driverMask.count = KL_DRIVER_MASK_WORDS;
    search_form form;
    if (listed) {
        if (parts.empty()) {
            if (r.count) {
                *r.count = 0;
            }
            return KL_ERR_NOT_FOUND; // no listed partition is valid
        }
        form.first = parts.front();
    } else {
        form.first = first_work_partition(driverMask, "kl_file_search_generic");
    }
    const kl_time upper = r.end;
    form.position = [&](kl_file_handle* h) {
        return file_goto_work_driver_generic(listed, h, r.channel_mask, r.start, NEXT_CHANNEL_CLUS, r.head_flag,
                                             r.type_mask, r.driver_mask, 1, &upper);
    };
    form.next = [&](kl_file_handle* h) {
        return file_search_next_generic(h, r.channel_mask, r.start, r.head_flag, r.driver_mask);
    };
    form.channel = [&](const kl_file_info& fi) {
        // The channel comes from the record, so its word index is checked before mask_test reads
        // the caller's array.
        return fi.channel / 32 < KL_CHANNEL_MASK_WORDS && mask_test(r.channel_mask, fi.channel);
    };
    form.type = [&](uint8_t t) { return mask_test(r.type_mask, t) != 0; };
    return run_search(form, r.start, r.end, r.count, r.out);
}

int kl_file_search_all(uint32_t channel, kl_time start, kl_time end, int* count, kl_file_info* out, uint8_t typeMask,
                       uint8_t headFlag, uint32_t driverMask)
{
    // Sections are woken before the search runs. If that fails, its code is returned and the count
    // is zeroed, so the caller does not take its capacity for a result.
    if (int rc = kl_wakeup_by_section(nullptr, start, NEXT_CHANNEL_CLUS, driverMask, 1)) {
        if (count) {
            *count = 0;
        }
        return rc;
    }
    return kl_file_search({nullptr, channel, start, end, count, out, typeMask, headFlag, driverMask});
}

int kl_file_search_driver(int disk, int part, uint32_t channel, kl_time start, kl_time end, int* count,
                          kl_file_info* out, uint8_t typeMask, uint8_t headFlag)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        if (count) {
            *count = 0;
        }
        return KL_ERR_NOT_FOUND;
    }
    // The partition is already chosen, so the driver mask is opened to all types here and in the
    // search below.
    if (int rc = kl_wakeup_by_section(d, start, NEXT_CHANNEL_CLUS, 0xFFFFFFFF, 1)) {
        if (count) {
            *count = 0;
        }
        return rc;
    }
    return kl_file_search({d, channel, start, end, count, out, typeMask, headFlag, 0xFFFFFFFF});
}

int kl_file_search_card(kl_time start, kl_time end, const uint8_t* items, uint8_t itemCount, int* count,
                        kl_file_info* out, uint32_t driverMask)
{
    if (!items || itemCount == 0) {
        if (count) {
            *count = 0;
        }
        return KL_ERR_NOT_FOUND;
    }
    if (int rc = kl_wakeup_by_section(nullptr, start, NEXT_CHANNEL_CLUS, driverMask, 1)) {
        if (count) {
            *count = 0;
        }
        return rc;
    }
    bool any = false;
    for (int i = 0; i < itemCount; ++i) {
        // Items lie 12 bytes apart. One filled item is enough to switch the filter on; if all are
        // empty, g_cardItems stays null and the search lists type 3 records of any card.
        any |= !card_empty(items + 12 * i);
    }
    if (any) {
        g_cardItems = items;
        g_cardCount = itemCount;
    }
    // Only the first item's byte 10 sets the channel for the whole search; 0xFF there is widened
    // to 0xFFFF, the any-channel value of kl_file_search.
    const uint32_t channel = items[10] == 0xFF ? 0xFFFF : items[10];
    const int rc = kl_file_search({nullptr, channel, start, end, count, out, 1u << 3, 0, driverMask});
    g_cardItems = nullptr;
    g_cardCount = 0;
    return rc;
}

int kl_file_search_card_all(kl_time start, kl_time end, const uint8_t* items, uint8_t itemCount, int* count,
                            kl_file_info* out)
{
    // Driver mask 3 has bits 0 and 1 set, so the search covers partition types 0 and 1.
    return kl_file_search_card(start, end, items, itemCount, count, out, 3);
}

int kl_file_search_by_param(int* count, kl_file_info* out, const kl_search_param* param)
{
    if (!count) {
        kl_printf("filenum is NULL!\n");
        return KL_ERR_INVALID;
    }
    if (*count <= 0) {
        kl_printf("filenum equal 0, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    if (!out) {
        kl_printf("fileinfo is NULL, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    // Writes to the last slot of the caller's array, so it has to follow the checks of count and
    // out, and *count must be the array's true size.
    out[*count - 1].repeat_no = 0;
    if (!param) {
        kl_printf("param is NULL, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    if (!param->channel_mask) {
        kl_printf("param->channelmask is NULL, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    if (!param->type_mask) {
        kl_printf("param->typemask is NULL, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    if (!param->driver_mask) {
        kl_printf("param->drivermask is NULL, non-search action executed!\n");
        return KL_ERR_INVALID;
    }
    if (param->pair_count && !param->pairs) {
        *count = 0;
        return KL_ERR_INVALID;
    }
    kl_driver_list* list = nullptr;
    // Without pairs the list stays null and the driver mask alone decides which partitions are
    // searched.
    if (param->pair_count) {
        list = driver_list_new(param->pair_count);
        if (!list) {
            *count = 0;
            return KL_ERR_PARAM;
        }
        for (uint32_t i = 0; i < param->pair_count; ++i) {
            // Pairs lie flat in the array: pair i has its disk at 2 * i and its partition at 2 * i
            // + 1.
            kl_driver* d = get_pdp(int(param->pairs[2 * i]), int(param->pairs[2 * i + 1]));
            if (!d) {
                kl_printf("dev.part(%u.%u) is not valid!\n", param->pairs[2 * i], param->pairs[2 * i + 1]);
                // Invalid pairs are left out. If none is valid, the list stays empty but not null,
                // so the search ends as not found instead of widening to other partitions.
                continue;
            }
            // A partition named twice is listed once. The list was sized for all pairs, so the
            // push cannot run out of room.
            if (!driver_list_has(list, d)) {
                driver_list_push(list, d);
            }
        }
    }
    const int rc = kl_file_search_generic(
        {list, param->channel_mask, param->start, param->end, count, out, param->type_mask, 0, param->driver_mask});
    // The list must outlive the search call, which copies its entries into a vector of its own and
    // keeps no pointer to it.
    driver_list_free(list);
    return rc;
}

} // namespace klplay
