// Positioning by time through the section lists checked against a plain reference: every
// recording head the search lists, sorted, and each chain walked by its down links. The
// volume has three channels recorded side by side, two partitions, clock jumps back by
// two days and forward by four, bad clusters, and a partition that wrapped.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsPositionTest_cpp {
using namespace klfs_test;
namespace {

constexpr uint32_t kAll = 0xFFFF;

class KlfsPosition : public ::testing::Test {
protected:
    static inline std::vector<std::string> imgs;
    static inline std::vector<kl_file_info> heads; // sorted by start, repeat, disk, cluster
    static inline kl_time first = 0, last = 0;

    static void round(uint32_t driverType, int r)
    {
        const uint32_t spc = kl_get_default_sec_per_clus();
        static std::vector<uint8_t> data;
        data = pattern(size_t(spc) * 512, uint32_t(r));
        kl_file_handle* h[3] = {};
        for (uint32_t c = 0; c < 3; ++c) {
            ASSERT_EQ(kl_file_create(c + 1, 2, uint8_t((r + int(c)) % 4), 3, 0, 0, driverType, &h[c]), 0);
        }
        for (int k = 0; k < 3; ++k) {
            for (uint32_t c = 0; c < 3; ++c) {
                if (k == 2 && c == uint32_t(r % 3)) {
                    continue; // recordings of different lengths
                }
                int rc = kl_file_write(h[c], data.data(), spc);
                if (rc == KL_ERR_RANGE) {
                    // Another writer started the partition over: this recording ends
                    // where it stood and a new one takes over.
                    ASSERT_EQ(kl_file_close(h[c]), 0);
                    ASSERT_EQ(kl_file_create(c + 1, 2, uint8_t((r + int(c)) % 4), 3, 0, 0, driverType, &h[c]), 0);
                    rc = kl_file_write(h[c], data.data(), spc);
                }
                ASSERT_EQ(rc, 0) << r << " " << c;
                g_now += 1;
            }
        }
        for (auto* x : h) {
            ASSERT_EQ(kl_file_close(x), 0);
        }
        g_now += 20;
    }

    static void SetUpTestSuite()
    {
        VirtualClock clock;
        imgs = {work() + "/position0.img", work() + "/position1.img"};
        for (const auto& img : imgs) {
            make_image(img, kDiskBytes);
            stamp_magic(img, 0);
        }
        ASSERT_EQ(recorder_init(imgs), 2);
        ASSERT_EQ(SetDriverType(1, 0, 2), 0);
        kl_build_type_ring(0);
        kl_build_type_ring(2);
        // Partition 0 keeps 450 usable clusters (the rest marked bad), so that the
        // recordings below fill it once and start it over.
        kl_driver* d0 = get_pdp(0, 0);
        const uint8_t bad = 0xC0;
        for (uint32_t c = d0->p.rev_clus + 300; c < d0->p.total_clus - 150; ++c) {
            ASSERT_EQ(set_index_item_info(d0, c, &bad, 0), 0);
        }
        for (int r = 0; r < 76; ++r) {
            if (r == 60) {
                g_now -= 2 * 86400;
            }
            if (r == 66) {
                g_now += 4 * 86400;
            }
            round(0, r);
            if (r < 5 || r % 10 == 0) {
                round(2, r);
            }
        }
        kl_driver* d1 = get_pdp(1, 0);
        ASSERT_NE(d0->p.start_cluster2, 0u) << "the small partition wrapped";
        ASSERT_GE(d0->p.collision_count, 1u);
        ASSERT_GE(d1->p.collision_count, 1u);
        sync_all_dev();
        ide_close_all();
        ASSERT_EQ(host_init(imgs), 2);
        heads.resize(4096);
        int n = int(heads.size());
        ASSERT_EQ(kl_file_search_all(kAll, 0, 0xFFFFFFFF, &n, heads.data(), 0xFF, 0, 0xFFFFFFFF), 0);
        heads.resize(size_t(n));
        ASSERT_GT(n, 100);
        first = heads.front().start_time;
        last = heads.back().end_time;
    }
    static void TearDownTestSuite()
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }

    kl_file_handle* h = nullptr;
    void SetUp() override { ASSERT_EQ(kl_file_open(&h, 1, 0), 0); }
    void TearDown() override { kl_file_close(h); }

    static std::vector<kl_file_info> of(uint32_t channel)
    {
        std::vector<kl_file_info> v;
        for (const auto& f : heads) {
            if (channel == kAll || f.channel == channel) {
                v.push_back(f);
            }
        }
        return v;
    }
    // The cluster of a recording that holds t: its last cluster that began at or before t.
    static uint32_t holder(const kl_file_info& f, kl_time t)
    {
        kl_driver* d = get_pdp(int(f.dev), int(f.part));
        uint32_t c = f.first_cluster;
        kl_dir_item it{};
        EXPECT_EQ(get_dir_item_info(d, c, &it), 0);
        for (uint32_t n = 0; n < it.item_num + 1u; ++n) {
            const uint32_t down = it.down_cluster_no;
            kl_dir_item next{};
            if (down == 0 || down == 0xFFFFFFFF || get_dir_item_info(d, down, &next) != 0 || t < next.start_time) {
                break;
            }
            c = down;
            it = next;
        }
        return c;
    }
    kl_file_info where()
    {
        kl_file_info f{};
        EXPECT_EQ(kl_file_get_info(h, &f), 0);
        return f;
    }
    static bool same(const kl_file_info& a, const kl_file_info& b)
    {
        return a.dev == b.dev && a.part == b.part && a.first_cluster == b.first_cluster;
    }
};

} // namespace

TEST_F(KlfsPosition, TimePlacementMatchesTheReference)
{
    std::vector<kl_time> times = {kl_time_add(first, -1000), kl_time_add(last, 1), kl_time_add(last, 500)};
    for (const auto& f : heads) {
        for (int32_t o : {-1, 0, 1, 3, 5, 7}) {
            times.push_back(kl_time_add(f.start_time, o));
        }
        times.push_back(kl_time_add(f.end_time, -1));
        times.push_back(kl_time_add(f.end_time, 1));
    }
    int checked = 0;
    for (uint32_t channel : {1u, 2u, 3u, kAll}) {
        const auto mine = of(channel);
        for (kl_time t : times) {
            // The reference: the recording holding t, else the first one after it.
            const kl_file_info* want = nullptr;
            bool boundary = false, held = false;
            for (const auto& f : mine) {
                boundary |= f.end_time == t;
                held |= f.start_time <= t && t < f.end_time;
                if (t < f.end_time && (!want || f.start_time < want->start_time)) {
                    want = &f;
                }
            }
            if (boundary) {
                continue; // a last second is counted to the recording by one side only
            }
            int rc = kl_file_goto_time(h, channel, t, 0xFF, 0xFFFFFFFF);
            if (!want) {
                EXPECT_EQ(rc, KL_ERR_NOT_FOUND) << channel << " " << t;
                continue;
            }
            ASSERT_EQ(rc, 0) << channel << " " << t;
            const kl_file_info got = where();
            ++checked;
            if (channel == kAll && held) {
                // Side by side recordings: any of those that hold the time will do.
                EXPECT_TRUE(got.start_time <= t && t < got.end_time) << t;
                EXPECT_EQ(h->cur_cluster, holder(got, t)) << t;
                continue;
            }
            EXPECT_TRUE(same(got, *want)) << "channel " << channel << " t " << t << ": " << got.dev << "/"
                                          << got.first_cluster << " want " << want->dev << "/" << want->first_cluster;
            EXPECT_EQ(h->cur_cluster, holder(*want, t)) << channel << " " << t;
            EXPECT_EQ(h->channel, channel);
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST_F(KlfsPosition, SteppingVisitsEveryRecordingInTimeOrder)
{
    for (uint32_t channel : {1u, 2u, 3u, kAll}) {
        const auto mine = of(channel);
        h->channel = channel;
        ASSERT_EQ(kl_file_goto_oldest(h, 0xFF, 0xFFFFFFFF), 0);
        std::vector<kl_file_info> forward{where()};
        while (kl_file_goto_next(h, 0, 0xFF, 0xFFFFFFFF) == 0) {
            forward.push_back(where());
            ASSERT_LE(forward.size(), mine.size()) << channel;
        }
        ASSERT_EQ(forward.size(), mine.size()) << channel;
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_TRUE(same(forward[i], mine[i])) << channel << " #" << i;
        }
        ASSERT_EQ(kl_file_goto_newest(h, 0xFF, 0xFFFFFFFF), 0);
        std::vector<kl_file_info> backward{where()};
        while (kl_file_goto_prev(h, 0, 0xFF, 0xFFFFFFFF) == 0) {
            backward.push_back(where());
            ASSERT_LE(backward.size(), mine.size()) << channel;
        }
        ASSERT_EQ(backward.size(), mine.size()) << channel;
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_TRUE(same(backward[i], mine[mine.size() - 1 - i])) << channel << " #" << i;
        }
    }
    // Stepping over the unwanted record types.
    for (uint8_t type = 0; type < 4; ++type) {
        std::vector<kl_file_info> want;
        for (const auto& f : of(2)) {
            if (f.type == type) {
                want.push_back(f);
            }
        }
        h->channel = 2;
        ASSERT_EQ(kl_file_goto_oldest(h, 1u << type, 0xFFFFFFFF), 0);
        std::vector<kl_file_info> got{where()};
        while (kl_file_goto_next(h, 0, 1u << type, 0xFFFFFFFF) == 0) {
            got.push_back(where());
            ASSERT_LE(got.size(), want.size());
        }
        ASSERT_EQ(got.size(), want.size()) << int(type);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(same(got[i], want[i])) << int(type) << " #" << i;
        }
    }
}

