// Recordings: the recorder-mode writer, the search over mounted partitions and the
// read handles behind the virtual paths.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace klplay {

// ------------------------------------------------------------------ search

namespace {
uint32_t g_skipFirst = 0, g_skipCount = 0;
uint32_t g_keepTime = 0;
} // namespace

void kl_set_skip_channels(uint32_t first, uint32_t count)
{
    g_skipFirst = first;
    g_skipCount = count;
}

int kl_set_keep_time(uint32_t seconds)
{
    g_keepTime = seconds;
    return 0;
}

uint32_t kl_get_keep_time() { return g_keepTime; }

bool kl_channel_skipped(uint32_t ch) { return g_skipCount && ch >= g_skipFirst && ch - g_skipFirst < g_skipCount; }

bool kl_keep_time_hides(kl_time end)
{
    if (!g_keepTime) {
        return false;
    }
    kl_time now = 0;
    kl_time_now(&now);
    return kl_time_diff(now, end) >= int32_t(g_keepTime);
}

bool kl_card_matches(kl_driver* d, const kl_file_info& fi, const uint8_t* items, int itemCount)
{
    return ud_search(d, items, uint32_t(std::max(itemCount, 0)), fi.first_cluster, fi.ud_index) == 0;
}

// ------------------------------------------------------------------ reading


namespace {
std::mutex g_handleMutex;
std::vector<kl_file_handle*> g_handles;
constexpr size_t kMaxHandles = 4096;
} // namespace

void kl_reset_file_handles()
{
    kl_reset_period();
    // The table owns its handles: whatever the previous mount left open is closed here,
    // and the tables that name handles by number forget theirs, so a later call with an
    // old handle finds nothing.
    std::vector<kl_file_handle*> old;
    {
        std::lock_guard<std::mutex> g(g_handleMutex);
        old.swap(g_handles);
    }
    kl_forget_listings();
    kl_forget_recordings();
    // Outside the table's lock: giving a buffer back takes the global lock.
    for (auto* h : old) {
        h->block.release();
        delete h;
    }
}

size_t kl_file_handle_count()
{
    std::lock_guard<std::mutex> g(g_handleMutex);
    return g_handles.size();
}

bool kl_handle_register(kl_file_handle* h)
{
    std::lock_guard<std::mutex> g(g_handleMutex);
    if (g_handles.size() >= kMaxHandles) {
        kl_printf("none available handle\n");
        return false;
    }
    g_handles.push_back(h);
    return true;
}

bool kl_handle_known(kl_file_handle* h)
{
    std::lock_guard<std::mutex> g(g_handleMutex);
    return h && std::find(g_handles.begin(), g_handles.end(), h) != g_handles.end();
}

bool kl_handle_valid(kl_file_handle* h)
{
    std::lock_guard<std::mutex> g(g_handleMutex);
    return h && std::find(g_handles.begin(), g_handles.end(), h) != g_handles.end() && h->d &&
           h->generation == kl_mount_generation() && h->state != KL_FILE_FREE;
}

kl_file_handle* kl_adapter_handle(kl_driver* d, int state)
{
    // Taken as a read handle: the adapter writes areas and recordings of any partition,
    // not only of a work partition, and sets its own state.
    kl_file_handle* h = kl_file_get_handle(KL_FILE_READ, 256);
    if (h) {
        h->d = d;
        h->state = state;
    }
    return h;
}

void kl_adapter_drop(kl_file_handle* h)
{
    kl_handle_unregister(h);
    delete h;
}

void kl_handle_unregister(kl_file_handle* h)
{
    std::lock_guard<std::mutex> g(g_handleMutex);
    auto it = std::find(g_handles.begin(), g_handles.end(), h);
    if (it != g_handles.end()) {
        g_handles.erase(it);
    }
}

void kl_for_each_handle(const std::function<void(kl_file_handle*)>& fn)
{
    std::vector<kl_file_handle*> copy;
    {
        std::lock_guard<std::mutex> g(g_handleMutex);
        copy = g_handles;
    }
    for (auto* h : copy) {
        fn(h);
    }
}

