// Listings over the virtual paths: the days of a partition that hold recordings, and
// the recordings of one channel on one day.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace klplay {

namespace {

// Listings are handed out as small integers; the listing itself lives in its file
// handle: kind 6 with the day bitmap and the day cursor, or a kind-0 read handle
// whose search stands at the next recording.
std::mutex g_findMutex;
// Guarded by g_findMutex. An entry can outlive its handle, so the handle has to be checked before
// it is used.
std::map<int, kl_file_handle*> g_finds;
int g_nextFind = 1;

// A day's word is year * 13 + month, so December 2063 is 63 * 13 + 12 = 831, the last of the 832
// words.
constexpr size_t kBitmapWords = 64 * 13; // 2000-2063, month slots 0-12
constexpr uint32_t kListDrivers = 0xFFFFFFE3;

kl_file_handle* take_slot(kl_driver* d)
{
    kl_file_handle* h = kl_adapter_handle(d, KL_FILE_READ);
    if (!h) {
        kl_printf("kl_findfirst() Get the Handle error!\n");
        return nullptr;
    }
    h->channel = 0xFFFF;
    return h;
}

// Sets the day bit of every recording head of the partition: section 1 from its first
// cluster, then section 2. Each step moves forward, so the walk is bounded by the
// partition's clusters.
void mark_days(kl_driver* d, std::vector<uint32_t>& bitmap)
{
    uint32_t c = 0;
    bool second = false;
    for (uint32_t guard = 0; guard <= d->p.total_clus; ++guard) {
        uint32_t next = 0;
        if (get_next_clus_no(d, NEXT_ANY_FILE_CLUS, c, 0, &next, 0xFFFF) != 0 || next <= c || next >= d->p.total_clus) {
            // Section 1 is used up. Hits must lie above c, so c is set one below the second
            // section: with start_cluster2 at 5000, c becomes 4999 and cluster 5000 can still be
            // found. The walk ends if there is no such section or it has already been reached.
            if (second || d->p.start_cluster2 == 0 || c >= d->p.start_cluster2 || d->p.start_cluster2 >= d->p.total_clus) {
                return;
            }
            second = true;
            c = d->p.start_cluster2 - 1;
            continue;
        }
        c = next;
        kl_dir_item it{};
        // A head that can't be read or has no start time is passed over; c has already moved on,
        // so the walk continues behind it.
        if (get_dir_item_info(d, c, &it) != 0 || it.start_time == 0) {
            continue;
        }
        const int y = kl_time_year(it.start_time), m = kl_time_month(it.start_time), dd = kl_time_day(it.start_time);
        if (m >= 1 && m <= 12 && dd >= 1) {
            // 15 March 2024 sets bit 15 of word 24 * 13 + 3 = 315.
            bitmap[size_t(y * 13 + m)] |= 1u << dd;
        }
    }
}

// The next day after the cursor whose bit is set; the cursor moves onto it.
int fill_day(kl_file_handle* h, kl_find_record* out)
{
    const kl_time cur = h->adapter_time;
    // The search starts one day after the cursor. From 31 March d is 32, so the inner loop is
    // skipped and April is scanned from 0. The cursor moves only on a hit, so a finished listing
    // keeps returning -1.
    int y = kl_time_year(cur), m = kl_time_month(cur), d = kl_time_day(cur) + 1;
    for (; y < 64; ++y, m = 0, d = 0) {
        for (; m <= 12; ++m, d = 0) {
            const uint32_t word = h->day_bitmap[size_t(y * 13 + m)];
            for (; d < 32; ++d) {
                if (word & (1u << d)) {
                    h->adapter_time = kl_make_time(y, m, d, 0, 0, 0);
                    std::memset(out, 0, sizeof *out);
                    std::snprintf(out->name, sizeof out->name, "%04d-%02d-%02d", y + 2000, m, d);
                    return 0;
                }
            }
        }
    }
    return -1;
}

// The next recording of the listed day from the handle's search.
int fill_rec(kl_file_handle* h, kl_find_record* out)
{
    const uint32_t c = file_search_next(h, h->channel, h->adapter_time, 0, kListDrivers);
    if (c == 0) {
        return -1;
    }
    kl_dir_item head{};
    // Only a start from 0 to 86399 seconds after the day's midnight belongs to the listing; the
    // first one outside ends it.
    if (get_dir_item_info(h->d, c, &head) != 0 || kl_time_diff(head.start_time, h->adapter_time) >= 86400 ||
        kl_time_diff(head.start_time, h->adapter_time) < 0) {
        return -1;
    }
    static const char* kTypes = "RAMCH";
    const kl_driver* d = h->d;
    const uint8_t type = uint8_t(kl_dir_alarm(head));
    const uint8_t av = uint8_t((head.card_info >> 4) & 3);
    std::memset(out, 0, sizeof *out);
    // The name carries the head cluster in hex and the repeat number, as in
    // 08.05.00-08.35.10[R][@1a2][0].kav for cluster 418. An alarm type of 5 or more is shown as R.
    std::snprintf(out->name, sizeof out->name, "%02d.%02d.%02d-%02d.%02d.%02d[%c][@%x][%d].%s",
                  kl_time_hour(head.start_time), kl_time_minute(head.start_time), kl_time_second(head.start_time),
                  kl_time_hour(head.end_time), kl_time_minute(head.end_time), kl_time_second(head.end_time),
                  type < 5 ? kTypes[type] : 'R', c, int(head.repeat_no), av ? "kav" : "jpg");
    out->start = int64_t(kl_time_to_calendar(&head.start_time));
    // Whole clusters before the last, the sectors of the last, less the header.
    const uint64_t sectors = uint64_t(head.item_num) * d->p.sec_pre_clus +
                             std::min<uint32_t>(head.end_length, d->p.sec_pre_clus);
    // With item_num 3, 256 sectors per cluster, end_length 100 and fill_sectors 4, this is (768 +
    // 100 - 4) * 512 = 442368 bytes. The comparison keeps the unsigned subtraction from wrapping.
    out->size = sectors > head.fill_sectors ? (sectors - head.fill_sectors) * 512 : 0;
    return 0;
}

int fill(kl_file_handle* h, kl_find_record* out)
{
    if (!kl_handle_valid(h)) {
        return -1;
    }
    // The size check keeps fill_day from indexing a bitmap that was never filled or has been
    // cleared.
    if (h->path_kind == 6) {
        return h->day_bitmap.size() == kBitmapWords ? fill_day(h, out) : -1;
    }
    return h->path_kind == 0 ? fill_rec(h, out) : -1;
}

} // namespace

