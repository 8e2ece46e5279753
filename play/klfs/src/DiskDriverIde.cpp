// Raw disk access over block devices and disk images: the KLFS volumes found on the
// listed drives (whole drive, or inside an MBR, extended or GPT partition), sector
// transfers by pread/pwrite, the in-memory overlay of host mode, the device operation
// table and the idle check.
#include "KlfsBytes.h"
#include "klfs/klfs.h"

#include <platform/IniFile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klplay {

namespace {

// One slot per volume found, not per drive: a drive with several volumes fills several slots, each
// with its own descriptor to close. Sector numbers used with a slot count from startByte, not from
// the start of the drive.
struct Disk {
    int fd = -1;
    bool rw = false;       // fd opened read-write
    bool writable = false; // named in the explicit list
    std::string path;
    uint64_t startByte = 0;
    // Keyed by volume-relative sector. The sorted order matters: reads, direct writes and flushes
    // all work on ranges or from the lowest key up.
    std::map<uint64_t, std::array<uint8_t, 512>> overlay;
};

// Entry i here and g_disks[i] describe the same volume; ide_init fills both together.
ide_disk_table g_table{};
Disk g_disks[KL_MAX_DISKS];
std::vector<std::string> g_listOverride;
bool g_haveOverride = false;
std::string g_configFile;
// Guards the two counters below and nothing else; the disk slots and overlays are not covered by
// it.
std::mutex g_intentMutex;
int g_intentDepth = 0;       // permissions for the whole disk
int g_sectorIntentDepth = 0; // permissions for the written sectors only

struct DevOps {
    kl_dev_rw read;
    kl_dev_rw write;
};
int dev0_read(uint16_t d, uint16_t c, uint64_t s, void* b) { return ide_read_sectors(d, c, s, b); }
int dev0_write(uint16_t d, uint16_t c, uint64_t s, void* b) { return kl_dev_write(d, c, s, b); }
// Only row 0 starts out filled. The other rows stay null until kl_set_dev_ops, and transfers
// through a null entry return -1.
DevOps g_ops[8] = {{dev0_read, dev0_write}};

struct Idle {
    uint32_t last;
    uint32_t timeout;
};
// Indexed by disk number but independent of the disk table: a rescan does not clear it.
Idle g_idle[4096];

// Succeeds only when all len bytes arrived. Short reads continue where they stopped, while end of
// file counts as failure and can leave the buffer partly filled.
bool full_pread(int fd, void* buf, size_t len, uint64_t off)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::pread(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

// A failure can leave the first part of the range already written.
bool full_pwrite(int fd, const void* buf, size_t len, uint64_t off)
{
    auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::pwrite(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
        off += uint64_t(n);
    }
    return true;
}

// fstat gives no usable size for a block device, so that case asks the kernel. Anything neither
// block device nor regular file reports 0, which makes find_volumes return nothing.
uint64_t drive_bytes(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return 0;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t b = 0;
        if (ioctl(fd, BLKGETSIZE64, &b) == 0) {
            return b;
        }
        return 0;
    }
    return S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// Empty items are dropped, so "a::b:" gives "a" and "b". A path that itself contains a colon
// cannot be listed.
std::vector<std::string> split_list(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find(':', i);
        if (j == std::string::npos) {
            j = s.size();
        }
        if (j > i) {
            out.push_back(s.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// The explicit list, or empty when none is configured.
std::vector<std::string> explicit_list()
{
    if (g_haveOverride) {
        return g_listOverride;
    }
    // A variable that is set but holds no paths still ends the search here: the settings file is
    // not consulted and ide_init scans the system disks.
    if (const char* env = getenv("VQR_KLFS_DISKS")) {
        return split_list(env);
    }
    if (!g_configFile.empty()) {
        return split_list(vqr::platform::IniFile::read(g_configFile, "KLFS", "Disks"));
    }
    return {};
}

std::vector<std::string> system_disks()
{
    std::vector<std::string> out;
    DIR* dir = opendir("/sys/block");
    if (!dir) {
        return out;
    }
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // Skips the dot entries as well as loop and RAM devices. Partitions are not needed from
        // here, as find_volumes locates them itself.
        if (n.empty() || n[0] == '.' || n.rfind("loop", 0) == 0 || n.rfind("ram", 0) == 0) {
            continue;
        }
        out.push_back("/dev/" + n);
    }
    closedir(dir);
    return out;
}

bool is_klfs(const uint8_t* sector) { return std::memcmp(sector, "KLFS", 4) == 0; }

// Byte offsets of every KLFS volume on the drive: the drive itself, or its partitions
// (primary, logical along the extended chain, GPT entries).
struct Volume {
    uint64_t startByte;
    uint64_t sectors;
};
std::vector<Volume> find_volumes(int fd, uint64_t bytes)
{
    std::vector<Volume> out;
    uint8_t s[512];
    if (bytes < 512 || !full_pread(fd, s, 512, 0)) {
        return out;
    }
    // Tested before the partition table, so a volume starting at sector 0 claims the whole drive
    // and nothing else is searched.
    if (is_klfs(s)) {
        out.push_back({0, bytes / 512});
        return out;
    }
    if (s[510] != 0x55 || s[511] != 0xAA) {
        return out;
    }
    std::vector<std::pair<uint64_t, uint64_t>> starts;
    uint8_t mbr[512];
    std::memcpy(mbr, s, 512);
    bool gpt = false;
    for (int i = 0; i < 4; ++i) {
        // The four 16-byte entries start at byte 446, so entry 2 lies at 478. Within an entry,
        // byte 4 is the type, 8 the start sector and 12 the sector count.
        const uint8_t* e = mbr + 446 + 16 * i;
        uint8_t type = e[4];
        uint64_t lba = ReadLe32(e + 8), cnt = ReadLe32(e + 12);
        if (type == 0 || cnt == 0) {
            continue;
        }
        // The protective entry only says that a GPT exists; it covers the drive and is no
        // candidate itself.
        if (type == 0xEE) {
            gpt = true;
            continue;
        }
        if (type == 0x05 || type == 0x0F || type == 0x85) {
            // Extended chain: each EBR holds one logical entry and a link to the next.
            uint64_t ext = lba, cur = lba;
            // The hop limit, together with the forward-only test on the link below, ends the walk
            // on a damaged or circular chain.
            for (int hop = 0; hop < 128; ++hop) {
                uint8_t ebr[512];
                if ((cur + 1) * 512 > bytes || !full_pread(fd, ebr, 512, cur * 512) || ebr[510] != 0x55 ||
                    ebr[511] != 0xAA) {
                    break;
                }
                const uint8_t* l = ebr + 446;
                if (l[4] != 0 && ReadLe32(l + 12) != 0) {
                    // A logical start is relative to its own EBR, while the link below is relative
                    // to the extended partition. With ext 2048, an entry start of 63 gives 2111; a
                    // link of 10240 leads to the EBR at 12288, where another 63 gives 12351.
                    starts.push_back({cur + ReadLe32(l + 8), ReadLe32(l + 12)});
                }
                const uint8_t* n = ebr + 462;
                if (n[4] == 0 || ReadLe32(n + 8) == 0) {
                    break;
                }
                uint64_t next = ext + ReadLe32(n + 8);
                if (next <= cur) {
                    break;
                }
                cur = next;
            }
            continue;
        }
        starts.push_back({lba, cnt});
    }
    if (gpt) {
        uint8_t h[512];
        // The GPT header is read from byte 512, sector 1 in units of 512 bytes, the sector size
        // used throughout.
        if (full_pread(fd, h, 512, 512) && std::memcmp(h, "EFI PART", 8) == 0) {
            uint64_t entLba = ReadLe64(h + 72);
            uint32_t n = ReadLe32(h + 80), esz = ReadLe32(h + 84);
            // Bounds the buffer and the loop against a damaged header. The minimum of 128 also
            // keeps the fields read at bytes 0 to 47 inside the entry.
            if (esz >= 128 && esz <= 4096 && n <= 1024) {
                std::vector<uint8_t> ent(esz);
                for (uint32_t i = 0; i < n; ++i) {
                    uint64_t off = entLba * 512 + uint64_t(i) * esz;
                    if (off + esz > bytes || !full_pread(fd, ent.data(), esz, off)) {
                        break;
                    }
                    bool empty = true;
                    // An all-zero type GUID marks an unused entry; used ones may follow it, so the
                    // scan goes on.
                    for (int k = 0; k < 16; ++k) {
                        empty = empty && ent[size_t(k)] == 0;
                    }
                    uint64_t first = ReadLe64(ent.data() + 32), last = ReadLe64(ent.data() + 40);
                    if (!empty && first != 0 && last >= first) {
                        // The last sector is inclusive: first 2048 and last 4095 make 2048
                        // sectors.
                        starts.push_back({first, last - first + 1});
                    }
                }
            }
        }
    }
    for (auto [lba, cnt] : starts) {
        // Must come before the clamp below, where the unsigned subtraction would wrap for a start
        // past the end.
        if (lba >= bytes / 512) {
            continue;
        }
        // A volume never reaches past the drive's end.
        cnt = std::min<uint64_t>(cnt, bytes / 512 - lba);
        // Partition types are not relied on; the signature in the first sector decides.
        if (full_pread(fd, s, 512, lba * 512) && is_klfs(s)) {
            out.push_back({lba * 512, cnt});
        }
    }
    return out;
}

} // namespace

// Only stores the list; the disks change at the next ide_init.
void ide_set_disk_list(const std::vector<std::string>& paths)
{
    g_listOverride = paths;
    g_haveOverride = !paths.empty(); // an empty list falls back to the environment and settings
}

void ide_set_config_file(const std::string& iniPath) { g_configFile = iniPath; }

void ide_close_all()
{
    // Cached blocks are written before their disks go away, then forgotten: disk
    // indexes may name other drives after the next scan.
    sync_all_dev();
    buffer_init();
    for (uint32_t i = 0; i < g_table.count && i < KL_MAX_DISKS; ++i) {
        if (g_disks[i].fd >= 0) {
            ::close(g_disks[i].fd);
        }
        // With the descriptor at -1, transfers on this slot return -1 even though the table still
        // lists it. Table and overlay stay until ide_init resets them.
        g_disks[i].fd = -1;
        g_disks[i].rw = false;
    }
}

// Returns 1 even when no volume was found; the number found comes from ide_getinfo64 or
// StorageGetDevices.
int ide_init()
{
    ide_close_all();
    for (auto& d : g_disks) {
        if (d.fd >= 0) {
            ::close(d.fd);
        }
        // Drops the overlay too, so host-mode writes that were never flushed to the disk are lost
        // here.
        d = Disk{};
    }
    g_table = ide_disk_table{};
    std::vector<std::string> listed = explicit_list();
    bool explicitList = !listed.empty();
    std::vector<std::string> cand = explicitList ? listed : system_disks();
    for (const std::string& path : cand) {
        if (g_table.count >= uint32_t(KL_MAX_DISKS)) {
            break;
        }
        // Opened read-only even for listed disks; make_disk_writable reopens the path at the first
        // write that must reach the disk.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        uint64_t bytes = drive_bytes(fd);
        std::vector<Volume> vols = find_volumes(fd, bytes);
        for (const Volume& v : vols) {
            if (g_table.count >= uint32_t(KL_MAX_DISKS)) {
                break;
            }
            uint32_t idx = g_table.count;
            Disk& d = g_disks[idx];
            // A single volume takes over fd; several get duplicates, so each slot can close its
            // own. The shared file position does no harm because transfers pass explicit offsets.
            d.fd = vols.size() == 1 ? fd : ::dup(fd);
            d.path = path;
            d.startByte = v.startByte;
            d.writable = explicitList;
            // The volume's own size: a volume inside a partition must not reach the
            // partitions behind it.
            g_table.sectors[idx] = v.sectors;
            g_table.present_mask |= 1u << idx;
            g_table.count++;
        }
        // With exactly one volume the slot now owns fd, so it must stay open. Otherwise the slots
        // hold duplicates, or nothing was found.
        if (vols.size() != 1) {
            ::close(fd);
        }
    }
    return 1;
}

int ide_getinfo64(ide_disk_table* out)
{
    if (!out) {
        return -1;
    }
    *out = g_table;
    return int(g_table.count);
}

// These four queries take any disk number and answer 0, an empty string or false when it is out of
// range.
uint64_t ide_partition_start(uint16_t disk) { return disk < KL_MAX_DISKS ? g_disks[disk].startByte : 0; }
std::string ide_disk_path(uint16_t disk) { return disk < KL_MAX_DISKS ? g_disks[disk].path : std::string(); }
bool ide_disk_writable(uint16_t disk) { return disk < KL_MAX_DISKS && g_disks[disk].writable; }
size_t ide_overlay_sectors(uint16_t disk) { return disk < KL_MAX_DISKS ? g_disks[disk].overlay.size() : 0; }

// Permission lasts as long as the object. Counters instead of flags let intents nest or overlap,
// and they are global: a live intent applies to writes on every disk and from any thread.
kl_write_intent::kl_write_intent(scope s) : m_scope(s)
{
    std::lock_guard<std::mutex> g(g_intentMutex);
    ++(m_scope == whole_disk ? g_intentDepth : g_sectorIntentDepth);
}
kl_write_intent::~kl_write_intent()
{
    std::lock_guard<std::mutex> g(g_intentMutex);
    --(m_scope == whole_disk ? g_intentDepth : g_sectorIntentDepth);
}

// Reopens a listed disk read-write and, when asked, writes its overlay through first.
static bool make_disk_writable(Disk& d, bool flushOverlay)
{
    // Drives found by the system scan stop here, so they are never opened for writing.
    if (!d.writable) {
        return false;
    }
    if (!d.rw) {
        // The new descriptor is opened before the old one is closed, so a failed open leaves the
        // disk readable.
        int fd = ::open(d.path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(d.fd);
        d.fd = fd;
        d.rw = true;
    }
    // A sector leaves the overlay only after its write succeeded, so after a failure the rest is
    // kept and a later call resumes there.
    while (flushOverlay && !d.overlay.empty()) {
        auto it = d.overlay.begin();
        if (!full_pwrite(d.fd, it->second.data(), 512, d.startByte + it->first * 512)) {
            return false;
        }
        d.overlay.erase(it);
    }
    return true;
}

// Reads the disk first, then lays the overlay on top, so callers see host-mode writes that the
// disk does not hold.
int ide_read_sectors(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk >= g_table.count || disk >= KL_MAX_DISKS || !buf) {
        return -1;
    }
    Disk& d = g_disks[disk];
    // The last test catches wraparound: a sector near the 64-bit limit plus count would come out
    // small and pass the size check.
    if (d.fd < 0 || sector + count > g_table.sectors[disk] || sector + count < sector) {
        return -1;
    }
    if (!full_pread(d.fd, buf, size_t(count) * 512, d.startByte + sector * 512)) {
        return -1;
    }
    if (!d.overlay.empty()) {
        auto* p = static_cast<uint8_t*>(buf);
        // Reading 8 sectors at 100 with sector 103 in the overlay replaces bytes 1536 to 2047 of
        // the buffer.
        for (auto it = d.overlay.lower_bound(sector); it != d.overlay.end() && it->first < sector + count; ++it) {
            std::memcpy(p + (it->first - sector) * 512, it->second.data(), 512);
        }
    }
    return 0;
}

int ide_write_sectors(uint16_t disk, uint16_t count, uint64_t sector, const void* buf)
{
    if (disk >= g_table.count || disk >= KL_MAX_DISKS || !buf) {
        return -1;
    }
    Disk& d = g_disks[disk];
    if (d.fd < 0 || sector + count > g_table.sectors[disk] || sector + count < sector) {
        return -1;
    }
    bool whole = false, sectors = false;
    {
        // The counters are sampled once; the lock is not held during the transfer.
        std::lock_guard<std::mutex> g(g_intentMutex);
        whole = g_intentDepth > 0;
        sectors = g_sectorIntentDepth > 0;
    }
    // Direct writes happen outside host mode or under an intent. Otherwise the data goes to the
    // overlay, which needs no writable disk.
    if (!g_fs_adapt || whole || sectors) {
        // A sectors-only intent leaves other overlay sectors in memory; the whole-disk scope
        // writes them out first, before the new data.
        const bool flush = !g_fs_adapt || whole;
        if (!make_disk_writable(d, flush)) {
            kl_printf("ide_write_sectors: disk %u (%s) is not writable\n", disk, d.path.c_str());
            return -1;
        }
        if (!full_pwrite(d.fd, buf, size_t(count) * 512, d.startByte + sector * 512)) {
            return -1;
        }
        // The disk now holds these sectors: older copies kept aside must not hide them.
        d.overlay.erase(d.overlay.lower_bound(sector), d.overlay.lower_bound(sector + count));
        return 0;
    }
    // Host mode: the volume layer's own writes stay in memory until the next init.
    auto* p = static_cast<const uint8_t*>(buf);
    for (uint16_t i = 0; i < count; ++i) {
        // Creates the entry or overwrites the earlier copy, so rewriting a sector does not grow
        // the overlay.
        std::memcpy(d.overlay[sector + i].data(), p + size_t(i) * 512, 512);
    }
    return 0;
}

// Power control does nothing here; both calls just report success.
int ide_wakeup(uint16_t) { return 0; }
int ide_set_standby(uint16_t, int) { return 0; }

int StorageGetDevices() { return int(g_table.count); }

int StorageGetInfo(int disk, kl_storage_info* out)
{
    if (!out || disk < 0 || disk >= int(g_table.count)) {
        return -1;
    }
    // Disk 0 becomes /mnt/idea, disk 1 /mnt/ideb.
    std::snprintf(out->name, sizeof out->name, "/mnt/ide%c", 'a' + disk);
    out->sectors = g_table.sectors[disk];
    std::snprintf(out->serial, sizeof out->serial, "%d", disk);
    return 0;
}

int kl_set_dev_ops(int type, kl_dev_rw read, kl_dev_rw write)
{
    if (type < 0 || type >= 8) {
        return -1;
    }
    // For row 0 two nulls mean the defaults; for other rows they clear the entry, and transfers
    // through it then fail.
    if (type == 0 && !read && !write) {
        g_ops[0] = {dev0_read, dev0_write}; // back to the raw disk
        return 0;
    }
    g_ops[type].read = read;
    g_ops[type].write = write;
    return 0;
}

int kl_dev_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    return ide_read_sectors(disk, count, sector, buf);
}

// Logs fields of a few known metadata sectors as they pass by. It changes nothing and returns 0 in
// every case.
int kl_dev_write_notice(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    (void)disk;
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    if (sector < (1ull << 32) && b) {
        for (uint16_t i = 0; i < count; ++i) {
            uint64_t s = sector + i;
            const uint8_t* p = b + size_t(i) * 512;
            if (s == KL_DISK_INFO_SEC || s == KL_DISK_INFO_SEC2) {
                kl_printf("dump_pds::version:%u,sub_version:%u,ext_flag:%u,check_flag:%u\n", ReadLe32(p + 40),
                          ReadLe32(p + 44), ReadLe32(p + 48), ReadLe32(p + 308));
            } else if (s == KL_TEMP_PARAM_OFFSET || s == KL_TEMP_PARAM_OFFSET2) {
                kl_printf("dump_pdp::tpoffset:%u,tpoffset2:%u,check_flag:%u,flag:%d\n", ReadLe32(p + 64), ReadLe32(p + 240),
                          ReadLe32(p + 328), s == KL_TEMP_PARAM_OFFSET ? 0 : 1);
            }
        }
    }
    return 0;
}

int kl_dev_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    // Runs before the write, so the log line appears even when the write then fails.
    kl_dev_write_notice(disk, count, sector, buf);
    return ide_write_sectors(disk, count, sector, buf);
}

// Row selection by the device word, used by the block cache.
int kl_ops_read(uint32_t dev, uint16_t count, uint64_t sector, void* buf)
{
    // Bits 16 to 18 pick the row and the low 16 bits the disk: 0x00020001 is row 2, disk 1. The
    // mask keeps the index inside the eight rows.
    DevOps& o = g_ops[(dev >> 16) & 7];
    return o.read ? o.read(uint16_t(dev & 0xFFFF), count, sector, buf) : -1;
}
int kl_ops_write(uint32_t dev, uint16_t count, uint64_t sector, void* buf)
{
    DevOps& o = g_ops[(dev >> 16) & 7];
    return o.write ? o.write(uint16_t(dev & 0xFFFF), count, sector, buf) : -1;
}

void kl_dev_get_idle(uint16_t disk, uint32_t* lastAccess, uint32_t* timeoutMs)
{
    // Disk numbers outside the table read as zeros; either output pointer may be null.
    const Idle e = disk < 4096 ? g_idle[disk] : Idle{};
    if (lastAccess) *lastAccess = e.last;
    if (timeoutMs) *timeoutMs = e.timeout;
}

void kl_dev_set_idle(uint16_t disk, uint32_t lastAccess, uint32_t timeoutMs)
{
    if (disk < 4096) {
        g_idle[disk] = {lastAccess, timeoutMs};
    }
}

void kl_dev_touch(uint16_t disk)
{
    if (disk < 4096) {
        g_idle[disk].last = kl_tick_ms();
    }
}

// The caller must hold the global lock.
void kl_dev_wake_if_idle(uint16_t disk)
{
    if (disk >= 4096) {
        return;
    }
    Idle& e = g_idle[disk];
    // A zero timeout turns the check off once an access has been recorded; with both values zero
    // the check still runs.
    if (e.timeout == 0 && e.last != 0) {
        return;
    }
    // Wakes at half the timeout, ahead of its end: with 10000 ms, once more than 5000 ms have
    // passed since the last access.
    if (kl_tick_ms() - e.last > e.timeout / 2) {
        // The lock is released so that others can run during the wake-up. State it protects may
        // have changed when this returns, so callers must not rely on values read before.
        kl_global_unlock();
        ide_wakeup(disk);
        kl_global_lock();
    }
}

} // namespace klplay
