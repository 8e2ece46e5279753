// Helpers of the disk-image tests: images in the build tree, a virtual clock, and
// recorder-mode and host-mode initialisation.
#pragma once

#include "klfs/klfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace klplay;

namespace klfs_test {

// A folder of this process's own under the build tree, so that copies of a test program
// running at once never share an image; it is removed when the process exits.
inline std::string work()
{
    // The removal command is built at once, since the handler runs after the statics are
    // gone; a forked child leaves the folder to its parent.
    static char removal[512];
    static pid_t owner = getpid();
    static const std::string d = [] {
        std::string dir = std::string(KLFS_TEST_WORK) + "/" + std::to_string(getpid());
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        std::snprintf(removal, sizeof removal, "rm -rf '%s'", dir.c_str());
        std::atexit([] {
            if (getpid() == owner) {
                std::system(removal);
            }
        });
        return dir;
    }();
    return d;
}

inline std::string sh(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// sha256sum of a sparse image's allocated extents with their offsets and the file size
// (holes read as zeros and cannot change without becoming data).
inline std::string sha(const std::string& path)
{
    std::string tmp = path + ".sha";
    FILE* p = popen(("sha256sum > '" + tmp + "'").c_str(), "w");
    int fd = open(path.c_str(), O_RDONLY);
    if (!p || fd < 0) {
        return "";
    }
    off_t size = lseek(fd, 0, SEEK_END);
    fprintf(p, "%lld\n", (long long)size);
    std::vector<char> buf(1 << 20);
    off_t pos = 0;
    while (pos < size) {
        off_t data = lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            break;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        fprintf(p, "@%lld\n", (long long)data);
        for (off_t o = data; o < hole;) {
            ssize_t n = pread(fd, buf.data(), size_t(std::min<off_t>(hole - o, off_t(buf.size()))), o);
            if (n <= 0) {
                break;
            }
            fwrite(buf.data(), 1, size_t(n), p);
            o += n;
        }
        pos = hole;
    }
    close(fd);
    pclose(p);
    std::string out = sh("cut -d' ' -f1 '" + tmp + "'");
    unlink(tmp.c_str());
    return out;
}

// The disks of the recorder-mode fixtures: 256-sector clusters (small recordings span
// several clusters) on a sparse 40 GiB image. At that cluster size the extended and
// second index stay inside the second directory area only from about 36 GiB on; the
// format refuses smaller partitions. A format writes about 30 MB of it.
constexpr uint32_t kFixtureSecPerClus = 256;
constexpr uint64_t kDiskBytes = 40ull << 30;

inline void make_image(const std::string& path, uint64_t bytes)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(bytes)), 0);
    close(fd);
}

inline void stamp_magic(const std::string& path, uint64_t sector)
{
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, KL_MAGIC, 8, off_t(sector * 512)), 8);
    close(fd);
}

inline std::vector<uint8_t> read_at(const std::string& path, uint64_t off, size_t len)
{
    std::vector<uint8_t> v(len);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, v.data(), len, off_t(off)), ssize_t(len));
    close(fd);
    return v;
}

// The sectors in which two sparse images of one size differ (only their data extents
// are read: holes of both read as zeros).
inline std::vector<uint64_t> changed_sectors(const std::string& a, const std::string& b)
{
    std::vector<uint64_t> out;
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    if (fa < 0 || fb < 0) {
        ADD_FAILURE() << "cannot open " << a << " or " << b;
        return out;
    }
    const off_t size = std::max(lseek(fa, 0, SEEK_END), lseek(fb, 0, SEEK_END));
    std::vector<std::pair<off_t, off_t>> extents;
    for (int fd : {fa, fb}) {
        for (off_t pos = 0; pos < size;) {
            off_t data = lseek(fd, pos, SEEK_DATA);
            if (data < 0) {
                break;
            }
            off_t hole = lseek(fd, data, SEEK_HOLE);
            extents.push_back({data / 512 * 512, hole});
            pos = hole;
        }
    }
    std::sort(extents.begin(), extents.end());
    std::vector<uint8_t> x(512), y(512);
    off_t done = 0;
    for (const auto& [from, to] : extents) {
        for (off_t o = std::max(from, done); o < to; o += 512) {
            std::fill(x.begin(), x.end(), 0);
            std::fill(y.begin(), y.end(), 0);
            (void)!pread(fa, x.data(), 512, o);
            (void)!pread(fb, y.data(), 512, o);
            if (x != y) {
                out.push_back(uint64_t(o / 512));
            }
        }
        done = std::max(done, to);
    }
    close(fa);
    close(fb);
    return out;
}

