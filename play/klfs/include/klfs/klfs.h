// Recorder disk file system: the packed time, the on-disk records, the raw disk layer,
// the block cache, the per-cluster items, the driver table, mount, format and search.
// Plain functions over fixed global tables; every function answers a small integer code
// (0 = success) and gives values back through pointer arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace klplay {

// ---------------------------------------------------------------- packed time
using kl_time = uint32_t;

inline kl_time kl_make_time(int yearOffset, int month, int day, int hour, int minute, int second)
{
    return (uint32_t(yearOffset & 63) << 26) | (uint32_t(month & 15) << 22) | (uint32_t(day & 31) << 17) |
           (uint32_t(hour & 31) << 12) | (uint32_t(minute & 63) << 6) | uint32_t(second & 63);
}
inline int kl_time_year(kl_time t) { return int(t >> 26); }
inline int kl_time_month(kl_time t) { return int((t >> 22) & 15); }
inline int kl_time_day(kl_time t) { return int((t >> 17) & 31); }
inline int kl_time_hour(kl_time t) { return int((t >> 12) & 31); }
inline int kl_time_minute(kl_time t) { return int((t >> 6) & 63); }
inline int kl_time_second(kl_time t) { return int(t & 63); }

int kl_time_cmp(kl_time a, kl_time b);
int kl_time_in_range(kl_time t, kl_time lower, kl_time upper);
int kl_is_leap_year(int yearOffset);
uint32_t kl_time_days(kl_time t);
uint32_t kl_time_to_seconds(kl_time t);
kl_time kl_seconds_to_time(uint32_t seconds);
int32_t kl_time_diff(kl_time a, kl_time b);
kl_time kl_time_add(kl_time t, int32_t seconds);
void kl_time_clear(kl_time* t);
void kl_time_print(kl_time t);
int kl_not(int v);

// Clock of the file system: "now" as calendar seconds (UTC epoch), the millisecond tick
// and the sleep. Replaceable so that tests run in virtual time.
struct kl_clock {
    std::function<int64_t()> now;      // seconds since 1970
    std::function<uint32_t()> tick_ms; // monotonic milliseconds
    std::function<void(uint32_t)> sleep_ms;
};
void kl_set_clock(const kl_clock* clock); // null restores the system clock
void kl_time_now(kl_time* out);           // local wall-clock time, packed
int64_t kl_time_to_calendar(const kl_time* t); // local calendar seconds; 0 for 0
uint32_t kl_tick_ms();
void kl_sleep_ms(uint32_t ms);

// Diagnostic output: every printf line of the file system goes through one sink.
using kl_log_sink = void (*)(int level, const char* line);
void kl_set_log_sink(kl_log_sink sink, int level);
void kl_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- layout constants
constexpr uint32_t KL_SECTOR = 512;
constexpr uint32_t KL_CHECK_FLAG = 0x55AA55AA;
constexpr uint32_t KL_FIRST_DIR_START_SEC = 187;
constexpr uint32_t KL_TEMP_PARAM_OFFSET = 34;
constexpr uint32_t KL_TEMP_PARAM_OFFSET2 = 66;
constexpr uint32_t KL_COLLISION_OFFSET = 38;
constexpr uint32_t KL_COLLISION_OFFSET2 = 70;
constexpr uint32_t KL_DISK_INFO_SEC = 30;
constexpr uint32_t KL_DISK_INFO_SEC2 = 62;
constexpr uint32_t KL_MAX_COLLISIONS = 128;
constexpr int KL_DRIVER_TYPES = 38;
constexpr const char KL_MAGIC[8] = {'K', 'L', 'F', 'S', '4', '.', '1', 0};

// Result codes shared by the subsystem.
enum : int {
    KL_OK = 0,
    KL_ERR_PARAM = 1,
    KL_ERR_READ = 3,
    KL_ERR_WRITE = 4,
    KL_ERR_RANGE = 5,
    KL_ERR_NOT_FOUND = 6,
    KL_ERR_NO_PARTITION = 7,
    KL_ERR_END = 11,
    KL_ERR_AT_STOP = 12,
    KL_ERR_NO_INDEX = 13,
    KL_ERR_FAILED = 15,
    KL_ERR_SICK = 16,
    KL_ERR_INVALID = 17,
    KL_ERR_GONE = 256,
};

// ---------------------------------------------------------------- on-disk records
// Partition parameter block: the first 336 bytes of its sector.
struct kl_driver_param {
    uint8_t reserved0[8];
    uint8_t F;
    uint8_t collision_dirty;
    uint8_t reserved10[2];
    uint32_t status;
    kl_time start_time1;
    kl_time end_time1;
    uint32_t current_cluster;
    uint32_t start_cluster2;
    uint32_t end_cluster2;
    kl_time start_time2;
    kl_time end_time2;
    uint32_t sector_size;
    uint32_t sec_pre_clus;
    uint8_t reserved52[4];
    uint32_t rev_clus;
    uint32_t index_offset;
    uint32_t temp_param_offset;
    uint32_t dir_offset;
    uint32_t data_offset;
    uint32_t total_clus;
    uint32_t e_clus;
    uint32_t driver_type;
    uint32_t ud_offset;
    uint32_t ud_item_size;
    uint32_t ud_item_slots;
    uint32_t ud_first_item;
    uint32_t ud_last_item;
    uint32_t dev;
    uint32_t saved_cluster;
    uint32_t index_restored_to;
    uint8_t reserved120[16];
    uint32_t second_dir_offset;
    uint32_t part;
    uint32_t player_offset;
    uint32_t player_size;
    uint32_t error_flag;
    uint32_t collision_offset;
    uint32_t collision_count;
    uint32_t collision_curpos;
    uint8_t reserved168[8];
    uint8_t hdd_log_fault;
    uint8_t hdd_log_fault_pending;
    uint8_t reserved178[2];
    uint32_t runtime180;
    uint32_t log_offset;
    uint32_t log_size;
    char partition_name[32];
    uint64_t start_sector;
    uint32_t word232;
    uint8_t reserved236[4];
    uint32_t temp_param_offset2;
    uint32_t collision_offset2;
    uint32_t hdd_log_offset;
    uint32_t hdd_log_size;
    uint32_t index_save_offset;
    uint32_t index_save_size;
    uint8_t major;
    uint8_t up_flag;
    uint8_t version;
    uint8_t build;
    uint32_t rev_header_offset;
    uint32_t rev_header_size;
    uint32_t sql_offset;
    uint32_t sql_total_cap;
    uint32_t real_sql_clus;
    uint8_t reserved288[40];
    uint32_t check_flag;
    uint32_t runtime332;
};
constexpr size_t KL_DRIVER_PARAM_BYTES = 336;
void kl_driver_param_decode(const uint8_t* src, kl_driver_param* out);
void kl_driver_param_encode(const kl_driver_param& p, uint8_t* dst);

