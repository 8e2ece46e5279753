// Card, generic and filtered searches, and positioning by time over two partitions.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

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
            make_image(imgs.back(), 3ull << 30);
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
