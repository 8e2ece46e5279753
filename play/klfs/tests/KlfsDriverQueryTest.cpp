// Queries on a driver, byte access to raw sectors, standby and wake-up, the space
// summary with the disk error set, and the start of a new cycle at initialisation.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsDriverQueryTest_cpp {
using namespace klfs_test;
namespace {

uint64_t g_badSector = ~0ull;
bool g_badWrites = false;
int flaky_read(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (disk == 0 && g_badSector >= sector && g_badSector < sector + count) {
        return -1;
    }
    return ide_read_sectors(disk, count, sector, buf);
}
int flaky_write(uint16_t disk, uint16_t count, uint64_t sector, void* buf)
{
    if (g_badWrites && disk == 0 && g_badSector >= sector && g_badSector < sector + count) {
        return -1;
    }
    return ide_write_sectors(disk, count, sector, buf);
}

int g_woken = -1;
void wake_hook(int disk) { g_woken = disk; }
void no_lock() {}

class KlfsDriverQuery : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/query.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
    }
    void TearDown() override
    {
        kl_set_dev_ops(0, nullptr, nullptr);
        kl_set_lock_hooks(nullptr);
        g_badSector = ~0ull;
        g_badWrites = false;
        kl_set_keep_time(0);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsDriverQuery, DriverInformationAreasAndSectionRanges)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    kl_driver_info info{};
    EXPECT_EQ(kl_get_driver_info(3, 0, &info), KL_ERR_PARAM);
    ASSERT_EQ(kl_get_driver_info(0, 0, &info), 0);
    EXPECT_EQ(info.is_work, 1u);
    EXPECT_EQ(info.sections, 2u);
    EXPECT_EQ(info.total_mb, uint32_t(uint64_t(d->p.total_clus) * 256 / 2048));
    EXPECT_EQ(info.free_mb, uint32_t(uint64_t(d->p.total_clus - 1) * 256 / 2048));
    ASSERT_EQ(record(0, 0, 1, pattern(400000, 1)), 0);
    g_now += 100;
    ASSERT_EQ(record(0, 0, 2, pattern(300000, 2)), 0);
    ASSERT_EQ(kl_get_driver_info(0, 0, &info), 0);
    EXPECT_NE(info.start1, 0u);
    EXPECT_LT(info.start1, info.end1);
    EXPECT_EQ(info.has2, 0u);
    EXPECT_EQ(info.free_mb, uint32_t(uint64_t(d->p.total_clus - 1 - d->p.current_cluster) * 256 / 2048));
    kl_time a = 0, b = 0;
    ASSERT_EQ(kl_get_section_range(0, 0, 0, &a, &b), 0);
    EXPECT_EQ(a, info.start1);
    EXPECT_EQ(b, info.end1);
    EXPECT_EQ(kl_get_section_range(0, 0, 1, &a, &b), KL_ERR_PARAM); // unused
    EXPECT_EQ(kl_get_section_range(0, 0, 2, &a, &b), KL_ERR_PARAM); // out of range
    // With a keep time the ranges start no earlier than now minus it.
    kl_set_keep_time(30);
    kl_time now = 0;
    kl_time_now(&now);
    ASSERT_EQ(kl_get_driver_info(0, 0, &info), 0);
    EXPECT_EQ(info.start1, kl_time_add(now, -30));
    EXPECT_EQ(kl_get_section_range(0, 0, 0, &a, &b), 0);
    EXPECT_EQ(a, kl_time_add(now, -30));
    kl_set_keep_time(0);

    uint64_t first = 0, size = 0;
    ASSERT_EQ(kl_get_area_a(0, 0, &first, &size), 0);
    EXPECT_EQ(first, d->p.start_sector + d->p.player_offset);
    EXPECT_EQ(size, d->p.player_size);
    ASSERT_EQ(kl_get_area_b(0, 0, &first, &size), 0);
    EXPECT_EQ(first, d->p.start_sector + d->p.log_offset);
    EXPECT_EQ(size, d->p.log_size);
    EXPECT_EQ(kl_get_area_b(1, 0, &first, &size), KL_ERR_PARAM);
    d->p.e_clus = 8; // 8 clusters of 128 KB
    EXPECT_EQ(kl_get_error_space(0, 0), 1u);
    EXPECT_EQ(kl_get_error_space(2, 0), 0u);
}