// Opens a listing, puts its first record in out and returns a positive id for kl_findnext and
// kl_findclose. An empty listing gives -1, the same as a bad path.
int kl_findfirst(const char* path, kl_find_record* out)
{
    if (!path || !out) {
        return -1;
    }
    const char* ide = std::strstr(path, "/ide");
    if (!ide || std::strlen(ide) > 512) {
        return -1;
    }
    char letter = 0;
    unsigned part = 0;
    int used = 0;
    // The %n conversion isn't counted in the result, so 2 means both letter and partition were
    // read.
    if (std::sscanf(ide, "/ide%c%u%n", &letter, &part, &used) != 2 || letter < 'a' || letter > 'z' || part > 3) {
        return -1;
    }
    const char* rest = ide + used;
    unsigned y = 0, mo = 0, da = 0, ch = 0;
    // "/idea1/2024-03-15/2/" lists device 0, partition 1, channel index 1 on that day. A rest that
    // doesn't match falls through to the list of days.
    const bool oneDay = std::strlen(ide) > 13 && std::sscanf(rest, "/%u-%u-%u/%u/", &y, &mo, &da, &ch) == 4;
    if (oneDay && (ch == 0 || y < 2000 || y > 2063 || mo < 1 || mo > 12 || da < 1 || da > 31)) {
        return -1;
    }
    kl_global_lock();
    // Releases the global lock on each return path below.
    struct Unlock {
        ~Unlock() { kl_global_unlock(); }
    } unlock;
    kl_driver* d = get_pdp(letter - 'a', int(part));
    if (!d || d->p.error_flag) {
        kl_printf("No such driver!\n");
        return -1;
    }
    kl_file_handle* h = take_slot(d);
    if (!h) {
        return -1;
    }
    int rc = -1;
    if (oneDay) {
        h->path_kind = 0;
        h->channel = ch - 1;
        h->adapter_time = kl_make_time(int(y - 2000), int(mo), int(da), 0, 0, 0);
        if (file_goto_work_driver(nullptr, h, ch - 1, h->adapter_time, NEXT_CHANNEL_CLUS, 0, 255, kListDrivers, 0) ==
            0) {
            rc = fill_rec(h, out);
        }
    } else {
        h->path_kind = 6;
        h->day_bitmap.assign(kBitmapWords, 0);
        // The whole partition is walked once here; later kl_findnext calls read only the bitmap.
        mark_days(d, h->day_bitmap);
        h->adapter_time = 0;
        rc = fill_day(h, out);
    }
    if (rc != 0) {
        // The handle has no id yet, so nobody else could close it.
        kl_file_close(h);
        return -1;
    }
    std::lock_guard<std::mutex> g(g_findMutex);
    int id = g_nextFind++;
    if (g_nextFind <= 0) {
        g_nextFind = 1;
    }
    g_finds[id] = h;
    return id;
}

