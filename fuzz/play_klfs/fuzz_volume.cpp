// Input: records of a 4-byte little-endian sector number and up to 512 bytes that
// replace the start of that sector of a formatted image (the sector number is taken
// modulo the metadata area and the first recording clusters). The patched volume is
// mounted in host mode, searched, and every recording found is read to its end.
//
// The formatted image is built once per process, in recorder mode on a sparse memory
// file, and its written extents are kept in memory. Every input then runs over a device
// hook that serves sectors from those extents, the input's patches and the volume
// layer's own writes of this input, so no input touches a file.
#include "klfs/klfs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace klplay;

namespace {

// A sparse 40 GiB volume of 256-sector clusters: small recordings span several clusters,
// and at that cluster size the format keeps the extended and second index inside the
// second directory area only from about 36 GiB on.
constexpr uint64_t kVolumeBytes = 40ull << 30;
constexpr uint32_t kSecPerClus = 256;

struct Extent {
    uint64_t first; // sector
    std::vector<uint8_t> bytes;
};

std::vector<Extent> g_base;                            // written extents of the formatted image, by sector
uint64_t g_sectors = 0;                                // size of the volume
std::map<uint64_t, std::vector<uint8_t>> g_overlay;    // this input's sectors: patches, then the volume's writes
uint64_t g_span = 0;

void base_sector(uint64_t s, uint8_t* out)
{
    std::memset(out, 0, 512);
    auto it = std::upper_bound(g_base.begin(), g_base.end(), s, [](uint64_t v, const Extent& e) { return v < e.first; });
    if (it == g_base.begin()) {
        return;
    }
    --it;
    if (s < it->first + it->bytes.size() / 512) {
        std::memcpy(out, it->bytes.data() + (s - it->first) * 512, 512);
    }
}

int mem_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk != 0 || !buf || sector + count > g_sectors || sector + count < sector) {
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buf);
    std::memset(p, 0, size_t(count) * 512);
    // Base extents that meet [sector, sector + count).
    auto it = std::upper_bound(g_base.begin(), g_base.end(), sector,
                               [](uint64_t v, const Extent& e) { return v < e.first; });
    if (it != g_base.begin()) {
        --it;
    }
    for (; it != g_base.end() && it->first < sector + count; ++it) {
        uint64_t lo = std::max(sector, it->first);
        uint64_t hi = std::min(sector + count, it->first + it->bytes.size() / 512);
        if (lo < hi) {
            std::memcpy(p + (lo - sector) * 512, it->bytes.data() + (lo - it->first) * 512, (hi - lo) * 512);
        }
    }
    for (auto o = g_overlay.lower_bound(sector); o != g_overlay.end() && o->first < sector + count; ++o) {
        std::memcpy(p + (o->first - sector) * 512, o->second.data(), 512);
    }
    return 0;
}

int mem_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk != 0 || !buf || sector + count > g_sectors || sector + count < sector) {
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buf);
    for (uint16_t i = 0; i < count; ++i) {
        g_overlay[sector + i].assign(p + size_t(i) * 512, p + size_t(i + 1) * 512);
    }
    return 0;
}