TEST_F(KlfsDriverQuery, BytesAtASectorAndTheFillOfAnUnreadableOne)
{
    kl_driver* d = get_pdp(0, 0);
    const uint64_t sec = d->p.start_sector + d->p.log_offset + 7;
    const char text[] = "across the sector end";
    {
        kl_write_intent intent;
        // 10 bytes fit into the first sector; the byte write goes on into the next one.
        EXPECT_EQ(kl_write_bytes_at_sector(0, sec, 502, text, sizeof text), 10u);
        EXPECT_EQ(kl_write_bytes(0, sec * 512 + 502, text, sizeof text), sizeof text);
    }
    ide_close_all();
    auto disk = read_at(img, sec * 512 + 502, sizeof text);
    EXPECT_EQ(std::memcmp(disk.data(), text, sizeof text), 0);
    ASSERT_EQ(host_init({img}), 1);
    char back[64] = {};
    EXPECT_EQ(kl_read_bytes_at_sector(0, sec, 502, back, sizeof text), 10u);
    EXPECT_EQ(kl_read_bytes_at_sector(0, sec + 1, 0, back + 10, sizeof text - 10), sizeof text - 10);
    EXPECT_STREQ(back, text);

    // An unreadable sector reads as '?'; a write first overwrites it with '?' bytes.
    g_badSector = sec + 5;
    kl_set_dev_ops(0, flaky_read, flaky_write);
    char q[8] = {};
    EXPECT_EQ(kl_read_bytes_at_sector(0, g_badSector, 100, q, 8), 8u);
    EXPECT_EQ(std::string(q, 8), std::string(8, '?'));
    g_badSector = sec + 6; // readable once overwritten: the fake disk fails reads only
    kl_set_dev_ops(0, [](uint16_t disk, uint16_t count, uint64_t sector, void* buf) {
        static bool failed = false;
        if (!failed && disk == 0 && g_badSector >= sector && g_badSector < sector + count) {
            failed = true;
            return -1;
        }
        return ide_read_sectors(disk, count, sector, buf);
    }, flaky_write);
    {
        kl_write_intent intent;
        EXPECT_EQ(kl_write_bytes_at_sector(0, g_badSector, 4, "ab", 2), 2u);
    }
    auto raw = read_at(img, g_badSector * 512, 512);
    EXPECT_EQ(raw[3], '?');
    EXPECT_EQ(raw[4], 'a');
    EXPECT_EQ(raw[5], 'b');
    EXPECT_EQ(raw[511], '?');
    // A sector that can be neither read nor written takes nothing.
    g_badSector = sec + 9;
    g_badWrites = true;
    kl_set_dev_ops(0, flaky_read, flaky_write);
    kl_write_intent intent;
    EXPECT_EQ(kl_write_bytes_at_sector(0, g_badSector, 0, "x", 1), 0u);
    EXPECT_EQ(kl_write_bytes(0, g_badSector * 512, "xy", 2), 0u);
}

TEST_F(KlfsDriverQuery, StandbyAndWakeUpOnAnImage)
{
    g_now += 50;
    kl_set_standby(0, 5);
    uint32_t last = 1, timeout = 0;
    kl_dev_get_idle(0, &last, &timeout);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(timeout, 300000u);
    EXPECT_EQ(kl_set_standby_all(2), 1);
    kl_dev_get_idle(0, &last, &timeout);
    EXPECT_EQ(timeout, 120000u);

    kl_wakeup_disk(0);
    kl_dev_get_idle(0, &last, &timeout);
    EXPECT_EQ(last, kl_tick_ms());
    g_now += 10;
    kl_wakeup_work_disks();
    kl_dev_get_idle(0, &last, nullptr);
    EXPECT_EQ(last, kl_tick_ms());
    // A driver's disk goes through the wake-up hook when one is installed.
    g_now += 10;
    kl_wakeup_driver_disk(get_pdp(0, 0));
    kl_dev_get_idle(0, &last, nullptr);
    EXPECT_EQ(last, kl_tick_ms());
    const kl_lock_hooks_t hooks{wake_hook, no_lock, no_lock};
    kl_set_lock_hooks(&hooks);
    g_woken = -1;
    kl_wakeup_driver_disk(get_pdp(0, 0));
    EXPECT_EQ(g_woken, 0);
}