// Directory item: 32 bytes per cluster.
struct kl_dir_item {
    uint8_t item_flag;
    uint8_t card_info;
    uint16_t item_num;
    kl_time start_time;
    kl_time end_time;
    uint32_t down_cluster_no;
    uint16_t end_length;
    uint16_t fill_sectors;
    uint32_t up_cluster_no;
    uint32_t first_cluster_no;
    uint8_t image;
    uint8_t byte29;
    uint8_t repeat_no;
    uint8_t channel_high;
};
constexpr size_t KL_DIR_ITEM_BYTES = 32;
void kl_dir_item_decode(const uint8_t* src, kl_dir_item* out);
void kl_dir_item_encode(const kl_dir_item& d, uint8_t* dst);

enum : uint8_t { KL_DIR_FREE = 0, KL_DIR_HEAD = 1, KL_DIR_CONT = 2, KL_DIR_RESUMED = 3, KL_DIR_RESERVED = 0xFE };

// Partition entry of the disk-info block.
struct kl_part_desc {
    uint64_t start;
    uint64_t size;
};

// Search result record: 72 bytes on the wire.
struct kl_file_info {
    uint32_t channel;
    uint8_t type;
    uint8_t flagged;
    uint8_t av;
    uint8_t image;
    uint8_t repeat_no;
    uint8_t pad9[3];
    kl_time start_time;
    kl_time end_time;
    int32_t length_kb;
    uint32_t dev;
    uint32_t part;
    uint32_t first_cluster;
    uint32_t ud_index;
    uint8_t pad40[32];
};
static_assert(sizeof(kl_file_info) == 72, "kl_file_info keeps its 72 bytes");
void kl_file_info_encode(const kl_file_info& f, uint8_t* dst);

// Format arithmetic of a partition of `size` sectors with `spc` sectors per cluster.
struct kl_layout {
    uint32_t dir_size;
    uint32_t index_size;
    uint32_t second_dir_offset;
    uint32_t index_offset;
    uint32_t data_offset;
    uint32_t rev_clus;
    uint32_t total_clus;
};
int kl_calc_layout(uint64_t size, uint32_t spc, bool v7, kl_layout* out);

// The extended-channel index and the second index of a partition (sectors relative to the
// partition, ends exclusive): one byte per cluster each, in the second directory area
// behind the items of the reserved clusters outside the database area. With small
// clusters the reserved clusters' share pushes them out of that area.
struct kl_item_areas {
    uint64_t ext_first;
    uint64_t ext_end;
    uint64_t second_first;
    uint64_t second_end;
};
uint64_t kl_ext_index_base(const kl_driver_param& p);
kl_item_areas kl_calc_item_areas(const kl_driver_param& p);
// True when both areas lie in [second_dir_offset, limit) (the partition has a second
// directory area and its database clusters are reserved ones).
bool kl_item_areas_inside(const kl_driver_param& p, uint64_t limit);
// Where the area after the second directory area begins on a loaded partition (the index
// area, else the data area): the bound the two areas must keep to write nothing over
// another area.
uint64_t kl_second_dir_limit(const kl_driver_param& p);

// Check of a loaded parameter block: 0 when sane, else KL_ERR_FAILED with a reason.
int kl_check_driver_param(const kl_driver_param& p, uint64_t partitionSize, std::string* why);

// ---------------------------------------------------------------- raw disk layer
constexpr int KL_MAX_DISKS = 32;
struct ide_disk_table {
    uint32_t count;
    uint32_t spare1;
    uint32_t present_mask;
    uint32_t spare2;
    uint64_t sectors[KL_MAX_DISKS];
};
struct kl_storage_info {
    char name[32];
    uint64_t sectors;
    char serial[152];
};

int ide_init();
int ide_getinfo64(ide_disk_table* out);
int ide_read_sectors(uint16_t disk, uint16_t count, uint64_t sector, void* buf);
int ide_write_sectors(uint16_t disk, uint16_t count, uint64_t sector, const void* buf);
void ide_close_all();
int ide_wakeup(uint16_t disk);
int ide_set_standby(uint16_t disk, int minutes);
int StorageGetDevices();
int StorageGetInfo(int disk, kl_storage_info* out);
// The candidate paths and the explicitly writable ones (VQR_KLFS_DISKS, [KLFS] Disks).
void ide_set_disk_list(const std::vector<std::string>& paths);
void ide_set_config_file(const std::string& iniPath);
// Where the KLFS volume of a disk begins on its drive, in bytes, and the drive's path.
uint64_t ide_partition_start(uint16_t disk);
std::string ide_disk_path(uint16_t disk);
bool ide_disk_writable(uint16_t disk);
// Scoped permission for calls meant to change a disk: writes reach the disk itself
// (the overlay is written through first); without it host-mode writes go to the overlay.
// A permission for the written sectors only leaves the rest of the overlay in memory.
class kl_write_intent {
public:
    enum scope { whole_disk, written_sectors };
    explicit kl_write_intent(scope s = whole_disk);
    ~kl_write_intent();
    kl_write_intent(const kl_write_intent&) = delete;
    kl_write_intent& operator=(const kl_write_intent&) = delete;

private:
    scope m_scope;
};
size_t ide_overlay_sectors(uint16_t disk);

using kl_dev_rw = int (*)(uint16_t disk, uint16_t count, uint64_t sector, void* buf);
int kl_set_dev_ops(int type, kl_dev_rw read, kl_dev_rw write);
int kl_dev_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf);
int kl_dev_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf);
int kl_dev_write_notice(uint16_t disk, uint16_t count, uint64_t sector, void* buf);
void kl_dev_touch(uint16_t disk);
void kl_dev_wake_if_idle(uint16_t disk);
void kl_dev_set_idle(uint16_t disk, uint32_t lastAccess, uint32_t timeoutMs);

// ---------------------------------------------------------------- hooks, host mode
extern int g_fs_adapt;
struct kl_lock_hooks_t {
    void (*wakeup)(int disk);
    void (*lock)();
    void (*unlock)();
};
void kl_set_host_mode(int on);
void kl_set_lock_hooks(const kl_lock_hooks_t* hooks);
void kl_global_lock();
void kl_global_unlock();
using kl_write_error_notice = void (*)(int* hot, uint32_t* status);
void kl_set_write_error_notice(kl_write_error_notice fn);

