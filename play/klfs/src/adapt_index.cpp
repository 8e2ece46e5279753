// Index and summary texts of recordings through virtual paths.
//
// An index handle ("<recording name>.idx") reads or writes the text kept in the header
// of an existing recording (at most the header's own bytes). A summary handle
// ("summary" and ".idx" in the path) reads the "file=" lines of a channel's recordings of
// one day, generating a line for a recording whose summary area holds none, or writes
// lines back into the summary areas (the last 8 sectors of each recording's header).
// Sectors of a recording are always found along its cluster chain.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace klplay {

namespace {

constexpr uint64_t kIndexCapacity = 0x40000; // the recording header: 262144 bytes
constexpr uint32_t kSummarySectors = 8;
constexpr uint32_t kDriverMask = 0xFFFFFFE3;
constexpr uint64_t kNothing = ~uint64_t(0);
constexpr size_t kMaxComponent = 127;

struct Lock {
    Lock() { kl_global_lock(); }
    ~Lock() { kl_global_unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// ---------------------------------------------------------------- paths

struct RecPath {
    char letter = 0;
    unsigned part = 0;
    int year = 0, month = 0, day = 0;
    unsigned channel = 0; // counted from 1
    int h1 = 0, m1 = 0, s1 = 0, h2 = 0, m2 = 0, s2 = 0;
    char type[20] = {};
    unsigned cluster = 0;
    unsigned repeat = 0;
};

// The last four components: partition, date, channel and name. Every component is
// bounded; anything that does not parse refuses the path.
bool parse_path(const char* path, RecPath* r, bool* channelZero)
{
    *channelZero = false;
    std::vector<std::string> comps;
    const char* p = path;
    while ((p = std::strchr(p, '/')) != nullptr) {
        const char* next = std::strchr(p + 1, '/');
        size_t len = next ? size_t(next - p - 1) : std::strlen(p + 1);
        if (len > kMaxComponent) {
            return false;
        }
        comps.emplace_back(p + 1, len);
        p = next ? next : p + 1 + len;
        if (!next) {
            break;
        }
    }
    if (comps.size() < 4) {
        return false;
    }
    const std::string& ide = comps[comps.size() - 4];
    const std::string& date = comps[comps.size() - 3];
    const std::string& chan = comps[comps.size() - 2];
    const std::string& name = comps[comps.size() - 1];
    int used = 0;
    if (std::sscanf(ide.c_str(), "ide%c%u%n", &r->letter, &r->part, &used) != 2 || size_t(used) != ide.size()) {
        return false;
    }
    used = 0;
    if (std::sscanf(chan.c_str(), "%u%n", &r->channel, &used) != 1 || size_t(used) != chan.size()) {
        return false;
    }
    if (r->channel == 0) {
        *channelZero = true;
        return false;
    }
    used = 0;
    if (std::sscanf(date.c_str(), "%d-%d-%d%n", &r->year, &r->month, &r->day, &used) != 3 ||
        size_t(used) != date.size() || r->year < 2000 || r->year > 2063 || r->month < 1 || r->month > 12 ||
        r->day < 1 || r->day > 31 || r->channel > 16384) {
        return false;
    }
    // The name: times, the bracketed type text, then the cluster and repeat number.
    // Missing parts stay 0 (a summary name carries none).
    std::sscanf(name.c_str(), "%2d.%2d.%2d-%2d.%2d.%2d", &r->h1, &r->m1, &r->s1, &r->h2, &r->m2, &r->s2);
    for (int v : {r->h1, r->h2}) {
        if (v < 0 || v > 23) {
            return false;
        }
    }
    for (int v : {r->m1, r->s1, r->m2, r->s2}) {
        if (v < 0 || v > 59) {
            return false;
        }
    }
    size_t open = name.find('[');
    if (open != std::string::npos) {
        size_t close = name.find(']', open + 1);
        if (close == std::string::npos || close - open - 1 >= sizeof r->type) {
            return false;
        }
        name.copy(r->type, close - open - 1, open + 1);
        std::sscanf(name.c_str() + close + 1, "[@%x][%u]", &r->cluster, &r->repeat);
    }
    return true;
}

uint8_t type_of_text(const char* t)
{
    switch (t[0]) {
    case 'A': return 1;
    case 'M': return 2;
    case 'C': return 3;
    case 'H': return 4;
    default: return 0;
    }
}

char letter_of_type(uint8_t type)
{
    static const char kLetters[] = "RAMCH";
    return type < 5 ? kLetters[type] : 'R';
}

// The partition a path names; one put in error by a failed access is read, not written.
kl_driver* driver_of(char letter, unsigned part, bool write)
{
    kl_driver* d = (letter >= 'a' && letter <= 'z' && part <= 3) ? get_pdp(letter - 'a', int(part)) : nullptr;
    if (!d || (write && d->p.error_flag)) {
        kl_printf("No such driver!\n");
        return nullptr;
    }
    return d;
}

bool same_day(kl_time a, kl_time b)
{
    return kl_time_year(a) == kl_time_year(b) && kl_time_month(a) == kl_time_month(b) &&
           kl_time_day(a) == kl_time_day(b);
}

kl_time day_of(kl_time t) { return kl_make_time(kl_time_year(t), kl_time_month(t), kl_time_day(t), 0, 0, 0); }

// The head of the channel's first recording that begins at or after t on the handle's
// partition, by the time sections (the handle is left on it). With `exact`, only one that
// begins at t with repeat number `repeat`. A sector that cannot be read on the way fails
// it with its code, never as "nothing there".
int find_recording(kl_file_handle* h, uint32_t channel, kl_time t, unsigned repeat, bool exact)
{
    kl_driver* d = h->d;
    // The positioning passes over sections it cannot read: a failed transfer on the way
    // is told apart from an empty range by the cache's error count.
    const uint32_t errorsBefore = kl_io_error_count();
    int rc = file_goto_work_driver(d, h, channel, t, NEXT_FILE_CLUS, exact ? repeat : 0, 255, kDriverMask, 0);
    const bool found = rc == 0 && h->d == d &&
                       (!exact || (h->cur_dir_info.start_time == t && h->cur_dir_info.repeat_no == repeat));
    if (found && (exact || kl_io_error_count() == errorsBefore)) {
        return 0;
    }
    if (kl_io_error_count() != errorsBefore) {
        return KL_ERR_READ;
    }
    return rc != 0 ? rc : KL_ERR_NOT_FOUND;
}

// ---------------------------------------------------------------- recording sectors

// Transfers sectors [sector, sector + n) of the handle's recording, along its chain.
int rec_io(kl_file_handle* h, uint32_t sector, uint32_t n, uint8_t* buf, bool write)
{
    kl_driver* d = h->d;
    const uint32_t spc = d->p.sec_pre_clus;
    while (n > 0) {
        // Standing behind sector + 1 puts the handle on the cluster that holds it.
        if (int rc = kl_file_moveto_len(h, sector + 1)) {
            return rc;
        }
        if (h->cur_offset == 0 || h->cur_offset > spc) {
            return KL_ERR_READ;
        }
        const uint32_t inCluster = h->cur_offset - 1;
        const uint32_t k = std::min(n, spc - inCluster);
        const uint64_t at =
            kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(h->cur_cluster) * spc + inCluster);
        int rc = write ? blk_write_sectors(kl_dev_of(d), uint16_t(k), at, buf)
                       : blk_read_sectors(kl_dev_of(d), uint16_t(k), at, buf);
        if (rc != 0) {
            return rc;
        }
        buf += size_t(k) * 512;
        sector += k;
        n -= k;
    }
    return 0;
}

// Places the handle on the recording whose first cluster is `clus` and keeps its
// header length.
int place(kl_file_handle* h, kl_driver* d, uint32_t clus)
{
    if (int rc = kl_file_goto_clus(h, int(d->p.dev), int(d->p.part), clus)) {
        return rc;
    }
    h->headerBytes = uint64_t(h->cur_dir_info.fill_sectors) * 512;
    return 0;
}

bool has_summary_area(const kl_file_handle* h) { return h->headerBytes >= uint64_t(kSummarySectors) * 512; }

uint32_t summary_first_sector(const kl_file_handle* h) { return uint32_t(h->headerBytes / 512) - kSummarySectors; }

int write_summary(kl_file_handle* h)
{
    if (!has_summary_area(h)) {
        return KL_ERR_NOT_FOUND;
    }
    return rec_io(h, summary_first_sector(h), kSummarySectors, h->block.data, true);
}

// The summary line of a recording, made from its directory item.
int summary_line(kl_file_handle* h, char* out, size_t room)
{
    kl_file_info fi{};
    if (int rc = kl_fill_file_info(h->d, h->first_cluster, &fi)) {
        return rc;
    }
    int n = std::snprintf(out, room, "file=\"%02d.%02d.%02d-%02d.%02d.%02d[%c][@%x][%d].kav\"\n",
                          kl_time_hour(fi.start_time), kl_time_minute(fi.start_time), kl_time_second(fi.start_time),
                          kl_time_hour(fi.end_time), kl_time_minute(fi.end_time), kl_time_second(fi.end_time),
                          letter_of_type(fi.type), fi.first_cluster, int(fi.repeat_no));
    return n > 0 && size_t(n) < room ? 0 : KL_ERR_RANGE;
}

// Loads the summary text of the recording the handle stands on. A summary area that
// does not hold "file=" text gets the generated line written back (a read failure
// leaves the area alone). The text never passes the buffer: an area without a
// terminator counts up to the buffer's end.
int load_summary(kl_file_handle* h)
{
    uint8_t* b = h->block.data;
    const uint32_t bs = h->block.size;
    std::memset(b, 0, bs);
    bool readOk = false;
    if (has_summary_area(h)) {
        readOk = rec_io(h, summary_first_sector(h), kSummarySectors, b, false) == 0;
        if (!readOk) {
            std::memset(b, 0, bs);
        }
    }
    h->start_sector = 0;
    if (readOk && std::memcmp(b, "file=", 5) == 0) {
        h->count = std::find(b, b + bs, uint8_t(0)) - b;
    } else {
        std::memset(b, 0, bs);
        if (int rc = summary_line(h, reinterpret_cast<char*>(b), bs)) {
            return rc;
        }
        h->count = std::strlen(reinterpret_cast<char*>(b));
        if (readOk) {
            write_summary(h); // a failed write-back still leaves the line to read
        }
    }
    if (has_summary_area(h)) {
        uint32_t first = summary_first_sector(h);
        if (kl_file_moveto_len(h, first + 1) == 0) {
            h->start_sector = kl_abs(h->d, uint64_t(h->d->p.data_offset) +
                                               uint64_t(h->cur_cluster) * h->d->p.sec_pre_clus + h->cur_offset - 1);
        }
    }
    h->pos = 0;
    h->capacity = h->headerBytes;
    h->bufStart = 0;
    h->summary_state = 1;
    return 0;
}

// ---------------------------------------------------------------- index buffer

uint32_t header_sectors(const kl_file_handle* h) { return uint32_t(h->headerBytes / 512); }

// Fills the buffer from the sector that holds the position (only header sectors).
int load_index_buffer(kl_file_handle* h)
{
    const uint32_t bs = h->block.size;
    const uint64_t start = h->pos / 512 * 512;
    std::memset(h->block.data, 0, bs);
    const uint32_t first = uint32_t(start / 512);
    const uint32_t total = header_sectors(h);
    if (first < total) {
        uint32_t n = std::min<uint32_t>(bs / 512, total - first);
        if (int rc = rec_io(h, first, n, h->block.data, false)) {
            h->bufStart = kNothing;
            return rc;
        }
    }
    h->bufStart = start;
    h->bufDirty = false;
    return 0;
}

// Writes the buffer's bytes: up to the byte count rounded to whole kilobytes (0xFF
// behind the count) when the count ends inside the buffer, else the whole buffer;
// never past the header.
int flush_index_buffer(kl_file_handle* h)
{
    if (!h->bufDirty || h->bufStart == kNothing) {
        return 0;
    }
    const uint64_t bs = h->block.size;
    uint64_t valid = bs;
    if (h->count < h->bufStart + bs) {
        uint64_t have = h->count > h->bufStart ? h->count - h->bufStart : 0;
        valid = std::min<uint64_t>((have + 1023) / 1024 * 1024, bs);
        std::memset(h->block.data + have, 0xFF, size_t(valid - have));
    }
    const uint64_t room = h->headerBytes > h->bufStart ? h->headerBytes - h->bufStart : 0;
    valid = std::min(valid, room) / 512 * 512;
    if (valid > 0) {
        if (int rc = rec_io(h, uint32_t(h->bufStart / 512), uint32_t(valid / 512), h->block.data, true)) {
            return rc;
        }
    }
    h->bufDirty = false;
    h->bufStart = kNothing;
    return 0;
}

} // namespace

// ---------------------------------------------------------------- open and close

kl_file_handle* kl_open_index_path(const char* path, const char* mode)
{
    if (!path || !mode || std::strlen(path) > 1024) {
        return nullptr;
    }
    const bool write = std::strcmp(mode, "rb") != 0;
    Lock lock;
    RecPath r;
    bool channelZero = false;
    if (!parse_path(path, &r, &channelZero)) {
        return nullptr; // a channel of 0 ends here too, without a message
    }
    kl_driver* d = driver_of(r.letter, r.part, write);
    if (!d) {
        return nullptr;
    }
    if (write && !ide_disk_writable(uint16_t(kl_dev_of(d)))) {
        kl_printf("No such driver!\n");
        return nullptr;
    }
    const bool summary = std::strstr(path, "summary") != nullptr;
    // The mode is kept apart from the file layer's writer state.
    kl_file_handle* h = kl_adapter_handle(d, KL_FILE_READ);
    if (!h) {
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    h->path_kind = summary ? 2 : 1;
    h->adapt_write = write;
    h->channel = r.channel - 1;
    h->start_tick = kl_tick_ms();
    h->driver_type = d->p.driver_type;
    h->adapter_time = kl_make_time(r.year - 2000, r.month, r.day, r.h1, r.m1, r.s1);
    h->type = type_of_text(r.type);
    if (!h->block.take(KL_SMALL_BUFFER)) {
        kl_adapter_drop(h);
        kl_printf("Get the Handle error!\n");
        return nullptr;
    }
    auto fail = [&](bool noFile) -> kl_file_handle* {
        if (noFile) {
            kl_printf("No file %s!\n", path);
        }
        kl_handle_unregister(h);
        delete h;
        return nullptr;
    };
    if (!summary) {
        // An existing recording: by its first cluster, or by channel, start time and
        // repeat number when the name carries no recording cluster.
        int rc = KL_ERR_NOT_FOUND;
        if (r.cluster >= d->p.rev_clus) {
            rc = place(h, d, r.cluster);
        } else {
            // By time on the partition the path names, never on another one.
            rc = find_recording(h, r.channel - 1, h->adapter_time, r.repeat, true);
            if (rc == 0) {
                rc = place(h, d, h->first_cluster);
            }
        }
        if (rc != 0 || h->channel != r.channel - 1) {
            return fail(true);
        }
        h->pos = 0;
        if (write) {
            // Only the recording's own header takes the text: a recording without one
            // has no room for an index.
            h->capacity = std::min(kIndexCapacity, h->headerBytes);
            h->count = 0;
            if (h->capacity == 0) {
                return fail(true);
            }
        } else {
            h->capacity = h->count = h->headerBytes;
        }
    } else {
        h->count = 0;
        h->capacity = kIndexCapacity;
        h->av = 2;
    }
    h->channel = r.channel - 1;
    // An index is loaded from the header at its first transfer; a summary being
    // written starts with an empty buffer.
    h->bufStart = write && summary ? 0 : kNothing;
    return h;
}

int kl_index_close(kl_file_handle* h)
{
    int rc = 0;
    {
        Lock lock;
        if (kl_handle_valid(h) && h->adapt_write) {
            kl_write_intent intent;
            if (h->path_kind == 1 && h->count > 0) {
                // The text ends with a terminator when there is room for one.
                if (h->count < h->capacity) {
                    h->pos = h->count;
                    if (kl_index_write(h, "", 1, 1) != 1) {
                        rc = -1;
                    }
                }
                if (flush_index_buffer(h) != 0) {
                    rc = -1;
                }
            } else if (h->path_kind == 2 && h->summary_state == 1) {
                h->block.data[std::min<uint64_t>(h->pos, h->block.size - 1)] = 0;
                if (write_summary(h) != 0) {
                    rc = -1;
                }
            }
            if (sync_dev(kl_dev_of(h->d)) != 0) {
                rc = -1;
            }
        }
        h->block.release();
    }
    kl_handle_unregister(h);
    delete h;
    return rc;
}

// ---------------------------------------------------------------- bytes

size_t kl_index_read(kl_file_handle* h, void* dst, size_t size, size_t count)
{
    Lock lock;
    if (!dst || size == 0 || !h->block.data) {
        return 0;
    }
    const uint64_t want = uint64_t(size) * count;
    if (want / size != count) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(dst);
    if (h->path_kind == 2) {
        // The loaded summary text.
        if (h->summary_state != 1 || h->pos >= h->count) {
            return 0;
        }
        uint64_t n = std::min(want, h->count - h->pos);
        std::memcpy(out, h->block.data + h->pos, size_t(n));
        h->pos += n;
        return size_t(n / size);
    }
    if (h->adapt_write && h->bufDirty) {
        kl_write_intent intent;
        if (flush_index_buffer(h) != 0) {
            return 0;
        }
    }
    if (h->pos >= h->count) {
        return 0;
    }
    const uint32_t bs = h->block.size;
    uint64_t done = 0;
    // Whole sectors at a sector position go straight to the caller.
    if (want > bs / 2 && h->pos % 512 == 0 && want % 512 == 0) {
        const uint64_t n = std::min(want, (h->count - h->pos) / 512 * 512);
        if (n > 0) {
            if (rec_io(h, uint32_t(h->pos / 512), uint32_t(n / 512), out, false) != 0) {
                return 0;
            }
            h->pos += n;
            h->bufStart = kNothing;
            done = n;
        }
    }
    while (done < want && h->pos < h->count) {
        if (h->bufStart == kNothing || h->pos < h->bufStart || h->pos >= h->bufStart + bs) {
            if (load_index_buffer(h) != 0) {
                break;
            }
        }
        uint64_t end = std::min<uint64_t>(h->bufStart + bs, h->count);
        uint64_t k = std::min(want - done, end - h->pos);
        std::memcpy(out + done, h->block.data + (h->pos - h->bufStart), size_t(k));
        h->pos += k;
        done += k;
    }
    return size_t(done / size);
}

size_t kl_index_write(kl_file_handle* h, const void* src, size_t size, size_t count)
{
    Lock lock;
    if (!h->adapt_write || !src || size == 0 || !h->block.data) {
        return 0;
    }
    const uint64_t n = uint64_t(size) * count;
    if (n / size != count || n == 0 || h->pos + n > 0xFFFFFFFFull) {
        return 0;
    }
    kl_write_intent intent;
    const auto* p = static_cast<const uint8_t*>(src);
    const uint32_t bs = h->block.size;
    if (h->path_kind == 2) {
        // Bytes of a summary text: appended to the buffer, never past its end.
        if (h->pos + n + 1 > bs) {
            return 0;
        }
        std::memcpy(h->block.data + h->pos, p, size_t(n));
        h->pos += n;
        h->block.data[h->pos] = 0;
        h->count = std::max(h->count, h->pos);
        return count;
    }
    if (h->pos + n > h->capacity) {
        return 0;
    }
    kl_driver* d = h->d;
    if (d->p.total_clus < d->p.current_cluster || d->p.total_clus - d->p.current_cluster < 3) {
        kl_printf("kl_fwrite:%d, %d disk over!\n", int(d->p.dev), int(d->p.part));
        return 0;
    }
    uint64_t done = 0;
    while (done < n) {
        if (h->bufStart == kNothing || h->pos < h->bufStart || h->pos >= h->bufStart + bs) {
            if (flush_index_buffer(h) != 0 || load_index_buffer(h) != 0) {
                return 0;
            }
        }
        const uint64_t off = h->pos - h->bufStart;
        const uint64_t k = std::min(n - done, bs - off);
        std::memcpy(h->block.data + off, p + done, size_t(k));
        h->bufDirty = true;
        h->pos += k;
        h->count = std::max(h->count, h->pos);
        done += k;
        if (off + k == bs && flush_index_buffer(h) != 0) {
            return 0;
        }
    }
    return count;
}

int kl_index_flush(kl_file_handle* h)
{
    Lock lock;
    if (h->path_kind != 1 || !h->adapt_write || !h->bufDirty) {
        return 0;
    }
    kl_write_intent intent;
    return flush_index_buffer(h) == 0 ? 0 : -1;
}

int kl_index_seek(kl_file_handle* h, int64_t offset, int whence)
{
    Lock lock;
    if (h->path_kind == 2 && !h->adapt_write) {
        // The offset names a recording by its first cluster: its summary text is loaded.
        if (offset < 0 || offset > 0xFFFFFFFFll || place(h, h->d, uint32_t(offset)) != 0 ||
            load_summary(h) != 0) {
            return -1;
        }
        return int(h->pos);
    }
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(h->pos) : whence == SEEK_END ? int64_t(h->count) : -1;
    if (base < 0) {
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target >= (int64_t(1) << 32) || (uint64_t(target) != h->pos && uint64_t(target) > h->count)) {
        return -1;
    }
    if (h->path_kind == 1 && h->bufStart != kNothing &&
        (uint64_t(target) < h->bufStart || uint64_t(target) >= h->bufStart + h->block.size)) {
        kl_write_intent intent;
        if (flush_index_buffer(h) != 0) {
            return -1;
        }
        h->bufStart = kNothing;
    }
    h->pos = uint64_t(target);
    return 0;
}

// ---------------------------------------------------------------- summary lines

char* kl_summary_gets(char* buf, int size, kl_file_handle* h)
{
    Lock lock;
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\adapt", __LINE__);
        return nullptr;
    }
    if (!buf || size <= 0 || h->path_kind != 2 || h->adapt_write || !h->block.data) {
        return nullptr;
    }
    if (h->summary_state == 0) {
        const kl_time day = day_of(h->adapter_time);
        const uint32_t channel = h->channel;
        const int rc = find_recording(h, channel, day, 0, false);
        h->channel = channel;
        if (rc != 0 || !same_day(h->cur_dir_info.start_time, day) || place(h, h->d, h->first_cluster) != 0 ||
            load_summary(h) != 0) {
            kl_printf("No summary index!\n");
            return nullptr;
        }
    }
    // Past the text of a recording the next one of the channel follows, while it
    // starts on the same day. The walk is bounded by the recordings there are.
    for (int guard = 0; h->pos >= h->count; ++guard) {
        const uint32_t channel = h->channel;
        if (guard > 65536 || kl_file_goto_next(h, 0, 255, kDriverMask) != 0) {
            kl_printf("End of summary index!\n");
            return nullptr;
        }
        h->channel = channel;
        h->headerBytes = uint64_t(h->cur_dir_info.fill_sectors) * 512;
        if (!same_day(h->cur_dir_info.start_time, h->adapter_time)) {
            kl_printf("End of summary index!\n");
            return nullptr;
        }
        if (load_summary(h) != 0) {
            return nullptr;
        }
    }
    const uint8_t* b = h->block.data;
    int n = 0;
    while (n < size - 1 && h->pos < h->count) {
        char c = char(b[h->pos++]);
        buf[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    buf[n] = '\0';
    return buf;
}

int kl_summary_puts(const char* text, kl_file_handle* h)
{
    Lock lock;
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\adapt", __LINE__);
        return 0;
    }
    if (!text || h->path_kind != 2 || !h->adapt_write || !h->block.data) {
        return 0;
    }
    const size_t len = std::strlen(text);
    const uint32_t bs = h->block.size;
    kl_write_intent intent;
    if (std::strncmp(text, "file=", 5) == 0) {
        int h1 = 0, m1 = 0, s1 = 0, h2 = 0, m2 = 0, s2 = 0, used = 0;
        if (std::sscanf(text, "file=\"%2d.%2d.%2d-%2d.%2d.%2d%n", &h1, &m1, &s1, &h2, &m2, &s2, &used) != 6 ||
            h1 < 0 || h1 > 23 || m1 < 0 || m1 > 59 || s1 < 0 || s1 > 59) {
            return 0;
        }
        const char* open = text + used;
        const char* close = *open == '[' ? std::strchr(open, ']') : nullptr;
        unsigned cluster = 0, repeat = 0;
        if (!close || close - open - 1 >= 20 || std::sscanf(close + 1, "[@%x][%u]", &cluster, &repeat) != 2) {
            return 0;
        }
        // The text gathered so far goes to its recording first.
        if (h->summary_state == 1 && h->pos > 0) {
            h->block.data[std::min<uint64_t>(h->pos, bs - 1)] = 0;
            if (write_summary(h) != 0) {
                return 0;
            }
        }
        h->summary_state = 0;
        h->pos = h->count = 0;
        h->start_sector = 0;
        const kl_time t = kl_make_time(kl_time_year(h->adapter_time), kl_time_month(h->adapter_time),
                                       kl_time_day(h->adapter_time), h1, m1, s1);
        (void)cluster; // the recording is found by its time on the handle's partition
        const uint32_t channel = h->channel;
        if (find_recording(h, channel, t, repeat, true) != 0 || place(h, h->d, h->first_cluster) != 0 ||
            !has_summary_area(h)) {
            h->channel = channel;
            kl_printf("No such file!\n");
            return 0;
        }
        h->channel = channel;
        std::memset(h->block.data, 0, bs);
        h->summary_state = 1;
        if (kl_file_moveto_len(h, summary_first_sector(h) + 1) == 0) {
            h->start_sector = kl_abs(h->d, uint64_t(h->d->p.data_offset) +
                                               uint64_t(h->cur_cluster) * h->d->p.sec_pre_clus + h->cur_offset - 1);
        }
    }
    // Every line is kept with a terminator; a line that does not fit is refused.
    if (h->pos + len + 1 > bs) {
        return 0;
    }
    std::memcpy(h->block.data + h->pos, text, len);
    h->pos += len;
    h->block.data[h->pos] = 0;
    h->count = h->pos;
    return int(len);
}

} // namespace klplay
