/*
 * Checks the on-disk arithmetic and record formats of klfs as pure calculations in memory, with no
 * image behind them. The area layout and the split of a disk are compared with figures worked out
 * by hand. The parameter block and directory item are decoded and encoded again to the same bytes.
 * The validity check is given one good block, built from a computed layout, and then copies of it
 * with a single field spoiled.
 */
#include "klfs/klfs.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace klplay;

TEST(KlfsLayout, FormatArithmetic)
{
    struct Case {
        uint64_t size;
        uint32_t spc;
        kl_layout want;
    } cases[] = {
        // 4 GiB, 256 sectors per cluster: 32768 clusters round up to 49152.
        {8388608, 256, {3072, 96, 3328, 6400, 6656, 655, 32742}},
        // spc a multiple of 3 places the areas on 384-sector steps.
        {8388608, 768, {3072, 96, 3456, 6912, 7296, 218, 10913}},
        // Large partition: reserved area capped at 0x48000 sectors.
        {50ull * 0x48000 + 4096, 4096, {3072, 96, 3328, 6400, 6656, 0x48000 / 4096, 3599}},
    };
    for (const Case& c : cases) {
        // In the first case 49152 items of 32 bytes fill 3072 sectors, and 49152 index bytes fill
        // 96. 8388608 / 256 = 32768 clusters, a fiftieth of which gives 655 reserved; (8388608 -
        // 6656) / 256 leaves 32742 in total.
        kl_layout L{};
        ASSERT_EQ(kl_calc_layout(c.size, c.spc, false, &L), 0);
        EXPECT_EQ(L.dir_size, c.want.dir_size);
        EXPECT_EQ(L.index_size, c.want.index_size);
        EXPECT_EQ(L.second_dir_offset, c.want.second_dir_offset);
        EXPECT_EQ(L.index_offset, c.want.index_offset);
        EXPECT_EQ(L.data_offset, c.want.data_offset);
        EXPECT_EQ(L.rev_clus, c.want.rev_clus);
        EXPECT_EQ(L.total_clus, c.want.total_clus);
        EXPECT_EQ(L.second_dir_offset % (c.spc % 3 ? 256 : 384), 0u);
    }
    kl_layout L{};
    EXPECT_EQ(kl_calc_layout(8388608, 256, true, &L), 0);
    // With the flag set the same partition reserves 64 clusters instead of 655.
    EXPECT_EQ(L.rev_clus, 64u);
    EXPECT_NE(kl_calc_layout(8388608, 0, false, &L), 0);
    EXPECT_NE(kl_calc_layout(8388608, 300, false, &L), 0);
}

TEST(KlfsLayout, SplitOfADiskIntoPartitions)
{
    kl_part_desc t[4];
    ASSERT_EQ(kl_calc_init2_layout(3000000, 3, t), 3);
    EXPECT_EQ(t[0].start, 0u);
    // Partitions end on the even thirds, but a start moves up to a multiple of 768: 1303 * 768 =
    // 1000704, so 704 sectors after 1000000 stay unused.
    EXPECT_EQ(t[1].start, 1000704u);
    EXPECT_EQ(t[2].start, 2000640u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t[k].start + t[k].size, 1000000u * uint64_t(k + 1));
    }
    // The array starts uninitialised, so the call itself has to clear the entry it does not use.
    EXPECT_EQ(t[3].size, 0u);
}

TEST(KlfsLayout, RecordsRoundTripFieldByField)
{
    uint8_t raw[512];
    for (int i = 0; i < 512; ++i) {
        raw[i] = uint8_t(i * 7 + 3);
    }
    // The compared output buffer starts as zeros, so the tail from byte 336 must be zero here too.
    std::memset(raw + 336, 0, 176);
    kl_driver_param p{};
    kl_driver_param_decode(raw, &p);
    // Little-endian: bytes 0x53, 0x5A, 0x61, 0x68 give 0x68615A53.
    EXPECT_EQ(p.sec_pre_clus, uint32_t(raw[48] | raw[49] << 8 | raw[50] << 16 | uint32_t(raw[51]) << 24));
    uint8_t back[512] = {0};
    kl_driver_param_encode(p, back);
    EXPECT_EQ(std::memcmp(raw, back, 512), 0);

    kl_dir_item it{};
    kl_dir_item_decode(raw + 64, &it);
    uint8_t item[32];
    kl_dir_item_encode(it, item);
    EXPECT_EQ(std::memcmp(raw + 64, item, 32), 0);
}

TEST(KlfsLayout, ParameterBlockCheckRefusesDamage)
{
    kl_layout L{};
    ASSERT_EQ(kl_calc_layout(8388608, 256, false, &L), 0);
    kl_driver_param good{};
    good.sec_pre_clus = 256;
    good.dir_offset = 187;
    good.second_dir_offset = L.second_dir_offset;
    good.index_offset = L.index_offset;
    good.data_offset = L.data_offset;
    good.total_clus = L.total_clus;
    good.rev_clus = L.rev_clus;
    ASSERT_EQ(kl_check_driver_param(good, 8388608, nullptr), 0);
    struct Bad {
        const char* what;
        void (*spoil)(kl_driver_param&);
    } bad[] = {
        {"zero cluster size", [](kl_driver_param& p) { p.sec_pre_clus = 0; }},
        {"odd cluster size", [](kl_driver_param& p) { p.sec_pre_clus = 300; }},
        {"data beyond partition", [](kl_driver_param& p) { p.total_clus += 1000; }},
        {"index inside directory", [](kl_driver_param& p) { p.index_offset = 200; }},
        {"200 collisions", [](kl_driver_param& p) { p.collision_count = 200; }},
        {"position past count", [](kl_driver_param& p) { p.collision_curpos = 5; }},
        {"current past total", [](kl_driver_param& p) { p.current_cluster = p.total_clus; }},
        {"overlapping areas", [](kl_driver_param& p) { p.data_offset = p.index_offset; }},
    };
    for (const Bad& b : bad) {
        // A fresh copy each time keeps the spoiled field the only possible cause of the refusal.
        kl_driver_param p = good;
        b.spoil(p);
        std::string why;
        EXPECT_EQ(kl_check_driver_param(p, 8388608, &why), KL_ERR_FAILED) << b.what;
        EXPECT_FALSE(why.empty());
    }
}
