// Input: records of a 4-byte little-endian sector number and up to 512 bytes that
// replace the start of that sector of a formatted image (the sector number is taken
// modulo the metadata area and the first recording clusters). The patched volume is
// mounted in host mode, searched, and every recording found is read to its end.
#include "klfs/klfs.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace klplay;

namespace {

std::map<uint64_t, std::vector<uint8_t>> g_patches;
uint64_t g_span = 0;

int patched_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    int rc = ide_read_sectors(disk, count, sector, buf);
    if (rc != 0) {
        return rc;
    }
    for (auto it = g_patches.lower_bound(sector); it != g_patches.end() && it->first < sector + count; ++it) {
        if (it->second.empty()) {
            continue;
        }
        std::memcpy(static_cast<uint8_t*>(buf) + (it->first - sector) * 512, it->second.data(), it->second.size());
    }
    return 0;
}

int patched_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    for (uint16_t i = 0; i < count; ++i) {
        g_patches.erase(sector + i); // the overlay holds the newer bytes
    }
    return ide_write_sectors(disk, count, sector, buf);
}

std::string make_base()
{
    std::string path = std::string(KLFS_FUZZ_WORK) + "/fuzz_base.img";
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ftruncate(fd, off_t(3ull << 30)) != 0 || pwrite(fd, KL_MAGIC, 8, 0) != 8) {
        abort();
    }
    close(fd);
    ide_set_disk_list({path});
    kl_set_host_mode(0);
    kl_set_capability(0, 1);
    kl_set_sec_per_clus(256);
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
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = make_base();
    g_patches.clear();
    for (size_t off = 0; off + 4 <= size;) {
        uint32_t s = uint32_t(data[off]) | uint32_t(data[off + 1]) << 8 | uint32_t(data[off + 2]) << 16 |
                     uint32_t(data[off + 3]) << 24;
        off += 4;
        size_t n = std::min<size_t>(512, size - off);
        auto& p = g_patches[s % g_span];
        p.assign(data + off, data + off + n);
        off += n;
    }
    ide_set_disk_list({base});
    kl_set_dev_ops(0, patched_read, patched_write);
    ide_init();
    kl_set_host_mode(1);
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    std::vector<kl_file_info> found(32);
    int count = int(found.size());
    kl_file_search_all(0xFFFF, 1, 0xFFFFFFFF, &count, found.data(), 0xFF, 0, 0xFFFFFFFF);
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
    kl_find_record rec{};
    int fh = kl_findfirst("/idea0", &rec);
    if (fh >= 0) {
        for (int guard = 0; guard < 64 && kl_findnext(fh, &rec) == 0; ++guard) {
        }
        kl_findclose(fh);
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
    ide_close_all();
    kl_set_dev_ops(0, nullptr, nullptr);
    return 0;
}
