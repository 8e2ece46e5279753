/*
 * Tests the packet pool as a buddy allocator: a request is rounded up to a power-of-two number of
 * pages, larger free blocks are split to serve it, and freed neighbours merge again. makePool
 * builds a pool over the C heap, and the tests then compare freeLists and pageState with the
 * layout worked out by hand. A block of 2^n pages has order n. pageState gives n + 1 for the first
 * page of a free block, -(n + 1) for that of a used one, and 0 for a page inside a free block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "memory/PacketManagerInternal.h"

// This file's own names, apart from the other test sources built with it.
namespace PacketPoolTest_cpp {
using Tarvo::Memory::CPacketManager;
using Tarvo::Memory::PacketManagerInternal;
namespace {

// MemoryOperator takes function pointers, so the heap calls are wrapped in functions whose
// addresses can be passed.
void* plainMalloc(size_t n) { return std::malloc(n); }
void plainFree(void* p) { std::free(p); }
void* plainMemcpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* failingMalloc(size_t) { return nullptr; }

CPacketManager::MemoryOperator heapOperator()
{
    CPacketManager::MemoryOperator op;
    op.malloc = &plainMalloc;
    op.free = &plainFree;
    op.memcpy = &plainMemcpy;
    return op;
}

// Sizes are in bytes and chunk is the page size, so the page count is total / chunk. The caller
// owns the result.
PacketManagerInternal* makePool(uint32_t total, uint32_t chunk = 1024, int policy = 2)
{
    return new PacketManagerInternal(policy, heapOperator(), {total, chunk, 4});
}

// Free blocks per order, lowest first.
std::vector<unsigned> freeLists(PacketManagerInternal& p)
{
    std::vector<unsigned> v;
    // Entry o counts the free blocks of 2^o pages, so {1, 0, 1} means one single page and one
    // block of four.
    for (int o = 0; o < p.orderCount(); ++o)
        v.push_back(p.freeBlocks(o));
    return v;
}

} // namespace

TEST(PacketPool, InitialSplitByPageCount)
{
    // The split follows the binary digits of the page count: 7 = 4 + 2 + 1 gives one block in each
    // of orders 0 to 2, while 8 gives a single block of order 3.
    const struct {
        uint32_t pages;
        std::vector<unsigned> lists;
    } cases[] = {
        {1, {1}},
        {2, {0, 1}},
        {3, {1, 1}},
        {7, {1, 1, 1}},
        {8, {0, 0, 0, 1}},
        {2048, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<PacketManagerInternal> p(makePool(c.pages * 1024));
        EXPECT_EQ(freeLists(*p), c.lists) << c.pages;
        EXPECT_EQ(p->freeSize(), size_t(c.pages) * 1024);
        EXPECT_EQ(p->bufferSize(), size_t(c.pages) * 1024);
        // The first page of the largest block heads a free block of its order.
        EXPECT_EQ(p->pageState(0), p->orderCount()) << c.pages;
    }
}

TEST(PacketPool, OrdersOfRequests)
{
    std::unique_ptr<PacketManagerInternal> p(makePool(0x200000));
    // Each request goes up to the next power-of-two number of 1024-byte pages. 65537 bytes need 65
    // pages and so get 128, which is 131072 bytes. A request for 0 still takes one page.
    const struct {
        size_t request;
        size_t block;
    } cases[] = {{0, 1024},     {1, 1024},     {1024, 1024},   {1025, 2048},
                 {2048, 2048},  {2049, 4096},  {65536, 65536}, {65537, 131072},
                 {0x200000, 0x200000}};
    for (const auto& c : cases) {
        size_t size = c.request;
        // The size is passed by reference and comes back as the size of the whole block, which is
        // why the loop works on a copy.
        void* a = p->poolMalloc(size);
        ASSERT_NE(a, nullptr) << c.request;
        EXPECT_EQ(size, c.block) << c.request;
        EXPECT_EQ(p->freeSize(), 0x200000 - c.block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 1024, 0u);
        p->poolFree(a);
        // The last list holds only the full 2048-page block, so a count of 1 there means that
        // every split has been undone.
        EXPECT_EQ(freeLists(*p).back(), 1u) << "not merged back after " << c.request;
    }
    size_t tooBig = 0x200001;
    EXPECT_EQ(p->poolMalloc(tooBig), nullptr);
}

TEST(PacketPool, SplitsAndMerges)
{
    std::unique_ptr<PacketManagerInternal> p(makePool(16 * 1024));
    size_t s = 1;
    void* a = p->poolMalloc(s);
    // One page out of 16: each split frees the lower half and goes on with the upper one,
    // so the page handed out is the last one and pages 0, 8, 12 and 14 head free blocks.
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{1, 1, 1, 1, 0}));
    EXPECT_EQ(p->pageState(15), -1);
    EXPECT_EQ(p->pageState(14), 1);
    EXPECT_EQ(p->pageState(12), 2);
    EXPECT_EQ(p->pageState(8), 3);
    EXPECT_EQ(p->pageState(0), 4);
    EXPECT_EQ(p->pageState(1), 0);
    s = 2048;
    // A free block of the right order is used before a larger one is split. a is page 15, so b
    // lies three pages below it.
    void* b = p->poolMalloc(s); // takes the free order-1 block at page 12
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), -3 * 1024);
    EXPECT_EQ(p->pageState(12), -2);
    s = 1;
    void* c = p->poolMalloc(s); // page 14
    EXPECT_EQ(static_cast<uint8_t*>(c) - static_cast<uint8_t*>(a), -1024);
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{0, 0, 1, 1, 0}));
    // Freeing a and c merges them into an order-1 block, which merges with b's once b goes.
    p->poolFree(a);
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{1, 0, 1, 1, 0}));
    p->poolFree(c);
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{0, 1, 1, 1, 0}));
    // The merge runs all the way up: pages 12-13 join 14-15, then 8-11, then 0-7, leaving one
    // block of 16 pages.
    p->poolFree(b);
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{0, 0, 0, 0, 1}));
}

TEST(PacketPool, ExhaustionAndBadFrees)
{
    std::unique_ptr<PacketManagerInternal> p(makePool(4 * 1024));
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        // 100 bytes still take a whole page, so four requests use up the pool.
        size_t s = 100;
        blocks.push_back(p->poolMalloc(s));
        ASSERT_NE(blocks.back(), nullptr);
    }
    size_t s = 1;
    EXPECT_EQ(p->poolMalloc(s), nullptr);
    EXPECT_EQ(p->freeSize(), 0u);
    p->poolFree(blocks[1]);
    p->poolFree(blocks[1]);                                   // double free: ignored
    p->poolFree(static_cast<uint8_t*>(blocks[2]) + 8);        // not a block start: ignored
    int outside = 0;
    p->poolFree(&outside);                                    // not from the pool: ignored
    // Only the first free of blocks[1] counted: one page of 1024 bytes is back, and the three
    // ignored calls added nothing.
    EXPECT_EQ(p->freeSize(), 1024u);
    p->poolFree(blocks[0]);
    p->poolFree(blocks[2]);
    p->poolFree(blocks[3]);
    // The order of the frees does not matter; once all four pages are back they form one block of
    // order 2.
    EXPECT_EQ(freeLists(*p), (std::vector<unsigned>{0, 0, 1}));
}

// A pool whose memory could not be obtained fails every allocation cleanly.
TEST(PacketPool, MissingPoolMemoryFailsCleanly)
{
    CPacketManager::MemoryOperator op = heapOperator();
    op.malloc = &failingMalloc;
    PacketManagerInternal p(2, op, {0x200000, 1024, 4});
    EXPECT_FALSE(p.hasPool());
    size_t s = 10;
    EXPECT_EQ(p.poolMalloc(s), nullptr);
    // Set again because the call above takes s by reference and may have changed it.
    s = 10;
    EXPECT_EQ(p.malloc(s), nullptr);
    EXPECT_EQ(p.freeSize(), 0u);
    EXPECT_EQ(p.originBuffer(), nullptr);
    p.poolFree(reinterpret_cast<void*>(0x1000)); // nothing to free into
    p.dumpNodes();
}

TEST(PacketPool, PolicyTable)
{
    // Policies 2 and 3 have a pool of 8192 bytes and serve malloc from it, so 10 bytes become a
    // page of 1024. With 1, 4 and 5 the size stays 10, although 5 does report a pool, of size 0.
    const struct {
        int policy;
        bool pool;
        size_t bufferSize;
    } cases[] = {{1, false, 0}, {2, true, 8192}, {3, true, 8192}, {4, false, 0}, {5, true, 0}};
    for (const auto& c : cases) {
        PacketManagerInternal p(c.policy, heapOperator(), {8192, 1024, 4});
        EXPECT_EQ(p.hasPool(), c.pool) << c.policy;
        EXPECT_EQ(p.bufferSize(), c.bufferSize) << c.policy;
        size_t s = 10;
        void* m = p.malloc(s);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(s, c.policy == 2 || c.policy == 3 ? 1024u : 10u);
        p.free(m);
        p.dumpNodes();
    }
}

// Random allocations and frees from several threads keep the pool consistent.
TEST(PacketPool, ConcurrentRandomUse)
{
    std::unique_ptr<PacketManagerInternal> p(makePool(0x100000));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&p, t] {
            // Seeded with the thread number, so each thread draws the same numbers in every run;
            // only the interleaving differs.
            std::mt19937 gen{unsigned(t)};
            std::vector<std::pair<uint8_t*, size_t>> held;
            for (int i = 0; i < 2000; ++i) {
                if (held.empty() || gen() % 2) {
                    // Sizes run from 1 to 9000 bytes, so blocks take 1 to 16 pages. poolMalloc
                    // raises s to the block size, and the memset below therefore marks the whole
                    // block.
                    size_t s = 1 + gen() % 9000;
                    uint8_t* m = static_cast<uint8_t*>(p->poolMalloc(s));
                    // Null is a valid answer here, since the pool may be full or too split up for
                    // this size.
                    if (m) {
                        std::memset(m, t, s);
                        held.emplace_back(m, s);
                    }
                } else {
                    size_t k = gen() % held.size();
                    // Looks at two bytes in every 1024-byte page. A foreign number means that
                    // another thread wrote into the block.
                    for (size_t j = 0; j < held[k].second; j += 512)
                        ASSERT_EQ(held[k].first[j], uint8_t(t)) << "block shared between threads";
                    p->poolFree(held[k].first);
                    held.erase(held.begin() + long(k));
                }
            }
            // Returns what is still held, so that the totals after the joins can be exact.
            for (auto& h : held)
                p->poolFree(h.first);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(p->freeSize(), 0x100000u);
    // All 1024 pages have merged back into one block; a merge missed under contention would leave
    // smaller ones behind.
    EXPECT_EQ(freeLists(*p).back(), 1u);
}
}  // namespace PacketPoolTest_cpp
