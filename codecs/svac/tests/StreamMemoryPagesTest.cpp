// Large zero-filled blocks come from fresh pages: they read zero everywhere, keep the
// allocator's alignment and distance rules, move to the heap when grown, and pictures
// built on them start zero-filled in every plane and border byte, even where a
// previous picture of the same size was dirtied and freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "StreamTestUtil.h"
#include "context.h"
#include "mem.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamMemoryPagesTest_cpp {
namespace {

bool all_zero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

TEST(StreamMemoryPages, LargeZeroedBlocksAreClearedAlignedAndGrowable)
{
    // Sizes either side of the small-block limit, either side of the huge-page one (512 KB
    // with the header), a 960x544 picture's size, one huge page exactly and one past a whole
    // number of them.
    for (uint32_t size : {256u * 1024u - 1u, 256u * 1024u, (512u << 10) - 65u, (512u << 10) - 64u, 900u * 1024u,
                          (2u << 20) - 64u, 3u * 1024u * 1024u + 17u}) {
        auto* p = static_cast<uint8_t*>(svac_mallocz(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % SVAC_MEM_ALIGN, 0u) << size;
        EXPECT_TRUE(all_zero(p, size)) << size;
        std::memset(p, 0xA5, size); // every byte is ours (ASan checks the bounds of heap blocks)
        int32_t cap = int32_t(size) + 64; // the capacity a caller would hold
        auto* q = static_cast<uint8_t*>(svac_grow(p, &cap, int32_t(size) + 1)); // big enough: kept
        EXPECT_EQ(q, p);
        q = static_cast<uint8_t*>(svac_grow(p, &cap, int32_t(size) + 4096));
        ASSERT_NE(q, nullptr) << size;
        EXPECT_GE(cap, int32_t(size) + 4096);
        EXPECT_EQ(q[0], 0xA5);
        EXPECT_EQ(q[size - 1], 0xA5);
        std::memset(q, 0, size_t(cap)); // the grown block is writable over its capacity
        svac_freep(&q);
        EXPECT_EQ(q, nullptr);
    }
}

// A foreign block whose distance byte happens to read like a mapped block's is reported
// and left alone, not unmapped: the mapping start must lie on a page boundary and hold a
// length a mapped block can have.
TEST(StreamMemoryPages, ForeignBlockWithTheMappedDistanceIsNotUnmapped)
{
    alignas(4096) static uint8_t page[2 * 4096];
    const size_t fake = size_t(3) << 20;
    for (size_t start : {size_t(0), size_t(4096 - 64)}) { // page-aligned "mapping" and not
        std::memset(page, 0, sizeof page);
        std::memcpy(page + start, &fake, sizeof fake);
        page[start + 63] = 64;
        if (start == 0)
            std::memset(page, 0xFF, 8); // a length no mapped block has
        svac_test::PrintCapture cap;
        svac_free(page + start + 64);
        EXPECT_NE(cap.str().find("v>0 && v<=SVAC_MEM_ALIGN failed at mem.cpp:"), std::string::npos) << start;
        int32_t c = 100;
        EXPECT_EQ(svac_grow(page + start + 64, &c, 200), nullptr) << start; // not reallocated either
    }
}

TEST(StreamMemoryPages, FreshPicturesAreZeroAfterDirtiedOnesWereFreed)
{
    struct Case {
        int w, h, fmt;
    };
    const Case cases[] = {{1920, 1088, SVAC_FMT_420}, {960, 544, SVAC_FMT_420_HIGH}, {64, 64, SVAC_FMT_422}};
    for (const Case& c : cases) {
        SVAC_FramePool pool{};
        for (int round = 0; round < 3; ++round) {
            std::vector<SVAC_Picture*> pics;
            for (int i = 0; i < 4; ++i) {
                SVAC_Picture* p = svac_picture_get(&pool, c.w, c.h, c.fmt);
                ASSERT_NE(p, nullptr);
                // Plane k's bytes run from its start (border rows included) to the next
                // plane's start, or 32 bytes past its last row for the last plane.
                for (int k = 0; k < p->plane_count; ++k) {
                    const int top = k == 0 ? 16 : (c.fmt % 100 == SVAC_FMT_420 ? 8 : 16);
                    const uint8_t* start = p->planes[k] - top * p->strides[k] - 32;
                    const int rows_c = c.fmt % 100 == SVAC_FMT_420 ? 2 : 1;
                    const int64_t rows = k == 0 ? ((c.h + 31) & ~31) + 32 : (((c.h + 31) & ~31) + 32) / rows_c;
                    const size_t bytes = size_t(rows * p->strides[k] + 32);
                    EXPECT_TRUE(all_zero(start, bytes)) << c.w << " plane " << k << " round " << round;
                    std::memset(const_cast<uint8_t*>(start), 0xFF, bytes);
                }
                pics.push_back(p);
            }
            for (SVAC_Picture*& p : pics)
                svac_picture_unref(&p);
            svac_frame_pool_free(&pool); // the dirtied pictures go back to the system
        }
    }
}

} // namespace
}  // namespace StreamMemoryPagesTest_cpp
