// Card, generic and filtered searches, and positioning by time over two partitions.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsSearchTest_cpp {
using namespace klfs_test;
namespace {

class KlfsSearch : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> imgs;
    kl_time t0 = 0;
    // Two disks; recordings alternate between them, 100 s apart, channels 0..3,
    // record types 0..3 (type 3 with a card number).
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            imgs.push_back(work() + "/search" + std::to_string(i) + ".img");
            make_image(imgs.back(), kDiskBytes);
            stamp_magic(imgs.back(), 0);
        }
        ASSERT_EQ(recorder_init(imgs), 2);
        kl_time_now(&t0);
        for (uint32_t k = 0; k < 8; ++k) {
            int h = -1;
            ASSERT_EQ(kl_rec_open(int(k % 2), 0, k % 4, 2, uint8_t(k % 4), 3, &h), 0);
            if (k % 4 == 3) {
                uint8_t card[12] = {'C', 'A', 'R', 'D', '0', '0', '0', '0', '0', uint8_t('0' + k), uint8_t(k % 4), 0};
                ASSERT_EQ(kl_rec_set_user_data(h, card), 0);
            }
            auto data = pattern(20000 + 1000 * k, k);
            ASSERT_EQ(kl_rec_write(h, data.data(), uint32_t(data.size())), 0);
            g_now += 10;
            ASSERT_EQ(kl_rec_close(h), 0);
            g_now += 90;
        }
        ide_close_all();
        ASSERT_EQ(host_init(imgs), 2);
    }
    void TearDown() override
    {
        kl_set_skip_channels(0, 0);
        kl_set_keep_time(0);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsSearch, CardAndGenericSearchesAndFilters)
{
    std::vector<kl_file_info> v(16);
    // Card: the pattern's 0xF nibbles match anything; channel 3 from byte 10.
    uint8_t any[12];
    std::memset(any, 0xFF, sizeof any);
    std::memcpy(any, "CARD", 4);
    any[10] = 3;
    int n = 16;
    ASSERT_EQ(kl_file_search_card(0, 0xFFFFFFFF, any, 1, &n, v.data(), 0xFFFFFFFF), 0);
    EXPECT_EQ(n, 2);
    uint8_t one[12] = {'C', 'A', 'R', 'D', '0', '0', '0', '0', '0', '7', 3, 0};
    n = 16;
    ASSERT_EQ(kl_file_search_card(0, 0xFFFFFFFF, one, 1, &n, v.data(), 0xFFFFFFFF), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(v[0].dev, 1u); // k = 7 went to disk 1
    uint8_t none[12] = {'N', 'O', 'P', 'E', '0', '0', '0', '0', '0', '0', 3, 0};
    n = 16;
    EXPECT_EQ(kl_file_search_card(0, 0xFFFFFFFF, none, 1, &n, v.data(), 0xFFFFFFFF), KL_ERR_NOT_FOUND);
    EXPECT_EQ(n, 0);

    // Generic: channels 1 and 2, types 1 and 2, only disk 1's partition.
    uint32_t cm[KL_CHANNEL_MASK_WORDS] = {}, tm[KL_TYPE_MASK_WORDS] = {}, dm[KL_DRIVER_MASK_WORDS] = {~0u, ~0u};
    cm[0] = 0x6;
    tm[0] = 0x6;
    uint32_t pairs[] = {1, 0, 7, 7};
    kl_search_param p{2, pairs, cm, 0, 0xFFFFFFFF, tm, dm};
    n = 16;
    ASSERT_EQ(kl_file_search_by_param(&n, v.data(), &p), 0);
    ASSERT_EQ(n, 2); // k = 1 and 5 (channel 1); channel 2 recordings lie on disk 0
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v[size_t(i)].dev, 1u);
        EXPECT_EQ(v[size_t(i)].channel, 1u);
    }
    p.pair_count = 0;
    n = 16;
    ASSERT_EQ(kl_file_search_by_param(&n, v.data(), &p), 0);
    EXPECT_EQ(n, 4);
    // Argument checks: nothing searched, 17.
    struct Bad {
        int count;
        bool array;
        bool param;
    } bad[] = {{0, true, true}, {16, false, true}, {16, true, false}};
    for (const Bad& b : bad) {
        n = b.count;
        EXPECT_EQ(kl_file_search_by_param(&n, b.array ? v.data() : nullptr, b.param ? &p : nullptr), KL_ERR_INVALID);
    }
    EXPECT_EQ(kl_file_search_by_param(nullptr, v.data(), &p), KL_ERR_INVALID);
    p.type_mask = nullptr;
    n = 16;
    EXPECT_EQ(kl_file_search_by_param(&n, v.data(), &p), KL_ERR_INVALID);

    // Excluded channels and the keep time.
    EXPECT_EQ(search().size(), 8u);
    kl_set_skip_channels(1, 2);
    auto kept = search();
    EXPECT_EQ(kept.size(), 4u);
    for (const auto& f : kept) {
        EXPECT_TRUE(f.channel == 0 || f.channel == 3);
    }
    kl_set_skip_channels(0, 0);
    kl_set_keep_time(350); // the last three ended less than 350 s ago
    EXPECT_EQ(search().size(), 3u);
}

