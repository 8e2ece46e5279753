// The search over a time range: recordings that began before the range with and
// without the head flag, the mask form, the partition list, and an index sector that
// cannot be read.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsSearchRangeTest_cpp {
using namespace klfs_test;
namespace {

uint64_t g_badSector = ~0ull;
int failing_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == 0 && g_badSector >= sector && g_badSector < sector + count) {
        return -1;
    }
    return ide_read_sectors(disk, count, sector, buf);
}
int plain_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    return ide_write_sectors(disk, count, sector, buf);
}

// Three recordings of channel 2, 100 s apart, each 20 s long, and one of channel 4 in
// between.
class KlfsSearchRange : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    kl_time t0 = 0;
    void SetUp() override
    {
        img = work() + "/range.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        kl_time_now(&t0);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(record(0, 0, 2, pattern(20 * 7001, uint32_t(k))), 0);
            g_now += 30;
            if (k == 0) {
                ASSERT_EQ(record(0, 0, 4, pattern(5 * 7001, 9)), 0);
                g_now += 45;
            } else {
                g_now += 80;
            }
        }
        ide_close_all();
        ASSERT_EQ(host_init({img}), 1);
    }
    void TearDown() override
    {
        kl_set_dev_ops(0, nullptr, nullptr);
        g_badSector = ~0ull;
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    std::vector<kl_file_info> all(uint32_t channel, kl_time from, kl_time to, uint8_t headFlag, int* rc)
    {
        std::vector<kl_file_info> v(16);
        int n = int(v.size());
        *rc = kl_file_search_all(channel, from, to, &n, v.data(), 0xFF, headFlag, 0xFFFFFFFF);
        v.resize(size_t(std::max(n, 0)));
        return v;
    }
};

} // namespace

TEST_F(KlfsSearchRange, TheHeadFlagLeavesOutRecordingsThatBeganBeforeTheRange)
{
    int rc = -1;
    auto every = all(2, t0, kl_time_add(t0, 1000), 0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(every.size(), 3u);
    // The range starts 5 s into the first recording of channel 2.
    const kl_time from = kl_time_add(every[0].start_time, 5);
    struct Case {
        uint8_t headFlag;
        size_t want;
        kl_time first;
    } cases[] = {{0, 3, every[0].start_time}, {1, 2, every[1].start_time}};
    for (const Case& c : cases) {
        auto got = all(2, from, kl_time_add(t0, 1000), c.headFlag, &rc);
        EXPECT_EQ(rc, 0) << int(c.headFlag);
        ASSERT_EQ(got.size(), c.want) << int(c.headFlag);
        EXPECT_EQ(got[0].start_time, c.first) << int(c.headFlag);
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_LT(got[i - 1].start_time, got[i].start_time);
        }
    }
    // Any channel: the channel-4 recording lies between, in start order.
    auto any = all(0xFFFF, from, kl_time_add(t0, 1000), 1, &rc);
    ASSERT_EQ(any.size(), 3u);
    EXPECT_EQ(any[0].channel, 4u);
    // A range that ends before the second recording holds only the first (head flag 0).
    auto early = all(2, from, kl_time_add(every[0].start_time, 50), 0, &rc);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].first_cluster, every[0].first_cluster);
    EXPECT_EQ(all(2, from, kl_time_add(every[0].start_time, 50), 1, &rc).size(), 0u);
    EXPECT_EQ(rc, KL_ERR_NOT_FOUND);
    // Capacity 1: the earliest.
    kl_file_info one{};
    int n = 1;
    ASSERT_EQ(kl_file_search_all(2, from, kl_time_add(t0, 1000), &n, &one, 0xFF, 1, 0xFFFFFFFF), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one.first_cluster, every[1].first_cluster);
    // The same request through the search itself, on the one partition.
    std::vector<kl_file_info> v(16);
    n = 16;
    EXPECT_EQ(kl_file_search({get_pdp(0, 0), 2, from, kl_time_add(t0, 1000), &n, v.data(), 0xFF, 1, 0xFFFFFFFF}), 0);
    EXPECT_EQ(n, 2);
    // A start not before the end: nothing, and no handle is opened.
    n = 16;
    EXPECT_EQ(kl_file_search({nullptr, 2, from, from, &n, v.data(), 0xFF, 0, 0xFFFFFFFF}), KL_ERR_NOT_FOUND);
    EXPECT_EQ(n, 0);
}

