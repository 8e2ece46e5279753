// The playback library's entry into the disk file system: the one process-wide lock of
// the disk functions (the file system's global lock hooks take it too), disk
// initialisation under it, and the operation table of its file-system object, whose
// every call holds it.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace klplay {

namespace {
// Never destroyed: the hooks may be called until the very end of the process. It lives in
// the library's own storage, not on the heap, so a copy of the library that is unloaded
// leaves no block behind.
std::recursive_mutex& DiskLock()
{
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* lock = new (storage) std::recursive_mutex;
    return *lock;
}
void hook_wakeup(int) {}

void* fs_open(const char* path, const char*)
{
    kl_disk_guard guard;
    return kl_fopen(path, "rb");
}
int fs_close(void* h)
{
    kl_disk_guard guard;
    return kl_fclose(static_cast<kl_file_handle*>(h));
}
size_t fs_read(void* buf, size_t, size_t count, void* h)
{
    kl_disk_guard guard;
    return kl_fread(buf, 1, count, static_cast<kl_file_handle*>(h));
}
int fs_seek(void* h, long off, int whence)
{
    kl_disk_guard guard;
    return kl_fseek(static_cast<kl_file_handle*>(h), off, whence);
}
int fs_seek64(void* h, int64_t off, int whence)
{
    kl_disk_guard guard;
    return kl_fseek(static_cast<kl_file_handle*>(h), long(int32_t(uint32_t(off))), whence);
}
long fs_tell(void* h)
{
    kl_disk_guard guard;
    return kl_ftell(static_cast<kl_file_handle*>(h));
}
int64_t fs_tell64(void* h)
{
    kl_disk_guard guard;
    return kl_ftell64(static_cast<kl_file_handle*>(h));
}

const kl_file_system_ops g_ops = {fs_open, fs_close, fs_read, fs_seek, fs_seek64, fs_tell, fs_tell64};
} // namespace

void kl_disk_lock() { DiskLock().lock(); }
void kl_disk_unlock() { DiskLock().unlock(); }

void kl_install_disk_lock_hooks()
{
    const kl_lock_hooks_t hooks{hook_wakeup, kl_disk_lock, kl_disk_unlock};
    kl_set_lock_hooks(&hooks);
}

int KLInitDisk()
{
    kl_disk_guard guard;
    ide_close_all();
    if (ide_init() < 0) {
        kl_printf(" tid:%d, ide_init failed!\n", int(gettid()));
        return 0;
    }
    // Host mode before the file system starts, the lock hooks only after it: the
    // initialisation itself runs unlocked (under the disk lock held here).
    kl_set_host_mode(1);
    int count = 0;
    const kl_time shutdown = 0; // no shutdown time is known here
    kl_file_sys_init(&count, &shutdown);
    kl_install_disk_lock_hooks();
    ide_disk_table table{};
    const int n = ide_getinfo64(&table);
    if (n < 0) {
        kl_printf(" tid:%d, ide_getinfo64 failed!\n", int(gettid()));
        return 0;
    }
    return int(table.count);
}

const kl_file_system_ops* kl_get_file_system_ops() { return &g_ops; }

} // namespace klplay

namespace klplay {

int kl_statfs(const char* path, uint64_t* freeBytes, uint64_t* totalBytes, uint64_t* freeBytes2)
{
    const char* ide = path ? std::strstr(path, "/ide") : nullptr;
    char letter = 0;
    unsigned part = 0;
    if (!ide || std::sscanf(ide, "/ide%c%u", &letter, &part) != 2) {
        return -1;
    }
    kl_driver* d = (letter >= 'a' && letter <= 'z' && part <= 3) ? get_pdp(letter - 'a', int(part)) : nullptr;
    if (!d) {
        kl_printf("No such driver!\n");
        return -1;
    }
    const uint64_t clus = uint64_t(d->p.sec_pre_clus) * 512;
    const uint64_t total = uint64_t(d->p.total_clus) * clus;
    const uint64_t free = d->p.total_clus > d->p.current_cluster ? uint64_t(d->p.total_clus - d->p.current_cluster) * clus : 0;
    if (totalBytes) *totalBytes = total;
    if (freeBytes) *freeBytes = free;
    if (freeBytes2) *freeBytes2 = free;
    return 0;
}

int kl_format_clean(int disk)
{
    if (!g_fs_adapt) {
        return -1;
    }
    uint8_t sec0[512];
    if (blk_read_sectors(uint32_t(disk), 1, 0, sec0) != 0 || std::memcmp(sec0, KL_MAGIC, 7) != 0) {
        return -1;
    }
    kl_write_intent intent;
    std::vector<uint8_t> buf(8 * 512, 0);
    kl_time now = 0;
    kl_time_now(&now);
    std::snprintf(reinterpret_cast<char*>(buf.data() + 512), 512, "%s - %04d-%02d%02d %02d:%02d:%02d",
                  "WINDOWS CLEAN KLFS4.1 KEY WORDS", 2000 + kl_time_year(now), kl_time_month(now), kl_time_day(now),
                  kl_time_hour(now), kl_time_minute(now), kl_time_second(now));
    int rc = blk_write_sectors(uint32_t(disk), 8, 0, buf.data()) ? -1 : 0;
    std::fill(buf.begin(), buf.end(), 0);
    for (uint64_t i = 1; i < 512; ++i) {
        if (blk_write_sectors(uint32_t(disk), 8, 8 * i, buf.data()) != 0) {
            rc = -1;
        }
    }
    return rc;
}

} // namespace klplay
