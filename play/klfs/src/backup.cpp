// Copies of the index area (to and from the partition's last cluster) and of the head
// of the first directory (to and from the end of the disk).
#include "KlfsInternal.h"

#include <algorithm>
#include <vector>

namespace klplay {

namespace {

// Copies n sectors from one place to another, 16 at a time.
int copy_sectors(uint32_t dev, uint64_t from, uint64_t to, uint64_t n)
{
    std::vector<uint8_t> buf(16 * 512);
    for (uint64_t done = 0; done < n;) {
        uint16_t k = uint16_t(std::min<uint64_t>(16, n - done));
        if (blk_read_sectors(dev, k, from + done, buf.data()) != 0) {
            return KL_ERR_READ;
        }
        if (blk_write_sectors(dev, k, to + done, buf.data()) != 0) {
            return KL_ERR_WRITE;
        }
        done += k;
    }
    return 0;
}

} // namespace

int copy_index(int disk, int part, int direction)
{
    kl_write_intent intent;
    sync_dev(uint32_t(disk));
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        return 1;
    }
    if (d->p.data_offset <= d->p.index_offset || d->p.total_clus == 0) {
        return KL_ERR_RANGE;
    }
    const uint64_t size = d->p.data_offset - d->p.index_offset;
    const uint64_t first = d->p.start_sector + d->p.index_offset;
    const uint64_t second = d->p.start_sector + d->p.data_offset + uint64_t(d->p.total_clus - 1) * d->p.sec_pre_clus;
    kl_printf("copy_index : size=%u,offset1=%lld,offset2=%lld\n", unsigned(size), (long long)first,
              (long long)second);
    // The copy must fit into the last cluster: beyond it lies the next partition.
    if (size > d->p.sec_pre_clus) {
        kl_printf("copy_index : the index area (%u sectors) does not fit into a cluster\n", unsigned(size));
        return KL_ERR_RANGE;
    }
    return direction ? copy_sectors(kl_dev_of(d), first, second, size) : copy_sectors(kl_dev_of(d), second, first, size);
}

int backup_dir(int disk, int direction)
{
    kl_storage_info si{};
    if (StorageGetInfo(disk, &si) != 0) {
        return 1;
    }
    const uint64_t size = si.sectors / 4096;
    // The copy lies in the last five 4096-sector blocks; on a disk too small for it to
    // stay clear of the directory nothing is copied.
    if (size < 10) {
        return 1;
    }
    const uint64_t backup = (size - 5) * 4096;
    kl_printf("backup_dir : size=%llu,backup position=%llu\n", (unsigned long long)size, (unsigned long long)backup);
    kl_write_intent intent;
    sync_dev(uint32_t(disk));
    const uint64_t dirStart = KL_FIRST_DIR_START_SEC;
    const uint64_t n = (20000 - dirStart + 15) / 16 * 16;
    return direction ? copy_sectors(uint32_t(disk), dirStart, backup, n) : copy_sectors(uint32_t(disk), backup, dirStart, n);
}

} // namespace klplay
