// User-data area: a ring of 16-byte items that attach a card number to a recording's
// first cluster.
#include "KlfsBytes.h"
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace klplay {

namespace {
// Slot 0 stays out of use, since the lookups below refuse it as no slot at all; the ring runs over
// slots 1 to 524287.
constexpr uint32_t kSlots = 524288;

// Thirty-two items share a 512-byte sector: slot 100 lies in the area's sector 3, at byte 64.
uint64_t slot_sector(const kl_driver* d, uint32_t slot) { return kl_abs(d, uint64_t(d->p.ud_offset) + slot / 32); }
uint32_t next_slot(uint32_t s) { return s + 1 >= kSlots ? 1 : s + 1; }

bool slots_ok(const kl_driver* d)
{
    return d->p.ud_offset != 0 && d->p.ud_first_item >= 1 && d->p.ud_first_item < kSlots && d->p.ud_last_item >= 1 &&
           d->p.ud_last_item < kSlots;
}

int read_slot(kl_driver* d, uint32_t slot, uint8_t out[16])
{
    kl_buffer_head* bh = blk_get(kl_dev_of(d), slot_sector(d, slot));
    if (!bh) {
        return KL_ERR_READ;
    }
    std::memcpy(out, bh->data + (slot % 32) * 16, 16);
    blk_put(bh);
    return 0;
}
} // namespace

// Card digits are compared as half bytes, and a 15 on either side matches whatever the other
// holds: pattern byte F3 fits 73 but not 74. Byte 10 is compared whole, with 255 in the pattern as
// its wildcard, and byte 11 takes no part.
bool ud_pattern_match(const uint8_t pattern[12], const uint8_t item[12])
{
    for (int i = 0; i < 10; ++i) {
        for (int shift : {0, 4}) {
            uint8_t p = (pattern[i] >> shift) & 15, v = (item[i] >> shift) & 15;
            if (p != 15 && v != 15 && p != v) {
                return false;
            }
        }
    }
    return pattern[10] == 255 || pattern[10] == item[10];
}

// Trims the old end of the ring: items whose recording was overwritten are zeroed, up to the first
// that still holds. The new first item is set in memory alone, so a caller that needs it on disk
// saves the parameters afterwards.
int ud_check_item(kl_driver* d)
{
    if (!d || !slots_ok(d) || d->p.F == 0) {
        return 0;
    }
    uint32_t s = d->p.ud_first_item;
    for (uint32_t guard = 0; s != d->p.ud_last_item && guard < kSlots; ++guard, s = next_slot(s)) {
        kl_buffer_head* bh = blk_get(kl_dev_of(d), slot_sector(d, s));
        if (!bh) {
            return KL_ERR_READ;
        }
        uint8_t* it = bh->data + (s % 32) * 16;
        uint32_t pass = it[11], clus = ReadLe32(it + 12);
        // Byte 11 is the pass stored by ud_add_item. With F at 5 and the write position at cluster
        // 1000, pass 3 is gone, pass 4 is gone for cluster 900 but not for 1000, and pass 5 stays.
        bool gone = pass + 1 < d->p.F || (pass + 1 == d->p.F && clus < d->p.current_cluster);
        if (!gone) {
            blk_put(bh);
            break;
        }
        kl_printf("del ud fir_clus=%u\n", clus);
        // A zero first cluster is how restore_ud_area recognises an empty slot.
        std::memset(it, 0, 16);
        bh->dirt = 1;
        blk_put(bh);
    }
    int rc = sync_dev(kl_dev_of(d));
    d->p.ud_first_item = s;
    return rc;
}

// The item is flushed before the ring's end moves and is saved. Cut in between, the item sits at
// the last-item slot, where restore_ud_area finds it; the other order could save an end that lies
// past an unwritten item.
int ud_add_item(kl_driver* d, uint32_t firstCluster, const uint8_t data[12], uint32_t* outSlot)
{
    if (!d || !data || !slots_ok(d)) {
        return KL_ERR_INVALID;
    }
    uint32_t slot = d->p.ud_last_item;
    uint64_t sec = slot_sector(d, slot);
    kl_buffer_head* bh = blk_get(kl_dev_of(d), sec);
    if (!bh) {
        kl_deal_write_error(d, sec, KL_ERR_READ);
        return KL_ERR_READ;
    }
    uint8_t* it = bh->data + (slot % 32) * 16;
    std::memcpy(it, data, 12);
    // Replaces the caller's byte 11. With F at 5 and the write position at 1000, a recording at
    // 900 gets 5; one at 3000 still lies ahead of the writer, dates from the pass before and gets
    // 4.
    it[11] = uint8_t(firstCluster > d->p.current_cluster && d->p.F ? d->p.F - 1 : d->p.F);
    WriteLe32(it + 12, firstCluster);
    kl_printf("ud_add_item() ud_first_item:%u, ud_last_item:%u, offset:%u\n", d->p.ud_first_item, slot, slot % 32);
    bh->dirt = 1;
    int rc = blk_flush(bh);
    blk_put(bh);
    if (rc) {
        kl_deal_write_error(d, sec, rc);
        return rc;
    }
    if (outSlot) {
        *outSlot = slot;
    }
    d->p.ud_last_item = next_slot(slot);
    // Equal ends mean an empty ring, so they must not stay equal after an add.
    if (d->p.ud_last_item == d->p.ud_first_item) {
        d->p.ud_first_item = next_slot(d->p.ud_first_item); // the ring is full: the oldest goes
    }
    ud_check_item(d);
    return save_pdp(d);
}

int ud_read_item(kl_driver* d, uint32_t slot, uint32_t firstCluster, uint8_t out[12])
{
    if (!d || slot == 0 || slot >= kSlots || !slots_ok(d)) {
        return 10;
    }
    uint8_t it[16];
    if (read_slot(d, slot, it) != 0) {
        return KL_ERR_READ;
    }
    // The slot may have been cleared or reused since it was noted, so its item must name the same
    // recording. Zero is refused because it would match a cleared item.
    if (ReadLe32(it + 12) != firstCluster || firstCluster == 0) {
        ud_check_item(d);
        return 10;
    }
    std::memcpy(out, it, 12);
    return 0;
}

int ud_search(kl_driver* d, const uint8_t* patterns, uint32_t count, uint32_t firstCluster, uint32_t startSlot)
{
    if (!d || !slots_ok(d)) {
        return 10;
    }
    if (d->p.status != 0x55) {
        if (int rc = ud_check_item(d)) {
            kl_printf("Error %d : ud_check_item(pdp)\n", rc);
            return rc;
        }
    }
    // Tested before the empty pattern list, so a recording without a valid slot gives 10 even with
    // nothing to compare.
    if (startSlot == 0 || startSlot >= kSlots) {
        return 10;
    }
    if (!patterns || count == 0) {
        return 0; // nothing to compare: every recording matches
    }
    int channel = -1;
    uint32_t n = 0;          // items of the searched channel met so far
    bool runMatches = true;  // every pattern of this run matched so far
    // Patterns are compared in fixed runs: with two patterns, the channel's items are taken as
    // first and second, then third and fourth. A match lying on the second and third is not found,
    // nor is a run cut short by the recording's end.
    for (uint32_t s = startSlot, guard = 0; s != d->p.ud_last_item && guard < kSlots; s = next_slot(s), ++guard) {
        uint8_t it[16];
        if (read_slot(d, s, it) != 0) {
            return KL_ERR_READ;
        }
        if (channel < 0) {
            channel = it[10];
        }
        if (it[10] != channel) {
            continue;
        }
        // The channel's next recording begins here, so this one ended without a full match.
        if (ReadLe32(it + 12) != firstCluster) {
            return 10;
        }
        const uint32_t k = n % count;
        if (runMatches && !ud_pattern_match(patterns + 12 * k, it)) {
            runMatches = false;
        }
        ++n;
        if (n % count == 0) {
            if (runMatches) {
                return 0;
            }
            runMatches = true;
        }
    }
    return 10;
}

int ud_clear(kl_driver* d)
{
    if (!d) {
        return KL_ERR_PARAM;
    }
    static const std::vector<uint8_t> zeros(4096 * 512, 0);
    // With the defaults, 524288 items of 16 bytes make 16384 sectors, written in four blocks of
    // 4096.
    const uint64_t sectors = uint64_t(d->p.ud_item_size ? d->p.ud_item_size : 16) *
                             (d->p.ud_item_slots ? d->p.ud_item_slots : kSlots) / 512;
    for (uint64_t done = 0; done < sectors;) {
        const uint16_t n = uint16_t(std::min<uint64_t>(sectors - done, 4096));
        if (int rc = blk_write_sectors(kl_dev_of(d), n, kl_abs(d, uint64_t(d->p.ud_offset) + done), zeros.data())) {
            return rc;
        }
        done += n;
    }
    return 0;
}

void ud_print_card(const uint8_t item[12])
{
    kl_printf("CardNO: %02d %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", item[10], item[9], item[8], item[7], item[6],
              item[5], item[4], item[3], item[2], item[1], item[0]);
}

void ud_dump(kl_driver* d)
{
    if (!d || !slots_ok(d)) {
        return;
    }
    kl_printf("dev=%u:\n", d->p.dev);
    kl_printf("first_item:%u,--last_item:%u\n", d->p.ud_first_item, d->p.ud_last_item);
    kl_printf("|first_clus|         NO            |\n");
    for (uint32_t s = d->p.ud_first_item, guard = 0; s != d->p.ud_last_item && guard < kSlots; s = next_slot(s), ++guard) {
        uint8_t it[16];
        if (read_slot(d, s, it) != 0) {
            break;
        }
        kl_printf("|%10u| %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x|\n", ReadLe32(it + 12), it[10], it[9], it[8], it[7],
                  it[6], it[5], it[4], it[3], it[2], it[1], it[0]);
        kl_sleep_ms(10);
    }
}

void ud_dump_all()
{
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        if (kl_driver* d = kl_driver_at(s)) {
            ud_dump(d);
        }
    }
}

} // namespace klplay

