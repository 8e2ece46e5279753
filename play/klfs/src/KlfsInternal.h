// Internals shared by the sources of the file system.
#pragma once

#include "klfs/klfs.h"
#include "KlfsBufferPool.h"
#include "KlfsBytes.h"

#include <functional>
#include <vector>

namespace klplay {

int kl_ops_read(uint32_t dev, uint16_t count, uint64_t sector, void* buf);
int kl_ops_write(uint32_t dev, uint16_t count, uint64_t sector, void* buf);

// The partition's absolute sector of a partition-relative offset.
inline uint64_t kl_abs(const kl_driver* d, uint64_t rel) { return d->p.start_sector + rel; }

// Entry k of the partition's list of clock jumps (cluster numbers, 32-bit little-endian).
inline uint32_t collision_at(const kl_driver* d, uint32_t k) { return ReadLe32(d->collisions + 4 * k); }
inline void set_collision(kl_driver* d, uint32_t k, uint32_t v) { WriteLe32(d->collisions + 4 * k, v); }

// Whole-file reset of the handle table at every initialisation (the period setting
// returns to its default with it).
void kl_reset_file_handles();
void kl_reset_period();
// The listing and recorder-mode tables drop the handles they name (at every
// initialisation, before the handles themselves are closed).
void kl_forget_listings();
void kl_forget_recordings();

// Which channels a walk or a search takes: one channel (0xFFFF: any) or, when a mask is
// given, the channels whose bit is set (bit n of word n / 32).
struct kl_chan_sel {
    uint32_t channel = 0xFFFF;
    const uint32_t* mask = nullptr;
    uint32_t words = 0;
    bool ok(uint32_t ch) const
    {
        return mask ? ch / 32 < words && ((mask[ch / 32] >> (ch % 32)) & 1) : channel == 0xFFFF || ch == channel;
    }
};

// A set of small numbers (driver types, record types): one 32-bit mask, or mask words.
struct kl_bit_sel {
    uint32_t single = 0;
    const uint32_t* words = nullptr;
    uint32_t count = 0;
    bool ok(uint32_t v) const
    {
        return words ? v / 32 < count && ((words[v / 32] >> (v % 32)) & 1) : v < 32 && ((single >> v) & 1);
    }
};

// The index walk with a channel selector (the plain forms take one channel).
int get_index_clus_sel(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, const kl_chan_sel& ch);
int get_next_clus_no_sel(kl_driver* d, int dir, uint32_t a, uint32_t b, uint32_t* out, const kl_chan_sel& ch);

// kl_file_get_span with the length in sectors (the kilobyte form drops an odd last
// sector).
int kl_file_get_span_sectors(kl_file_handle* h, kl_time* start, kl_time* end, uint64_t* sectors);

// Handle states.
enum : int { KL_FILE_FREE = 0, KL_FILE_WRITE = 1, KL_FILE_READ = 2, KL_FILE_SUSPENDED = 3, KL_FILE_READ_FLAGGED = 4 };

// A time section in the merged list of a search: its partition, range, and where the
// search stands in it (state 0 untouched, 1 positioned, 2 holding a candidate, -1 done).
struct kl_section_node {
    kl_driver* owner = nullptr;
    kl_time start_time = 0, end_time = 0;
    uint32_t start_cluster = 0, end_cluster = 0;
    uint32_t cursor = 0;
    int state = 0;
    kl_time cursor_time = 0;
    uint8_t cursor_repeat = 0;
};

// An open recording, log area or a write in progress. Read handles keep the chain of
// their recording; write handles the cluster bookkeeping of the writer and, when they
// were opened through a virtual path, the adapter's buffer.
struct kl_file_handle {
    kl_driver* d = nullptr;
    uint32_t generation = 0;
    uint32_t head = 0;
    std::vector<uint32_t> clusters; // chain of the recording
    uint64_t size = 0;              // bytes readable
    uint64_t headerBytes = 0;
    uint64_t pos = 0;
    uint64_t areaStart = 0; // a reserved area read as one byte stream (no clusters)

