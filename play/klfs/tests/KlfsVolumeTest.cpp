// Cluster walk, item accessors, virtual paths and the playback library's disk
// initialisation over one formatted image.
#include "KlfsTestUtil.h"

#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace KlfsVolumeTest_cpp {
using namespace klfs_test;
namespace {

// Gives a test one freshly formatted image, mounted in recorder mode. TearDown undoes the
// process-wide settings a test may have changed: lock hooks, open disks, host mode, the disk list
// and the environment variable. The clock member outlives TearDown, so the disks are still closed
// under virtual time. g_now is not reset and carries over from test to test, so a test that
// depends on a date has to set it.
class KlfsVolume : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/volume.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
    }
    void TearDown() override
    {
        kl_set_lock_hooks(nullptr);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
        unsetenv("VQR_KLFS_DISKS");
    }
};

} // namespace

TEST_F(KlfsVolume, ItemsAndIndexBytesFollowTheLayout)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    // The directory item of cluster 17 lies in sector dir_offset + 1 at byte 32.
    kl_dir_item it{};
    // Items are 32 bytes, 16 to a sector, so 17 = 16 + 1 is the second item of the second
    // directory sector.
    kl_make_dir_item(&it, 21, 1, 0x7, 9, KL_DIR_HEAD, 0, 17, 0, 0);
    ASSERT_EQ(set_dir_item_info(d, 17, &it, 1), 0);
    std::vector<uint8_t> sec = read_at(img, (d->p.dir_offset + 1) * 512ull, 512);
    EXPECT_EQ(sec[32], KL_DIR_HEAD);
    // The byte works out to 5 | 16 | 192 = 213. Its low nibble holds just the low four bits of
    // channel 21, yet kl_dir_channel below must give back the whole 21.
    EXPECT_EQ(sec[33], uint8_t((21 & 15) | (1 << 4) | (3 << 6)));
    kl_dir_item back{};
    ASSERT_EQ(get_dir_item_info(d, 17, &back), 0);
    EXPECT_EQ(kl_dir_channel(d, back), 21u);
    EXPECT_EQ(kl_dir_alarm(back), 7);
    // Out of range items are refused.
    EXPECT_EQ(get_dir_item_info(d, d->p.total_clus + 1, &back), KL_ERR_RANGE);
    // Reserved clusters keep their unusable index byte.
    uint8_t idx = 0x05, got = 0;
    // The write to a reserved cluster returns 0 although the value is not taken over; a caller
    // sees that only by reading the byte back.
    ASSERT_EQ(set_index_item_info(d, 0, &idx, 1), 0);
    ASSERT_EQ(get_index_item_info(d, 0, &got), 0);
    EXPECT_GE(got, 0xC0);
    // End time of a one-second cluster.
    kl_time t1 = 0;
    ASSERT_EQ(get_dir_item_time1(d, 17, &t1), 0);
    EXPECT_EQ(t1, kl_time_add(back.start_time, 1));
}

TEST_F(KlfsVolume, ClusterWalkDirections)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    const uint32_t r = d->p.rev_clus;
    // Allocation from an empty partition starts at the first recording cluster.
    uint32_t c = 0;
    ASSERT_EQ(get_index_clus(d, WRITE_CLUS, 0, 0, &c, 0xFFFF), 0);
    EXPECT_EQ(c, r);
    // A cluster is 256 sectors or 131072 bytes, so 300000 bytes take three clusters and 1000 bytes
    // take one. From r on the channels then lie 3 3 3 4 3, and the cases below walk along that
    // row.
    ASSERT_EQ(record(0, 0, 3, pattern(300000, 1)), 0); // r, r+1, r+2
    ASSERT_EQ(record(0, 0, 4, pattern(1000, 2)), 0);   // r+3
    ASSERT_EQ(record(0, 0, 3, pattern(1000, 3)), 0);   // r+4
    // A found of 0 leaves the output unchecked. DOWN_CLUS from the last cluster of the first
    // recording returns KL_ERR_END but still outputs r + 4, where the channel goes on, so the
    // return code and not the output marks the end of a recording.
    struct Case {
        int dir;
        uint32_t from;
        uint32_t channel;
        int rc;
        uint32_t found;
    } cases[] = {
        {NEXT_FILE_CLUS, r, 3, 0, r + 4},
        {NEXT_CHANNEL_CLUS, r, 0xFFFF, 0, r + 1},
        {NEXT_ANY_FILE_CLUS, r, 0, 0, r + 3},
        {DOWN_CLUS, r + 2, 0, KL_ERR_END, r + 4},
        {PRE_FILE_CLUS, r + 4, 3, 0, r},
        {UP_CLUS, r, 3, KL_ERR_AT_STOP, 0},
        {PRE_CHANNEL_CLUS, r + 3, 3, 0, r + 2},
        {WRITE_CLUS, r + 4, 0, 0, r + 5},
    };
    for (const Case& k : cases) {
        uint32_t out = 0;
        EXPECT_EQ(get_index_clus(d, k.dir, k.from, 0, &out, k.channel), k.rc) << k.dir;
        if (k.found) {
            EXPECT_EQ(out, k.found) << k.dir;
        }
    }
    uint32_t links = 0, last = 0;
    ASSERT_EQ(kl_walk_down(d, r, &links, &last), 0);
    // Links are the steps between clusters: three clusters, two links.
    EXPECT_EQ(links, 2u);
    EXPECT_EQ(last, r + 2);
}