inline std::atomic<int64_t> g_now{1797261253};
struct VirtualClock {
    VirtualClock()
    {
        kl_clock c{};
        c.now = [] { return g_now.load(); };
        c.tick_ms = [] { return uint32_t(g_now.load() * 1000); };
        c.sleep_ms = [](uint32_t ms) { g_now += ms / 1000; };
        kl_set_clock(&c);
    }
    ~VirtualClock() { kl_set_clock(nullptr); }
};

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 r(seed);
    for (auto& b : v) {
        b = uint8_t(r());
    }
    return v;
}

// Recorder mode over the listed images, formatting blank disks that carry the magic.
inline int recorder_init(const std::vector<std::string>& images, uint32_t secPerClus = kFixtureSecPerClus)
{
    ide_set_disk_list(images);
    kl_set_host_mode(0);
    kl_set_capability(0, 1);
    kl_set_sec_per_clus(secPerClus);
    ide_close_all();
    ide_init();
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    return n;
}

inline int host_init(const std::vector<std::string>& images)
{
    ide_set_disk_list(images);
    ide_close_all();
    ide_init();
    kl_set_host_mode(1);
    int n = 0;
    kl_time t0 = 0;
    kl_file_sys_init(&n, &t0);
    return n;
}

inline int record(int disk, int part, uint32_t channel, const std::vector<uint8_t>& data, size_t piece = 7001)
{
    int h = -1;
    int rc = kl_rec_open(disk, part, channel, 2, 0, 3, &h);
    if (rc) {
        return rc;
    }
    for (size_t off = 0; off < data.size(); off += piece) {
        size_t n = std::min(piece, data.size() - off);
        if ((rc = kl_rec_write(h, data.data() + off, uint32_t(n)))) {
            return rc;
        }
        g_now += 1;
    }
    return kl_rec_close(h);
}

inline std::vector<uint8_t> read_all(const kl_file_info& f, size_t chunk)
{
    std::vector<uint8_t> out;
    kl_file_handle* h = kl_fopen(kl_file_path(f).c_str(), "rb");
    EXPECT_NE(h, nullptr) << kl_file_path(f);
    if (!h) {
        return out;
    }
    std::vector<uint8_t> buf(chunk);
    size_t n;
    while ((n = kl_fread(buf.data(), 1, chunk, h)) > 0) {
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    }
    kl_fclose(h);
    return out;
}

inline std::vector<kl_file_info> search(uint32_t channel = 0xFFFF)
{
    std::vector<kl_file_info> v(64);
    int count = int(v.size());
    kl_file_search_all(channel, kl_make_time(0, 1, 1, 0, 0, 0), kl_make_time(63, 12, 31, 23, 59, 59), &count, v.data(),
                       0xFF, 0, 0xFFFFFFFF);
    v.resize(size_t(count));
    return v;
}

inline bool same_prefix(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    // Recordings are kept in whole sectors: the tail of the last sector is zero.
    if (got.size() < want.size() || got.size() - want.size() >= 512) {
        return false;
    }
    return std::equal(want.begin(), want.end(), got.begin()) &&
           std::all_of(got.begin() + long(want.size()), got.end(), [](uint8_t b) { return b == 0; });
}

} // namespace klfs_test