// Builds the formatted image with its recordings on a memory file, keeps its written
// extents and returns the path the disk layer opens (its first sector is read there).
std::string make_base()
{
    // A fixed virtual clock: every process builds the same image.
    static uint32_t tick = 0;
    kl_clock clock{};
    clock.now = [] { return int64_t(1797261253) + tick / 1000; };
    clock.tick_ms = [] { return ++tick; };
    clock.sleep_ms = [](uint32_t ms) { tick += ms; };
    kl_set_clock(&clock);
    int fd = memfd_create("klfs_fuzz_base", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(kVolumeBytes)) != 0 || pwrite(fd, KL_MAGIC, 8, 0) != 8) {
        abort();
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ide_set_disk_list({path});
    kl_set_host_mode(0);
    kl_set_capability(0, 1);
    kl_set_sec_per_clus(kSecPerClus);
    ide_init();
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    if (n != 1) {
        abort();
    }
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 31 + 7);
    }
    for (uint32_t ch : {0u, 1u, 70u}) {
        int h = -1;
        if (kl_rec_open(0, 0, ch, 2, 0, 0, &h) || kl_rec_write(h, data.data(), uint32_t(data.size() / (ch + 1))) ||
            kl_rec_close(h)) {
            abort();
        }
    }
    {
        int h = -1;
        const uint8_t card[12] = {'C', 'A', 'R', 'D', '1', '2', '3', '4', '5', '6', 3, 0};
        if (kl_rec_open(0, 0, 3, 2, 3, 0, &h) || kl_rec_set_user_data(h, card) ||
            kl_rec_write(h, data.data(), 70000) || kl_rec_close(h)) {
            abort();
        }
    }
    if (kl_file_handle* ph = kl_fopen("/idea0/player/fuzz.cfg", "wb")) {
        kl_fwrite(data.data(), 1, 1500, ph);
        kl_fclose(ph);
    } else {
        abort();
    }
    kl_rev_item_info item{};
    if (rev_manager_add_item(0, 0, "Tagex", 2048, &item) != 0) {
        abort();
    }
    kl_driver* d = get_pdp(0, 0);
    hddlog_append(d, "Operation", "fuzz base");
    g_span = uint64_t(d->p.data_offset) + uint64_t(d->p.rev_clus + 8) * d->p.sec_pre_clus;
    ide_close_all();
    ide_disk_table table{};
    ide_getinfo64(&table);
    g_sectors = table.sectors[0];
    // Keep the written extents (a sparse memory file reports its holes).
    off_t pos = 0;
    const off_t end = off_t(kVolumeBytes);
    while (pos < end) {
        off_t from = lseek(fd, pos, SEEK_DATA);
        if (from < 0) {
            break;
        }
        off_t hole = lseek(fd, from, SEEK_HOLE);
        if (hole <= from || from % 512 != 0 || hole % 512 != 0) {
            abort();
        }
        Extent e{uint64_t(from) / 512, std::vector<uint8_t>(size_t(hole - from))};
        if (pread(fd, e.bytes.data(), e.bytes.size(), from) != ssize_t(e.bytes.size())) {
            abort();
        }
        g_base.push_back(std::move(e));
        pos = hole;
    }
    if (g_sectors == 0 || g_base.empty()) {
        abort();
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = make_base();
    std::map<uint64_t, std::vector<uint8_t>> patches;
    for (size_t off = 0; off + 4 <= size;) {
        uint32_t s = uint32_t(data[off]) | uint32_t(data[off + 1]) << 8 | uint32_t(data[off + 2]) << 16 |
                     uint32_t(data[off + 3]) << 24;
        off += 4;
        size_t n = std::min<size_t>(512, size - off);
        patches[s % g_span].assign(data + off, data + off + n);
        off += n;
    }
    // Each patch replaces the start of its sector; the rest stays as formatted.
    g_overlay.clear();
    for (auto& [s, bytes] : patches) {
        std::vector<uint8_t>& sec = g_overlay[s];
        sec.resize(512);
        base_sector(s, sec.data());
        if (!bytes.empty()) {
            std::memcpy(sec.data(), bytes.data(), bytes.size());
        }
    }
    ide_set_disk_list({base});
    kl_set_dev_ops(0, mem_read, mem_write);
    ide_init();
    kl_set_host_mode(1);
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    std::vector<kl_file_info> found(32);
    int count = int(found.size());
    kl_file_search_all(0xFFFF, 1, 0xFFFFFFFF, &count, found.data(), 0xFF, 0, 0xFFFFFFFF);
    const int recordings = count;
    const kl_file_info first = count > 0 ? found[0] : kl_file_info{};
    std::vector<uint8_t> buf(32768);
    for (int i = 0; i < count && i < 32; ++i) {
        kl_file_handle* h = kl_fopen(kl_file_path(found[size_t(i)]).c_str(), "rb");
        if (!h) {
            continue;
        }
        size_t total = 0;
        size_t got;
        while ((got = kl_fread(buf.data(), 1, buf.size(), h)) > 0 && total < (64u << 20)) {
            total += got;
        }
        kl_fseek(h, -10, SEEK_END);
        kl_fclose(h);
    }
    // Positioning and stepping through the recordings, reading a little of each.
    kl_file_handle* fh0 = nullptr;
    if (kl_file_open(&fh0, 1, 0) == 0) {
        if (kl_file_goto_oldest(fh0, 0xFF, 0xFFFFFFFF) == 0) {
            for (int guard = 0; guard < 16; ++guard) {
                kl_file_read(fh0, buf.data(), 64);
                kl_file_moveto_len(fh0, 300);
                kl_file_handle* near = nullptr;
                if (kl_file_open_near(fh0, 1, &near) == 0 && near) {
                    kl_file_read(near, buf.data(), 8);
                    kl_file_close(near);
                }
                if (kl_file_goto_next(fh0, 0, 0xFF, 0xFFFFFFFF) != 0) {
                    break;
                }
            }
        }
        kl_file_goto_time(fh0, 0xFFFF, 0, 0xFF, 0xFFFFFFFF);
        kl_file_moveto_time(fh0, 0xFFFFFFF0);
        kl_file_goto_newest(fh0, 0xFF, 0xFFFFFFFF);
        kl_file_goto_prev(fh0, 1, 0xFF, 0xFFFFFFFF);
        kl_file_close(fh0);
    }
    {
        uint8_t card[12];
        std::memset(card, 0xFF, sizeof card);
        card[10] = 3;
        count = int(found.size());
        kl_file_search_card_all(1, 0xFFFFFFFF, card, 1, &count, found.data());
    }
    if (kl_file_handle* ph = kl_fopen("/idea0/player/fuzz.cfg", "rb")) {
        kl_fread(buf.data(), 1, buf.size(), ph);
        kl_fclose(ph);
    }
    if (kl_file_handle* lh = kl_fopen("/idea0/log/recorder.log", "rb")) {
        for (int guard = 0; guard < 512 && kl_fread(buf.data(), 1, buf.size(), lh) > 0; ++guard) {
        }
        kl_fclose(lh);
    }
    // Listings: the recordings of the first one's day and channel, and the volume's days.
    // Each listing zero-fills a table of 4,096 or 65,536 search results per call, most of
    // an input's time, so they run for one input in eight, chosen by a hash of its bytes
    // (a length alone lets the corpus gather on the listing inputs).
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    std::vector<std::string> listings;
    if (hash % 8 == 0) {
        if (recordings > 0) {
            kl_time t = first.start_time;
            char path[96];
            std::snprintf(path, sizeof path, "/idea0/%04d-%02d-%02d/%u/", 2000 + kl_time_year(t), kl_time_month(t),
                          kl_time_day(t), unsigned(first.channel) + 1);
            listings.push_back(path);
        }
        listings.push_back("/idea0");
    }
    for (const std::string& path : listings) {
        kl_find_record rec{};
        int fh = kl_findfirst(path.c_str(), &rec);
        if (fh >= 0) {
            for (int guard = 0; guard < 64 && kl_findnext(fh, &rec) == 0; ++guard) {
            }
            kl_findclose(fh);
        }
    }
    for (int part = 0; part < 4; ++part) {
        kl_driver* d = get_pdp(0, part);
        if (!d) {
            continue;
        }
        char text[1000];
        uint32_t off = 0;
        for (int guard = 0; guard < 200 && hddlog_get(d, &off, text, sizeof text) == 0; ++guard) {
        }
        kl_rev_item_info items[8];
        uint32_t n = 8;
        if (rev_manager_read_items(0, part, items, &n) == 0) {
            std::vector<uint8_t> content(64 * 512);
            for (uint32_t i = 0; i < n; ++i) {
                rev_manager_read_content(0, part, items[i].offset, std::min<uint32_t>(items[i].sectors, 64),
                                         content.data());
            }
        }
        kl_fs_info info{};
        kl_get_fs_info(&info);
    }
    // Every handle this input opened was closed: one left registered is a leak (the next
    // initialisation would hide it).
    if (size_t open = kl_file_handle_count()) {
        std::fprintf(stderr, "%zu file handles left open by this input\n", open);
        abort();
    }
    ide_close_all();
    kl_set_dev_ops(0, nullptr, nullptr);
    g_overlay.clear(); // freed within the input, so the leak check sees balanced allocations
    return 0;
}