std::string kl_file_path(const kl_file_info& f)
{
    static const char* kTypes = "RAMCH";
    char name[256];
    std::snprintf(name, sizeof name, "/ide%c%u/%d-%d-%d/%u/%02d.%02d.%02d-%02d.%02d.%02d[%c][@%x][%u].kav",
                  char('a' + f.dev), f.part, 2000 + kl_time_year(f.start_time), kl_time_month(f.start_time),
                  kl_time_day(f.start_time), f.channel + 1, kl_time_hour(f.start_time), kl_time_minute(f.start_time),
                  kl_time_second(f.start_time), kl_time_hour(f.end_time), kl_time_minute(f.end_time),
                  kl_time_second(f.end_time), f.type < 5 ? kTypes[f.type] : 'P', f.first_cluster, f.repeat_no);
    return name;
}

// The partition a path names. One put in error by a failed access is still read (what
// it cannot read fails the read); it is not written.
static kl_driver* driver_of(char letter, unsigned part, bool write)
{
    kl_driver* d = (letter >= 'a' && letter <= 'z' && part <= 3) ? get_pdp(letter - 'a', int(part)) : nullptr;
    if (!d || (write && d->p.error_flag)) {
        kl_printf("No such driver!\n");
        return nullptr;
    }
    return d;
}

// Opens a new recording for writing: "/ide<a><n>/<Y-M-D>/<channel from 1>/<name>.kav"
// (or ".jpg" for pictures); the type letter is the first inside the name's brackets.
static kl_file_handle* open_recording_for_writing(const char* ide)
{
    char letter = 0;
    unsigned part = 0, y = 0, mo = 0, da = 0, ch = 0;
    int used = 0;
    if (std::sscanf(ide, "/ide%c%u/%u-%u-%u/%u/%n", &letter, &part, &y, &mo, &da, &ch, &used) != 6 || used == 0) {
        return nullptr;
    }
    const char* name = ide + used;
    const char* dot = std::strrchr(name, '.');
    if (ch == 0 || ch > 16384 || std::strchr(name, '/') || std::strlen(name) > 111 || !dot) {
        return nullptr;
    }
    uint8_t av;
    if (std::strcmp(dot, ".kav") == 0) {
        av = 2;
    } else if (std::strcmp(dot, ".jpg") == 0) {
        av = 0;
    } else {
        return nullptr;
    }
    const char* br = std::strchr(name, '[');
    char t = br ? br[1] : 0;
    uint8_t type = t == 'A' ? 1 : t == 'M' ? 2 : t == 'C' ? 3 : t == 'H' ? 4 : 0;
    kl_driver* d = driver_of(letter, part, true);
    return d ? kl_open_write_path(d, ch - 1, av, type) : nullptr;
}

