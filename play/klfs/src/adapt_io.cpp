// Writing through virtual paths: new recordings (their header first, then the data
// through a buffer over the write handle), entries of the player directory, and the
// index save area as a byte stream.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

constexpr uint64_t kHeaderBytes = 262144;
constexpr uint32_t kPlayerEntries = 17;
constexpr const char kPlayerMagic[] = "PLAYER2.0";

struct Unlock {
    Unlock() { kl_global_lock(); }
    ~Unlock() { kl_global_unlock(); }
    Unlock(const Unlock&) = delete;
    Unlock& operator=(const Unlock&) = delete;
};

// Cluster of index k of the handle's recording, along the chain from its head.
int chain_cluster(kl_file_handle* h, uint32_t k, uint32_t* out, uint32_t* up)
{
    kl_driver* d = h->d;
    uint32_t c = h->first_cluster, prev = 0;
    for (uint32_t i = 0; i < k; ++i) {
        kl_dir_item it{};
        if (get_dir_item_info(d, c, &it) != 0 || it.down_cluster_no == 0 || it.down_cluster_no == 0xFFFFFFFF ||
            it.down_cluster_no < d->p.rev_clus || it.down_cluster_no >= d->p.total_clus) {
            return KL_ERR_READ;
        }
        prev = c;
        c = it.down_cluster_no;
    }
    *out = c;
    if (up) {
        *up = prev;
    }
    return 0;
}

// Moves a write handle to a sector of its recording (at most its written end).
int file_moveto(kl_file_handle* h, uint64_t sector)
{
    kl_driver* d = h->d;
    const uint32_t spc = d->p.sec_pre_clus;
    const uint64_t end = uint64_t(h->total_clus_num) * spc + h->last_offset;
    if (h->first_cluster == 0) {
        return sector == 0 ? 0 : KL_ERR_RANGE;
    }
    if (sector > end) {
        return KL_ERR_RANGE;
    }
    uint64_t k = sector / spc;
    uint32_t off = uint32_t(sector % spc);
    if (k > h->total_clus_num) { // the end of a full last cluster
        k = h->total_clus_num;
        off = spc;
    }
    uint32_t c = 0, up = 0;
    if (int rc = chain_cluster(h, uint32_t(k), &c, &up)) {
        return rc;
    }
    h->cur_cluster = c;
    h->up_cluster = up;
    h->curr_clus_num = uint32_t(k);
    h->cur_offset = off;
    return 0;
}

uint64_t file_tell(const kl_file_handle* h)
{
    return uint64_t(h->curr_clus_num) * h->d->p.sec_pre_clus + h->cur_offset;
}

// Reads sectors of the handle's recording into dst (within its written end).
int file_read_sectors(kl_file_handle* h, uint64_t sector, uint32_t n, uint8_t* dst)
{
    kl_driver* d = h->d;
    const uint32_t spc = d->p.sec_pre_clus;
    while (n > 0) {
        uint32_t c = 0;
        if (int rc = chain_cluster(h, uint32_t(sector / spc), &c, nullptr)) {
            return rc;
        }
        uint32_t off = uint32_t(sector % spc);
        uint32_t k = std::min(n, spc - off);
        uint64_t at = kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(c) * spc + off);
        if (int rc = blk_read_sectors(kl_dev_of(d), uint16_t(k), at, dst)) {
            return rc;
        }
        dst += size_t(k) * 512;
        sector += k;
        n -= k;
    }
    return 0;
}

// Writes sectors at a sector of the recording: moves there first.
int write_at(kl_file_handle* h, uint64_t sector, const uint8_t* src, uint32_t n)
{
    if (file_tell(h) != sector || h->first_cluster == 0) {
        if (int rc = file_moveto(h, sector)) {
            return rc;
        }
    }
    return kl_file_write(h, src, n);
}

// Loads the buffer for the position: the bytes already on disk, zeros beyond them.
int load_buffer(kl_file_handle* h)
{
    const uint64_t bs = h->block.size;
    uint64_t start = h->pos / bs * bs;
    std::memset(h->block.data, 0, h->block.size);
    if (start < h->count) {
        uint64_t have = std::min<uint64_t>(h->count - start, bs);
        uint32_t sectors = uint32_t((have + 511) / 512);
        uint64_t written = (uint64_t(h->total_clus_num) * h->d->p.sec_pre_clus + h->last_offset);
        uint64_t first = start / 512;
        if (first < written) {
            sectors = uint32_t(std::min<uint64_t>(sectors, written - first));
            if (int rc = file_read_sectors(h, first, sectors, h->block.data)) {
                return rc;
            }
        }
    }
    h->bufStart = start;
    h->bufDirty = false;
    return 0;
}

