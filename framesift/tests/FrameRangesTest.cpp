// The compact store of the file ranges of indexed frames: what is stored comes back
// exactly (differences of any sign and size, runs of equal packets broken anywhere, offsets
// past 4 GiB, entries over many blocks and entries larger than a block, tags and trims),
// and entries without ranges have none.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "FileAnalzyer/FrameRanges.h"

// This file's own names, apart from the other test sources built with it.
namespace FrameRangesTest_cpp {
using namespace Tarvo::FrameSift;
namespace {
bool Same(const std::vector<FS_FILE_RANGE>& a, const std::vector<FS_FILE_RANGE>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].packet != b[i].packet || a[i].last != b[i].last) return false;
    return true;
}
} // namespace

TEST(FrameRanges, WhatIsStoredComesBackExactly)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::vector<std::vector<FS_FILE_RANGE>> cases = {
        {{0, 14, 2047}, {2048, 2062, 4095}, {4096, 4110, 6143}},     // packs one after another
        {{5'000'000'000, 5'000'000'014, 5'000'002'047}},             // past 4 GiB
        {{100, 100, 99}, {50, 60, 55}, {0, 0, 0}},                   // going back, empty, zero
        {{kMax, kMin, kMax}, {kMin, kMax, kMin}, {-1, -1, -1}},      // the extremes
        {{0, 14, 99}, {100, 114, 199}, {200, 214, 299}, {300, 300, 399}, {400, 414, 499}, {500, 514, 599}},
    };
    const int tags[] = {1, -7, 0x1FFF, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    const int64_t trims[][2] = {{-1, 0}, {0, 0}, {5, 1000}, {kMax, kMax}, {-1, 0}};
    CFrameRanges store;
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(store.Set(static_cast<int64_t>(i), tags[i % 5], cases[i].data(), cases[i].size(), trims[i % 5][0],
                              trims[i % 5][1]));
    std::vector<FS_FILE_RANGE> out;
    for (size_t i = 0; i < cases.size(); ++i) {
        int tag = 0;
        int64_t skip = 9, length = 9;
        ASSERT_TRUE(store.Get(static_cast<int64_t>(i), tag, out, &skip, &length)) << i;
        EXPECT_EQ(tag, tags[i % 5]);
        EXPECT_TRUE(Same(out, cases[i])) << i;
        EXPECT_EQ(skip, trims[i % 5][0]) << i;
        EXPECT_EQ(length, trims[i % 5][1]) << i;
    }
    // Stored again, an entry takes the new ranges.
    ASSERT_TRUE(store.Set(1, 3, cases[0].data(), 2));
    int again = 0;
    ASSERT_TRUE(store.Get(1, again, out));
    EXPECT_EQ(again, 3);
    EXPECT_TRUE(Same(out, {cases[0][0], cases[0][1]}));
    ASSERT_TRUE(store.Set(1, 3, nullptr, 0));
    EXPECT_FALSE(store.Get(1, again, out));
    int tag = 0;
    EXPECT_FALSE(store.Get(static_cast<int64_t>(cases.size()), tag, out));
    EXPECT_FALSE(store.Get(-1, tag, out));
    EXPECT_FALSE(store.Set(-1, 1, cases[0].data(), 1));
    EXPECT_FALSE(store.Set(9, 1, nullptr, 1));
}

TEST(FrameRanges, ManyEntriesOverManyBlocksAndOneLargerThanABlock)
{
    CFrameRanges store;
    // Entries numbered with gaps (an entry without ranges has none), as a file of 2 KB packs
    // with 20 PES to a picture gives them; the last one is larger than a block.
    std::vector<std::vector<FS_FILE_RANGE>> kept;
    int64_t at = 3'000'000'000;
    const size_t entries = 20000;
    for (size_t e = 0; e < entries; ++e) {
        const size_t count = e + 1 == entries ? CFrameRanges::kBlockBytes / 8 : 1 + e % 23;
        std::vector<FS_FILE_RANGE> r;
        for (size_t k = 0; k < count; ++k) {
            r.push_back({at, at + 14 + static_cast<int64_t>(e % 3) * 12, at + 2047});
            at += 2048;
        }
        ASSERT_TRUE(store.Set(static_cast<int64_t>(2 * e), 7, r.data(), r.size()));
        kept.push_back(std::move(r));
    }
    std::vector<FS_FILE_RANGE> out;
    for (size_t e = 0; e < entries; ++e) {
        int tag = 0;
        ASSERT_TRUE(store.Get(static_cast<int64_t>(2 * e), tag, out)) << e;
        ASSERT_TRUE(Same(out, kept[e])) << e;
        EXPECT_FALSE(store.Get(static_cast<int64_t>(2 * e + 1), tag, out)) << e;
    }
    // Packs that follow one another take a few bytes a range, not the 24 of the record.
    size_t ranges = 0;
    for (const auto& r : kept) ranges += r.size();
    EXPECT_LT(store.MemoryBytes(), ranges * 8 + 2 * entries * 16 + 2 * CFrameRanges::kBlockBytes);
    store.Clear();
    int tag = 0;
    EXPECT_FALSE(store.Get(0, tag, out));
}
}  // namespace FrameRangesTest_cpp