kl_file_handle* kl_fopen(const char* path, const char* mode)
{
    if (!path || !mode) {
        return nullptr;
    }
    if (std::strstr(path, ".idx")) {
        return kl_open_index_path(path, mode);
    }
    const bool write = std::strcmp(mode, "rb") != 0;
    kl_global_lock();
    struct Unlock {
        ~Unlock() { kl_global_unlock(); }
    } unlock;
    const char* ide = std::strstr(path, "/ide");
    if (!ide || std::strlen(path) > 1024) {
        return nullptr;
    }
    char letter = 0;
    unsigned part = 0, y = 0, mo = 0, da = 0, ch = 0, clus = 0, rep = 0;
    const bool recording = std::strstr(path, ".kav") || std::strstr(path, ".jpg") || std::strstr(path, ".idx");
    if (recording && write) {
        return open_recording_for_writing(ide);
    }
    if (!recording) {
        char dir[64] = {0}, name[64] = {0};
        int used = 0;
        if (std::strstr(path, "player") &&
            std::sscanf(ide, "/ide%c%u/%63[^/]/%63[^/]%n", &letter, &part, dir, name, &used) == 4 && ide[used] == '\0' &&
            std::strstr(dir, "player")) {
            kl_driver* d = driver_of(letter, part, write);
            return d ? kl_open_player(d, name, write) : nullptr;
        }
        used = 0;
        if (std::strstr(path, "DVRWorkDirectory") &&
            std::sscanf(ide, "/ide%c%u/%63[^/]%n", &letter, &part, dir, &used) == 3 && ide[used] == '\0' &&
            std::strstr(dir, "DVRWorkDirectory")) {
            kl_driver* d = driver_of(letter, part, true); // its record can be written back
            return d ? kl_open_work_dir(d) : nullptr;
        }
        used = 0;
        if (std::strstr(path, "FreeUsedArea1") && std::sscanf(ide, "/ide%c%u/%63[^/]%n", &letter, &part, dir, &used) == 3 &&
            ide[used] == '\0' && std::strstr(dir, "FreeUsedArea1")) {
            kl_printf(">>>>>>>>>>>>>%c      %d\n", letter, int(part));
            kl_driver* d = driver_of(letter, part, write);
            return d ? kl_open_save_area(d, write) : nullptr;
        }
        letter = 0;
        part = 0;
    }
    {
        // The partition's log area: "/ide<a><n>/log/<name>".
        char name[64] = {0};
        int used = 0;
        if (std::sscanf(ide, "/ide%c%u/log/%63[^/]%n", &letter, &part, name, &used) == 3 && ide[used] == '\0' &&
            letter >= 'a' && letter <= 'z' && part <= 3) {
            kl_driver* d = driver_of(letter, part, false);
            if (!d) {
                return nullptr;
            }
            uint64_t first = 0, sectors = 0;
            kl_get_area_b(int(d->p.dev), int(d->p.part), &first, &sectors);
            if (d->p.log_offset == 0 || sectors == 0 ||
                uint64_t(d->p.log_offset) + sectors > uint64_t(d->p.data_offset) + uint64_t(d->p.rev_clus) * d->p.sec_pre_clus) {
                kl_printf("No such file!\n");
                return nullptr;
            }
            kl_file_handle* h = kl_file_get_handle(KL_FILE_READ, 256);
            if (!h) {
                kl_printf("Get the Handle error!\n");
                return nullptr;
            }
            h->d = d;
            h->size = sectors * 512;
            h->areaStart = first;
            h->path_kind = 4;
            return h;
        }
        letter = 0;
        part = 0;
    }
    int h1, m1, s1, h2, m2, s2;
    char type[20] = {0};
    char ext[8] = {0};
    int consumed = 0;
    // The type text is bounded: a longer one does not parse. The first cluster and the
    // repeat number may be missing.
    int named = 0;
    if (std::sscanf(ide, "/ide%c%u/%u-%u-%u/%u/%d.%d.%d-%d.%d.%d[%19[^]]]%n", &letter, &part, &y, &mo, &da, &ch, &h1, &m1,
                    &s1, &h2, &m2, &s2, type, &named) != 13) {
        return nullptr;
    }
    const char* rest = ide + named;
    if (!((std::sscanf(rest, "[@%x][%u].%7s%n", &clus, &rep, ext, &consumed) == 3 && rest[consumed] == '\0') ||
          (std::sscanf(rest, ".%7s%n", ext, &consumed) == 1 && rest[consumed] == '\0' && (clus = 0, rep = 0, true))) ||
        (std::strcmp(ext, "kav") != 0 && std::strcmp(ext, "jpg") != 0)) {
        return nullptr;
    }
    if (ch == 0 || letter < 'a' || letter > 'z' || part > 3) {
        return nullptr;
    }
    kl_driver* d = driver_of(letter, part, false);
    if (!d) {
        return nullptr;
    }
    if (clus < d->p.rev_clus) {
        // No cluster in the name: the recording of the channel that began at the name's
        // time with its repeat number, found by time on the named partition.
        const kl_time t = kl_make_time(int(y) - 2000, int(mo), int(da), h1, m1, s1);
        kl_file_handle* f = nullptr;
        bool found = false;
        if (y >= 2000 && kl_file_open(&f, 1, 0) == 0) {
            f->d = d;
            found = file_goto_work_driver(nullptr, f, ch - 1, t, NEXT_FILE_CLUS, rep, 255, 0xFFFFFFE3, 0) == 0 &&
                    f->d == d && f->cur_dir_info.start_time == t && f->cur_dir_info.repeat_no == rep;
            clus = f->first_cluster;
            kl_file_close(f);
        }
        if (!found) {
            kl_printf("No file %s!\n", path);
            return nullptr;
        }
    }
    // The handle is one of the file layer's read handles, placed on the recording whose
    // head the cluster is; the file layer follows its chain as it reads.
    kl_file_handle* h = kl_file_get_handle(KL_FILE_READ, 256);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->d = d;
    uint64_t sectors = 0;
    if (kl_file_goto_clus(h, int(d->p.dev), int(d->p.part), clus) != 0 || h->channel != ch - 1 ||
        kl_file_get_span_sectors(h, nullptr, nullptr, &sectors) != 0) {
        kl_printf("No file %s!\n", path);
        kl_file_close(h);
        return nullptr;
    }
    h->head = clus;
    // Positions count from the recording's first byte, its header sectors included;
    // reading starts behind the header.
    h->size = sectors * 512;
    h->headerBytes = uint64_t(h->cur_dir_info.fill_sectors) * 512;
    h->pos = std::min(h->headerBytes, h->size);
    h->path_kind = 0;
    // Recordings with video read through a large buffer, pictures through a small one.
    if (!h->block.take(h->av ? KL_LARGE_BUFFER : KL_SMALL_BUFFER)) {
        kl_file_close(h);
        return nullptr;
    }
    h->bufStart = ~uint64_t(0);
    h->bufLen = 0;
    return h;
}

