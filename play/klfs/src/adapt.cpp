// The playback library's entry into the disk file system: disk initialisation under
// the lock reserved for it, and the operation table of its file-system object.
#include "KlfsInternal.h"

#include <mutex>

namespace klplay {

namespace {
std::recursive_mutex g_fsLock;
void hook_wakeup(int) {}
void hook_lock() { g_fsLock.lock(); }
void hook_unlock() { g_fsLock.unlock(); }

void* fs_open(const char* path, const char*) { return kl_fopen(path, "rb"); }
int fs_close(void* h) { return kl_fclose(static_cast<kl_file_handle*>(h)); }
size_t fs_read(void* buf, size_t, size_t count, void* h)
{
    return kl_fread(buf, 1, count, static_cast<kl_file_handle*>(h));
}
int fs_seek(void* h, long off, int whence) { return kl_fseek(static_cast<kl_file_handle*>(h), off, whence); }
int fs_seek64(void* h, int64_t off, int whence)
{
    return kl_fseek(static_cast<kl_file_handle*>(h), long(int32_t(uint32_t(off))), whence);
}
long fs_tell(void* h) { return kl_ftell(static_cast<kl_file_handle*>(h)); }
int64_t fs_tell64(void* h) { return kl_ftell64(static_cast<kl_file_handle*>(h)); }

const kl_file_system_ops g_ops = {fs_open, fs_close, fs_read, fs_seek, fs_seek64, fs_tell, fs_tell64};
} // namespace

int KLInitDisk()
{
    ide_close_all();
    if (ide_init() < 0) {
        kl_printf(" tid:%d, ide_init failed!\n", 0);
        return 0;
    }
    kl_set_host_mode(1);
    int count = 0;
    kl_time shutdown = 0;
    kl_file_sys_init(&count, &shutdown);
    kl_lock_hooks_t hooks{hook_wakeup, hook_lock, hook_unlock};
    kl_set_lock_hooks(&hooks);
    ide_disk_table table{};
    int n = ide_getinfo64(&table);
    if (n < 0) {
        kl_printf(" tid:%d, ide_getinfo64 failed!\n", 0);
        return 0;
    }
    return n;
}

const kl_file_system_ops* kl_get_file_system_ops() { return &g_ops; }

} // namespace klplay
