// Large blocks (pictures) take their own allocation path: aligned to a huge-page boundary and
// marked for huge pages. They must behave like every other block of the allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "svac2dec_mem.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2LargeBlockTest_cpp {
namespace {

TEST(Svac2LargeBlock, BehavesLikeEveryOtherBlock) {
    // Around the size where the path changes, and a picture's size.
    for (const size_t n : {size_t{1} << 20, (size_t{1} << 20) - 1, (size_t{1} << 20) + 1, size_t{4718592 + 123}}) {
        void* p = svac2dec_malloc(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);  // every byte writable
        p = svac2dec_realloc(p, n + 3 * 4096);
        ASSERT_NE(p, nullptr) << n;
        b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; i += 4093) ASSERT_EQ(b[i], static_cast<uint8_t>(i * 7 + 1)) << n << " at " << i;
        EXPECT_EQ(b[n - 1], static_cast<uint8_t>((n - 1) * 7 + 1));
        b[n + 3 * 4096 - 1] = 9;
        svac2dec_freep(&p);
        EXPECT_EQ(p, nullptr);
    }
}

// Cleared large blocks (the block grid) come mapped, never cleared by the allocator: every byte
// must still read zero where a freed block had filled the memory just before.
TEST(Svac2LargeBlock, ClearedBlocksReadZeroAfterReuse) {
    for (const size_t n : {size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3900000}}) {
        for (int round = 0; round < 3; ++round) {
            void* dirty = svac2dec_malloc(n);
            ASSERT_NE(dirty, nullptr) << n;
            std::memset(dirty, 0xA5, n);
            svac2dec_freep(&dirty);
            void* p = svac2dec_mallocz(n);
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
            const auto* b = static_cast<const uint8_t*>(p);
            size_t nonzero = 0;
            for (size_t i = 0; i < n; ++i) nonzero += b[i] != 0;
            EXPECT_EQ(nonzero, 0u) << n << " round " << round;
            p = svac2dec_realloc(p, n + 4096);  // and it stays one of the allocator's blocks
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(static_cast<const uint8_t*>(p)[n - 1], 0) << n;
            svac2dec_freep(&p);
        }
    }
}

}  // namespace

namespace {

// A cleared large block resized keeps its bytes up to the smaller of the two sizes, whichever
// way it goes (down to a heap block, or up to another large one), and frees like any other.
TEST(Svac2LargeBlock, ClearedBlockResizedKeepsItsBytes) {
    const size_t n = 3900000;
    for (const size_t to : {size_t{100}, (size_t{1} << 20) - 1, n - 1, n, n + 5 * 4096, size_t{9} << 20}) {
        void* p = svac2dec_mallocz(n);
        ASSERT_NE(p, nullptr);
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; i += 997) b[i] = static_cast<uint8_t>(i / 997 + 1);
        b[n - 1] = 0x5A;
        void* q = svac2dec_realloc(p, to);
        ASSERT_NE(q, nullptr) << to;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 32, 0u) << to;
        const auto* c = static_cast<const uint8_t*>(q);
        const size_t kept = to < n ? to : n;
        for (size_t i = 0; i < kept; ++i) {
            const uint8_t want = i == n - 1 ? 0x5A : i % 997 == 0 ? static_cast<uint8_t>(i / 997 + 1) : 0;
            ASSERT_EQ(c[i], want) << to << " at " << i;
        }
        static_cast<uint8_t*>(q)[to - 1] = 1;  // the whole new size is writable
        svac2dec_freep(&q);
        EXPECT_EQ(q, nullptr);
    }
}

}  // namespace
}  // namespace Svac2LargeBlockTest_cpp