static bool valid_handle(kl_file_handle* h) { return kl_handle_valid(h); }

// A recording's read handle (path kind 0 with a buffer; areas have no clusters).
static bool is_recording(const kl_file_handle* h) { return h->path_kind == 0 && h->block.data && !h->areaStart; }

// Puts the file layer of a recording's handle on a sector of the recording, unless it
// stands there already. A handle whose file layer lost its place after a failed transfer
// starts again from the head.
static int seat(kl_file_handle* h, uint64_t sector)
{
    if (sector > 0xFFFFFFFFull) {
        return KL_ERR_RANGE;
    }
    uint32_t at = 0;
    if (h->cur_cluster && h->cur_dir_info.first_cluster_no == h->head && kl_file_tell(h, &at) == 0 && at == sector) {
        return 0;
    }
    if (!h->cur_cluster || h->cur_dir_info.first_cluster_no != h->head) {
        if (int rc = get_file_cur_clus(h, h->head)) {
            h->cur_cluster = 0;
            return rc;
        }
    }
    return kl_file_moveto_len(h, uint32_t(sector));
}

// Reads whole sectors at the file layer's position into the caller's memory.
static int read_whole(kl_file_handle* h, uint8_t* out, uint64_t sectors)
{
    if (sectors > 0xFFFFFFFFull) {
        return KL_ERR_RANGE;
    }
    return kl_file_read_both(h, out, uint32_t(sectors));
}

// Takes the recording's newest length: a recording still being written grows. Gives 0,
// or the file layer's error.
static int refresh_size(kl_file_handle* h, bool* grew)
{
    uint64_t sectors = 0;
    if (int rc = kl_file_get_span_sectors(h, nullptr, nullptr, &sectors)) {
        return rc;
    }
    if (sectors * 512 > h->size) {
        h->size = sectors * 512;
        if (grew) {
            *grew = true;
        }
    }
    return 0;
}

// Reads up to n bytes of an area (a reserved range read as one byte stream) from byte
// position pos straight from the disk. Gives the bytes read: fewer at the end or at the
// first failed transfer.
static uint64_t read_range(kl_file_handle* h, uint64_t pos, uint64_t n0, uint8_t* out)
{
    kl_driver* d = h->d;
    const uint64_t clusBytes = uint64_t(d->p.sec_pre_clus) * 512;
    uint64_t done = 0;
    std::vector<uint8_t> tmp;
    while (done < n0 && pos + done < h->size) {
        uint64_t abspos = pos + done;
        uint64_t ci = abspos / clusBytes, off = abspos % clusBytes;
        const uint64_t base = h->areaStart + ci * d->p.sec_pre_clus;
        uint64_t n = std::min({n0 - done, h->size - (pos + done), clusBytes - off});
        uint64_t firstSec = off / 512, lastSec = (off + n - 1) / 512;
        uint64_t nsec = lastSec - firstSec + 1;
        const bool aligned = off % 512 == 0 && n % 512 == 0;
        uint8_t* dst = out + done;
        if (!aligned) {
            tmp.resize(size_t(nsec) * 512);
            dst = tmp.data();
        }
        for (uint64_t s = 0; s < nsec;) {
            uint16_t k = uint16_t(std::min<uint64_t>(nsec - s, 4096));
            if (blk_read_sectors(kl_dev_of(d), k, base + firstSec + s, dst + s * 512) != 0) {
                return done;
            }
            s += k;
        }
        if (!aligned) {
            std::memcpy(out + done, tmp.data() + off % 512, size_t(n));
        }
        done += n;
    }
    return done;
}