    // ---- writer
    int state = KL_FILE_READ;
    uint8_t mode = 0; // the caller's mode value
    int path_kind = 0;
    uint32_t channel = 0;
    uint8_t av = 0, type = 0, image = 0;
    uint32_t driver_type = 0;
    uint32_t first_cluster = 0, cur_cluster = 0, up_cluster = 0, end_cluster = 0;
    uint32_t cur_offset = 0, last_offset = 0;
    uint32_t curr_clus_num = 0, total_clus_num = 0;
    kl_time last_write_time = 0;
    uint32_t start_tick = 0;
    int resumed = 0;
    kl_file_handle* companion = nullptr;
    kl_dir_item cur_dir_info{};
    bool ud_pending = false;
    bool ud_written = false;
    uint8_t user_data[12] = {};

    // ---- adapter write buffer (virtual-path write handles)
    std::vector<uint8_t> buf;
    uint64_t bufStart = ~uint64_t(0); // all ones: nothing buffered
    uint64_t bufLen = 0;              // valid bytes from bufStart (read handles)
    bool bufDirty = false;
    uint64_t capacity = 0;
    uint64_t count = 0; // byte count of the object written

    // ---- positioning: the merged section list of the last search and its search time
    std::vector<kl_section_node> section_list;
    kl_time search_time = 0;

