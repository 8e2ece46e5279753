/*
 * Tests the memory classes through what a caller can observe: the addresses a unit pool hands out,
 * the size and capacity of a growing buffer, shared-pointer counts and page alignment. The
 * threaded tests join their threads before they check totals. The shared-pointer tests use one
 * static count of live Tracked objects, so each of them has to bring it back to 0 for the next to
 * start right.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "memory/CBuffer.h"
#include "memory/CMemPool.h"
#include "memory/CPageBuffer.h"
#include "memory/TSharedPtr.h"

// This file's own names, apart from the other test sources built with it.
namespace BufferTest_cpp {
using Tarvo::Memory::CBuffer;
using Tarvo::Memory::Detail::CMemPool;
using Tarvo::Memory::TSharedPtr;

TEST(MemPool, UnitsChunksAndOrder)
{
    CMemPool tiny(1, 4);
    char* a = static_cast<char*>(tiny.malloc());
    char* b = static_cast<char*>(tiny.malloc());
    EXPECT_EQ(b - a, ptrdiff_t(sizeof(void*))); // units as wide as the free-list link

    CMemPool pool(48, 3);
    void* u1 = pool.malloc();
    void* u2 = pool.malloc();
    void* u3 = pool.malloc();
    EXPECT_EQ(static_cast<char*>(u2) - static_cast<char*>(u1), 48);
    EXPECT_EQ(static_cast<char*>(u3) - static_cast<char*>(u2), 48);
    void* u4 = pool.malloc(); // a second chunk
    // The first chunk covers 3 x 48 = 144 bytes, from u1 to u3 + 47. The new chunk may lie on
    // either side of it.
    EXPECT_TRUE(u4 < u1 || u4 > static_cast<char*>(u3) + 47);
    pool.free(u2);
    pool.free(u3);
    EXPECT_EQ(pool.malloc(), u3); // last freed first
    EXPECT_EQ(pool.malloc(), u2);
    pool.free(nullptr);
}

TEST(MemPool, ConcurrentUnitsAreDistinct)
{
    CMemPool pool(48, 64);
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread touches only its own entry, so no lock is
    // needed.
    std::vector<std::vector<void*>> got(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&pool, &got, t] {
            for (int round = 0; round < 50; ++round) {
                std::vector<void*> mine;
                for (int i = 0; i < 20; ++i) {
                    void* u = pool.malloc();
                    // Fills the unit with the thread's number. If two threads were given the same
                    // unit, the check below could find the other one's number.
                    std::memset(u, t, 48);
                    mine.push_back(u);
                }
                for (void* u : mine)
                    for (int k = 0; k < 48; ++k)
                        ASSERT_EQ(static_cast<unsigned char*>(u)[k], t);
                // Frees 19 of the 20 units and keeps the last. The kept ones add up to 8 threads x
                // 50 rounds = 400, and the set at the end must hold that many different addresses.
                for (size_t i = 0; i + 1 < mine.size(); ++i)
                    pool.free(mine[i]);
                got[size_t(t)].push_back(mine.back());
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<void*> all;
    for (auto& v : got)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 400u);
}

TEST(Buffer, GrowthRules)
{
    CBuffer b;
    EXPECT_EQ(b.getBuffer(), nullptr);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.reserve(100));
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(b.size(), 0u);
    // Reserving changes only the capacity; while the size is 0, getBuffer returns null.
    EXPECT_EQ(b.getBuffer(), nullptr);
    EXPECT_EQ(b.putBuffer("abc", 3), 3u);
    EXPECT_EQ(std::memcmp(b.getBuffer(), "abc", 3), 0);
    b.reset();
    EXPECT_EQ(b.capacity(), 0u);

    CBuffer s;
    s.reserve(0);
    // From here the capacity grows in steps of 64: 10 bytes take 64, and 200 bytes take 4 x 64 =
    // 256. Shrinking to 10 later keeps the 256.
    s.setIncreasedSize(64);
    EXPECT_EQ(s.putBuffer("0123456789", 10), 10u);
    EXPECT_EQ(s.capacity(), 64u);
    EXPECT_TRUE(s.resize(200));
    EXPECT_EQ(s.capacity(), 256u);
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(std::memcmp(s.getBuffer(), "0123456789", 10), 0); // data kept across growth
    EXPECT_TRUE(s.resize(10));
    EXPECT_EQ(s.capacity(), 256u);
    EXPECT_EQ(s.size(), 10u);

    CBuffer e;
    // An empty put allocates nothing.
    EXPECT_EQ(e.putBuffer("x", 0), 0u);
    EXPECT_EQ(e.capacity(), 0u);
    EXPECT_EQ(e.getBuffer(), nullptr);

    // With no step set, the capacity follows the size exactly: 5 x 4 = 20.
    CBuffer exact;
    for (int i = 0; i < 5; ++i)
        exact.putBuffer("abcd", 4);
    EXPECT_EQ(exact.size(), 20u);
    EXPECT_EQ(exact.capacity(), 20u);
    EXPECT_EQ(std::memcmp(exact.getBuffer() + 16, "abcd", 4), 0);
    // Growth past 4 GiB is refused and changes nothing.
    EXPECT_EQ(exact.putBuffer("z", 0xFFFFFFF0u), 0u);
    // 20 + 0xFFFFFFF0 is 0x100000004, which would wrap to 4 in 32 bits. The put returns 0 and the
    // size stays as it was.
    EXPECT_EQ(exact.size(), 20u);
}

namespace {
struct Tracked {
    static std::atomic<int> alive;
    Tracked() { ++alive; }
    ~Tracked() { --alive; }
};
std::atomic<int> Tracked::alive{0};
} // namespace

TEST(SharedPtr, CountsAndDeleters)
{
    {
        TSharedPtr<Tracked> a(new Tracked);
        EXPECT_EQ(a.use_count(), 1);
        TSharedPtr<Tracked> b = a;
        EXPECT_EQ(a.use_count(), 2);
        // Self-assignment must neither drop nor add a count.
        b = b;
        EXPECT_EQ(a.use_count(), 2);
        TSharedPtr<Tracked> c(new Tracked);
        b = c; // releases a's second count
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(Tracked::alive, 2);
        a = c; // the first object goes
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_EQ(c.use_count(), 3);
        // This pointer was made without a deleter of its own, so asking for the array deleter
        // gives null.
        EXPECT_EQ(a.get_deleter<Tarvo::Memory::XArrayDeleter<Tracked>>(), nullptr);
    }
    EXPECT_EQ(Tracked::alive, 0);
    {
        // An array needs delete[], so the deleter is stored with the pointer. All three elements
        // must go, taking the count from 3 to 0.
        TSharedPtr<Tracked> arr(new Tracked[3], Tarvo::Memory::XArrayDeleter<Tracked>());
        EXPECT_EQ(Tracked::alive, 3);
        EXPECT_NE(Tarvo::Memory::get_deleter<Tarvo::Memory::XArrayDeleter<Tracked>>(arr), nullptr);
        TSharedPtr<Tracked> empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.use_count(), 0);
        // The deleter is shared along with the object, so the array is still freed correctly after
        // arr lets go.
        empty = arr;
        arr.reset();
        EXPECT_EQ(Tracked::alive, 3);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(SharedPtr, CopiesOnManyThreads)
{
    TSharedPtr<Tracked> root(new Tracked);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([root] {
            for (int i = 0; i < 10000; ++i) {
                TSharedPtr<Tracked> c = root;
                TSharedPtr<Tracked> d;
                d = c;
            }
        });
    // Each thread's lambda holds its own copy of root, so the object now lives only as long as
    // they do. The joins wait for those copies to go.
    root.reset();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Tracked::alive, 0);
}

// Every allocation starts on a page; it grows without moving while the rounded-up page
// count holds it, moves and swaps whole, and a size that cannot be met leaves it unchanged.
TEST(PageBuffer, PageAlignedGrowAndMove)
{
    Tarvo::Memory::CPageBuffer a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    // 1 and 4096 bytes fit one page, 4097 needs a second, and the last size is 256 pages.
    for (size_t size : {size_t(1), size_t(4096), size_t(4097), size_t(1) << 20}) {
        ASSERT_TRUE(a.resize(size));
        EXPECT_EQ(a.size(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 4096, 0u) << size;
        std::memset(a.data(), 0xA5, size);
    }
    uint8_t* const block = a.data();
    // Shrinking keeps the 1 MiB block, so growing back to that size returns the same address.
    ASSERT_TRUE(a.resize(100));
    ASSERT_TRUE(a.resize(size_t(1) << 20));
    EXPECT_EQ(a.data(), block);
    // Rounding this size up to whole pages would overflow size_t. The call fails and the old block
    // stays.
    EXPECT_FALSE(a.resize(~size_t(0) - 10));
    EXPECT_EQ(a.data(), block);

    Tarvo::Memory::CPageBuffer b(std::move(a));
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_TRUE(a.empty());
    a = std::move(b);
    EXPECT_EQ(a.data(), block);
    a.reset();
    EXPECT_EQ(a.data(), nullptr);
}
}  // namespace BufferTest_cpp