int flush_buffer(kl_file_handle* h)
{
    if (!h->bufDirty || h->bufStart == ~uint64_t(0)) {
        return 0;
    }
    const uint64_t bs = h->block.size;
    uint64_t valid = h->count > h->bufStart ? std::min<uint64_t>(h->count - h->bufStart, bs) : 0;
    if (valid < bs) {
        // The end of the recording lies in the buffer: whole kilobytes, 0xFF behind.
        uint64_t rounded = std::min<uint64_t>((valid + 1023) / 1024 * 1024, bs);
        std::memset(h->block.data + valid, 0xFF, size_t(rounded - valid));
        valid = rounded;
    }
    h->bufDirty = false;
    if (valid == 0) {
        return 0;
    }
    if (int rc = write_at(h, h->bufStart / 512, h->block.data, uint32_t(valid / 512))) {
        h->bufDirty = true;
        return rc;
    }
    return 0;
}

bool partition_nearly_full(const kl_driver* d)
{
    return d->p.total_clus < d->p.current_cluster || d->p.total_clus - d->p.current_cluster < 3;
}

// ---- byte streams over areas (index save area, player entries)

int area_transfer(kl_file_handle* h, uint8_t* dst, const uint8_t* src, uint64_t n, uint64_t* moved)
{
    kl_driver* d = h->d;
    *moved = 0;
    uint8_t sec[512];
    while (*moved < n) {
        uint64_t p = h->pos + *moved;
        uint64_t s = h->areaStart + p / 512;
        uint32_t off = uint32_t(p % 512);
        uint32_t k = uint32_t(std::min<uint64_t>(512 - off, n - *moved));
        if (blk_read_sectors(kl_dev_of(d), 1, s, sec) != 0) {
            break;
        }
        if (dst) {
            std::memcpy(dst + *moved, sec + off, k);
        } else {
            std::memcpy(sec + off, src + *moved, k);
            if (blk_write_sectors(kl_dev_of(d), 1, s, sec) != 0) {
                break;
            }
        }
        *moved += k;
    }
    return 0;
}

} // namespace

