// Block cache: 4096 one-sector buffers on 256 hash chains and a replacement ring,
// direct multi-sector transfers and the two-copy protocol of key data.
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {
// Head i owns bytes i*512 to i*512+511 of g_data from buffer_init on. A head stays on the
// replacement ring even while it is held; it joins a hash chain only once getblk has given it a
// label.
kl_buffer_head g_heads[KL_NR_BUFFERS];
alignas(512) uint8_t g_data[KL_NR_BUFFERS * 512];
alignas(512) uint8_t g_scratch[8192];
// The index is the low eight bits of the block number. The device is not part of it, so block 5 of
// two disks shares chain 5 and lookup must compare both fields.
kl_buffer_head* g_chains[256];
// Ring order is the order of labelling, not of use: a cache hit in getblk does not move the
// buffer.
kl_buffer_head* g_freeHead = nullptr;
bool g_ready = false;
// Range of block numbers ever labelled since the pool was emptied: direct transfers
// outside it have no cached copy to look at.
uint64_t g_minLabelled = UINT64_MAX, g_maxLabelled = 0;

// False means no lookup is needed; true only means that the ranges meet, on whatever device. With
// labels 10 to 20, a run of 4 from sector 5 ends at 8 and gives false, while a run of 6 ends at 10
// and gives true. On an emptied pool the minimum is UINT64_MAX, so an ordinary range gives false.
bool may_be_cached(uint64_t sector, uint32_t count)
{
    return count != 0 && sector <= g_maxLabelled && sector + count - 1 >= g_minLabelled;
}

// KL_ERR_GONE is kept apart from the other failures because the quiet calls report it too.
int map_code(int rc, int fallback) { return rc == -6 ? KL_ERR_GONE : fallback; }

int transfer_read(uint32_t dev, uint16_t count, uint64_t sector, void* dst)
{
    kl_dev_wake_if_idle(uint16_t(dev & 0xFFFF));
    int rc = kl_ops_read(dev, count, sector, dst);
    if (rc == 0) {
        kl_dev_touch(uint16_t(dev & 0xFFFF));
        return 0;
    }
    return map_code(rc, KL_ERR_READ);
}

int transfer_write(uint32_t dev, uint16_t count, uint64_t sector, const void* src)
{
    kl_dev_wake_if_idle(uint16_t(dev & 0xFFFF));
    int rc = kl_ops_write(dev, count, sector, const_cast<void*>(src));
    kl_dev_touch(uint16_t(dev & 0xFFFF));
    return rc == 0 ? 0 : map_code(rc, KL_ERR_WRITE);
}

// Matches the label only. The result may have valid 0, and no hold is taken on it.
kl_buffer_head* lookup(uint32_t dev, uint64_t block)
{
    for (kl_buffer_head* b = g_chains[block & 255]; b; b = b->next) {
        if (b->dev == dev && b->blocknr == block) {
            return b;
        }
    }
    return nullptr;
}

// The chain is found through blocknr, so this must run before the head gets its new label.
void unlink_chain(kl_buffer_head* b)
{
    if (b->prev) {
        b->prev->next = b->next;
    } else if (g_chains[b->blocknr & 255] == b) {
        g_chains[b->blocknr & 255] = b->next;
    }
    if (b->next) {
        b->next->prev = b->prev;
    }
    b->prev = b->next = nullptr;
}

// A head without a predecessor is either first on its chain or on none, hence the second test.
bool on_chain(kl_buffer_head* b) { return b->prev || g_chains[b->blocknr & 255] == b; }

void unlink_ring(kl_buffer_head* b)
{
    // The ring head moves on first; otherwise it would name a buffer that has left the ring, and
    // link_ring_tail would splice into the wrong place.
    if (g_freeHead == b) {
        g_freeHead = b->next_free;
    }
    b->prev_free->next_free = b->next_free;
    b->next_free->prev_free = b->prev_free;
}

// In a circular ring the tail is the place just before g_freeHead, so the head itself does not
// change.
void link_ring_tail(kl_buffer_head* b)
{
    b->next_free = g_freeHead;
    b->prev_free = g_freeHead->prev_free;
    g_freeHead->prev_free->next_free = b;
    g_freeHead->prev_free = b;
}

// Writes a dirty buffer; a failed write keeps the dirty mark so that it is not lost.
int write_back(kl_buffer_head* b)
{
    if (!b->dirt) {
        return 0;
    }
    // Block 0 is written only when it starts with KL_MAGIC. Otherwise the change is dropped and 0
    // is returned, so whoever changes block 0 must have the magic in place before flushing.
    if (b->blocknr == 0 && std::memcmp(b->data, KL_MAGIC, 8) != 0) {
        kl_printf("sync_all_dev dev:%u blocknr:%llu\n", b->dev, (unsigned long long)b->blocknr);
        b->dirt = 0;
        return 0;
    }
    int rc = transfer_write(b->dev, 1, b->blocknr, b->data);
    if (rc != 0) {
        kl_disk_io_error(int(b->dev & 0xFFFF), b->blocknr, rc);
        return rc;
    }
    b->dirt = 0;
    return 0;
}

void ensure_ready()
{
    if (!g_ready) {
        buffer_init();
    }
}
} // namespace