// Drops the ids without closing their handles; kl_findnext and kl_findclose then return -1 for
// them.
void kl_forget_listings()
{
    std::lock_guard<std::mutex> g(g_findMutex);
    g_finds.clear();
}

int kl_findnext(int handle, kl_find_record* out)
{
    kl_file_handle* h = nullptr;
    {
        std::lock_guard<std::mutex> g(g_findMutex);
        auto it = g_finds.find(handle);
        if (it == g_finds.end() || !out) {
            return -1;
        }
        h = it->second;
    }
    // The map mutex is already released here. kl_findfirst takes it while holding the global lock,
    // so holding both in the opposite order could deadlock.
    kl_global_lock();
    struct Unlock {
        ~Unlock() { kl_global_unlock(); }
    } unlock;
    // A result of -1 at the end of the listing doesn't close it; the id stays valid until
    // kl_findclose.
    return fill(h, out);
}

int kl_findclose(int handle)
{
    kl_file_handle* h = nullptr;
    {
        std::lock_guard<std::mutex> g(g_findMutex);
        auto it = g_finds.find(handle);
        if (it == g_finds.end()) {
            return -1;
        }
        h = it->second;
        // Erased under the mutex, so a second close of the same id gets -1 and can't close the
        // handle twice.
        g_finds.erase(it);
    }
    if (!kl_handle_known(h)) {
        return 0; // already closed with every other handle
    }
    h->day_bitmap.clear();
    h->day_bitmap.shrink_to_fit();
    return kl_file_close(h) == 0 ? 0 : -1;
}

} // namespace klplay

namespace klplay {

// Reads byte by byte up to and including a newline, or until size - 1 bytes, a zero byte or a
// failed read. The zero byte is consumed but not stored.
char* kl_fgets(char* buf, int size, kl_file_handle* h)
{
    if (!buf || size <= 0) {
        return nullptr;
    }
    if (kl_handle_known(h) && h->path_kind == 2) {
        return kl_summary_gets(buf, size, h);
    }
    int n = 0;
    while (n < size - 1) {
        char c = 0;
        if (kl_fread(&c, 1, 1, h) != 1 || c == '\0') {
            break;
        }
        buf[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    buf[n] = '\0';
    // Null means nothing was read, except that size 1 has room only for the terminator and returns
    // an empty string.
    return (n > 0 || size == 1) ? buf : nullptr;
}

int kl_fputs(const char* text, kl_file_handle* h)
{
    if (!text) {
        return 0;
    }
    if (kl_handle_known(h) && h->path_kind == 2) {
        return kl_summary_puts(text, h);
    }
    const size_t len = std::strlen(text);
    // A partial write counts as failure and returns 0, and so does an empty text.
    return len && kl_fwrite(text, 1, len, h) == len ? int(len) : 0;
}

} // namespace klplay