// Reading a recording through the handle's pool buffer and the file layer. A read that
// reaches the byte count first takes the recording's newest length. A large
// sector-aligned read (more than half the buffer) goes straight to the caller; everything
// else is served from whole buffers read at sector boundaries. Gives the bytes read.
static uint64_t buffered_read(kl_file_handle* h, uint8_t* out, uint64_t want)
{
    bool refill = false;
    if (h->pos + want >= h->size && refresh_size(h, &refill) != 0) {
        return 0;
    }
    if (h->pos >= h->size) {
        return 0;
    }
    const uint64_t bsize = h->block.size;
    if (want > bsize / 2 && h->pos % 512 == 0 && want % 512 == 0) {
        const uint64_t n = std::min(want, h->size - h->pos); // the size is whole sectors
        h->bufStart = ~uint64_t(0);
        h->bufLen = 0;
        if (seat(h, h->pos / 512) != 0 || read_whole(h, out, n / 512) != 0) {
            return 0;
        }
        h->pos += n;
        return n;
    }
    if (refill || h->bufStart == ~uint64_t(0) || h->pos < h->bufStart || h->pos >= h->bufStart + bsize) {
        h->bufStart = ~uint64_t(0);
        h->bufLen = 0;
        uint32_t at = 0;
        if (seat(h, h->pos / 512) != 0 || kl_file_tell(h, &at) != 0 ||
            read_whole(h, h->block.data, bsize / 512) != 0) {
            return 0;
        }
        h->bufStart = uint64_t(at) * 512;
        h->bufLen = bsize;
    }
    uint64_t done = 0;
    for (;;) {
        // Bytes of the buffer past the byte count do not count.
        const uint64_t end = std::min(h->bufStart + bsize, h->size);
        if (h->pos < end) {
            const uint64_t k = std::min(want - done, end - h->pos);
            std::memcpy(out + done, h->block.data + (h->pos - h->bufStart), size_t(k));
            done += k;
            h->pos += k;
        }
        if (done == want || h->bufStart + bsize >= h->size) {
            return done;
        }
        // The next whole buffer; a failed transfer ends the read with what was copied.
        const uint64_t next = h->bufStart + bsize;
        h->bufStart = ~uint64_t(0);
        h->bufLen = 0;
        if (seat(h, next / 512) != 0 || read_whole(h, h->block.data, bsize / 512) != 0) {
            return done;
        }
        h->bufStart = next;
        h->bufLen = bsize;
    }
}

size_t kl_fread(void* buf, size_t size, size_t count, kl_file_handle* h)
{
    kl_global_lock();
    struct Unlock {
        ~Unlock() { kl_global_unlock(); }
    } unlock;
    if (!buf || !valid_handle(h) || size == 0) {
        return 0;
    }
    if (h->path_kind == 5) {
        return kl_work_dir_read(h, buf, size, count);
    }
    if (kl_is_index_kind(h)) {
        return kl_index_read(h, buf, size, count);
    }
    uint64_t want = uint64_t(size) * count;
    if (want / size != count) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buf);
    if (is_recording(h)) {
        return size_t(buffered_read(h, out, want) / size);
    }
    if (!h->areaStart) {
        return 0; // a write handle reads nothing
    }
    uint64_t done = read_range(h, h->pos, want, out);
    h->pos += done;
    return size_t(done / size);
}