TEST_F(KlfsDriverQuery, SpaceSummaryLeavesOutTheDiskWithErrors)
{
    ASSERT_EQ(record(0, 0, 1, pattern(400000, 1)), 0);
    kl_driver* d = get_pdp(0, 0);
    kl_fs_info info{};
    ASSERT_EQ(kl_get_fs_info(&info), 0);
    EXPECT_EQ(info.work_disk0, 0u);
    EXPECT_NE(info.earliest, 0u);
    EXPECT_EQ(info.type0_free_mb, uint32_t(uint64_t(d->p.total_clus - d->p.current_cluster) * 256 / 2048));
    EXPECT_EQ(info.type0_unwrapped_free_mb, info.type0_free_mb);
    // A metadata read error puts disk 0 into the error set and the driver into error 15.
    uint32_t r[32], w[32], e[32];
    uint64_t s[1024];
    EXPECT_EQ(kl_take_error_sets(r, w, s, e), 0);
    g_badSector = d->p.start_sector + d->p.dir_offset + 3;
    kl_set_dev_ops(0, flaky_read, flaky_write);
    kl_dir_item it{};
    EXPECT_EQ(get_dir_item_info(d, 3 * 16, &it), KL_ERR_READ);
    kl_set_dev_ops(0, nullptr, nullptr);
    d->p.error_flag = 0; // still counted, but its disk is marked
    ASSERT_EQ(kl_get_fs_info(&info), 0);
    EXPECT_EQ(info.work_count, 1u);
    EXPECT_EQ(info.work_disk0, 0u);
    EXPECT_EQ(kl_take_error_sets(r, w, s, e), KL_ERR_FAILED);
    EXPECT_TRUE(kl_bit_test(r, 0));
    EXPECT_TRUE(kl_bit_test(e, 0));
    EXPECT_FALSE(kl_bit_test(w, 0));
    EXPECT_EQ(s[0], g_badSector);
    // Taking clears them.
    EXPECT_EQ(kl_take_error_sets(r, w, s, e), 0);
    EXPECT_FALSE(kl_bit_test(e, 0));
}

TEST_F(KlfsDriverQuery, ANearlyFullWorkDriverBeginsANewCycleAtInitialisation)
{
    ASSERT_EQ(record(0, 0, 1, pattern(400000, 1)), 0);
    kl_driver* d = get_pdp(0, 0);
    // The writer 100 clusters before the end, as if the disk had been filled.
    const uint32_t nearEnd = d->p.total_clus - 100;
    d->p.current_cluster = nearEnd;
    ASSERT_EQ(save_pdp(d), 0);
    const kl_time end1 = d->p.end_time1;
    const uint32_t rev = d->p.rev_clus;
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    d = get_pdp(0, 0);
    EXPECT_EQ(d->p.current_cluster, rev - 1);
    EXPECT_EQ(d->p.start_cluster2, rev - 1 + 256);
    EXPECT_EQ(d->p.end_cluster2, nearEnd);
    EXPECT_EQ(d->p.end_time2, end1);
    kl_driver_info info{};
    ASSERT_EQ(kl_get_driver_info(0, 0, &info), 0);
    EXPECT_EQ(info.has2, 1u);
    EXPECT_EQ(info.free_mb, 0u);

    // One with room left keeps its shape.
    ide_close_all();
    ASSERT_EQ(recorder_init({img}), 1);
    d = get_pdp(0, 0);
    d->p.start_cluster2 = 0;
    d->p.current_cluster = d->p.total_clus - 300;
    ASSERT_EQ(save_pdp(d), 0);
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_EQ(get_pdp(0, 0)->p.current_cluster, get_pdp(0, 0)->p.total_clus - 300);
    EXPECT_EQ(get_pdp(0, 0)->p.start_cluster2, 0u);
}

