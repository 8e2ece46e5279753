// Cleared large blocks (the block grids) end on a huge page boundary, so that the parts a
// picture writes (the owner grid at the end and the records before it) share one huge page.
// Sizes at and around multiples of the huge page and of the alignment, where the room left
// for the block's header at the start is smallest: the block reads zero, every byte from the
// first to the last is writable, it ends on the boundary, and it resizes and frees like any
// other block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "svac2dec_mem.h"

namespace {

TEST(Svac2GridBlock, EndsOnAHugePageAndBehavesLikeEveryOtherBlock) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t sizes[] = {size_t{1} << 20, kHuge - 64, kHuge - 33, kHuge - 32, kHuge - 31, kHuge - 1, kHuge,
                            kHuge + 1, 2 * kHuge - 32, 2 * kHuge + 17, 4125000};
    for (const size_t n : sizes) {
        void* p = svac2dec_mallocz(n);
        ASSERT_NE(p, nullptr) << n;
        auto* b = static_cast<uint8_t*>(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u) << n;
        const size_t body = (n + 31) & ~size_t{31};
        EXPECT_EQ((reinterpret_cast<uintptr_t>(b) + body) % kHuge, 0u) << n;
        for (size_t i = 0; i < n; i += 4096) ASSERT_EQ(b[i], 0) << n << " at " << i;
        ASSERT_EQ(b[n - 1], 0) << n;
        b[0] = 0x11;
        b[n - 1] = 0x22;
        b[n / 2] = 0x33;
        p = svac2dec_realloc(p, n + 4096);
        ASSERT_NE(p, nullptr) << n;
        b = static_cast<uint8_t*>(p);
        EXPECT_EQ(b[0], 0x11) << n;
        EXPECT_EQ(b[n / 2], 0x33) << n;
        EXPECT_EQ(b[n - 1], 0x22) << n;
        b[n + 4095] = 1;
        svac2dec_freep(&p);
        EXPECT_EQ(p, nullptr) << n;
    }
}

}  // namespace
