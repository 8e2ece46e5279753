// Block cache and key data over an in-memory device installed through the device table.
#include "klfs/klfs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KlfsCacheTest_cpp {
using namespace klplay;
namespace {

// Sparse disk in memory: a sector that was never written has no entry and reads as zeros.
// Transfers touching a sector in a bad set fail with goneCode, and writes counts sectors, not
// calls.
struct MemDisk {
    std::map<uint64_t, std::vector<uint8_t>> sectors;
    std::set<uint64_t> badRead, badWrite;
    int goneCode = -1;
    int writes = 0;
};
MemDisk g_mem;

// All sectors are checked before the first is copied, so a failed read leaves the caller's buffer
// untouched. The buffer must hold count * 512 bytes.
int mem_read(uint16_t, uint16_t count, uint64_t sector, void* buf)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (g_mem.badRead.count(sector + i)) {
            return g_mem.goneCode;
        }
    }
    for (uint16_t i = 0; i < count; ++i) {
        auto it = g_mem.sectors.find(sector + i);
        uint8_t* dst = static_cast<uint8_t*>(buf) + size_t(i) * 512;
        if (it == g_mem.sectors.end()) {
            std::memset(dst, 0, 512);
        } else {
            std::memcpy(dst, it->second.data(), 512);
        }
    }
    return 0;
}

// Checks the whole range first as well, so a failed write changes no sector and does not move the
// counter.
int mem_write(uint16_t, uint16_t count, uint64_t sector, void* buf)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (g_mem.badWrite.count(sector + i)) {
            return g_mem.goneCode;
        }
    }
    for (uint16_t i = 0; i < count; ++i) {
        auto& v = g_mem.sectors[sector + i];
        v.assign(static_cast<uint8_t*>(buf) + size_t(i) * 512, static_cast<uint8_t*>(buf) + size_t(i + 1) * 512);
        g_mem.writes++;
    }
    return 0;
}

// The upper 16 bits select the device table entry, so the type has to match the entry that SetUp
// fills.
constexpr uint32_t kDev = 1u << 16; // device type 1, disk 0

class KlfsCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_mem = MemDisk{};
        kl_set_dev_ops(1, mem_read, mem_write);
        buffer_init();
    }
    void TearDown() override
    {
        buffer_init();
        kl_set_dev_ops(1, nullptr, nullptr);
    }
    // Gives the whole sector one value, so that looking at byte 0 is enough to tell which copy was
    // read.
    static void fill(uint64_t s, uint8_t v) { g_mem.sectors[s].assign(512, v); }
    // Creates a missing sector as zeros but keeps the other bytes of a filled one. The offset may
    // be at most 508, or the copy would run past the sector.
    static void put_word(uint64_t s, size_t off, uint32_t w)
    {
        auto& v = g_mem.sectors[s];
        v.resize(512);
        std::memcpy(v.data() + off, &w, 4);
    }
};

} // namespace

TEST_F(KlfsCache, ReplacementSkipsHeldBuffersAndFullPoolRecovers)
{
    std::vector<kl_buffer_head*> held;
    // Every buffer is held under a different sector, so none can be shared or replaced, and the
    // next request gets null.
    for (int i = 0; i < KL_NR_BUFFERS; ++i) {
        held.push_back(blk_get(kDev, uint64_t(i) + 100));
        ASSERT_NE(held.back(), nullptr);
    }
    EXPECT_EQ(blk_get(kDev, 99999), nullptr);
    blk_put(held[7]);
    kl_buffer_head* b = blk_get(kDev, 99999);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, held[7]); // the one given back is reused
    held[7] = b;
    for (auto* h : held) {
        blk_put(h);
    }
    blk_put(held[0]); // a second give-back of a free buffer is harmless
}

TEST_F(KlfsCache, SectorZeroWithoutMagicIsNeverWritten)
{
    kl_buffer_head* b = blk_get(kDev, 0);
    ASSERT_NE(b, nullptr);
    std::memset(b->data, 0x11, 512);
    b->dirt = 1;
    // The flush reports success and clears the dirty mark although nothing reaches the device, so
    // the refused sector is not tried again.
    EXPECT_EQ(blk_flush(b), 0);
    EXPECT_EQ(b->dirt, 0);
    EXPECT_EQ(g_mem.writes, 0);
    // The eight magic bytes at the start of the sector are what lets the same buffer through.
    std::memcpy(b->data, KL_MAGIC, 8);
    b->dirt = 1;
    EXPECT_EQ(blk_flush(b), 0);
    EXPECT_EQ(g_mem.writes, 1);
    blk_put(b);
}