uint8_t* kl_scratch_buffer = g_scratch;

// Empties the pool without writing anything: dirty data and holds are both lost, so buffers
// obtained earlier must no longer be used.
void buffer_init()
{
    for (int i = 0; i < KL_NR_BUFFERS; ++i) {
        kl_buffer_head& h = g_heads[i];
        h = kl_buffer_head{};
        h.data = g_data + size_t(i) * 512;
        // Adding the pool size before subtracting keeps the index from going negative: head 0 gets
        // head 4095 as predecessor, and head 4095 gets head 0 as successor.
        h.prev_free = &g_heads[(i + KL_NR_BUFFERS - 1) % KL_NR_BUFFERS];
        h.next_free = &g_heads[(i + 1) % KL_NR_BUFFERS];
    }
    std::memset(g_chains, 0, sizeof g_chains);
    g_freeHead = &g_heads[0];
    g_minLabelled = UINT64_MAX;
    g_maxLabelled = 0;
    g_ready = true;
    kl_printf("buffer_init all\n");
}

// Discards the disk's dirty data instead of writing it; call sync_dev first if it matters. Labels
// and chains stay, so a later blk_get finds the same head with valid 0 and reads the sector again.
int buffer_dev_init(uint32_t dev)
{
    ensure_ready();
    for (auto& h : g_heads) {
        if (h.dev == dev) {
            h.dirt = 0;
            h.valid = 0;
        }
    }
    kl_printf("buffer_dev_init...dev[%u]\n", dev);
    return 0;
}

// Returns the buffer with one hold added, which the caller gives back with blk_put. Nothing is
// read here: a newly labelled buffer has valid 0 and still carries the bytes of its former block.
kl_buffer_head* getblk(uint32_t dev, uint64_t block)
{
    ensure_ready();
    if (kl_buffer_head* b = lookup(dev, block)) {
        // 255 is the highest count a buffer may reach; a further hold is refused.
        if (b->count == 255) {
            return nullptr;
        }
        b->count++;
        return b;
    }
    // One lap of the ring, starting at the buffer labelled longest ago. On a new pool, three
    // different blocks take heads 0, 1 and 2 and leave g_freeHead at 3.
    kl_buffer_head* b = g_freeHead;
    kl_buffer_head* start = g_freeHead;
    do {
        if (b->count == 0) {
            if (b->dirt && write_back(b) != 0) {
                // Cannot be reused without losing its data: try the next one.
                b = b->next_free;
                // In a do-while loop this jumps to the condition, so the lap still ends when the
                // ring comes back to start.
                continue;
            }
            b->count = 1;
            // Must come before the new blocknr is stored, since both chain helpers work from the
            // old one.
            if (on_chain(b)) {
                unlink_chain(b);
            }
            unlink_ring(b);
            b->dev = dev;
            b->blocknr = block;
            // The range only grows until buffer_init resets it, so it covers the labels in use and
            // perhaps some that are gone.
            g_minLabelled = std::min(g_minLabelled, block);
            g_maxLabelled = std::max(g_maxLabelled, block);
            b->dirt = b->valid = 0;
            link_ring_tail(b);
            b->next = g_chains[block & 255];
            b->prev = nullptr;
            if (b->next) {
                b->next->prev = b;
            }
            g_chains[block & 255] = b;
            return b;
        }
        b = b->next_free;
    } while (b != start);
    return nullptr;
}

// A valid buffer is returned without touching the disk. After a failed read the hold is given back
// and valid stays 0, so the next call tries the disk again.
static kl_buffer_head* get_common(uint32_t dev, uint64_t block, bool quiet)
{
    kl_buffer_head* b = getblk(dev, block);
    if (!b) {
        kl_printf("getblk failed, no free buffer!\n");
        buffer_dump();
        return nullptr;
    }
    if (b->valid) {
        return b;
    }
    int rc = transfer_read(dev, 1, block, b->data);
    if (rc != 0) {
        if (!quiet || rc == KL_ERR_GONE) {
            kl_disk_io_error(int(dev & 0xFFFF), block, rc);
        }
        blk_put(b);
        return nullptr;
    }
    b->valid = 1;
    return b;
}

kl_buffer_head* blk_get(uint32_t dev, uint64_t block) { return get_common(dev, block, false); }
kl_buffer_head* blk_get_quiet(uint32_t dev, uint64_t block) { return get_common(dev, block, true); }