int kl_fseek64(kl_file_handle* h, int64_t offset, int whence)
{
    if (!valid_handle(h)) {
        return -1;
    }
    if (kl_is_index_kind(h)) {
        return kl_index_seek(h, offset, whence);
    }
    if (h->state == KL_FILE_WRITE || h->path_kind == 3 || h->path_kind == 7) {
        return kl_fseek_write(h, offset, whence);
    }
    const bool recording = is_recording(h);
    if (recording && whence == SEEK_END) {
        kl_global_lock();
        struct Unlock {
            ~Unlock() { kl_global_unlock(); }
        } unlock;
        if (refresh_size(h, nullptr) != 0) {
            return -1;
        }
    }
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(h->pos) : whence == SEEK_END ? int64_t(h->size) : -1;
    if (base < 0) {
        return -1;
    }
    int64_t np = base + offset;
    if (np < 0 || (uint64_t(np) > h->size && uint64_t(np) != h->pos)) {
        return -1;
    }
    if (recording && uint64_t(np) != h->pos &&
        (h->bufStart == ~uint64_t(0) || uint64_t(np) < h->bufStart || uint64_t(np) >= h->bufStart + h->block.size)) {
        // Outside the buffer: the file layer moves there now.
        kl_global_lock();
        struct Unlock {
            ~Unlock() { kl_global_unlock(); }
        } unlock;
        h->bufStart = ~uint64_t(0);
        h->bufLen = 0;
        if (seat(h, uint64_t(np) / 512) != 0) {
            return -1;
        }
    }
    h->pos = uint64_t(np);
    return 0;
}

int kl_fseek(kl_file_handle* h, long offset, int whence) { return kl_fseek64(h, offset, whence); }

int64_t kl_ftell64(kl_file_handle* h) { return valid_handle(h) ? int64_t(h->pos) : -1; }
long kl_ftell(kl_file_handle* h) { return long(kl_ftell64(h)); }

int kl_fclose(kl_file_handle* h)
{
    if (kl_handle_known(h) && kl_is_index_kind(h)) {
        return kl_index_close(h);
    }
    if (kl_handle_known(h) && (h->state == KL_FILE_WRITE || h->path_kind == 3 || h->path_kind == 5 || h->path_kind == 7)) {
        return kl_close_write_handle(h);
    }
    {
        std::lock_guard<std::mutex> g(g_handleMutex);
        auto it = std::find(g_handles.begin(), g_handles.end(), h);
        if (it == g_handles.end()) {
            return -1;
        }
        g_handles.erase(it);
    }
    // Outside the table's lock: giving the buffer back takes the global lock, which
    // opening holds while it takes the table's lock.
    h->block.release();
    delete h;
    return 0;
}

} // namespace klplay

namespace klplay {

static int sections(kl_driver* d, kl_time s[KL_MAX_SECTIONS][2])
{
    make_search_section_list(d);
    int n = 0;
    for (const kl_time_section& x : kl_valid_sections(d)) {
        s[n][0] = x.start_time;
        s[n][1] = x.end_time;
        ++n;
    }
    return n;
}

int kl_get_year_mask(int disk, int part, uint64_t* mask)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        kl_printf("Error %d : pdp == 0\n", 1);
        return 1;
    }
    kl_time s[KL_MAX_SECTIONS][2];
    int n = sections(d, s);
    if (n == 0 || !mask) {
        kl_printf("Error %d : pss == 0 || yearMsk == 0\n", 1);
        return 1;
    }
    *mask = 0;
    for (int i = 0; i < n; ++i) {
        *mask |= 1ull << kl_time_year(s[i][0]);
        *mask |= 1ull << kl_time_year(s[i][1]);
    }
    return 0;
}

int kl_get_month_mask(int disk, int part, int year, uint32_t* mask)
{
    kl_driver* d = get_pdp(disk, part);
    if (!d) {
        kl_printf("Error %d : pdp == 0\n", 1);
        return 1;
    }
    kl_time s[KL_MAX_SECTIONS][2];
    int n = sections(d, s);
    if (n == 0 || !mask) {
        kl_printf("Error %d : pss == 0 || monthMsk == 0\n", 1);
        return 1;
    }
    *mask = 0;
    auto months = [&](int from, int to) {
        for (int m = std::max(from, 1); m <= std::min(to, 12); ++m) {
            *mask |= 1u << (m - 1);
        }
    };
    for (int i = 0; i < n; ++i) {
        int ys = kl_time_year(s[i][0]), ye = kl_time_year(s[i][1]);
        int ms = kl_time_month(s[i][0]), me = kl_time_month(s[i][1]);
        if (year < ys || year > ye) {
            continue;
        }
        if (ys == ye) {
            months(ms, me);
        } else if (year == ys) {
            months(ms, 12);
        } else if (year == ye) {
            months(1, me);
        } else {
            *mask = 0xFFFFFFFF;
        }
    }
    return 0;
}

} // namespace klplay
