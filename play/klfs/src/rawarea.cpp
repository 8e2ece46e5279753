// User data of a recording, the partition's reserved area at its SQL offset and the
// two raw 2 MB areas inside the reserved clusters.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

constexpr uint64_t kRawBytes = 0x200000;
// The bases are sectors counted from the data offset. They lie 0x1000 = 4096 sectors apart,
// exactly the 2 MB of one area, so a larger kRawBytes would let area A run into area B.
constexpr uint32_t kRawBaseA = 0x12000;
constexpr uint32_t kRawBaseB = 0x13000;

// Moves count sectors in pieces of at most 4096, since the block calls get a 16-bit count; 10000
// sectors go as 4096, 4096 and 1808. The first error ends it, with the earlier pieces already
// done.
int transfer(kl_driver* d, uint64_t sector, uint64_t count, uint8_t* buf, bool write, bool quiet)
{
    for (uint64_t s = 0; s < count;) {
        uint16_t k = uint16_t(std::min<uint64_t>(count - s, 4096));
        uint8_t* p = buf + s * 512;
        int rc;
        if (write) {
            rc = quiet ? blk_write_sectors_quiet(kl_dev_of(d), k, sector + s, p)
                       : blk_write_sectors(kl_dev_of(d), k, sector + s, p);
        } else {
            rc = quiet ? blk_read_sectors_quiet(kl_dev_of(d), k, sector + s, p)
                       : blk_read_sectors(kl_dev_of(d), k, sector + s, p);
        }
        if (rc) {
            return rc;
        }
        s += k;
    }
    return 0;
}

// Offset and length are bytes but are cut to whole sectors: offset 1000 with length 1500 reads 2
// sectors from sector 1, so buf starts with byte 512 of the area. A length below 512 reads nothing
// and returns 0.
int raw_read(int dev, int part, uint32_t base, uint32_t offset, uint32_t length, void* buf)
{
    if (offset >= kRawBytes + 512 || !buf) {
        return 1;
    }
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return 1;
    }
    if (d->p.error_flag) {
        return KL_ERR_WRITE;
    }
    const uint64_t first = offset / 512, count = length / 512;
    if (first + count > kRawBytes / 512) {
        return 1; // the area's sectors only
    }
    return transfer(d, kl_abs(d, uint64_t(d->p.data_offset) + base + first), count, static_cast<uint8_t*>(buf), false,
                    false);
}

int raw_write(int dev, int part, uint32_t base, uint32_t offset, uint32_t length, const void* data)
{
    if (offset > kRawBytes + 511 || uint64_t(offset) + length > kRawBytes || !data) {
        return 1;
    }
    // A short write stays inside its sector.
    if (length < 512 && offset % 512 + length > 512) {
        return 1;
    }
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        return 1;
    }
    if (d->p.error_flag) {
        return KL_ERR_WRITE;
    }
    kl_write_intent intent;
    const uint64_t sector = kl_abs(d, uint64_t(d->p.data_offset) + base + offset / 512);
    if (length >= 512) {
        // transfer takes a non-const buffer for both directions, so the caller's const data is
        // copied first.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                                  static_cast<const uint8_t*>(data) + size_t(length / 512) * 512);
        return transfer(d, sector, length / 512, copy.data(), true, false);
    }
    uint8_t sec[512];
    if (blk_read_sectors(kl_dev_of(d), 1, sector, sec) != 0) {
        return 0;
    }
    // The sector was read first so that the bytes around the new ones survive. Offset 1000 with
    // length 20 replaces bytes 488 to 507 of sector 1; length 30 would cross into sector 2 and is
    // refused above.
    std::memcpy(sec + offset % 512, data, length);
    return blk_write_sectors(kl_dev_of(d), 1, sector, sec);
}

} // namespace

int kl_read_raw_area_a(int dev, int part, uint32_t offset, uint32_t length, void* buf)
{
    return raw_read(dev, part, kRawBaseA, offset, length, buf);
}
int kl_read_raw_area_b(int dev, int part, uint32_t offset, uint32_t length, void* buf)
{
    return raw_read(dev, part, kRawBaseB, offset, length, buf);
}
int kl_write_raw_area_a(int dev, int part, uint32_t offset, uint32_t length, const void* data)
{
    return raw_write(dev, part, kRawBaseA, offset, length, data);
}
int kl_write_raw_area_b(int dev, int part, uint32_t offset, uint32_t length, const void* data)
{
    return raw_write(dev, part, kRawBaseB, offset, length, data);
}