kl_file_handle* kl_open_write_path(kl_driver* d, uint32_t channel, uint8_t av, uint8_t type)
{
    if (!d || !ide_disk_writable(uint16_t(kl_dev_of(d)))) {
        kl_printf("No such driver!\n");
        return nullptr;
    }
    kl_file_handle* h = kl_adapter_handle(d, KL_FILE_WRITE);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->path_kind = 0;
    h->channel = channel;
    h->av = av;
    h->type = type;
    h->image = 0;
    h->driver_type = d->p.driver_type;
    h->start_tick = kl_tick_ms();
    kl_time_now(&h->last_write_time);
    h->capacity = kHeaderBytes;
    if (!h->block.take(av ? KL_LARGE_BUFFER : KL_SMALL_BUFFER)) {
        kl_adapter_drop(h);
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->bufStart = 0;
    return h;
}

size_t kl_fwrite(const void* src, size_t size, size_t count, kl_file_handle* h)
{
    if (!src || size == 0 || !kl_handle_valid(h)) {
        return 0;
    }
    if (h->path_kind == 5) {
        Unlock lock;
        kl_write_intent intent;
        return kl_work_dir_write(h, src, size, count);
    }
    if (kl_is_index_kind(h)) {
        return kl_index_write(h, src, size, count);
    }
    if (h->state != KL_FILE_WRITE) {
        return 0;
    }
    uint64_t n = uint64_t(size) * count;
    if (n / size != count) {
        return 0;
    }
    Unlock lock;
    kl_write_intent intent;
    kl_driver* d = h->d;
    const auto* p = static_cast<const uint8_t*>(src);
    if (h->path_kind == 3 || h->path_kind == 7) {
        if (h->path_kind == 7 && h->pos >= h->size) {
            return 0;
        }
        uint64_t room = h->path_kind == 7 ? h->size - h->pos : h->capacity - std::min(h->capacity, h->pos);
        uint64_t moved = 0;
        area_transfer(h, nullptr, p, std::min(n, room), &moved);
        h->pos += moved;
        if (h->path_kind == 3) {
            h->size = std::max(h->size, h->pos);
        }
        return size_t(moved / size);
    }
    if (h->path_kind != 0) {
        return 0;
    }
    if (partition_nearly_full(d)) {
        kl_printf("kl_fwrite:%d, %d disk over!\n", int(d->p.dev), int(d->p.part));
        return 0;
    }
    if (n == 0 || !h->block.data || h->pos + n > 0xFFFFFFFFull) {
        return 0;
    }
    if (h->count == 0 && h->capacity) {
        // The first write of a new recording: its header area comes first.
        kl_set_work_driver(h->driver_type, d);
        d->p.status = 0;
        std::vector<uint8_t> zero(h->block.size, 0);
        for (uint64_t w = 0; w < h->capacity; w += zero.size()) {
            if (kl_file_write(h, zero.data(), uint32_t(zero.size() / 512)) != 0) {
                return 0;
            }
        }
        h->count = h->pos = h->capacity;
        h->bufStart = ~uint64_t(0);
    }
    const uint64_t bs = h->block.size;
    // Large aligned writes go straight to the recording.
    if (n > bs / 2 && h->pos % 512 == 0 && n % 512 == 0 && reinterpret_cast<uintptr_t>(p) % 512 == 0) {
        if (flush_buffer(h) != 0) {
            return 0;
        }
        h->bufStart = ~uint64_t(0);
        for (uint64_t done = 0; done < n;) {
            uint32_t k = uint32_t(std::min<uint64_t>(n - done, 1u << 24));
            if (write_at(h, (h->pos + done) / 512, p + done, k / 512) != 0) {
                return 0;
            }
            done += k;
        }
        h->pos += n;
        h->count = std::max(h->count, h->pos);
        return count;
    }
    uint64_t done = 0;
    while (done < n) {
        if (h->bufStart == ~uint64_t(0) || h->pos < h->bufStart || h->pos >= h->bufStart + bs) {
            if (flush_buffer(h) != 0 || load_buffer(h) != 0) {
                return 0;
            }
        }
        uint64_t off = h->pos - h->bufStart;
        uint64_t k = std::min(n - done, bs - off);
        std::memcpy(h->block.data + off, p + done, size_t(k));
        h->bufDirty = true;
        h->pos += k;
        h->count = std::max(h->count, h->pos);
        done += k;
        if (off + k == bs) {
            // A full buffer goes to the recording at once.
            if (flush_buffer(h) != 0) {
                return 0;
            }
            h->bufStart = ~uint64_t(0);
        }
    }
    return count;
}

int kl_fflush(kl_file_handle* h)
{
    if (!kl_handle_valid(h)) {
        return -1;
    }
    if (kl_is_index_kind(h)) {
        return kl_index_flush(h);
    }
    if (h->state != KL_FILE_WRITE || h->path_kind != 0 || !h->block.data) {
        return 0;
    }
    Unlock lock;
    kl_write_intent intent;
    if (flush_buffer(h) != 0) {
        return -1;
    }
    h->bufStart = ~uint64_t(0);
    return 0;
}

int kl_fseek_write(kl_file_handle* h, int64_t offset, int whence)
{
    Unlock lock;
    const bool area = h->path_kind == 3 || h->path_kind == 7;
    const int64_t end = int64_t(area ? h->size : h->count);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(h->pos) : whence == SEEK_END ? end : -1;
    if (base < 0) {
        return -1;
    }
    int64_t target = base + offset;
    if (area) {
        if (target < 0) {
            return -1;
        }
        h->pos = uint64_t(target);
        return 0;
    }
    if (target < 0 || (uint64_t(target) != h->pos && uint64_t(target) > h->count) || target >= (int64_t(1) << 32)) {
        return -1;
    }
    if (h->bufStart != ~uint64_t(0) && (uint64_t(target) < h->bufStart || uint64_t(target) >= h->bufStart + h->block.size)) {
        kl_write_intent intent;
        if (flush_buffer(h) != 0) {
            return -1;
        }
        h->bufStart = ~uint64_t(0);
    }
    h->pos = uint64_t(target);
    return 0;
}

int kl_close_write_handle(kl_file_handle* h)
{
    Unlock lock;
    kl_write_intent intent;
    int rc = 0;
    kl_driver* d = h->d;
    const bool live = kl_handle_valid(h) && h->state == KL_FILE_WRITE;
    if (live && h->path_kind == 0) {
        rc = flush_buffer(h) ? -1 : 0;
        kl_time_now(&h->last_write_time);
    }
    if (live && h->path_kind == 3) {
        // The entry's length goes into the directory.
        uint64_t dirSec = kl_abs(d, d->p.player_offset);
        uint8_t sec[512];
        if (blk_read_sectors(kl_dev_of(d), 1, dirSec, sec) == 0) {
            uint32_t n = std::min(ReadLe32(sec + 16), kPlayerEntries);
            for (uint32_t i = 0; i < n; ++i) {
                if (h->areaStart == dirSec + ReadLe32(sec + 44 + 28 * i) / 512) {
                    WriteLe32(sec + 40 + 28 * i, uint32_t(h->size));
                }
            }
            if (blk_write_sectors(kl_dev_of(d), 1, dirSec, sec) != 0) {
                rc = -1;
            }
        } else {
            rc = -1;
        }
    }
    bool wroteRecording = live && h->path_kind == 0 && h->first_cluster != 0;
    h->path_kind = 0;
    kl_file_close(h);
    if (wroteRecording) {
        // With no other writer on the partition it is left clean.
        bool others = false;
        kl_for_each_handle([&](kl_file_handle* o) { others |= o->d == d && o->state == KL_FILE_WRITE; });
        if (!others) {
            kl_time_now(&d->p.end_time1);
            d->p.status = 0x55;
            d->p.saved_cluster = d->p.index_restored_to = d->p.current_cluster;
        }
        if (sync_dev(kl_dev_of(d)) != 0 || save_pdp(d) != 0) {
            rc = -1;
        }
    } else if (live && sync_dev(kl_dev_of(d)) != 0) {
        rc = -1;
    }
    return rc;
}

// Opens an entry of the partition's player directory (state 1 writing, 2 reading).
kl_file_handle* kl_open_player(kl_driver* d, const char* name, bool write)
{
    uint64_t dirSec = 0, areaSectors = 0;
    kl_get_area_a(int(d->p.dev), int(d->p.part), &dirSec, &areaSectors);
    if (d->p.player_offset == 0 || areaSectors == 0 || !name || !*name || std::strlen(name) > 19) {
        kl_printf("No such file!\n");
        return nullptr;
    }
    kl_write_intent intent;
    const uint64_t areaBytes = areaSectors * 512;
    uint8_t sec[512];
    if (blk_read_sectors(kl_dev_of(d), 1, dirSec, sec) != 0) {
        return nullptr;
    }
    bool dirty = false;
    if (std::memcmp(sec, kPlayerMagic, sizeof kPlayerMagic) != 0) {
        if (!write) {
            kl_printf("No such directory!\n");
            return nullptr;
        }
        std::memset(sec, 0, sizeof sec);
        std::memcpy(sec, kPlayerMagic, sizeof kPlayerMagic);
        dirty = true;
    }
    uint32_t n = std::min(ReadLe32(sec + 16), kPlayerEntries);
    int found = -1;
    for (uint32_t i = 0; i < n; ++i) {
        char nm[21] = {};
        std::memcpy(nm, sec + 20 + 28 * i, 20);
        if (std::strcmp(nm, name) == 0) {
            found = int(i);
            break;
        }
    }
    kl_file_handle* h = kl_adapter_handle(d, write ? KL_FILE_WRITE : KL_FILE_READ);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->path_kind = 3;
    if (!write) {
        uint32_t off = found >= 0 ? ReadLe32(sec + 44 + 28 * found) : 0;
        uint32_t len = found >= 0 ? ReadLe32(sec + 40 + 28 * found) : 0;
        // An entry reaching outside the area is damage: it is not read.
        if (found < 0 || off < 512 || uint64_t(off) + len > areaBytes) {
            kl_adapter_drop(h);
            kl_printf("No such file!\n");
            return nullptr;
        }
        h->areaStart = dirSec + off / 512;
        h->size = len;
    } else {
        if (found >= 0) {
            n = 0; // writing a name again starts the directory afresh
        }
        if (n >= kPlayerEntries) {
            kl_adapter_drop(h);
            kl_printf("No such file!\n");
            return nullptr;
        }
        uint32_t off = 512;
        if (n > 0) {
            uint64_t end = uint64_t(ReadLe32(sec + 44 + 28 * (n - 1))) + ReadLe32(sec + 40 + 28 * (n - 1));
            off = uint32_t(std::min<uint64_t>((end / 512 + 1) * 512, areaBytes));
        }
        std::memset(sec + 20 + 28 * n, 0, 28);
        std::memcpy(sec + 20 + 28 * n, name, std::strlen(name));
        WriteLe32(sec + 44 + 28 * n, off);
        WriteLe32(sec + 16, n + 1);
        dirty = true;
        h->areaStart = dirSec + off / 512;
        h->size = 0;
        h->capacity = areaBytes - off; // writes never pass the area's end
    }
    if (dirty && blk_write_sectors(kl_dev_of(d), 1, dirSec, sec) != 0) {
        kl_adapter_drop(h);
        return nullptr;
    }
    return h;
}

// Opens the partition's index save area as a byte stream.
kl_file_handle* kl_open_save_area(kl_driver* d, bool write)
{
    if (d->p.index_save_offset == 0 || d->p.index_save_size == 0) {
        kl_printf("No such file!\n");
        return nullptr;
    }
    kl_file_handle* h = kl_adapter_handle(d, write ? KL_FILE_WRITE : KL_FILE_READ);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->path_kind = 7;
    h->areaStart = kl_abs(d, d->p.index_save_offset);
    h->size = uint64_t(d->p.index_save_size) * 512;
    return h;
}

// ---- the work-directory record: a partition's identity and time ranges, 300 bytes

namespace {

constexpr size_t kWorkDirBytes = 300;

void put_time(uint8_t* p, kl_time t)
{
    const uint32_t v[8] = {uint32_t(2000 + kl_time_year(t)),
                           t ? uint32_t(kl_time_month(t)) : 1u,
                           t ? uint32_t(kl_time_day(t)) : 1u,
                           0,
                           uint32_t(kl_time_hour(t)),
                           uint32_t(kl_time_minute(t)),
                           uint32_t(kl_time_second(t)),
                           0};
    for (int i = 0; i < 8; ++i) {
        WriteLe32(p + 4 * i, v[i]);
    }
}

bool same_time(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 32) == 0; }

void build_work_dir(kl_driver* d, uint8_t* r)
{
    std::memset(r, 0, kWorkDirBytes);
    std::memcpy(r, d->p.partition_name, 32);
    WriteLe32(r + 32, d->p.word232);
    WriteLe32(r + 36, d->p.driver_type);
    WriteLe32(r + 40, d->p.error_flag);
    // The two time ranges as the driver information gives them.
    kl_driver_info info{};
    kl_get_driver_info(int(d->p.dev), int(d->p.part), &info);
    kl_time first = info.start1, last = info.end1;
    if (info.has2) {
        first = (info.start2 && info.start2 < first) || !first ? info.start2 : first;
        last = info.end2 > last ? info.end2 : last;
    }
    put_time(r + 44, first);
    put_time(r + 76, last);
    put_time(r + 108, info.start1);
    put_time(r + 140, info.end1);
    put_time(r + 172, info.start2);
    put_time(r + 204, info.end2);
    put_time(r + 236, 0);
    put_time(r + 268, 0);
}

} // namespace

