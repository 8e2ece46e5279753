// Mounting partitions formatted with a database area: the extended-channel area of an
// older layout moves below the database clusters, a partition whose reserved clusters
// cannot be accounted for is mounted in error (and still searched), and a current layout
// mounts unchanged.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsMountExtTest_cpp {
using namespace klfs_test;
namespace {

constexpr uint32_t kSqlSectors = 4096; // 16 clusters of 256 sectors

// Sectors that the extended-channel and second-index areas span together.
uint32_t ext_span(const kl_driver* d) { return std::max(d->p.data_offset - d->p.index_offset, d->p.total_clus / 512 * 2 + 17); }

class KlfsMountExt : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    std::vector<kl_file_info> made;

    void SetUp() override
    {
        g_now = 1797261253;
        // Larger than 50 x 0x48000 sectors: the reserved clusters reach their maximum.
        img = work() + "/mount_ext.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        ASSERT_EQ(kl_format_disk_ext(0, 256, kSqlSectors), 0);
        kl_driver* d = get_pdp(0, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->p.rev_clus, 0x48000u / 256 + 16);
        ASSERT_EQ(d->p.real_sql_clus, 16u);
        // Channels above 63 keep part of their number in the extended-channel area.
        for (uint32_t ch : {70u, 5u, 200u}) {
            ASSERT_EQ(record(0, 0, ch, pattern(300000, ch)), 0);
            g_now += 20;
        }
        made = search();
        ASSERT_EQ(made.size(), 3u);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }

    // Rewrites the partition as an older recorder left it: the database clusters not
    // counted, the extended-channel area behind all reserved clusters and nothing at its
    // current place.
    void make_older_layout(bool keepSql)
    {
        kl_driver* d = get_pdp(0, 0);
        const uint32_t n = ext_span(d);
        const uint64_t now = kl_abs(d, uint64_t(d->p.second_dir_offset) + uint64_t(d->p.rev_clus - 16) * 16);
        const uint64_t old = kl_abs(d, uint64_t(d->p.second_dir_offset) + uint64_t(d->p.rev_clus) * 16);
        std::vector<uint8_t> area(size_t(n) * 512), zeros(256 * 512, 0);
        ASSERT_EQ(blk_read_sectors(0, uint16_t(n), now, area.data()), 0);
        ASSERT_EQ(blk_write_sectors(0, 256, now, zeros.data()), 0);
        ASSERT_EQ(blk_write_sectors(0, uint16_t(n), old, area.data()), 0);
        d->p.real_sql_clus = 0;
        if (!keepSql) {
            d->p.sql_offset = 0;
            d->p.sql_total_cap = 0;
        }
        ASSERT_EQ(save_pdp(d), 0);
        ASSERT_EQ(sync_dev(0), 0);
        ide_close_all();
    }

    void expect_recordings()
    {
        auto found = search();
        ASSERT_EQ(found.size(), made.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(found[i].channel, made[i].channel) << i;
            EXPECT_EQ(found[i].first_cluster, made[i].first_cluster) << i;
        }
        std::vector<kl_file_info> ch(8);
        int count = int(ch.size());
        ASSERT_EQ(kl_file_search_all(200, 0, 0xFFFFFFFF, &count, ch.data(), 0xFF, 0, 0xFFFFFFFF), 0);
        EXPECT_EQ(count, 1);
        // The extended channels read from their current place.
        kl_driver* d = get_pdp(0, 0);
        for (const auto& f : made) {
            uint8_t ext = 0xEE;
            ASSERT_EQ(get_index_item_info_ext(d, f.first_cluster, &ext), 0);
            EXPECT_EQ(ext, kl_ext_of_channel(d, f.channel)) << f.channel;
        }
    }
};

} // namespace