// ---------------------------------------------------------------- block cache
struct kl_buffer_head {
    uint32_t dev;
    uint64_t blocknr;
    uint8_t valid;
    uint8_t dirt;
    uint8_t count;
    kl_buffer_head* prev;
    kl_buffer_head* next;
    kl_buffer_head* prev_free;
    kl_buffer_head* next_free;
    uint8_t* data;
};
constexpr int KL_NR_BUFFERS = 4096;
void buffer_init();
int buffer_dev_init(uint32_t dev);
kl_buffer_head* getblk(uint32_t dev, uint64_t block);
kl_buffer_head* blk_get(uint32_t dev, uint64_t block);
kl_buffer_head* blk_get_quiet(uint32_t dev, uint64_t block);
void blk_put(kl_buffer_head* bh);
int blk_flush(kl_buffer_head* bh);
int sync_dev(uint32_t dev);
void sync_all_dev();
int blk_read_sectors(uint32_t dev, uint16_t count, uint64_t sector, void* dst);
int blk_read_sectors_quiet(uint32_t dev, uint16_t count, uint64_t sector, void* dst);
int blk_write_sectors(uint32_t dev, uint16_t count, uint64_t sector, const void* src);
int blk_write_sectors_quiet(uint32_t dev, uint16_t count, uint64_t sector, const void* src);
kl_buffer_head* keydata_read(uint32_t dev, uint64_t block, uint64_t block1, int mode);
int keydata_write(uint32_t dev, uint64_t block, uint64_t block1, kl_buffer_head* bh);
void buffer_dump();
extern uint8_t* kl_scratch_buffer;

// ---------------------------------------------------------------- drivers
constexpr int KL_MAX_DRIVERS = 4096;
// A stretch of clusters whose times only grow (start cluster 0 = unused).
struct kl_time_section {
    kl_time start_time;
    kl_time end_time;
    uint32_t start_cluster;
    uint32_t end_cluster;
};
constexpr int KL_MAX_SECTIONS = KL_MAX_COLLISIONS + 2;
struct kl_driver {
    kl_driver_param p;
    uint8_t collisions[512];
    kl_time_section sections[KL_MAX_SECTIONS];
    uint64_t stored_start; // start sector as the parameter block held it
    bool in_use;
};
kl_driver* get_pdp(int disk, int part);
kl_driver* get_pdp2(int disk, int part, uint32_t* type);
kl_driver* kl_driver_at(int slot);
int get_empty_driver();
int kl_init_pdp(int disk, int part);
// Loads a partition's parameters; a block that fails the sanity check against the
// partition's size is refused before anything is written.
kl_driver* fill_driver_param(int disk, int part, uint64_t start, uint64_t size = UINT64_MAX);
int kl_release_pdp(int disk, int part);
int kl_read_partitions(int disk, kl_part_desc out[4]);
int kl_write_partitions(int disk, const kl_part_desc in[4]);
int check_disk_ver(int disk, int* result);
int kl_set_capability(int type, int value);
int kl_get_capability(int type);
void kl_set_sec_per_clus(uint32_t spc);
uint32_t kl_get_default_sec_per_clus();
int kl_get_sec_per_clus(int disk, int part, uint32_t* out);
void kl_disk_io_error(int disk, uint64_t sector, int code);
void kl_deal_write_error(kl_driver* d, uint64_t sector, int code);
int kl_init_hddlog_header(kl_driver* d);
// A driver's summary: type, whether it is its type's work driver, number of time
// sections, the first and second time ranges (widened by its valid sections), total and
// free MB and its error flag. 0, or 1 when there is no such driver.
struct kl_driver_info {
    uint32_t type;
    uint32_t is_work;
    uint32_t sections;
    kl_time start1;
    kl_time end1;
    uint32_t has2;
    kl_time start2;
    kl_time end2;
    uint32_t total_mb;
    uint32_t free_mb;
    uint32_t error_flag;
};
static_assert(sizeof(kl_driver_info) == 44, "eleven words");
int kl_get_driver_info(int disk, int part, kl_driver_info* out);
// The player area (A) and the log area (B) of a partition: first absolute sector and
// size in sectors; 1 when there is no such driver.
int kl_get_area_a(int disk, int part, uint64_t* first, uint64_t* size);
int kl_get_area_b(int disk, int part, uint64_t* first, uint64_t* size);
// Bad space of a partition in MB; 0 without a driver.
uint32_t kl_get_error_space(int disk, int part);
// Start and end time of one time section of a partition: 0, or 1 when the section is
// out of range, not valid or expired (keep time).
int kl_get_section_range(int disk, int part, uint32_t section, kl_time* start, kl_time* end);
// Standby after `minutes` idle for one disk or every disk (the number of disks), and
// waking a disk, a driver's disk (through the wake-up hook when one is installed) and
// the disks of all work drivers; each wake-up records a new last access.
void kl_set_standby(int disk, int minutes);
int kl_set_standby_all(int minutes);
void kl_wakeup_disk(int disk);
void kl_wakeup_driver_disk(kl_driver* d);
void kl_wakeup_work_disks();
// Byte access to raw sectors through the block cache. A write into a sector that cannot
// be read first overwrites it with 512 '?' bytes; a read of such a sector gives '?'
// bytes. Each gives the bytes transferred (at most to the sector's end; 0 when the
// sector stays unavailable); the byte write goes on across sectors.
uint32_t kl_write_bytes_at_sector(int disk, uint64_t sector, uint32_t offset, const void* src, uint32_t length);
uint64_t kl_write_bytes(int disk, uint64_t byteOffset, const void* src, uint64_t length);
uint32_t kl_read_bytes_at_sector(int disk, uint64_t sector, uint32_t offset, void* dst, uint32_t length);
int save_pdp(kl_driver* d);
void kl_reset_drivers();
// Copies the read-error, write-error and disk-error sets (1024 bits: 32 words each) and
// the last failing metadata sector of every disk (1024 entries), then clears them; 15
// when a read or write error was recorded, else 0. Any destination may be null.
int kl_take_error_sets(uint32_t* readSet, uint32_t* writeSet, uint64_t* sectors, uint32_t* diskSet);
// Bit n of a set of 32-bit words (bit n % 32 of word n / 32): non-zero when set.
int kl_bit_test(const uint32_t* set, uint32_t n);
int kl_is_v7_driver(const kl_driver* d);
uint32_t kl_dev_of(const kl_driver* d);