// Only drops the hold. The buffer keeps its label and data for later hits, and a dirty one stays
// dirty until a flush, a sync or its reuse by getblk. Null is accepted, so a failed blk_get may be
// passed on.
void blk_put(kl_buffer_head* bh)
{
    if (!bh) {
        return;
    }
    if (bh->count == 0) {
        kl_printf("Trying to free free buffer\n");
        return;
    }
    bh->count--;
}

// Leaves the hold count alone; the caller still owes its blk_put.
int blk_flush(kl_buffer_head* bh) { return bh ? write_back(bh) : 0; }

// Goes on after a failure so that one bad sector does not keep the others from the disk. The
// result is the last error code, or 0.
int sync_dev(uint32_t dev)
{
    ensure_ready();
    int last = 0;
    for (auto& h : g_heads) {
        if (h.dev == dev && h.dirt) {
            int rc = write_back(&h);
            if (rc != 0) {
                last = rc;
            }
        }
    }
    return last;
}

void sync_all_dev()
{
    ensure_ready();
    for (auto& h : g_heads) {
        if (h.dirt) {
            write_back(&h);
        }
    }
}

// The caller's memory must hold count * 512 bytes. The data comes from the disk even where a clean
// cached copy exists, and the cache is not filled from it.
static int direct_read(uint32_t dev, uint16_t count, uint64_t sector, void* dst, bool quiet)
{
    ensure_ready();
    const bool cached = may_be_cached(sector, count);
    // A dirty cached copy is newer than the disk: write it first.
    for (uint32_t i = 0; cached && i < count; ++i) {
        if (kl_buffer_head* b = lookup(dev, sector + i)) {
            if (b->dirt) {
                write_back(b);
            }
        }
    }
    int rc = transfer_read(dev, count, sector, dst);
    if (rc != 0 && (!quiet || rc == KL_ERR_GONE)) {
        kl_disk_io_error(int(dev & 0xFFFF), sector, rc);
    }
    if (rc == 0 && cached) {
        // Cached copies that are still dirty (a failed write-back) are newer than the disk.
        for (uint32_t i = 0; i < count; ++i) {
            if (kl_buffer_head* b = lookup(dev, sector + i)) {
                if (b->dirt) {
                    std::memcpy(static_cast<uint8_t*>(dst) + size_t(i) * 512, b->data, 512);
                }
            }
        }
    }
    return rc;
}

static int direct_write(uint32_t dev, uint16_t count, uint64_t sector, const void* src, bool quiet)
{
    ensure_ready();
    // The disk is written before the cached copies change, so a cached copy never takes bytes the
    // disk refused.
    int rc = transfer_write(dev, count, sector, src);
    if (rc != 0 && (!quiet || rc == KL_ERR_GONE)) {
        kl_disk_io_error(int(dev & 0xFFFF), sector, rc);
    }
    // Cached copies of the written sectors take the new bytes (or are forgotten).
    for (uint32_t i = 0; may_be_cached(sector, count) && i < count; ++i) {
        if (kl_buffer_head* b = lookup(dev, sector + i)) {
            if (rc == 0) {
                std::memcpy(b->data, static_cast<const uint8_t*>(src) + size_t(i) * 512, 512);
                b->valid = 1;
                b->dirt = 0;
            } else if (!b->dirt) {
                // After a failed write the disk content is uncertain, so a clean copy must be read
                // again. A dirty copy keeps its own newer data.
                b->valid = 0;
            }
        }
    }
    return rc;
}

int blk_read_sectors(uint32_t dev, uint16_t c, uint64_t s, void* d) { return direct_read(dev, c, s, d, false); }
int blk_read_sectors_quiet(uint32_t dev, uint16_t c, uint64_t s, void* d) { return direct_read(dev, c, s, d, true); }
int blk_write_sectors(uint32_t dev, uint16_t c, uint64_t s, const void* d) { return direct_write(dev, c, s, d, false); }
int blk_write_sectors_quiet(uint32_t dev, uint16_t c, uint64_t s, const void* d)
{
    return direct_write(dev, c, s, d, true);
}

static uint32_t word_at(const kl_buffer_head* b, size_t off)
{
    return ReadLe32(b->data + off);
}