kl_file_handle* kl_open_work_dir(kl_driver* d)
{
    kl_file_handle* h = kl_adapter_handle(d, KL_FILE_READ);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->path_kind = 5;
    h->size = kWorkDirBytes;
    return h;
}

size_t kl_work_dir_read(kl_file_handle* h, void* dst, size_t size, size_t count)
{
    uint8_t r[kWorkDirBytes];
    build_work_dir(h->d, r);
    // Only the bytes asked for: the caller's buffer may be smaller than the record.
    const uint64_t want = uint64_t(size) * count;
    std::memcpy(dst, r, size_t(std::min<uint64_t>(want, kWorkDirBytes)));
    return count;
}

size_t kl_work_dir_write(kl_file_handle* h, const void* src, size_t size, size_t count)
{
    if (uint64_t(size) * count < kWorkDirBytes) {
        return 0; // a whole record or nothing
    }
    const auto* in = static_cast<const uint8_t*>(src);
    kl_driver* d = h->d;
    uint8_t cur[kWorkDirBytes];
    build_work_dir(d, cur);
    const uint32_t type = ReadLe32(in + 36);
    if (std::memcmp(in, cur, 44) != 0) {
        if (type > 37 && type != 255) {
            return 0; // not a driver type
        }
        std::memcpy(d->p.partition_name, in, 32);
        d->p.word232 = ReadLe32(in + 32);
        d->p.driver_type = type;
        d->p.error_flag = ReadLe32(in + 40);
        if (save_pdp(d) != 0) {
            return 0;
        }
    }
    uint8_t empty[32];
    put_time(empty, 0);
    if (same_time(in + 108, empty) && same_time(in + 140, empty) && !same_time(in + 172, in + 204)) {
        change_work_pdp(d, 1);
    }
    return count;
}

} // namespace klplay