namespace klplay {

// Corrects both ends in memory. A read failure in the first walk changes nothing; one in the
// second leaves the last item already moved.
int restore_ud_area(kl_driver* d)
{
    if (!d || !slots_ok(d)) {
        return 0;
    }
    kl_printf("restore_ud_area add %u-->", d->p.ud_last_item);
    // An add cut before the parameters were saved leaves a used item at the last-item
    // slot: the last item moves past the used ones so that the next add keeps them.
    uint32_t s = d->p.ud_last_item;
    for (uint32_t guard = 0; guard < kSlots; ++guard) {
        uint8_t it[16];
        if (read_slot(d, s, it) != 0) {
            return KL_ERR_READ;
        }
        if (ReadLe32(it + 12) == 0) {
            break;
        }
        s = next_slot(s);
        if (s == d->p.ud_first_item) {
            break;
        }
        if (s == d->p.ud_last_item) {
            kl_printf("ud area error!!!!\n");
            break;
        }
    }
    d->p.ud_last_item = s;
    // The first item moves over empty slots.
    uint32_t f = d->p.ud_first_item;
    // ud_check_item clears items before its new first item is saved, so a cut can leave the saved
    // one on zeroed slots.
    for (uint32_t guard = 0; f != d->p.ud_last_item && guard < kSlots; ++guard) {
        uint8_t it[16];
        if (read_slot(d, f, it) != 0) {
            return KL_ERR_READ;
        }
        if (ReadLe32(it + 12) != 0) {
            break;
        }
        f = next_slot(f);
    }
    d->p.ud_first_item = f;
    kl_printf("%u\n", d->p.ud_last_item);
    return 0;
}

} // namespace klplay