TEST_F(KlfsVolume, VirtualPathsAreParsedWithinBounds)
{
    ASSERT_EQ(record(0, 0, 6, pattern(3000, 4)), 0);
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    std::string good = kl_file_path(found[0]);
    kl_file_handle* h = kl_fopen(good.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    kl_fclose(h);
    char first[16];
    std::snprintf(first, sizeof first, "[@%x]", found[0].first_cluster);
    // The part before the type text is kept apart so that the cases below can attach their own
    // type, cluster and ending.
    std::string pre = good.substr(0, good.find("[R]"));
    // Channels in paths count from 1, so 0 names none. The image holds at most 40 GiB / 128 KiB =
    // 327680 clusters, far fewer than ffffff (16777215). substr(6) drops the leading "/idea0" to
    // put another disk or partition in its place.
    const std::string bad[] = {
        "/idea0/2026-12-14/0/15.14.13-15.14.20[R]" + std::string(first) + "[0].kav", // channel 0
        pre + "[" + std::string(40, 'X') + "]" + first + "[0].kav",                  // type text too long
        "/idez0" + good.substr(6),                                                    // no such disk
        "/idea9" + good.substr(6),                                                    // no such partition
        pre + "[R][@ffffff][0].kav",                                                  // past the partition
        good + "x",
        "",
        std::string(5000, '/'),
    };
    for (const std::string& p : bad) {
        EXPECT_EQ(kl_fopen(p.c_str(), "rb"), nullptr) << p.substr(0, 80);
    }
    // A reserved cluster in the name is no cluster: the recording is found by its time.
    kl_file_handle* byTime = kl_fopen((pre + "[R][@1][0].kav").c_str(), "rb");
    EXPECT_NE(byTime, nullptr);
    kl_fclose(byTime);
    // A write open names a new recording; closed unwritten it leaves nothing behind.
    kl_file_handle* w = kl_fopen(good.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kl_fclose(w), 0);
    EXPECT_EQ(search().size(), 1u);
    // A handle of an older mount is refused after re-initialisation.
    h = kl_fopen(good.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // This remounts while h is still open. The old handle must then read 0 bytes and tell -1
    // rather than work on the new mount, and it is still closed by its owner.
    ASSERT_EQ(host_init({img}), 1);
    uint8_t b[16];
    EXPECT_EQ(kl_fread(b, 1, sizeof b, h), 0u);
    EXPECT_EQ(kl_ftell(h), -1);
    kl_fclose(h);
}

TEST_F(KlfsVolume, PlaybackInitialisationLocksAndReadsConcurrently)
{
    ASSERT_EQ(record(0, 0, 1, pattern(500000, 7)), 0);
    ide_close_all();
    ide_set_disk_list({});
    // Hashed with the disks closed, and again after they are closed at the end: mounting,
    // searching and reading must leave the image as it was.
    std::string before = sha(img);
    // The disk list is empty by now, so the image is named to KLInitDisk through the environment
    // instead.
    setenv("VQR_KLFS_DISKS", img.c_str(), 1);
    ide_set_config_file("");
    EXPECT_EQ(KLInitDisk(), 1);
    EXPECT_EQ(g_fs_adapt, 1);
    // recorder_init had set this capability to 1; after the playback initialisation it must read
    // 0.
    EXPECT_EQ(kl_get_capability(0), 0);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    const kl_file_system_ops* ops = kl_get_file_system_ops();
    std::string path = kl_file_path(found[0]);
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            // The mode is "wb", yet the handle must read the existing recording and the image must
            // not change. kl_fopen with "wb" names a new recording instead.
            void* h = ops->open(path.c_str(), "wb");
            if (!h) {
                return;
            }
            std::vector<uint8_t> all;
            uint8_t buf[7000];
            // Each thread has its own handle and starts 1000 bytes after the previous one, so the
            // reads overlap and mostly start inside a sector.
            ops->seek(h, t * 1000, SEEK_SET);
            size_t n;
            while ((n = ops->read(buf, 1, sizeof buf, h)) > 0) {
                all.insert(all.end(), buf, buf + n);
            }
            auto want = pattern(500000, 7);
            // More bytes than were written may come back: 500000 bytes fill 977 sectors, 500224
            // bytes with the zero tail. The size test comes first because std::equal would
            // otherwise run past the end of a short read.
            if (all.size() >= want.size() - size_t(t) * 1000 &&
                std::equal(want.begin() + t * 1000, want.end(), all.begin())) {
                ++good;
            }
            ops->close(h);
        });
    }
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(good.load(), 4);
    ide_close_all();
    EXPECT_EQ(sha(img), before);
}

