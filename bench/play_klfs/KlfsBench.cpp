// Recorder disk file system benchmark. Makes a sparse image in the build tree, writes a
// 1 GB recording and 10,000 short ones in recorder mode, then in host mode:
//  - reads the 1 GB recording with kl_fread in 32 KB and 4 KB pieces from the page cache
//    and runs `dd bs=32k` over the same byte range of the image, checking both against
//    the pattern written; prints MB/s and the ratio to dd;
//  - times kl_file_search_all over all recordings (checks the count);
//  - times a clean mount and an unclean one (a recording left open).
// Usage: bench_klfs [work folder]
#include "klfs/klfs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace klplay;
using Clock = std::chrono::steady_clock;

namespace {

int64_t g_now = 1797261253;

double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

uint8_t pat(uint64_t i) { return uint8_t((i * 2654435761u) >> 13); }

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_klfs: %s\n", what);
    std::exit(1);
}

int mount(const std::string& img, int host)
{
    ide_set_disk_list({img});
    ide_close_all();
    ide_init();
    kl_set_host_mode(host);
    if (!host) {
        kl_set_capability(0, 1);
    }
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : KLFS_BENCH_WORK;
    std::string img = dir + "/bench.img";
    kl_clock c{};
    c.now = [] { return g_now; };
    kl_set_clock(&c);
    // 256-sector clusters on a sparse 40 GiB image: below about 36 GiB the format refuses
    // that cluster size (its extended and second index would leave their area).
    kl_set_sec_per_clus(256);
    unlink(img.c_str());
    int fd = open(img.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ftruncate(fd, off_t(40ull << 30)) != 0 || pwrite(fd, KL_MAGIC, 8, 0) != 8) {
        fail("cannot make the image");
    }
    close(fd);
    if (mount(img, 0) != 1) {
        fail("format failed");
    }
    const uint64_t big = 1ull << 30;
    std::vector<uint8_t> chunk(1 << 20);
    int h = -1;
    if (kl_rec_open(0, 0, 0, 2, 0, 0, &h)) {
        fail("open");
    }
    for (uint64_t off = 0; off < big; off += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = pat(off + i);
        }
        if (kl_rec_write(h, chunk.data(), uint32_t(chunk.size()))) {
            fail("write");
        }
    }
    g_now += 10;
    kl_rec_close(h);
    const int many = 10000;
    uint8_t small[4096];
    std::memset(small, 0x5A, sizeof small);
    for (int i = 0; i < many; ++i) {
        if (kl_rec_open(0, 0, uint32_t(1 + i % 16), 2, 0, 0, &h) || kl_rec_write(h, small, sizeof small) ||
            kl_rec_close(h)) {
            fail("small recordings");
        }
        g_now += 7;
    }
    ide_close_all();

    if (mount(img, 1) != 1) {
        fail("host mount");
    }
    std::vector<kl_file_info> found(many + 10);
    int count = int(found.size());
    auto t = Clock::now();
    kl_file_search_all(0xFFFF, 1, 0xFFFFFFFF, &count, found.data(), 0xFF, 0, 0xFFFFFFFF);
    double searchS = secs(t);
    if (count != many + 1) {
        fail("search count");
    }
    std::string path = kl_file_path(found[0]);
    kl_driver* d = get_pdp(0, 0);
    uint64_t firstByte = (uint64_t(d->p.data_offset) + uint64_t(found[0].first_cluster) * d->p.sec_pre_clus) * 512;

    std::vector<uint8_t> buf(32768);
    auto readAll = [&](size_t piece) {
        kl_file_handle* fh = kl_fopen(path.c_str(), "rb");
        if (!fh) {
            fail("fopen");
        }
        uint64_t total = 0;
        size_t n;
        auto t0 = Clock::now();
        while ((n = kl_fread(buf.data(), 1, piece, fh)) > 0) {
            if (buf[0] != pat(total) || buf[n - 1] != pat(total + n - 1)) {
                fail("read mismatch");
            }
            total += n;
        }
        double s = secs(t0);
        kl_fclose(fh);
        if (total != big) {
            fail("read length");
        }
        return double(total) / s / 1e6;
    };
    readAll(32768); // warm the page cache
    // Best of three runs of each, interleaved with dd, on a shared machine.
    double r32 = 0, r4 = 0, dd = 0;

    // dd over the same bytes (one contiguous run: the recording's clusters follow each other).
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "dd if='%s' bs=32k skip=%llu count=%llu iflag=skip_bytes status=none | cmp -s -n 32768 - '%s.first' ; "
                  "true",
                  img.c_str(), (unsigned long long)firstByte, (unsigned long long)(big / 32768), img.c_str());
    {
        FILE* f = std::fopen((img + ".first").c_str(), "wb");
        for (size_t i = 0; i < 32768; ++i) {
            std::fputc(pat(i), f);
        }
        std::fclose(f);
    }
    std::snprintf(cmd, sizeof cmd, "dd if='%s' bs=32k skip=%llu count=%llu iflag=skip_bytes status=none of=/dev/null",
                  img.c_str(), (unsigned long long)firstByte, (unsigned long long)(big / 32768));
    for (int round = 0; round < 3; ++round) {
        r32 = std::max(r32, readAll(32768));
        r4 = std::max(r4, readAll(4096));
        t = Clock::now();
        if (std::system(cmd) != 0) {
            fail("dd");
        }
        dd = std::max(dd, double(big) / secs(t) / 1e6);
    }
    std::snprintf(cmd, sizeof cmd, "dd if='%s' bs=32k skip=%llu count=1 iflag=skip_bytes status=none | cmp -s - '%s.first'",
                  img.c_str(), (unsigned long long)firstByte, img.c_str());
    if (std::system(cmd) != 0) {
        fail("dd read other bytes than the recording's");
    }

    t = Clock::now();
    mount(img, 1);
    double clean = secs(t);
    ide_close_all();
    mount(img, 0);
    kl_rec_open(0, 0, 3, 2, 0, 0, &h);
    kl_rec_write(h, small, sizeof small);
    sync_all_dev();
    ide_close_all();
    t = Clock::now();
    mount(img, 1);
    double unclean = secs(t);
    ide_close_all();

    std::printf("kl_fread 32 KB: %8.1f MB/s\n", r32);
    std::printf("kl_fread  4 KB: %8.1f MB/s\n", r4);
    std::printf("dd bs=32k:      %8.1f MB/s   ratio 32 KB / dd = %.2f\n", dd, r32 / dd);
    std::printf("search of %d recordings: %.1f ms\n", many + 1, searchS * 1e3);
    std::printf("mount clean: %.1f ms, unclean: %.1f ms\n", clean * 1e3, unclean * 1e3);
    unlink(img.c_str());
    unlink((img + ".first").c_str());
    return 0;
}