TEST_F(KlfsCache, FailedWriteBackStaysDirtyAndIsReported)
{
    g_mem.badWrite = {50, 51};
    for (uint64_t s : {50, 51, 52}) {
        kl_buffer_head* b = blk_get(kDev, s);
        ASSERT_NE(b, nullptr);
        b->data[0] = uint8_t(s);
        b->dirt = 1;
        // The buffers are given back while still dirty; the cache has to keep their data until a
        // sync gets it out.
        blk_put(b);
    }
    EXPECT_EQ(sync_dev(kDev), KL_ERR_WRITE);
    // The same sectors keep failing, but the device now answers with another code, and the sync
    // reports it as a different error.
    g_mem.goneCode = -6;
    EXPECT_EQ(sync_dev(kDev), KL_ERR_GONE);
    g_mem.badWrite.clear();
    EXPECT_EQ(sync_dev(kDev), 0); // nothing was lost
    EXPECT_EQ(g_mem.sectors[50][0], 50);
    EXPECT_EQ(g_mem.sectors[51][0], 51);
}

TEST_F(KlfsCache, DirectTransfersSeeAndRefreshCachedCopies)
{
    fill(10, 1);
    kl_buffer_head* b = blk_get(kDev, 10);
    ASSERT_NE(b, nullptr);
    b->data[0] = 9;
    b->dirt = 1;
    uint8_t buf[1024];
    // Covers sector 10, which is cached and dirty, and sector 11, which comes from the device as
    // zeros.
    ASSERT_EQ(blk_read_sectors(kDev, 2, 10, buf), 0);
    EXPECT_EQ(buf[0], 9); // the dirty cached copy is newer than the disk
    std::memset(buf, 7, sizeof buf);
    // The buffer is still held here, so its holder sees the new data through the same pointer. Had
    // it stayed old and dirty, a later flush would put the 9 back over the 7.
    ASSERT_EQ(blk_write_sectors(kDev, 2, 10, buf), 0);
    EXPECT_EQ(b->data[0], 7); // and a direct write refreshes it
    EXPECT_EQ(b->dirt, 0);
    blk_put(b);
    // One unreadable sector fails the whole request, even though sector 10 is readable.
    g_mem.badRead = {11};
    EXPECT_EQ(blk_read_sectors(kDev, 2, 10, buf), KL_ERR_READ);
}

TEST_F(KlfsCache, KeyDataCopiesAreMended)
{
    // Each case prepares two copies of a sector and names the value expected in each after the
    // read. The setups capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        int mode;
        void (*setup)();
        uint8_t expectFirst, expectSecond;
    } cases[] = {
        {"first wins by default", 0, [] { fill(30, 1); fill(62, 2); }, 1, 1},
        {"mode 1: second wins when only it is checked",
         1,
         [] {
             fill(34, 1);
             fill(66, 2);
             // The flag word at byte 328 marks this copy as checked. It leaves byte 0 alone, so
             // the value 2 still identifies the copy.
             put_word(66, 328, KL_CHECK_FLAG);
         },
         2, 2},
        {"mode 1: first wins when it is checked",
         1,
         [] {
             fill(34, 1);
             put_word(34, 328, KL_CHECK_FLAG);
             fill(66, 2);
         },
         1, 1},
        {"unreadable first copy rewritten from the second", 3,
         [] {
             fill(30, 1);
             fill(62, 2);
             g_mem.badRead = {30};
         },
         2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_mem = MemDisk{};
        // Cases share sector numbers, so without this reset a copy of sector 30 cached by the
        // first case could answer for the last one.
        buffer_init();
        c.setup();
        uint64_t a = c.mode == 1 ? 34 : 30, b = c.mode == 1 ? 66 : 62;
        kl_buffer_head* bh = keydata_read(kDev, a, b, c.mode);
        ASSERT_NE(bh, nullptr);
        EXPECT_EQ(bh->data[0], c.expectFirst);
        blk_put(bh);
        g_mem.badRead.clear();
        // Looks at the device directly, with no sync in between: the read itself must already have
        // rewritten the losing copy. In the second case sector 34 goes from 1 to 2.
        EXPECT_EQ(g_mem.sectors[a][0], c.expectFirst);
        EXPECT_EQ(g_mem.sectors[b][0], c.expectSecond);
    }
    g_mem = MemDisk{};
    buffer_init();
    g_mem.badRead = {30, 62};
    EXPECT_EQ(keydata_read(kDev, 30, 62, 3), nullptr);
    g_mem.badRead.clear();
    // This buffer belongs to sector 5, which is neither of the two copies, so the write returns 0
    // and leaves the device alone.
    kl_buffer_head* third = blk_get(kDev, 5);
    EXPECT_EQ(keydata_write(kDev, 30, 62, third), 0);
    EXPECT_EQ(g_mem.writes, 0);
}
}  // namespace KlfsCacheTest_cpp