TEST_F(KlfsVolume, DayAndRecordingListings)
{
    kl_find_record rec{};
    EXPECT_EQ(kl_findfirst("/idea0", &rec), -1); // nothing recorded yet
    g_now = 1614913200;                          // 2021-03-05 03:00:00 UTC
    ASSERT_EQ(record(0, 0, 2, pattern(2000, 1)), 0);
    g_now += 60;
    ASSERT_EQ(record(0, 0, 2, pattern(3000, 2)), 0);
    g_now += 2 * 86400;
    ASSERT_EQ(record(0, 0, 4, pattern(4000, 3)), 0);
    ASSERT_EQ(host_init({img}), 1);
    // The /mnt prefix is accepted as well. kl_findfirst already delivers the first entry, so the
    // list starts with it and kl_findnext adds the rest.
    int h = kl_findfirst("/mnt/idea0", &rec);
    ASSERT_GE(h, 0);
    std::vector<std::string> days{rec.name};
    while (kl_findnext(h, &rec) == 0) {
        days.push_back(rec.name);
    }
    EXPECT_EQ(kl_findclose(h), 0);
    ASSERT_EQ(days.size(), 2u);
    // The expected day comes from the recording's own local start time, since the time zone may
    // move it off the UTC date.
    kl_time first = search()[0].start_time;
    char want[40];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", 2000 + kl_time_year(first), kl_time_month(first),
                  kl_time_day(first));
    EXPECT_EQ(days[0], want);
    // Channel 2 appears as 3 in paths, which count from 1.
    std::string dayPath = "/idea0/" + days[0] + "/3/*";
    h = kl_findfirst(dayPath.c_str(), &rec);
    ASSERT_GE(h, 0);
    int n = 1;
    EXPECT_NE(std::string(rec.name).find("[R][@"), std::string::npos);
    // 2000 bytes are kept as four whole sectors, 2048 bytes.
    EXPECT_EQ(rec.size, 2048u);
    while (kl_findnext(h, &rec) == 0) {
        ++n;
    }
    kl_findclose(h);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(kl_findfirst(("/idea0/" + days[0] + "/0/*").c_str(), &rec), -1); // channel 0
    EXPECT_EQ(kl_findfirst(("/idea0/" + days[1] + "/3/*").c_str(), &rec), -1); // channel 2 has none that day
}

TEST_F(KlfsVolume, YearAndMonthMasksAndPartitionSearch)
{
    uint64_t years = 0;
    EXPECT_EQ(kl_get_year_mask(0, 0, &years), 1); // nothing recorded
    g_now = 1526342400; // 2018-05-15
    ASSERT_EQ(record(0, 0, 1, pattern(1000, 1)), 0);
    g_now = 1617235200; // 2021-04-01
    ASSERT_EQ(record(0, 0, 1, pattern(1000, 2)), 0);
    // The jump split the recordings into two sections; a recorder whose clock ran
    // forward without a jump leaves one section from 2018 to 2021.
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(d->p.collision_count, 1u);
    d->p.collision_count = 0;
    d->p.collision_curpos = 0;
    ASSERT_EQ(kl_get_year_mask(0, 0, &years), 0);
    // Bits count years from 2000. The years 2019 and 2020 get no bit although they lie inside the
    // section: its first and last year are marked.
    EXPECT_EQ(years, (1ull << 18) | (1ull << 21));
    uint32_t months = 0;
    ASSERT_EQ(kl_get_month_mask(0, 0, 19, &months), 0);
    // A year wholly inside the section gives all 32 bits, not just twelve; in the other years bit
    // 0 is January, so May to December is bits 4 to 11.
    EXPECT_EQ(months, 0xFFFFFFFFu);
    ASSERT_EQ(kl_get_month_mask(0, 0, 18, &months), 0);
    EXPECT_EQ(months, 0xFF0u); // May to December
    ASSERT_EQ(kl_get_month_mask(0, 0, 21, &months), 0);
    EXPECT_EQ(months, 0xFu);
    EXPECT_EQ(kl_get_year_mask(3, 0, &years), 1);

    std::vector<kl_file_info> v(4);
    // count goes in as the capacity of v and comes out as the number found, so it is set again
    // before each search.
    int count = 1; // a capacity of 1 gives the earliest
    ASSERT_EQ(kl_file_search_driver(0, 0, 0xFFFF, 1, 0xFFFFFFFF, &count, v.data(), 0xFF, 0), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(kl_time_year(v[0].start_time), 18);
    count = 4;
    EXPECT_EQ(kl_file_search_driver(0, 1, 0xFFFF, 1, 0xFFFFFFFF, &count, v.data(), 0xFF, 0), KL_ERR_NOT_FOUND);
    EXPECT_EQ(count, 0);
    count = 4;
    EXPECT_EQ(kl_file_search_all(0xFFFF, 5, 5, &count, v.data(), 0xFF, 0, ~0u), KL_ERR_NOT_FOUND);
}
}  // namespace KlfsVolumeTest_cpp