TEST_F(KlfsDriverQuery, HandlesStatesAndRecordsByCluster)
{
    ASSERT_EQ(record(0, 0, 1, pattern(400000, 1)), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(host_init({img}), 1);
    d = get_pdp(0, 0);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    const uint32_t head = found[0].first_cluster;

    // A write handle needs a work partition of its type.
    EXPECT_EQ(kl_file_get_handle(1, 9), nullptr);
    kl_file_handle* h = kl_file_get_handle(2, 0);
    ASSERT_NE(h, nullptr);
    uint32_t type = 0;
    EXPECT_EQ(kl_file_get_driver_index(h, &type), 0);
    EXPECT_EQ(type, 256u);
    EXPECT_EQ(kl_file_get_driver_index(h, nullptr), KL_ERR_PARAM);
    EXPECT_EQ(kl_file_set_mode(h, 3), 0);
    EXPECT_EQ(kl_file_close(h), 0);
    EXPECT_EQ(kl_file_set_mode(h, 3), KL_ERR_END); // closed

    // States: the stored flag, and 5 for a flagged cluster just ahead of the writer.
    uint8_t st = 9;
    EXPECT_EQ(kl_get_file_state_by_clus(0, 0, head, &st), 0);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(kl_get_file_state_by_clus(4, 0, head, &st), KL_ERR_PARAM);
    ASSERT_EQ(set_second_index_item_info(d, head, 1, 1), 0);
    ASSERT_EQ(set_second_index_item_info(d, d->p.current_cluster + 256, 1, 1), 0);
    ASSERT_EQ(set_second_index_item_info(d, d->p.current_cluster + 257, 1, 1), 0);
    EXPECT_EQ(kl_get_file_state_by_clus(0, 0, head, &st), 0);
    EXPECT_EQ(st, 1u);
    EXPECT_EQ(kl_get_file_state_by_clus(0, 0, d->p.current_cluster + 256, &st), 0);
    EXPECT_EQ(st, 5u);
    EXPECT_EQ(kl_get_file_state_by_clus(0, 0, d->p.current_cluster + 257, &st), 0);
    EXPECT_EQ(st, 1u);

    // A handle on the recording: its state, its record by cluster, a read of both.
    kl_file_handle* r = nullptr;
    ASSERT_EQ(kl_file_open(&r, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_clus(r, 0, 0, head), 0);
    EXPECT_EQ(kl_file_get_state(r, &st), 0);
    EXPECT_EQ(st, 1u);
    kl_file_info fi{};
    EXPECT_EQ(kl_file_info_by_clus(0, 0, head, &fi), 0);
    EXPECT_EQ(fi.first_cluster, head);
    EXPECT_EQ(fi.start_time, found[0].start_time);
    EXPECT_EQ(kl_file_info_by_clus(0, 0, head + 1, &fi), KL_ERR_PARAM); // not a head
    std::vector<uint8_t> a(8 * 512), b(8 * 512);
    EXPECT_EQ(kl_file_read_both(r, a.data(), 8), 0);
    ASSERT_EQ(kl_file_goto_clus(r, 0, 0, head), 0);
    EXPECT_EQ(kl_file_read(r, b.data(), 8), 0);
    EXPECT_EQ(a, b);
    kl_file_close(r);
}

// A work partition near its end wakes the next partition of its ring ahead of use when
// that one lies on another disk.
TEST_F(KlfsDriverQuery, WriterNearTheEndWakesTheNextDiskOfTheRing)
{
    std::string img2 = work() + "/query2.img";
    make_image(img2, kDiskBytes);
    stamp_magic(img2, 0);
    ASSERT_EQ(recorder_init({img, img2}), 2);
    kl_driver* w = p_certain_driver(0);
    ASSERT_NE(w, nullptr);
    kl_driver* next = kl_ring_successor(w);
    ASSERT_NE(next, w);
    ASSERT_NE(kl_dev_of(next), kl_dev_of(w));
    const kl_lock_hooks_t hooks{wake_hook, no_lock, no_lock};
    kl_set_lock_hooks(&hooks);

    // Far from the end: nobody else is woken.
    g_woken = -1;
    ASSERT_EQ(record(int(w->p.dev), int(w->p.part), 1, pattern(10 * 131072, 3)), 0);
    EXPECT_EQ(g_woken, -1);

    w->p.current_cluster = w->p.total_clus - 262; // the next ten clusters reach its last 256
    g_woken = -1;
    ASSERT_EQ(record(int(w->p.dev), int(w->p.part), 1, pattern(10 * 131072, 4)), 0);
    EXPECT_EQ(g_woken, int(next->p.dev));
}
}  // namespace KlfsDriverQueryTest_cpp