// ---------------------------------------------------------------- items and cluster walk
int get_dir_item_info(kl_driver* d, uint32_t clus, kl_dir_item* out);
int get_dir_item_time(kl_driver* d, uint32_t clus, kl_time* out);
int get_dir_item_time1(kl_driver* d, uint32_t clus, kl_time* out);
int set_dir_item_info(kl_driver* d, uint32_t clus, const kl_dir_item* in, int flush);
int set_dir_item_down_clus(kl_driver* d, uint32_t clus, uint32_t down, int flush);
int set_dir_item_up_clus(kl_driver* d, uint32_t clus, uint32_t up, int flush);
int set_dir_item_end_time(kl_driver* d, uint32_t clus, kl_time t, int flush);
int set_dir_last_item(kl_driver* d, uint32_t clus, uint16_t endLength, kl_time t, int flush);
int set_dir_first_item(kl_driver* d, uint32_t clus, uint16_t endLength, uint16_t items, kl_time t, int flush);
int kl_make_dir_item(kl_dir_item* out, uint32_t channel, uint8_t av, uint8_t alarm, uint8_t image, uint8_t flag,
                     uint32_t up, uint32_t first, uint16_t itemNum, uint16_t fill);
uint32_t kl_dir_channel(const kl_driver* d, const kl_dir_item& it);
uint8_t kl_dir_alarm(const kl_dir_item& it);
int kl_walk_down(kl_driver* d, uint32_t clus, uint32_t* links, uint32_t* last);
int get_index_item_info(kl_driver* d, uint32_t clus, uint8_t* out);
int set_index_item_info(kl_driver* d, uint32_t clus, const uint8_t* in, int flush);
int set_index_flag(kl_driver* d, uint32_t clus, int flag, int flush);
void kl_make_index_item(uint8_t* out, uint32_t channel, int flag);
int get_index_item_info_ext(kl_driver* d, uint32_t clus, uint8_t* out);
int set_index_item_info_ext(kl_driver* d, uint32_t clus, uint8_t v, int flush);
int get_second_index_item_info(kl_driver* d, uint32_t clus, uint8_t* out);
int set_second_index_item_info(kl_driver* d, uint32_t clus, uint8_t v, int flush);
uint8_t kl_ext_of_channel(const kl_driver* d, uint32_t channel);
enum : int {
    WRITE_CLUS = 1, NEXT_CHANNEL_CLUS = 2, NEXT_FILE_CLUS = 3, DOWN_CHANNEL_CLUS = 4, BAD_CLUS = 5,
    PRE_CHANNEL_CLUS = 7, PRE_FILE_CLUS = 8, DOWN_CLUS = 9, NEXT_ANY_FILE_CLUS = 10, UP_CLUS = 11,
    UP_CHANNEL_CLUS = 12
};
int get_index_clus(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, uint32_t channel);
int kl_fill_file_info(kl_driver* d, uint32_t clus, kl_file_info* out);