namespace {
kl_file_info info_of(kl_file_handle* h)
{
    kl_file_info f{};
    EXPECT_EQ(kl_file_get_info(h, &f), 0);
    return f;
}
} // namespace

TEST_F(KlfsSearch, PositioningByTimeAndSteppingAcrossPartitions)
{
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    // Recording k starts at t0 + 100 k on disk k % 2 and lasts 10 s.
    struct Case {
        int32_t at;
        int32_t start; // -1: nothing
    } cases[] = {{-50, 0}, {205, 200}, {215, 300}, {700, 700}, {709, 700}, {711, -1}};
    for (const Case& c : cases) {
        int rc = kl_file_goto_time(h, 0xFFFF, kl_time_add(t0, c.at), 0xFF, 0xFFFFFFFF);
        if (c.start < 0) {
            EXPECT_EQ(rc, KL_ERR_NOT_FOUND) << c.at;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.at;
        EXPECT_EQ(info_of(h).start_time, kl_time_add(t0, c.start)) << c.at;
        EXPECT_EQ(info_of(h).dev, uint32_t(c.start / 100 % 2)) << c.at;
    }
    // All recordings in time order, alternating disks; the end, then the fall-back.
    ASSERT_EQ(kl_file_goto_oldest(h, 0xFF, 0xFFFFFFFF), 0);
    for (int k = 1; k < 8; ++k) {
        ASSERT_EQ(kl_file_goto_next(h, 0, 0xFF, 0xFFFFFFFF), 0) << k;
        EXPECT_EQ(info_of(h).start_time, kl_time_add(t0, 100 * k));
        EXPECT_EQ(info_of(h).dev, uint32_t(k % 2));
    }
    EXPECT_EQ(kl_file_goto_next(h, 0, 0xFF, 0xFFFFFFFF), KL_ERR_NOT_FOUND);
    ASSERT_EQ(kl_file_goto_next(h, 1, 0xFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(info_of(h).start_time, t0);
    // Stepping skips unwanted types; backwards from the newest of a channel.
    ASSERT_EQ(kl_file_goto_next(h, 0, 1u << 3, 0xFFFFFFFF), 0);
    EXPECT_EQ(info_of(h).start_time, kl_time_add(t0, 300));
    ASSERT_EQ(kl_file_goto_newest_channel(h, 1, 0xFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(info_of(h).start_time, kl_time_add(t0, 500));
    ASSERT_EQ(kl_file_goto_prev(h, 0, 0xFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(info_of(h).start_time, kl_time_add(t0, 100));
    EXPECT_EQ(kl_file_goto_prev(h, 0, 0xFF, 0xFFFFFFFF), KL_ERR_NOT_FOUND);
    // Only the partitions of the driver mask count.
    EXPECT_EQ(kl_file_goto_time(h, 0xFFFF, t0, 0xFF, 0), KL_ERR_NOT_FOUND);
    // Keep time: the newest is hidden once it ended longer ago.
    kl_set_keep_time(30);
    EXPECT_EQ(kl_file_goto_newest_channel(h, 0xFFFF, 0xFF, 0xFFFFFFFF), KL_ERR_NOT_FOUND);
    kl_set_keep_time(0);
    EXPECT_EQ(kl_file_close(h), 0);
}

TEST_F(KlfsSearch, SectorReadsStopAtTheRecordedData)
{
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_time(h, 0xFFFF, t0, 0xFF, 0xFFFFFFFF), 0);
    auto want = pattern(20000, 0); // 40 sectors, the last one zero-padded
    std::vector<uint8_t> got(48 * 512);
    ASSERT_EQ(kl_file_read(h, got.data(), 32), 0);
    // 8 sectors left: a read of 16 gives them and 0xFF behind.
    ASSERT_EQ(kl_file_read(h, got.data() + 32 * 512, 16), 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 40 * 512, got.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(kl_file_read(h, got.data(), 1), KL_ERR_END);
    uint32_t at = 0;
    ASSERT_EQ(kl_file_moveto_len(h, 10), 0);
    ASSERT_EQ(kl_file_tell(h, &at), 0);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(kl_file_moveto_len(h, 41), 2);
    EXPECT_EQ(kl_file_close(h), 0);
}

namespace {
std::string g_log;
void capture(int, const char* line) { g_log += line; }
} // namespace

TEST_F(KlfsSearch, DiagnosticTablesListTheRecordings)
{
    kl_set_log_sink(capture, 9);
    g_log.clear();
    kl_dump_driver_files(get_pdp(1, 0));
    kl_set_log_sink(nullptr, 0);
    // Disk 1 holds k = 1, 3, 5, 7: channels 1, 3, 1, 3, types A, C, A, C; the card
    // recordings show their card number from byte 9 down.
    size_t rows = 0;
    for (size_t p = g_log.find("\n|  1|"); p != std::string::npos; p = g_log.find("\n|  1|", p + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 4u);
    EXPECT_NE(g_log.find("|    3| C| 2|"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("| 37303030303044524143\n"), std::string::npos) << g_log;
    g_log.clear();
    kl_set_log_sink(capture, 9);
    std::vector<kl_file_info> v(8);
    int n = 8;
    ASSERT_EQ(kl_file_search_driver(1, 0, 1, 0, 0xFFFFFFFF, &n, v.data(), 0xFF, 0), 0);
    EXPECT_EQ(begin_clus(1, 0, v[0].first_cluster), 0); // a closed chain
    EXPECT_EQ(kl_dump_files_from(1, 0, v[0].first_cluster, 0), v[0].first_cluster);
    kl_set_log_sink(nullptr, 0);
    EXPECT_NE(g_log.find("begin_clus:"), std::string::npos);
}

TEST_F(KlfsSearch, ALoopingChainEndsSectorReadsAndMoves)
{
    ide_close_all();
    ASSERT_EQ(recorder_init(imgs), 2);
    kl_driver* d = get_pdp(0, 0);
    auto data = pattern(131072 * 3, 9);
    ASSERT_EQ(record(0, 0, 9, data), 0);
    auto found = search(9);
    ASSERT_EQ(found.size(), 1u);
    const uint32_t head = found[0].first_cluster;
    uint32_t links = 0, last = 0;
    ASSERT_EQ(kl_walk_down(d, head, &links, &last), 0);
    ASSERT_EQ(links, 2u);
    // The last cluster links back to the second, and the head claims many clusters.
    ASSERT_EQ(set_dir_item_down_clus(d, last, head + 1, 1), 0);
    kl_dir_item it{};
    ASSERT_EQ(get_dir_item_info(d, head, &it), 0);
    it.item_num = 60000;
    it.end_time = kl_time_add(it.start_time, 100000);
    ASSERT_EQ(set_dir_item_info(d, head, &it, 1), 0);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_clus(h, 0, 0, head), 0);
    std::vector<uint8_t> buf(256 * 512);
    int rc = 0, reads = 0;
    while ((rc = kl_file_read(h, buf.data(), 256)) == 0 && reads < 100) {
        ++reads;
    }
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(rc, KL_ERR_READ);
    ASSERT_EQ(kl_file_goto_clus(h, 0, 0, head), 0);
    EXPECT_EQ(kl_file_moveto_time(h, kl_time_add(it.start_time, 90000)), 0);
    EXPECT_LE(h->curr_clus_num, 2u);
    EXPECT_EQ(kl_file_moveto_len(h, 256 * 10), 2);
    kl_file_close(h);
}
}  // namespace KlfsSearchTest_cpp