// Returns one held buffer, or null when neither copy can be read. It may carry either label, and
// keydata_write accepts both. The caller ends with blk_put or hands the buffer to keydata_write.
kl_buffer_head* keydata_read(uint32_t dev, uint64_t block, uint64_t block1, int mode)
{
    kl_buffer_head* bh = blk_get_quiet(dev, block);
    kl_buffer_head* bh1 = blk_get_quiet(dev, block1);
    if (!bh && !bh1) {
        kl_disk_io_error(int(dev & 0xFFFF), block, KL_ERR_READ);
        return nullptr;
    }
    if (!bh) {
        kl_printf("keydata_read::bh==null,block:%llu,block1:%llu\n", (unsigned long long)block,
                  (unsigned long long)block1);
        // Restores the unreadable copy from the good one. The result is not needed: the caller
        // gets good data either way.
        blk_write_sectors(dev, 1, block, bh1->data);
        return bh1;
    }
    if (!bh1) {
        kl_printf("keydata_read::bh1==NULL block:%llu,block1:%llu\n", (unsigned long long)block,
                  (unsigned long long)block1);
        blk_write_sectors(dev, 1, block1, bh->data);
        return bh;
    }
    if (std::memcmp(bh->data, bh1->data, 512) == 0) {
        blk_put(bh1);
        return bh;
    }
    kl_printf("keydata_read::bh1!=bh block:%llu,block1:%llu, flag:%u\n", (unsigned long long)block,
              (unsigned long long)block1, unsigned(mode));
    bool secondWins = false;
    if (mode == 1 || mode == 4) {
        size_t off = mode == 1 ? 328 : 508;
        uint32_t c0 = word_at(bh, off), c1 = word_at(bh1, off);
        if (mode == 1) {
            kl_printf("keydata_read::bh1!=bh check_flag:%u,check_flag1:%u\n", c0, c1);
        } else {
            kl_printf("flag:%ukeydata_read::bh1!=bh check_flag:%u,check_flag1:%u\n", unsigned(mode), c0, c1);
        }
        // The second copy wins only if it has the check word and the first lacks it. If both or
        // neither have it, the first wins, as it does in modes other than 1 and 4.
        secondWins = c0 != KL_CHECK_FLAG && c1 == KL_CHECK_FLAG;
    }
    if (secondWins) {
        // The winner is copied into the first buffer, so from here on the returned one is labelled
        // block whichever copy won.
        std::memcpy(bh->data, bh1->data, 512);
        bh->dirt = 1;
        blk_flush(bh);
    } else {
        std::memcpy(bh1->data, bh->data, 512);
        bh1->dirt = 1;
        blk_flush(bh1);
    }
    blk_put(bh1);
    return bh;
}

// Takes over the caller's hold on bh and releases it on each path; bh must not be used afterwards.
int keydata_write(uint32_t dev, uint64_t block, uint64_t block1, kl_buffer_head* bh)
{
    if (!bh) {
        return 0;
    }
    uint64_t mirror;
    if (bh->blocknr == block && bh->dev == dev) {
        mirror = block1;
    } else if (bh->blocknr == block1 && bh->dev == dev) {
        mirror = block;
    } else {
        kl_printf("keydata_write error block %llu, block1 %llu, bh->blocknr %llu\n", (unsigned long long)block,
                  (unsigned long long)block1, (unsigned long long)bh->blocknr);
        blk_put(bh);
        kl_printf("ASSERT: %s,%d\n", "buffer.c", __LINE__);
        return 0;
    }
    bh->dirt = 1;
    kl_buffer_head* m = blk_get(dev, mirror);
    if (!m) {
        blk_flush(bh);
        blk_put(bh);
        return KL_ERR_READ;
    }
    m->dirt = 1;
    std::memcpy(m->data, bh->data, 512);
    // The mirror goes out only after the first write has returned, so a stop during the first
    // write leaves the mirror's old content on the disk.
    int rc = blk_flush(bh);
    blk_put(bh);
    // Two different failures are mixed by the OR, so compare the result with zero only.
    rc |= blk_flush(m);
    blk_put(m);
    return rc;
}

void buffer_dump()
{
    ensure_ready();
    for (int i = 0; i < KL_NR_BUFFERS; ++i) {
        const kl_buffer_head& h = g_heads[i];
        if (h.count == 0 && !h.dirt) {
            continue; // only held or dirty buffers are of interest
        }
        kl_printf("NO=%d:dev=%d,blocknr=%lld,count=%d,dirt=%d,this=%p,prev=%p,next=%p,prev_free=%p,next_free=%p%s\n", i,
                  int(h.dev), (long long)h.blocknr, h.count, h.dirt, (const void*)&h, (void*)h.prev, (void*)h.next,
                  (void*)h.prev_free, (void*)h.next_free, &h == g_freeHead ? "(free_list_head)" : "");
    }
    // Held buffers stay on the ring as well, so a full lap must count exactly KL_NR_BUFFERS. The
    // limit on n ends the walk after at most one step more if the links no longer close.
    int n = 0;
    kl_buffer_head* b = g_freeHead;
    do {
        ++n;
        b = b->next_free;
    } while (b != g_freeHead && n <= KL_NR_BUFFERS);
    if (n == KL_NR_BUFFERS) {
        kl_printf("Buffer seems all right!\n");
    } else {
        kl_printf("Buffer leaking! available = %d, total = %d\n", n, KL_NR_BUFFERS);
    }
}

} // namespace klplay