TEST_F(KlfsPosition, SearchNextListsHeadsOfBothPartitionsInTimeOrder)
{
    for (uint32_t channel : {1u, 3u}) {
        const auto mine = of(channel);
        for (size_t from : {size_t(0), mine.size() / 3, mine.size() - 2}) {
            const kl_time t = kl_time_add(mine[from].start_time, 1);
            ASSERT_EQ(file_goto_work_driver(nullptr, h, channel, t, NEXT_CHANNEL_CLUS, 0, 0xFF, 0xFFFFFFFF, 1), 0);
            std::vector<uint32_t> got;
            for (uint32_t c; (c = file_search_next(h, channel, t, 0, 0xFFFFFFFF)) != 0;) {
                got.push_back(c);
                ASSERT_LE(got.size(), mine.size());
            }
            std::vector<uint32_t> want;
            for (size_t i = from; i < mine.size(); ++i) {
                want.push_back(mine[i].first_cluster);
            }
            EXPECT_EQ(got, want) << channel << " from #" << from;
        }
    }
}

TEST_F(KlfsPosition, BinarySearchReadsFewItems)
{
    // Counting sector reads below the cache: a second positioning on a warm cache reads
    // nothing, and a cold one reads a small share of the directory.
    static std::atomic<int> reads{0};
    kl_set_dev_ops(0, [](uint16_t disk, uint16_t count, uint64_t sector, void* buf) {
        reads += count;
        return ide_read_sectors(disk, count, sector, buf);
    }, [](uint16_t disk, uint16_t count, uint64_t sector, void* buf) {
        return ide_write_sectors(disk, count, sector, buf);
    });
    ASSERT_EQ(host_init(imgs), 2);
    kl_file_close(h);
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    const auto mine = of(2);
    const kl_time t = kl_time_add(mine[mine.size() / 2].start_time, 2);
    reads = 0;
    ASSERT_EQ(kl_file_goto_time(h, 2, t, 0xFF, 0xFFFFFFFF), 0);
    const int cold = reads;
    reads = 0;
    ASSERT_EQ(kl_file_goto_time(h, 2, t, 0xFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(reads, 0);
    kl_set_dev_ops(0, nullptr, nullptr);
    // Each directory alone is some 1500 sectors.
    EXPECT_LT(cold, 200) << cold;
    EXPECT_TRUE(same(where(), mine[mine.size() / 2]));
}
}  // namespace KlfsPositionTest_cpp