TEST_F(KlfsSearchRange, TheMaskFormTakesItsPartitionListAndHeadFlag)
{
    int rc = -1;
    auto every = all(2, t0, kl_time_add(t0, 1000), 0, &rc);
    ASSERT_EQ(every.size(), 3u);
    uint32_t cm[KL_CHANNEL_MASK_WORDS] = {}, tm[KL_TYPE_MASK_WORDS] = {}, dm[KL_DRIVER_MASK_WORDS] = {~0u, ~0u};
    cm[0] = 1u << 2;
    tm[0] = 0xFF;
    EXPECT_EQ(mask_test(cm, 2), 1);
    EXPECT_EQ(mask_test(cm, 4), 0);
    kl_driver_list* list = driver_list_new(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(driver_list_push(list, get_pdp(0, 0)), 0);
    EXPECT_EQ(driver_list_has(list, get_pdp(0, 0)), 1);
    EXPECT_EQ(driver_list_has(list, nullptr), 0);
    const kl_time from = kl_time_add(every[0].start_time, 5);
    for (uint8_t head : {uint8_t(0), uint8_t(1)}) {
        std::vector<kl_file_info> v(16);
        int n = 16;
        EXPECT_EQ(kl_file_search_generic({list, cm, from, kl_time_add(t0, 1000), &n, v.data(), tm, head, dm}), 0);
        EXPECT_EQ(n, head ? 2 : 3);
    }
    driver_list_free(list);
    // An empty list finds nothing.
    kl_driver_list* empty = driver_list_new(1);
    std::vector<kl_file_info> v(4);
    int n = 4;
    EXPECT_EQ(kl_file_search_generic({empty, cm, from, kl_time_add(t0, 1000), &n, v.data(), tm, 0, dm}),
              KL_ERR_NOT_FOUND);
    EXPECT_EQ(n, 0);
    driver_list_free(empty);
}

TEST_F(KlfsSearchRange, AnUnreadableIndexSectorIsAReadErrorNotAShortList)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    int rc = -1;
    auto every = all(0xFFFF, t0, kl_time_add(t0, 1000), 0, &rc);
    ASSERT_EQ(every.size(), 4u);
    // Remount so that nothing is cached, then fail the index sector of the recordings.
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    d = get_pdp(0, 0);
    g_badSector = d->p.start_sector + d->p.index_offset + every[1].first_cluster / 512;
    kl_set_dev_ops(0, failing_read, plain_write);
    std::vector<kl_file_info> v(16);
    int n = 16;
    EXPECT_EQ(kl_file_search_all(0xFFFF, t0, kl_time_add(t0, 1000), &n, v.data(), 0xFF, 0, 0xFFFFFFFF), KL_ERR_READ);
    EXPECT_LT(n, 4);
    // The partition is in error until it is mounted again; readable again, the whole
    // list.
    EXPECT_EQ(get_pdp(0, 0)->p.error_flag, uint32_t(KL_ERR_FAILED));
    kl_set_dev_ops(0, nullptr, nullptr);
    g_badSector = ~0ull;
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    n = 16;
    EXPECT_EQ(kl_file_search_all(0xFFFF, t0, kl_time_add(t0, 1000), &n, v.data(), 0xFF, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(n, 4);
}

TEST_F(KlfsSearchRange, APathWithoutItsClusterFindsTheRecordingByTime)
{
    int rc = -1;
    auto every = all(2, t0, kl_time_add(t0, 1000), 0, &rc);
    ASSERT_EQ(every.size(), 3u);
    const kl_file_info& f = every[1];
    const std::string full = kl_file_path(f);
    const auto cut = full.find("[@");
    ASSERT_NE(cut, std::string::npos);
    const std::string bare = full.substr(0, cut) + ".kav";
    const std::string zero = full.substr(0, cut) + "[@0][0].kav";
    const std::vector<uint8_t> want = read_all(f, 32768);
    ASSERT_FALSE(want.empty());
    for (const std::string& path : {bare, zero}) {
        kl_file_handle* h = kl_fopen(path.c_str(), "rb");
        ASSERT_NE(h, nullptr) << path;
        std::vector<uint8_t> got(want.size() + 100);
        EXPECT_EQ(kl_fread(got.data(), 1, got.size(), h), want.size()) << path;
        got.resize(want.size());
        EXPECT_EQ(got, want) << path;
        kl_fclose(h);
    }
    // A start time at which no recording of the channel began opens nothing.
    std::string wrong = bare;
    const auto dash = wrong.rfind('-');
    ASSERT_NE(dash, std::string::npos);
    wrong[dash - 1] = wrong[dash - 1] == '9' ? '8' : char(wrong[dash - 1] + 1);
    EXPECT_EQ(kl_fopen(wrong.c_str(), "rb"), nullptr) << wrong;
    // The same time with another repeat number neither.
    const std::string rep1 = full.substr(0, cut) + "[@0][1].kav";
    EXPECT_EQ(kl_fopen(rep1.c_str(), "rb"), nullptr);
}
}  // namespace KlfsSearchRangeTest_cpp