    // ---- adapter buffer from the pools, index and summary texts (path kinds 1 and 2)
    kl_pool_block block;          // the handle's buffer; given back when the handle goes
    bool adapt_write = false;     // opened for writing (kinds 1 and 2 keep state "read")
    kl_time adapter_time = 0;     // date and start time from the path
    uint64_t start_sector = 0;    // summary area of the current recording (absolute)
    int summary_state = 0;        // 0 nothing loaded yet, 1 a recording's text loaded
    std::vector<uint32_t> day_bitmap; // day listing (kind 6): 64 years x 13 months of day bits
};

// The pool of open handles: registration, the full check (generation and state) and
// removal.
bool kl_handle_register(kl_file_handle* h);
// A handle of the file layer for the adapter: taken through kl_file_get_handle, on the
// partition, in the adapter's state; kl_adapter_drop gives back one that was not handed out.
kl_file_handle* kl_adapter_handle(kl_driver* d, int state);
void kl_adapter_drop(kl_file_handle* h);
bool kl_handle_valid(kl_file_handle* h);
// The handle check of the file layer's read operations: 0, or 11 with the invalid-handle
// line.
int kl_file_check(kl_file_handle* h);
bool kl_handle_known(kl_file_handle* h);
void kl_handle_unregister(kl_file_handle* h);
void kl_for_each_handle(const std::function<void(kl_file_handle*)>& fn);

// Takes the next cluster for writing on a partition; with wrap, a full partition starts
// a new cycle from its first recording cluster.
int kl_alloc_cluster(kl_driver* d, uint32_t* out, bool wrap);
// A new cycle of a driver: the old one becomes section 2, F is raised. The old cycle
// ends at end_time1, or with endFromItem at the end time of its last cluster's item.
void kl_restart_driver(kl_driver* d, bool endFromItem = false);
// The next driver of the driver's type ring (itself when alone).
kl_driver* kl_ring_successor(kl_driver* d);
// The same, or null when the driver is in no ring (its type is not valid, or it failed).
kl_driver* kl_ring_next(kl_driver* d);

// Write side of a handle opened through a virtual path.
kl_file_handle* kl_open_write_path(kl_driver* d, uint32_t channel, uint8_t av, uint8_t type);
int kl_close_write_handle(kl_file_handle* h);
int kl_fseek_write(kl_file_handle* h, int64_t offset, int whence);
kl_file_handle* kl_open_player(kl_driver* d, const char* name, bool write);
kl_file_handle* kl_open_save_area(kl_driver* d, bool write);
kl_file_handle* kl_open_work_dir(kl_driver* d);
size_t kl_work_dir_read(kl_file_handle* h, void* dst, size_t size, size_t count);
size_t kl_work_dir_write(kl_file_handle* h, const void* src, size_t size, size_t count);

// Recordings begun within one second are numbered; a new second starts again at 0.
void kl_reset_repeat_counter();
// The work-driver check before data of time t is written: 0 go on, 1 the clock jumped
// inside the open recording, 2 the recording began before the current section; a jump
// before a new recording adds a collision.
int check_work_pdp(kl_driver* d, kl_file_handle* h, kl_time t);

bool kl_card_matches(kl_driver* d, const kl_file_info& fi, const uint8_t* items, int itemCount);
bool kl_channel_skipped(uint32_t ch);
bool kl_keep_time_hides(kl_time end);

// The key that orders a type's ring (the oldest data of a driver; 0 while it has room)
// and the number of drivers in the ring.
kl_time kl_ring_sort_key(const kl_driver* d);
int kl_ring_size(uint32_t type);

// Positioning over the time sections (all partitions whose driver type is in the mask,
// or only `part` when given): a binary search inside one section, the best recording
// across sections, and stepping from head to head in time order.
std::vector<kl_section_node> build_section_list(int forward, kl_driver* part, int includeAll, int onlyThis);
int kl_wakeup_by_section(kl_driver* part, kl_time t, int dir, uint32_t driverMask, int includeAll);
int file_search_clus_by_time(kl_file_handle* h, uint32_t channel, kl_time t, uint32_t lo, uint32_t hi, int dir,
                             uint32_t repeatBound);
int file_goto_work_driver_ex(kl_driver* part, kl_file_handle* h, uint32_t channel, kl_time t, int dir,
                             uint32_t repeatBound, uint32_t typeMask, uint32_t driverMask, int includeAll,
                             const kl_time* upper);
int file_goto_work_driver(kl_driver* part, kl_file_handle* h, uint32_t channel, kl_time t, int dir,
                          uint32_t repeatBound, uint32_t typeMask, uint32_t driverMask, int includeAll);
uint32_t file_search_next(kl_file_handle* h, uint32_t channel, kl_time t, int headFlag, uint32_t driverMask);
// The mask forms: channels, record types and driver types as mask words of
// KL_CHANNEL_MASK_WORDS, KL_TYPE_MASK_WORDS and KL_DRIVER_MASK_WORDS; a partition list in
// place of one partition (only the listed ones are searched when it is given).
std::vector<kl_section_node> build_section_list_generic(int forward, const std::vector<kl_driver*>* parts,
                                                        int includeAll, int onlyListed);
int file_search_clus_by_time_generic(kl_file_handle* h, const uint32_t* channelMask, kl_time t, uint32_t lo,
                                     uint32_t hi, int dir, uint32_t repeatBound);
int file_goto_work_driver_generic(const std::vector<kl_driver*>* parts, kl_file_handle* h,
                                  const uint32_t* channelMask, kl_time t, int dir, uint32_t repeatBound,
                                  const uint32_t* typeMask, const uint32_t* driverMask, int includeAll,
                                  const kl_time* upper);
uint32_t file_search_next_generic(kl_file_handle* h, const uint32_t* channelMask, kl_time t, int headFlag,
                                  const uint32_t* driverMask);
// Index and summary texts through virtual paths (".idx"; "summary" + ".idx").
kl_file_handle* kl_open_index_path(const char* path, const char* mode);
size_t kl_index_read(kl_file_handle* h, void* dst, size_t size, size_t count);
size_t kl_index_write(kl_file_handle* h, const void* src, size_t size, size_t count);
int kl_index_seek(kl_file_handle* h, int64_t offset, int whence);
int kl_index_flush(kl_file_handle* h);
int kl_index_close(kl_file_handle* h);
char* kl_summary_gets(char* buf, int size, kl_file_handle* h);
int kl_summary_puts(const char* text, kl_file_handle* h);
inline bool kl_is_index_kind(const kl_file_handle* h) { return h && (h->path_kind == 1 || h->path_kind == 2); }

// Failed transfers the block cache has reported since the process started: a search
// that saw one did not see every index sector it needed.
uint32_t kl_io_error_count();
// A copy of the set of disks with a recorded metadata error (32 words).
void kl_copy_disk_error_set(uint32_t out[32]);
// Stores the last failing metadata sector of a disk.
void kl_set_failing_sector(int disk, uint64_t sector);
kl_bad_cluster_notice kl_get_bad_cluster_notice();
// The installed disk wake-up hook, or null.
using kl_wakeup_fn = void (*)(int disk);
kl_wakeup_fn kl_wakeup_hook();
// A disk's idle entry: last access tick and idle time-out (ms).
void kl_dev_get_idle(uint16_t disk, uint32_t* lastAccess, uint32_t* timeoutMs);

// Moves the extended-channel and second-index areas of a partition k * 16 sectors down
// (below the database clusters): 1 when a transfer failed, else 0.
int kl_move_ext_index(kl_driver* d, uint32_t k);

} // namespace klplay
