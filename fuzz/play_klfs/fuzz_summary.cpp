// Input: records of a 4-byte little-endian sector number and up to 512 bytes that
// replace the start of that sector of a formatted image holding recordings with
// headers, index texts and summary lines (the sector number is taken modulo the
// metadata area and the first recording clusters). A record whose sector number is all
// ones carries a virtual-path tail instead. The patched volume is mounted in host mode;
// the summary lines of each day, the index text of each recording and the path from the
// input are read.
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

// A sparse 40 GiB volume of 256-sector clusters: small recordings span several clusters,
// and at that cluster size the format keeps the extended and second index inside the
// second directory area only from about 36 GiB on.
constexpr uint64_t kVolumeBytes = 40ull << 30;
constexpr uint32_t kSecPerClus = 256;

std::map<uint64_t, std::vector<uint8_t>> g_patches;
uint64_t g_span = 0;

int patched_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    int rc = ide_read_sectors(disk, count, sector, buf);
    if (rc != 0) {
        return rc;
    }
    for (auto it = g_patches.lower_bound(sector); it != g_patches.end() && it->first < sector + count; ++it) {
        if (!it->second.empty()) { // an empty patch has no bytes (and no data pointer)
            std::memcpy(static_cast<uint8_t*>(buf) + (it->first - sector) * 512, it->second.data(), it->second.size());
        }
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

void write_path(const char* path, const std::string& text)
{
    kl_file_handle* h = kl_fopen(path, "wb");
    if (!h || kl_fwrite(text.data(), 1, text.size(), h) != text.size() || kl_fclose(h) != 0) {
        abort();
    }
}

std::string make_base()
{
    std::string path = std::string(KLFS_FUZZ_WORK) + "/fuzz_summary_base.img";
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ftruncate(fd, off_t(kVolumeBytes)) != 0 || pwrite(fd, KL_MAGIC, 8, 0) != 8) {
        abort();
    }
    close(fd);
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
    std::string data(3000, 'v');
    for (int i = 0; i < 3; ++i) {
        write_path("/idea0/2026-12-14/2/10.00.00-10.05.00[M].kav", data);
    }
    std::vector<kl_file_info> found(8);
    int count = int(found.size());
    kl_file_search_all(1, 1, 0xFFFFFFFF, &count, found.data(), 0xFF, 0, 0xFFFFFFFF);
    if (count != 3) {
        abort();
    }
    // An index text for the first recording, summary lines for the first two.
    std::string idx = kl_file_path(found[0]);
    idx = idx.substr(0, idx.size() - 4) + ".idx";
    write_path(idx.c_str(), "index line 1\nindex line 2\n");
    std::string day = kl_file_path(found[0]);
    day = day.substr(0, day.rfind('/')) + "/summary.idx";
    kl_file_handle* s = kl_fopen(day.c_str(), "wb");
    if (!s) {
        abort();
    }
    for (int i = 0; i < 2; ++i) {
        std::string p = kl_file_path(found[size_t(i)]);
        std::string line = "file=\"" + p.substr(p.rfind('/') + 1) + "\"\n";
        if (kl_fputs(line.c_str(), s) != int(line.size()) || kl_fputs("note\n", s) != 5) {
            abort();
        }
    }
    kl_fclose(s);
    kl_driver* d = get_pdp(0, 0);
    g_span = uint64_t(d->p.data_offset) + uint64_t(d->p.rev_clus + 12) * d->p.sec_pre_clus;
    ide_close_all();
    return path;
}

void read_lines(const char* path)
{
    if (kl_file_handle* h = kl_fopen(path, "rb")) {
        char line[300];
        for (int i = 0; i < 2000 && kl_fgets(line, sizeof line, h); ++i) {
        }
        kl_fclose(h);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = make_base();
    g_patches.clear();
    std::string tail;
    for (size_t off = 0; off + 4 <= size;) {
        uint32_t s = uint32_t(data[off]) | uint32_t(data[off + 1]) << 8 | uint32_t(data[off + 2]) << 16 |
                     uint32_t(data[off + 3]) << 24;
        off += 4;
        size_t n = std::min<size_t>(512, size - off);
        if (s == 0xFFFFFFFFu) {
            tail.assign(reinterpret_cast<const char*>(data + off), n);
            tail.resize(std::strlen(tail.c_str()));
        } else {
            g_patches[s % g_span].assign(data + off, data + off + n);
        }
        off += n;
    }
    ide_set_disk_list({base});
    kl_set_dev_ops(0, patched_read, patched_write);
    ide_init();
    kl_set_host_mode(1);
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    std::vector<kl_file_info> found(16);
    int count = int(found.size());
    kl_file_search_all(0xFFFF, 1, 0xFFFFFFFF, &count, found.data(), 0xFF, 0, 0xFFFFFFFF);
    std::vector<uint8_t> buf(70000);
    for (int i = 0; i < count && i < 16; ++i) {
        std::string p = kl_file_path(found[size_t(i)]);
        std::string idx = p.substr(0, p.size() - 4) + ".idx";
        if (kl_file_handle* h = kl_fopen(idx.c_str(), "rb")) {
            kl_fread(buf.data(), 1, 1000, h);
            kl_fseek(h, 0, SEEK_SET);
            kl_fread(buf.data(), 1, 65536, h);
            kl_fclose(h);
        }
        std::string day = p.substr(0, p.rfind('/')) + "/summary.idx";
        read_lines(day.c_str());
        if (kl_file_handle* h = kl_fopen(day.c_str(), "rb")) {
            kl_fseek(h, long(found[size_t(i)].first_cluster), SEEK_SET);
            char line[64];
            kl_fgets(line, sizeof line, h);
            kl_fclose(h);
        }
    }
    if (!tail.empty()) {
        std::string p = "/idea0/" + tail;
        if (kl_file_handle* h = kl_fopen(p.c_str(), "rb")) {
            kl_fread(buf.data(), 1, 4096, h);
            kl_fclose(h);
        }
        read_lines(p.c_str());
    }
    kl_set_dev_ops(0, nullptr, nullptr);
    ide_close_all();
    return 0;
}