// ---------------------------------------------------------------- disk log
int hddlog_append(kl_driver* d, const char* category, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int hddlog_append_text(kl_driver* d, const char* category, const char* message);
// The message formatted once and appended, as text, to the log of every mounted
// partition; 0.
int hddlog_append_all(const char* category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the log header of a partition; 0, or 1 when it cannot be read.
int hddlog_info(kl_driver* d);
// Reads the log oldest first in pieces of at most size - 1 characters: 1 when the piece
// reaches the newest text (or on failure), 0 when more follows.
int hddlog_get(kl_driver* d, uint32_t* offset, char* buf, uint32_t size);

// ---------------------------------------------------------------- user data
// Items: card number (10 bytes), channel byte, fill pass, first cluster. A pattern
// nibble or item nibble of 0xF matches anything; a pattern channel byte 255 any channel.
bool ud_pattern_match(const uint8_t pattern[12], const uint8_t item[12]);
int ud_add_item(kl_driver* d, uint32_t firstCluster, const uint8_t data[12], uint32_t* outSlot);
int ud_read_item(kl_driver* d, uint32_t slot, uint32_t firstCluster, uint8_t out[12]); // 0, 10 or 3
int ud_check_item(kl_driver* d);
// Whether the user-data items from a slot on match card patterns (12 bytes each, matched
// in turn against the recording's items): 0 found, 10 not found, 3 read failure. Without
// patterns every recording matches.
int ud_search(kl_driver* d, const uint8_t* patterns, uint32_t count, uint32_t firstCluster, uint32_t startSlot);
// Zeroes the whole user-data area; 0 or the write's code.
int ud_clear(kl_driver* d);
// Prints a card record ("CardNO: ...").
void ud_print_card(const uint8_t item[12]);
// Prints a partition's user-data items from the first to the last (pausing 10 ms after
// each), or those of every mounted partition.
void ud_dump(kl_driver* d);
void ud_dump_all();
// After an unclean stop: the last item moves past items an interrupted add left behind,
// the first item over empty slots.
int restore_ud_area(kl_driver* d);

// ---------------------------------------------------------------- restore
uint32_t calcu_file_length(kl_time later, kl_time earlier, int image);
int restore_fs41(kl_driver* d);
int restore_clus_index(kl_driver* d);
// The second restore: from a cluster that is certainly on disk (searched backwards from
// the write position, clock jumps listed) forward over the clusters written after it.
int search_safe_clus(kl_driver* d, uint32_t* safe, uint32_t* list, uint32_t* count);
int recover_clus(kl_driver* d, uint32_t clus, uint16_t endLength);
int restore_fs_new(kl_driver* d);
// A dry run of the restore around a cluster of disk 0 partition 0: prints, writes nothing.
int test_restore_fs41(int disk, int part, uint32_t clus);
void kl_set_restore_shutdown_time(kl_time t);

// ---------------------------------------------------------------- volume
int kl_file_sys_init(int* count, const kl_time* shutdown);
int kl_file_sys_init2(int* count, const kl_time* shutdown, int maxParts);
// Initialisation without disks: every driver, cached sector and handle is forgotten.
int kl_file_sys_init_nodisk(int* count, const kl_time* shutdown);
int kl_fs_mount(int disk, int part);
// The mount of a partition without the sick-disk handling: a partition in error whose
// metadata area reads completely gets its error flag cleared; a mount entry goes to the
// disk log. 0 or -1.
int kl_fs_mount_check(int disk, int part);
// 0 when sector 0 of the disk begins with the magic, 16 when it does not, 3 when it
// cannot be read.
int kl_check_sector0(int disk);
// At every initialisation: each type's work driver is chosen anew; one whose writer is
// within 256 clusters of its end (and that has no second range) begins its next cycle.
// The mount generation rises.
void kl_start_cycle_check();
// Disk-log entries: one per mounted driver at initialisation, one for a mount.
int _append_init_log();
int _append_mount_log(kl_driver* d);
uint32_t kl_mount_generation();
int kl_format_driver(int disk, int part, uint32_t spc);
// The parameter block that a format of a partition (start, size in sectors) writes, with
// its layout, computed without touching the disk (dev and part are left 0): 0; 1 for a
// size or cluster size the format refuses, among them one whose extended and second index
// would leave the second directory area; 5 when the database area leaves fewer than 512
// recording clusters. Refusals are printed.
int kl_format_plan(uint64_t start, uint64_t size, uint32_t spc, bool v7, bool ext, uint32_t sqlSectors,
                   kl_driver_param* out, kl_layout* layout);
// A refused cluster size or size leaves the disk as it was, its table included (the
// table is rewritten first only once the format's plan holds; in host mode, where the
// format writes nothing, the table is rewritten as before).
int kl_format_disk(int disk);
// Index area to (direction 1) or from (0) the partition's last cluster; the directory
// head from sector 187 to (1) or from (0) the last five 4096-sector blocks of the disk.
int copy_index(int disk, int part, int direction);
int backup_dir(int disk, int direction);
// Format with a database area of sqlSectors behind the reserved clusters (any mode).
int kl_format_driver_ext(int disk, int part, uint32_t spc, uint32_t sqlSectors);
int kl_format_disk_ext(int disk, uint32_t spc, uint32_t sqlSectors);
int get_sector_info(int disk, int part, uint32_t spc, uint64_t* start, uint64_t* size);
int kl_calc_init2_layout(uint64_t diskSectors, int maxParts, kl_part_desc out[4]);

// ---------------------------------------------------------------- reserved-area manager
struct kl_rev_item_info {
    char name[8];
    uint32_t offset;  // sectors from the partition start
    uint32_t sectors; // a whole number of 1024-sector units
};
int rev_manager_area_init(kl_driver* d, uint32_t spaceOffset, uint32_t spaceSize);
int rev_manager_area_header_check(int disk, int part);
// Lays the reserved-area manager's area out anew at its place (an empty catalogue whose
// content space runs to the end of the reserved clusters) and saves the parameters; 6
// without a partition, else the result of the area's initialisation.
int rev_manager_area_rebuild(int disk, int part);
int rev_manager_add_item(int disk, int part, const char* name, uint32_t sectors, kl_rev_item_info* out);
int rev_manager_del_item(int disk, int part, const char* name);
int rev_manager_read_items(int disk, int part, kl_rev_item_info* items, uint32_t* count);
int rev_manager_read_content(int disk, int part, uint32_t offset, uint32_t count, void* dst);
int rev_manager_write_content(int disk, int part, uint32_t offset, uint32_t count, const void* src);

// ---------------------------------------------------------------- raw and database areas
// Raw areas A and B: 2 MB each inside the reserved clusters, byte offsets; 1 for a
// range outside the area (a short write must stay inside its sector), 4 for a damaged
// partition.
int kl_read_raw_area_a(int dev, int part, uint32_t offset, uint32_t length, void* buf);
int kl_read_raw_area_b(int dev, int part, uint32_t offset, uint32_t length, void* buf);
int kl_write_raw_area_a(int dev, int part, uint32_t offset, uint32_t length, const void* data);
int kl_write_raw_area_b(int dev, int part, uint32_t offset, uint32_t length, const void* data);
// The database area of an extended format, in sectors: -7 unknown partition, -10 range.
int kl_get_rev_area_size(int dev, int part, uint32_t* out);
int kl_read_rev_area(int dev, int part, uint64_t offset, uint32_t count, void* buf);
int kl_write_rev_area(int dev, int part, uint64_t offset, uint32_t count, const void* data);
int kl_file_get_cur_clus(int dev, int part, uint32_t* out);

// ---------------------------------------------------------------- bad clusters
// A resumable scan of a disk's sectors [first, end) for bad recording clusters.
struct kl_bad_scan;
struct kl_bad_clus_info {
    uint64_t first_sector; // absolute on the disk
    uint32_t sectors;
    uint32_t flag; // 1 repairable, 2 unreparable
};
int kl_scan_bad_clus_open(int disk, uint64_t first, uint64_t end, kl_bad_scan** out);
// In: capacity; out: results given (0 = the scan is over).
int kl_scan_bad_clus_next(kl_bad_scan* s, kl_bad_clus_info* out, uint32_t* count);
void kl_scan_bad_clus_close(kl_bad_scan* s);
int kl_query_bad_clus(int disk, uint64_t sector, int* state); // 0 good, 1 repairable, 2 unreparable
int kl_set_clus_unreparable(int disk, uint64_t sector, int flag);
int kl_repair_bad_clus(int disk, uint64_t sector);
int kl_repair_driver_index(int disk, int part);
int kl_write_mbr_sector(int disk, uint64_t sector, const void* src);

// Maintenance walks and the index upgrade of drivers in the older channel encoding
// (host mode; the index and extended areas are backed up behind the index save area).
void kl_dump_bad_clus(int disk, int part);
void kl_chn_check(int disk, int part);
void kl_ver_update(int disk, int part, int source);
int kl_fs_snapshot_scan(int disk, int part);
int kl_check_index_calc_is_new_method(kl_driver* d);
int kl_rebuild_index_near(kl_driver* d);
int before_update_save_index(kl_driver* d);
int kl_copy_data_to_index(kl_driver* d);
int kl_index_restore(kl_driver* d);
int check_index_is_equal(kl_driver* d);
int kl_index_update(kl_driver* d);
int kl_mount_hook(kl_driver* d);

// Driver tables, the work-driver summary and the version banner (through kl_printf).
void kl_dump_drivers();
void kl_dump_fs_info();
void kl_print_version();

// ---------------------------------------------------------------- space
struct kl_fs_info {
    uint8_t work_count;
    uint8_t work_disk0;
    uint8_t type1_count;
    uint8_t work_disk1;
    uint32_t total_mb;
    uint32_t zero;
    uint32_t free_mb;
    kl_time earliest;
    kl_time latest;
    uint32_t type0_unwrapped_free_mb;
    uint32_t type0_free_mb;
    uint32_t type1_total_mb;
    uint32_t type1_free_mb;
    uint32_t bad_mb;
};
int kl_get_fs_info(kl_fs_info* out);

// ---------------------------------------------------------------- creating and writing
struct kl_file_handle;
// The partition that new recordings of a driver type go to (the first usable partition
// of the type unless one was chosen).
kl_driver* p_certain_driver(uint32_t type);
// Makes a driver the first of its type's ring (the ring keeps its order from there).
int kl_set_work_driver(uint32_t type, kl_driver* d);
// The time sections of a partition from its collision list and write position: sections
// 0 to collision_count in cluster order, then the older data ahead of the writer.
int make_search_section_list(kl_driver* d);
void update_cur_section(kl_driver* d);
// A restarted driver's sections move up by one; the last one ends with the older data.
void kl_new_section_cycle(kl_driver* d);
// The valid sections (start cluster set, end not below it, start time not after end).
std::vector<kl_time_section> kl_valid_sections(const kl_driver* d);
// The ring of a type, ordered by oldest data (drivers with room first); 7 when empty.
int kl_build_type_ring(uint32_t type);
int update_start_time2(kl_driver* d);
// Reason 0 full, 1 a jump to older data, 2 the driver failed.
void change_work_pdp(kl_driver* d, int reason);
struct kl_change_record {
    uint32_t old_disk, old_part, new_disk, new_part;
    uint8_t reason;
};
int kl_get_change_record(kl_change_record* out); // 0, or -1 when none is unread
int SetDriverType(int disk, int part, uint32_t type);
int kl_get_work_driver(uint32_t type, int* disk, int* part);
int kl_get_driver_type(int disk, int part, uint32_t* type);
int kl_get_work_state(uint32_t type); // 0 room, 5 full, 7 no driver
// Called when a new cluster overwrites the head of an older recording: disk, partition,
// cluster, the old recording's start and end time, channel and record type.
using kl_overwrite_notice = void (*)(int dev, int part, uint32_t clus, kl_time start, kl_time end, uint32_t channel,
                                     uint32_t type);
// Called when a cluster is marked bad: disk, its first sector, sectors per cluster, 1.
using kl_bad_cluster_notice = void (*)(int dev, uint64_t firstSector, uint32_t sectors, int count);
void kl_set_overwrite_notice(kl_overwrite_notice fn);
void kl_set_bad_cluster_notice(kl_bad_cluster_notice fn);
int kl_set_period(uint32_t seconds);
// A clock jump before a new recording: the next cluster starts a new time section.
int kl_add_time_collision(kl_driver* d, kl_time oldTime, kl_time newTime);
uint32_t kl_collision_at(const kl_driver* d, uint32_t k);
uint32_t kl_get_period_ms();
int bad_clus_proc(kl_driver* d, uint64_t sector, int err);
// Write handles: a recording of a channel on the work partition of a driver type,
// written in whole sectors. The first write (or create_ex) takes the first cluster.
int kl_file_create(uint32_t channel, uint8_t av, uint8_t type, uint8_t image, kl_time stamp, int ignored,
                   uint32_t driverType, kl_file_handle** out);
int kl_file_create_ex(uint32_t channel, uint8_t av, uint8_t type, uint8_t image, kl_time stamp, int companion,
                      uint32_t driverType, kl_file_handle** out);
int set_new_clus(kl_file_handle* h);
int kl_file_write(kl_file_handle* h, const void* data, uint32_t sectors);
int kl_file_flush(kl_file_handle* h);
int kl_file_modify(kl_file_handle* h, const void* data, uint32_t sectors);
int kl_file_modify_both(kl_file_handle* h, const void* data, uint32_t sectors);
int kl_file_add_len(kl_file_handle* h, uint32_t sectors);
int kl_file_add_len_both(kl_file_handle* h, uint32_t sectors);
int kl_file_check_write(kl_file_handle* h);
int kl_file_set_user_data(kl_file_handle* h, const uint8_t data[12]);
int kl_file_suspend(kl_file_handle* h, kl_time t);
int kl_file_resume(kl_file_handle* h, uint32_t driverType);
int kl_file_suspend_driver(kl_time t, kl_driver* d);
int kl_file_resume_all(uint32_t driverType);
int _file_reopen(kl_file_handle* h);
int kl_file_reopen(kl_file_handle* h);
// Read handles of the file layer: a recording, a cluster of it and a sector offset.
int kl_file_open(kl_file_handle** out, int mode, int flag);
// A new handle of the file layer in a state (1 writing: only when the driver type has a
// work partition; 2 reading), its driver type 256 (none); null when none can be had.
kl_file_handle* kl_file_get_handle(int state, uint32_t driverType);
int kl_file_set_mode(kl_file_handle* h, int mode);
int kl_file_get_driver_index(kl_file_handle* h, uint32_t* out);
// The second-index state of a cluster (a flagged one within 256 clusters ahead of the
// writer reports 5), of a handle's recording, and the record of a recording by its head
// cluster (1 when the cluster is unknown, bad, free or not a head).
int kl_get_file_state_by_clus(int dev, int part, uint32_t clus, uint8_t* state);
int kl_file_get_state(kl_file_handle* h, uint8_t* state);
int kl_file_info_by_clus(int dev, int part, uint32_t clus, kl_file_info* out);
// Reads from a handle, then from its companion into the same buffer; the results OR-ed.
int kl_file_read_both(kl_file_handle* h, void* buf, uint32_t sectors);
int get_file_cur_clus(kl_file_handle* h, uint32_t clus);
int kl_file_goto_clus(kl_file_handle* h, int dev, int part, uint32_t clus);
int kl_file_goto_info(kl_file_handle* h, const kl_file_info* info);
// Reads whole sectors along the chain: 0; past the recorded data the rest reads 0xFF;
// 11 when nothing is left, 3 on a disk error or broken chain.
int kl_file_read(kl_file_handle* h, void* buf, uint32_t sectors);
int kl_file_tell(kl_file_handle* h, uint32_t* sectors);
int kl_file_get_span(kl_file_handle* h, kl_time* start, kl_time* end, uint32_t* kb);
int kl_file_get_info(kl_file_handle* h, kl_file_info* out);
int _file_moveto_len(kl_file_handle* h, uint32_t sectors);
int kl_file_moveto_len(kl_file_handle* h, uint32_t sectors);
int kl_file_moveto_time(kl_file_handle* h, kl_time t);
int kl_file_move_size(kl_file_handle* h, int direction, uint32_t sectors); // 0 forward, else back
int kl_file_move_second(kl_file_handle* h, int direction, uint32_t seconds);
int kl_file_get_attr(kl_file_handle* h, uint32_t* channel, uint8_t* alarm, uint8_t* image, uint8_t* av);
int kl_file_get_time(kl_file_handle* h, kl_time* start, uint32_t* durationMs, uint32_t* offset);
int kl_file_get_clus_size(kl_file_handle* h, uint32_t* out);
int kl_file_is_writing(const kl_file_info* f); // 0 when a write handle holds the recording
int kl_file_close_all();
// A new handle on another channel at the handle's moment; on failure nothing is kept.
int kl_file_open_near(kl_file_handle* h, uint32_t channel, kl_file_handle** out);
// Moves a second read handle onto another channel at the first handle's moment.
int kl_file_sync(kl_file_handle* h, uint32_t channel, kl_file_handle* second);
// Positioning over the mounted partitions whose driver type is in the mask: the
// recording (and its cluster) that holds or follows a time, the oldest and newest,
// and stepping to the next or previous recording of the handle's channel (0xFFFF any).
int kl_file_goto_time(kl_file_handle* h, uint32_t channel, kl_time t, uint32_t typeMask, uint32_t driverMask);
int kl_file_goto_oldest(kl_file_handle* h, uint32_t typeMask, uint32_t driverMask);
int kl_file_goto_newest(kl_file_handle* h, uint32_t typeMask, uint32_t driverMask);
int kl_file_goto_newest_channel(kl_file_handle* h, uint32_t channel, uint32_t typeMask, uint32_t driverMask);
int kl_file_goto_next(kl_file_handle* h, int fallback, uint32_t typeMask, uint32_t driverMask);
int kl_file_goto_prev(kl_file_handle* h, int fallback, uint32_t typeMask, uint32_t driverMask);
// Diagnostic prints (through kl_printf): handles, recording tables, one cluster, a chain.
void kl_dump_handle(kl_file_handle* h);
void kl_dump_handles();
// Handles open in the file layer (every kind, adapter handles included).
size_t kl_file_handle_count();
void kl_dump_file_info(const kl_file_info* f);
void kl_dump_driver_files(kl_driver* d);
void kl_dump_all_files();
uint32_t kl_dump_files_from(int dev, int part, uint32_t clus, uint32_t count);
uint32_t kl_dump_channel_mismatch(int dev, int part, uint32_t clus, uint32_t count);
void dump_clus(int dev, int part, uint32_t clus);
int begin_clus(int dev, int part, uint32_t clus); // 0 at a closed end, 1 at an open one
void kl_notify_start_disk_detect();
void kl_notify_over_disk_detect();
// User data of a recording: 0 with the 12 bytes, 10 when it has none; a match of the
// recording's user data against card items (0 = matches, 10 = not).
int kl_get_user_data(kl_file_handle* h, uint8_t out[12]);
int kl_set_user_data(kl_file_handle* h, const uint8_t data[12]);
int kl_file_match_card(kl_file_handle* h, uint32_t firstCluster, const uint8_t* items, uint8_t count);
// Closes a write or read handle of the file layer; a write handle's recording is
// finished (end time, length and cluster count of its head).
int kl_file_close(kl_file_handle* h);

// ---------------------------------------------------------------- recordings
// Writer (recorder mode): one open recording per partition at a time.
int kl_rec_open(int disk, int part, uint32_t channel, uint8_t av, uint8_t alarm, uint8_t image, int* handle);
int kl_rec_write(int handle, const void* data, uint32_t bytes);
int kl_rec_close(int handle);
// Attaches 12 bytes of user data (card number, channel byte) to the open recording.
int kl_rec_set_user_data(int handle, const uint8_t data[12]);
// Search over all mounted partitions, ascending start time.
int kl_file_search_all(uint32_t channel, kl_time start, kl_time end, int* count, kl_file_info* out,
                       uint8_t typeMask, uint8_t headFlag, uint32_t driverMask);
int kl_file_search_driver(int disk, int part, uint32_t channel, kl_time start, kl_time end, int* count,
                          kl_file_info* out, uint8_t typeMask, uint8_t headFlag);
// Card recordings (type 3) whose user data matches one of the 12-byte card items; an
// item of 0xFF bytes is empty; byte 10 of the first item is the channel (0xFF any).
int kl_file_search_card(kl_time start, kl_time end, const uint8_t* items, uint8_t itemCount, int* count,
                        kl_file_info* out, uint32_t driverMask);
int kl_file_search_card_all(kl_time start, kl_time end, const uint8_t* items, uint8_t itemCount, int* count,
                            kl_file_info* out);
// Generic search: masks are word arrays (bit n of word n / 32) of fixed sizes: channels
// 0-16383, record types 0-255, driver types 0-63. Pairs are (disk, partition); none = the
// partitions whose driver type is in the driver mask.
constexpr size_t KL_CHANNEL_MASK_WORDS = 512;
constexpr size_t KL_TYPE_MASK_WORDS = 8;
constexpr size_t KL_DRIVER_MASK_WORDS = 2;
struct kl_search_param {
    uint32_t pair_count;
    const uint32_t* pairs;
    const uint32_t* channel_mask;
    kl_time start;
    kl_time end;
    const uint32_t* type_mask;
    const uint32_t* driver_mask;
};
int kl_file_search_by_param(int* count, kl_file_info* out, const kl_search_param* param);
// One search (ascending start time across partitions): a partition or null for the work
// partitions whose driver type is in the mask, a channel (0xFFFF any), the range, the
// caller's array with its capacity in *count (records filled out), the record types
// wanted, the head flag and the driver types. With the head flag set, a recording that
// began before the range is left out; without it, one that runs into the range is
// listed. 0 with records, 6 without, 3 when an index or directory sector could not be
// read (the records filled until then are counted, the list is not complete).
struct kl_search_req {
    kl_driver* partition;
    uint32_t channel;
    kl_time start;
    kl_time end;
    int* count;
    kl_file_info* out;
    uint8_t type_mask;
    uint8_t head_flag;
    uint32_t driver_mask;
};
int kl_file_search(kl_search_req r);
// A list of partitions (capacity fixed at creation).
struct kl_driver_list {
    kl_driver** items;
    uint32_t capacity;
    uint32_t count;
};
kl_driver_list* driver_list_new(uint32_t capacity);
int driver_list_push(kl_driver_list* list, kl_driver* d); // 0, or 1 when full
int driver_list_has(const kl_driver_list* list, const kl_driver* d);
void driver_list_free(kl_driver_list* list);
// Bit `value` of mask words (bit n of word n / 32).
int mask_test(const uint32_t* words, uint32_t value);
// The search with masks: channels, record types and driver types as mask words, and an
// optional list of partitions (only those are searched).
struct kl_search_req_generic {
    const kl_driver_list* partitions;
    const uint32_t* channel_mask;
    kl_time start;
    kl_time end;
    int* count;
    kl_file_info* out;
    const uint32_t* type_mask;
    uint8_t head_flag;
    const uint32_t* driver_mask;
};
int kl_file_search_generic(const kl_search_req_generic& r);
// Channels first <= c < first + count are left out of searches.
void kl_set_skip_channels(uint32_t first, uint32_t count);
// Recordings that ended more than this many seconds ago are hidden (0 = off).
int kl_set_keep_time(uint32_t seconds);
uint32_t kl_get_keep_time();
// Years (bit = year - 2000) and months (bit m - 1) in which a partition's time sections
// start or end.
int kl_get_year_mask(int disk, int part, uint64_t* mask);
int kl_get_month_mask(int disk, int part, int yearOffset, uint32_t* mask);
// "/ide<a><n>/DVRWorkDirectory": a 300-byte record of the partition's name, type, error
// flag and time ranges (eight u32 per time); a read gives at most the bytes asked for,
// a write takes a whole record.
// Reading by virtual path (kl_file_path of a search result), "/ide<a><n>/log/<name>",
// "/ide<a><n>/player/<name>" and "/ide<a><n>/FreeUsedArea1".
struct kl_file_handle;
kl_file_handle* kl_fopen(const char* path, const char* mode);
size_t kl_fread(void* buf, size_t size, size_t count, kl_file_handle* h);
// Writing (any mode but "rb"): a new recording "/ide<a><n>/<Y-M-D>/<channel>/<name>.kav"
// (its 262144-byte header first), an entry "/ide<a><n>/player/<name>" of the player
// directory, or the index save area "/ide<a><n>/FreeUsedArea1". Only disks in the
// explicit list are written.
size_t kl_fwrite(const void* buf, size_t size, size_t count, kl_file_handle* h);
int kl_fflush(kl_file_handle* h);
int kl_fseek(kl_file_handle* h, long offset, int whence);
int kl_fseek64(kl_file_handle* h, int64_t offset, int whence);
long kl_ftell(kl_file_handle* h);
int64_t kl_ftell64(kl_file_handle* h);
int kl_fclose(kl_file_handle* h);
std::string kl_file_path(const kl_file_info& f);

// Listings: "/ide<a><n>" lists the days holding recordings ("YYYY-MM-DD"),
// "/ide<a><n>/<Y-M-D>/<channel from 1>/*" the recordings of that channel on that day.
struct kl_find_record {
    char name[112];
    int64_t start; // calendar seconds of the start (local time)
    uint64_t size; // bytes
};
int kl_findfirst(const char* path, kl_find_record* out); // handle or -1
int kl_findnext(int handle, kl_find_record* out);        // 0 or -1 when none is left
int kl_findclose(int handle);
// Line access: a line up to its newline (kept), a zero byte or size - 1 characters;
// null when nothing was read (an empty string for a size of 1). kl_fputs writes the
// text's bytes and gives their count, or 0.
char* kl_fgets(char* buf, int size, kl_file_handle* h);
int kl_fputs(const char* text, kl_file_handle* h);

// What the playback library's file-system object calls for paths of a KLFS disk.
struct kl_file_system_ops {
    void* (*open)(const char* path, const char* mode); // always opens for reading
    int (*close)(void* h);
    size_t (*read)(void* buf, size_t size, size_t count, void* h);
    int (*seek)(void* h, long offset, int whence);
    int (*seek64)(void* h, int64_t offset, int whence); // low 32 bits of the offset
    long (*tell)(void* h);
    int64_t (*tell64)(void* h);
};
const kl_file_system_ops* kl_get_file_system_ops();
// The one process-wide lock of the disk functions (recursive). The file-system object's
// operations and the playback library's disk initialisation hold it, and the global lock
// hooks that the initialisation installs take it, so reads through the file-system object and the disk functions exclude
// each other.
void kl_disk_lock();
void kl_disk_unlock();
struct kl_disk_guard {
    kl_disk_guard() { kl_disk_lock(); }
    ~kl_disk_guard() { kl_disk_unlock(); }
    kl_disk_guard(const kl_disk_guard&) = delete;
    kl_disk_guard& operator=(const kl_disk_guard&) = delete;
};
// Points the file system's global lock hooks at the disk lock.
void kl_install_disk_lock_hooks();
// Disk initialisation of the playback library, under the disk lock: every disk closed,
// the disks opened again, host mode, the file system started, the lock hooks installed;
// the number of KLFS disks found (0 on failure).
int KLInitDisk();
// Sizes of the partition named by "/ide<a><n>": total and free bytes; 0 or -1.
int kl_statfs(const char* path, uint64_t* freeBytes, uint64_t* totalBytes, uint64_t* freeBytes2);
// Clears sectors 0-4095 of a KLFS disk (host mode only), leaving a dated note in sector 1.
int kl_format_clean(int disk);

// ---------------------------------------------------------------- section checks and repairs
// The driver's time index: 13 without an index area, else the walk's result with 11
// (nothing left) reported as 3.
int get_next_clus_no(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, uint32_t channel);
// Valid sections of a driver (within the keep time when one is set).
int kl_count_valid_sections(kl_driver* d);
// 1 when some section runs backwards in time (the collision list misses a clock jump),
// else 0.
int kl_check_sections(kl_driver* d);
// The collision list again from the directory items: 0 or the read error.
int kl_rebuild_pdc(kl_driver* d);
// Splits a section that runs backwards at the clock jumps inside it.
int _kl_repair_bad_pdc(kl_driver* d, uint32_t section);
// Collision repair of one driver: 0, or -1 for an unknown driver or bad arguments.
int kl_repair_bad_pdc_of(int disk, int part);
int kl_repair_bad_pdc_checked(int disk, int part);
// Every driver whose sections are wrong: the scan lists them, the repair rebuilds their
// collision and section lists (0 or a save error).
struct kl_disk_part_set {
    uint32_t count;
    struct {
        uint32_t disk;
        uint32_t part;
    } items[KL_MAX_DRIVERS];
};
int kl_error_section_scan(kl_disk_part_set* set);
int kl_error_section_repair();

// ---------------------------------------------------------------- restore notices
// A host's stream parser, told the data of a recording that an interruption left open,
// 8 KB at a time in stream order (`first` set on the first piece of a cluster's run):
// on return *len holds the number of valid bytes of the piece, and a non-zero result
// says the stream ends inside it. The extended form also gets the driver type and the
// channel, alarm and start time of the cluster's directory item (the last three values
// are 0). When both are set the extended one is used.
using kl_restore_notice = int (*)(uint8_t* buf, uint32_t* len, int first);
using kl_restore_notice_ex = int (*)(uint8_t* buf, uint32_t* len, int first, uint32_t driverType, uint32_t channel,
                                     uint32_t alarm, kl_time start, uint32_t, uint32_t, uint32_t);
void kl_set_restore_notice(kl_restore_notice fn);
void kl_set_restore_notice_ex(kl_restore_notice_ex fn);
// Parses a cluster through the restore notice: 0 when its data is valid to its end, 1
// when a read failed (or no notice is set), else the notice's result; *endLength is the
// number of valid sectors.
int parse_clus(kl_driver* d, uint32_t clus, uint16_t* endLength);

// Initialises the volume tables without looking at any disk (every slot free, the cache
// empty, idle times reset, open handles ended) and installs the hooks of the record:
// the first three as the lock hooks, the fourth as the plain restore notice. A null
// record clears all four. 0.
struct kl_fs_hook_record {
    void (*wakeup)(int disk);
    void (*lock)();
    void (*unlock)();
    kl_restore_notice restore_notice;
};
int kl_fs_init_hooks(const kl_fs_hook_record* hooks);

} // namespace klplay