TEST_F(KlfsMountExt, CurrentLayoutMountsUnchanged)
{
    ide_close_all();
    const std::string before = sha(img);
    ASSERT_EQ(host_init({img}), 1);
    kl_driver* d = get_pdp(0, 0);
    EXPECT_EQ(d->p.error_flag, 0u);
    EXPECT_EQ(d->p.real_sql_clus, 16u);
    expect_recordings();
    EXPECT_EQ(sha(img), before);
}

TEST_F(KlfsMountExt, OlderLayoutMovesTheExtendedAreaBelowTheDatabase)
{
    make_older_layout(true);
    // Host mode: the move stays in memory; the channels read right all the same.
    const std::string before = sha(img);
    ASSERT_EQ(host_init({img}), 1);
    kl_driver* d = get_pdp(0, 0);
    EXPECT_EQ(d->p.error_flag, 0u);
    EXPECT_EQ(d->p.real_sql_clus, 16u);
    expect_recordings();
    EXPECT_EQ(sha(img), before);
    EXPECT_GT(ide_overlay_sectors(0), 0u);

    // Recorder mode writes the move; the next mount finds the current layout.
    ide_close_all();
    ASSERT_EQ(recorder_init({img}), 1);
    EXPECT_EQ(get_pdp(0, 0)->p.real_sql_clus, 16u);
    ide_close_all();
    const std::string moved = sha(img);
    EXPECT_NE(moved, before);
    ASSERT_EQ(host_init({img}), 1);
    expect_recordings();
    uint32_t size = 0;
    ASSERT_EQ(kl_get_rev_area_size(0, 0, &size), 0);
    EXPECT_EQ(size, kSqlSectors);
    EXPECT_EQ(sha(img), moved);
}

TEST_F(KlfsMountExt, UnaccountedReservedClustersMountInError)
{
    // Reserved clusters beyond the largest reserved span, with no database area to
    // explain them.
    make_older_layout(false);
    ASSERT_EQ(host_init({img}), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->p.error_flag, uint32_t(KL_ERR_FAILED));
    // In error the partition is still searched: what it reads is listed, not hidden.
    auto found = search();
    ASSERT_EQ(found.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(found[i].first_cluster, made[i].first_cluster) << i;
        EXPECT_EQ(found[i].channel, made[i].channel) << i;
    }
}

TEST_F(KlfsMountExt, MoveCopiesBothAreasAndRefusesNonsense)
{
    kl_driver* d = get_pdp(0, 0);
    EXPECT_EQ(kl_move_ext_index(nullptr, 1), 1);
    EXPECT_EQ(kl_move_ext_index(d, 0), 1);
    EXPECT_EQ(kl_move_ext_index(d, d->p.rev_clus + 1), 1);
    // A held cluster's second-index byte moves with the extended channels.
    const uint32_t c = made[1].first_cluster;
    ASSERT_EQ(set_second_index_item_info(d, c, 1, 1), 0);
    // ... also for a cluster near the partition's end, whose byte lies far behind the
    // extended-channel area's own sectors.
    const uint32_t high = d->p.total_clus - 10;
    ASSERT_EQ(set_second_index_item_info(d, high, 2, 1), 0);
    uint8_t ext = 0, second = 0;
    ASSERT_EQ(get_index_item_info_ext(d, c, &ext), 0);
    EXPECT_EQ(ext, kl_ext_of_channel(d, 5));
    ASSERT_EQ(sync_dev(0), 0);
    make_older_layout(true);
    ASSERT_EQ(recorder_init({img}), 1);
    d = get_pdp(0, 0);
    ASSERT_EQ(d->p.real_sql_clus, 16u);
    ASSERT_EQ(get_second_index_item_info(d, c, &second), 0);
    EXPECT_EQ(second, 1);
    ASSERT_EQ(get_second_index_item_info(d, high, &second), 0);
    EXPECT_EQ(second, 2);
    ASSERT_EQ(get_index_item_info_ext(d, made[0].first_cluster, &ext), 0);
    EXPECT_EQ(ext, kl_ext_of_channel(d, 70));
}
}  // namespace KlfsMountExtTest_cpp
