// The FIFO memory pool and its ring-shaped chunks.
#include "Common/CFIFOMemPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FifoMemPoolTest_cpp {
namespace {

TEST(FifoMemPoolTest, BlocksComeInOrderAndANewChunkWhenTheFirstIsFull)
{
    CFIFOMemPool pool(100);
    uint8_t* a = pool.Alloc(40);
    uint8_t* b = pool.Alloc(40);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 40);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    uint8_t* c = pool.Alloc(40);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_EQ(pool.Alloc(0), nullptr);
}

TEST(FifoMemPoolTest, ALargeRequestRaisesTheChunkSizeForGood)
{
    CFIFOMemPool pool(100);
    ASSERT_NE(pool.Alloc(300), nullptr);
    EXPECT_EQ(pool.ChunkSize(), 600u);
    ASSERT_NE(pool.Alloc(300), nullptr);
    ASSERT_NE(pool.Alloc(300), nullptr);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_EQ(pool.ChunkSize(), 600u);
}

TEST(SignalFifoMemPoolTest, WrapsToTheStartOnceTheOldestBlockIsBack)
{
    CSignalFIFOMemPool chunk;
    ASSERT_EQ(chunk.Create(100), 1);
    uint8_t* a = chunk.Alloc(40);
    uint8_t* b = chunk.Alloc(40);
    EXPECT_EQ(chunk.Alloc(30), nullptr);   // 80 + 30 > 100 and the head is at the start
    EXPECT_EQ(chunk.Free(a, 40), 1);
    uint8_t* c = chunk.Alloc(30);
    EXPECT_EQ(c, chunk.Base());            // cut from the start, before the head
    EXPECT_EQ(chunk.Free(b, 40), 1);
    EXPECT_EQ(chunk.Free(c, 30), 1);
    EXPECT_EQ(chunk.Head(), chunk.Tail());
    chunk.Destroy();
}

TEST(SignalFifoMemPoolTest, FreeingEverythingOldestFirstContinuesAtTheTail)
{
    CSignalFIFOMemPool chunk;
    ASSERT_EQ(chunk.Create(100), 1);
    uint8_t* a = chunk.Alloc(20);
    uint8_t* b = chunk.Alloc(20);
    chunk.Free(a, 20);
    chunk.Free(b, 20);
    EXPECT_EQ(chunk.Head(), chunk.Tail());
    EXPECT_EQ(chunk.Alloc(10), chunk.Base() + 40);
    chunk.Destroy();
}

TEST(SignalFifoMemPoolTest, AMiddleBlockIsRefusedAndChangesNothing)
{
    CSignalFIFOMemPool chunk;
    ASSERT_EQ(chunk.Create(100), 1);
    chunk.Alloc(20);
    uint8_t* middle = chunk.Alloc(20);
    chunk.Alloc(20);
    uint8_t* head = chunk.Head();
    uint8_t* tail = chunk.Tail();
    EXPECT_EQ(chunk.Free(middle, 20), 0);
    EXPECT_EQ(chunk.Head(), head);
    EXPECT_EQ(chunk.Tail(), tail);
    EXPECT_EQ(chunk.Free(chunk.Base() + 200, 1), 0);
    chunk.Destroy();
}

// After a wrap, giving back the block at the start while older blocks are still in use
// must not hand their memory out again.
TEST(SignalFifoMemPoolTest, TheFirstBlockAfterAWrapWaitsForTheOlderOnes)
{
    CSignalFIFOMemPool chunk;
    ASSERT_EQ(chunk.Create(100), 1);
    uint8_t* a = chunk.Alloc(30);   // [0,30)
    uint8_t* b = chunk.Alloc(30);   // [30,60)
    uint8_t* c = chunk.Alloc(30);   // [60,90)
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(chunk.Free(a, 30), 1);
    uint8_t* d = chunk.Alloc(20);   // wraps: [0,20)
    ASSERT_EQ(d, chunk.Base());
    std::memset(b, 'b', 30);
    std::memset(c, 'c', 30);
    // d comes back before b and c.
    EXPECT_EQ(chunk.Free(d, 20), 1);   // the newest block: taken back at the tail
    uint8_t* e = chunk.Alloc(20);
    ASSERT_EQ(e, chunk.Base());
    uint8_t* f = chunk.Alloc(5);       // [20,25): still before b
    ASSERT_NE(f, nullptr);
    // e is now a middle block (f is newer, b and c older): refused.
    EXPECT_EQ(chunk.Free(e, 20), 0);
    // Nothing overlapping b or c can be cut.
    for (int i = 0; i < 10; ++i) {
        uint8_t* g = chunk.Alloc(1);
        if (g == nullptr) {
            break;
        }
        EXPECT_TRUE(g + 1 <= b || g >= c + 30);
        std::memset(g, 'g', 1);
    }
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(b[i], 'b');
        ASSERT_EQ(c[i], 'c');
    }
    chunk.Destroy();
}

// Random traffic in FIFO order never hands out memory that is still in use.
TEST(FifoMemPoolTest, RandomFifoTrafficKeepsEveryBlockIntact)
{
    CFIFOMemPool pool(4096);
    std::mt19937 random(7);
    struct Block {
        uint8_t* p;
        uint32_t n;
        uint8_t fill;
    };
    std::deque<Block> live;
    for (int step = 0; step < 20000; ++step) {
        const bool alloc = live.empty() || (random() % 3 != 0 && live.size() < 200);
        if (alloc) {
            const uint32_t n = 1 + random() % 700;
            uint8_t* p = pool.Alloc(n);
            ASSERT_NE(p, nullptr);
            const uint8_t fill = uint8_t(random());
            std::memset(p, fill, n);
            live.push_back(Block{p, n, fill});
        } else {
            // Mostly oldest first, sometimes newest first.
            Block b;
            if (random() % 5 == 0) {
                b = live.back();
                live.pop_back();
            } else {
                b = live.front();
                live.pop_front();
            }
            for (uint32_t i = 0; i < b.n; ++i) {
                ASSERT_EQ(b.p[i], b.fill);
            }
            pool.Free(b.p, b.n);
        }
    }
    EXPECT_LE(pool.ChunkCount(), 40u);
}

} // namespace
}  // namespace FifoMemPoolTest_cpp
} // namespace klplay