// The size is in sectors, the unit in which rev_area checks its offset and count.
int kl_get_rev_area_size(int dev, int part, uint32_t* out)
{
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        kl_printf("No such driver! dev:%u,part:%u\n", unsigned(dev), unsigned(part));
        return -1;
    }
    if (out) {
        *out = d->p.sql_total_cap;
    }
    return 0;
}

static int rev_area(int dev, int part, uint64_t offset, uint32_t count, uint8_t* buf, bool write)
{
    const char* name = write ? "kl_write_rev_area" : "kl_read_rev_area";
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        kl_printf("error! %s get_pdp(%u,%u) failed.\n", name, unsigned(dev), unsigned(part));
        return -7;
    }
    // Here the offset is in sectors, unlike the byte offsets of the raw areas. The second
    // comparison catches a sum that wraps around 64 bits and would otherwise look small enough.
    if (offset + count > d->p.sql_total_cap || offset + count < offset || !buf) {
        kl_printf("error! %s out_of_range. off:%llu, sec:%u, sql_total_cap:%u\n", name, (unsigned long long)offset,
                  count, d->p.sql_total_cap);
        return -10;
    }
    if (write) {
        kl_write_intent intent;
        return transfer(d, kl_abs(d, uint64_t(d->p.sql_offset) + offset), count, buf, true, true);
    }
    return transfer(d, kl_abs(d, uint64_t(d->p.sql_offset) + offset), count, buf, false, true);
}

int kl_read_rev_area(int dev, int part, uint64_t offset, uint32_t count, void* buf)
{
    return rev_area(dev, part, offset, count, static_cast<uint8_t*>(buf), false);
}

int kl_write_rev_area(int dev, int part, uint64_t offset, uint32_t count, const void* data)
{
    if (!data) {
        return -10;
    }
    // The copy is made before rev_area checks the range, so data must hold count * 512 bytes even
    // for a request that is then refused.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size_t(count) * 512);
    return rev_area(dev, part, offset, count, copy.data(), true);
}

// Reports the partition's write position, which belongs to no handle and which a restore may move.
int kl_file_get_cur_clus(int dev, int part, uint32_t* out)
{
    if (!out) {
        kl_printf("kl_file_get_cur_clus------------cur_clus null\n");
        return 1;
    }
    kl_driver* d = get_pdp(dev, part);
    if (!d) {
        kl_printf("kl_file_get_cur_clus------------get_pdp   error\n");
        return 1;
    }
    *out = d->p.current_cluster;
    return 0;
}

int kl_get_user_data(kl_file_handle* h, uint8_t out[12])
{
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", __LINE__);
        return KL_ERR_END;
    }
    kl_printf("kl_get_user_data(),%u\n", h->first_cluster);
    kl_dir_item head{};
    if (int rc = get_dir_item_info(h->d, h->first_cluster, &head)) {
        return rc;
    }
    // A head has no cluster before it, so its up_cluster_no serves as the reference to the user
    // data, and 0 means there is none. A failed read of that data gives the same 10.
    if (head.up_cluster_no == 0) {
        kl_printf("the file no user data\n");
        return 10;
    }
    return ud_read_item(h->d, head.up_cluster_no, h->first_cluster, out) == 0 ? 0 : 10;
}

// A companion gets the same 12 bytes first, but the returned code is that of h alone.
int kl_set_user_data(kl_file_handle* h, const uint8_t data[12])
{
    if (kl_handle_valid(h) && h->companion) {
        kl_file_set_user_data(h->companion, data);
    }
    return kl_file_set_user_data(h, data);
}

int kl_file_match_card(kl_file_handle* h, uint32_t firstCluster, const uint8_t* items, uint8_t count)
{
    if (!items) {
        return 10;
    }
    if (!kl_handle_valid(h)) {
        return KL_ERR_END;
    }
    kl_file_info fi{};
    fi.first_cluster = firstCluster;
    kl_dir_item head{};
    if (get_dir_item_info(h->d, firstCluster, &head) != 0) {
        return 10;
    }
    fi.ud_index = head.up_cluster_no;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 10; ++b) {
            // Each item is 12 bytes, of which the first 10 decide whether it filters; with two
            // items these are bytes 0 to 9 and 12 to 21. If they are all 0xFF, or count is 0, the
            // recording matches.
            any |= items[12 * i + b] != 0xFF;
        }
    }
    if (!any) {
        return 0; // no filter: everything matches
    }
    return kl_card_matches(h->d, fi, items, count) ? 0 : 10;
}

} // namespace klplay
