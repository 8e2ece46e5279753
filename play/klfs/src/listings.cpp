// Listings over the virtual paths: the days of a partition that hold recordings, and
// the recordings of one channel on one day.
#include "KlfsInternal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace klplay {

namespace {
struct Find {
    bool days = false;
    std::vector<uint32_t> bitmap; // 64 years x 13 months, bit d = day d
    int cursor = -1;              // day listing: index of the last day given
    std::vector<kl_file_info> recs;
    size_t next = 0;
};
std::mutex g_findMutex;
std::map<int, Find> g_finds;
int g_nextFind = 1;

bool fill_day(Find& f, kl_find_record* out)
{
    for (int i = f.cursor + 1; i < 64 * 13 * 32; ++i) {
        int y = i / (13 * 32), m = (i / 32) % 13, d = i % 32;
        if (f.bitmap[size_t(y * 13 + m)] & (1u << d)) {
            f.cursor = i;
            std::memset(out, 0, sizeof *out);
            std::snprintf(out->name, sizeof out->name, "%04d-%02d-%02d", y + 2000, m, d);
            return true;
        }
    }
    return false;
}

bool fill_rec(Find& f, kl_find_record* out)
{
    if (f.next >= f.recs.size()) {
        return false;
    }
    const kl_file_info& r = f.recs[f.next++];
    static const char* kTypes = "RAMCH";
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%02d.%02d.%02d-%02d.%02d.%02d[%c][@%x][%d].%s",
                  kl_time_hour(r.start_time), kl_time_minute(r.start_time), kl_time_second(r.start_time),
                  kl_time_hour(r.end_time), kl_time_minute(r.end_time), kl_time_second(r.end_time),
                  r.type < 5 ? kTypes[r.type] : 'P', r.first_cluster, int(r.repeat_no), r.av ? "kav" : "jpg");
    out->start = int64_t(kl_time_to_calendar(&r.start_time));
    out->size = r.length_kb > 0 ? uint64_t(r.length_kb) * 1024 : 0;
    return true;
}
} // namespace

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
    if (std::sscanf(ide, "/ide%c%u%n", &letter, &part, &used) != 2 || letter < 'a' || letter > 'z' || part > 3) {
        return -1;
    }
    kl_global_lock();
    struct Unlock {
        ~Unlock() { kl_global_unlock(); }
    } unlock;
    kl_driver* d = get_pdp(letter - 'a', int(part));
    if (!d || d->p.error_flag) {
        kl_printf("No such driver!\n");
        return -1;
    }
    Find f;
    const char* rest = ide + used;
    unsigned y = 0, mo = 0, da = 0, ch = 0;
    if (std::strlen(ide) > 13 && std::sscanf(rest, "/%u-%u-%u/%u/", &y, &mo, &da, &ch) == 4) {
        if (ch == 0 || y < 2000 || y > 2063 || mo < 1 || mo > 12 || da < 1 || da > 31) {
            return -1;
        }
        kl_time day = kl_make_time(int(y - 2000), int(mo), int(da), 0, 0, 0);
        kl_time next = kl_time_add(day, 86400);
        std::vector<kl_file_info> all(4096);
        int count = int(all.size());
        kl_file_search_all(ch - 1, day, next, &count, all.data(), 0xFF, 0, 0xFFFFFFFF);
        for (int i = 0; i < count; ++i) {
            const kl_file_info& r = all[size_t(i)];
            if (r.dev == d->p.dev && r.part == d->p.part && r.start_time >= day && r.start_time < next) {
                f.recs.push_back(r);
            }
        }
        if (!fill_rec(f, out)) {
            return -1;
        }
    } else {
        f.days = true;
        f.bitmap.assign(64 * 13, 0);
        std::vector<kl_file_info> all(1 << 16);
        int count = int(all.size());
        kl_file_search_all(0xFFFF, 1, 0xFFFFFFFF, &count, all.data(), 0xFF, 0, 0xFFFFFFFF);
        for (int i = 0; i < count; ++i) {
            const kl_file_info& r = all[size_t(i)];
            if (r.dev != d->p.dev || r.part != d->p.part) {
                continue;
            }
            int m = kl_time_month(r.start_time), dd = kl_time_day(r.start_time);
            if (m <= 12) {
                f.bitmap[size_t(kl_time_year(r.start_time) * 13 + m)] |= 1u << dd;
            }
        }
        if (!fill_day(f, out)) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> g(g_findMutex);
    int h = g_nextFind++;
    if (g_nextFind <= 0) {
        g_nextFind = 1;
    }
    g_finds[h] = std::move(f);
    return h;
}

int kl_findnext(int handle, kl_find_record* out)
{
    std::lock_guard<std::mutex> g(g_findMutex);
    auto it = g_finds.find(handle);
    if (it == g_finds.end() || !out) {
        return -1;
    }
    return (it->second.days ? fill_day(it->second, out) : fill_rec(it->second, out)) ? 0 : -1;
}

int kl_findclose(int handle)
{
    std::lock_guard<std::mutex> g(g_findMutex);
    return g_finds.erase(handle) ? 0 : -1;
}

} // namespace klplay

namespace klplay {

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
    return len && kl_fwrite(text, 1, len, h) == len ? int(len) : 0;
}

} // namespace klplay
