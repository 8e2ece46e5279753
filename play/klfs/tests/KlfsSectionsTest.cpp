// Time sections and collision lists: a list that lost a clock jump is found by the
// check, listed by the scan and rebuilt by the repairs; a healthy volume is left alone.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsSectionsTest_cpp {
using namespace klfs_test;
namespace {

class KlfsSections : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> imgs;
    void make(int disks)
    {
        imgs.clear();
        for (int i = 0; i < disks; ++i) {
            imgs.push_back(work() + "/sections" + std::to_string(i) + ".img");
            make_image(imgs.back(), kDiskBytes);
            stamp_magic(imgs.back(), 0);
        }
        ASSERT_EQ(recorder_init(imgs), disks);
    }
    void TearDown() override
    {
        kl_set_log_sink(nullptr, 0);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    // Two recordings, the clock set back two days between them (one collision), and a
    // third after a jump forward by three days (a second one).
    void record_with_jumps()
    {
        ASSERT_EQ(record(0, 0, 1, pattern(140000, 1)), 0);
        g_now -= 2 * 86400;
        ASSERT_EQ(record(0, 0, 2, pattern(140000, 2)), 0);
        g_now += 5 * 86400;
        ASSERT_EQ(record(0, 0, 3, pattern(140000, 3)), 0);
        ASSERT_EQ(get_pdp(0, 0)->p.collision_count, 2u);
    }
    // The list as the recorder wrote it, then the volume mounted with `keep` of its
    // entries (the others lost).
    std::vector<uint32_t> damage(uint32_t keep)
    {
        kl_driver* d = get_pdp(0, 0);
        std::vector<uint32_t> list;
        for (uint32_t k = 0; k < d->p.collision_count; ++k) {
            list.push_back(kl_collision_at(d, k));
        }
        std::memset(d->collisions, 0, sizeof d->collisions);
        for (uint32_t k = 0; k < keep; ++k) {
            std::memcpy(d->collisions + 4 * k, &list[list.size() - keep + k], 4);
        }
        d->p.collision_count = keep;
        d->p.collision_dirty = 1;
        EXPECT_EQ(save_pdp(d), 0);
        sync_all_dev();
        return list;
    }
};

std::string g_log;
void sink(int, const char* line) { g_log += line; }

std::vector<uint32_t> collisions(const kl_driver* d)
{
    std::vector<uint32_t> v;
    for (uint32_t k = 0; k < d->p.collision_count; ++k) {
        v.push_back(kl_collision_at(d, k));
    }
    return v;
}

} // namespace

TEST_F(KlfsSections, HealthyVolumeIsNeitherListedNorChanged)
{
    make(1);
    record_with_jumps();
    // Right after writing, with the sections of the mount long outdated.
    kl_disk_part_set fresh{};
    ASSERT_EQ(kl_error_section_scan(&fresh), 0);
    EXPECT_EQ(fresh.count, 0u);
    sync_all_dev();
    ASSERT_EQ(host_init(imgs), 1);
    kl_driver* d = get_pdp(0, 0);
    const auto before = collisions(d);
    EXPECT_EQ(kl_check_sections(d), 0);
    EXPECT_EQ(kl_count_valid_sections(d), 3);
    kl_disk_part_set set{};
    set.count = 99;
    ASSERT_EQ(kl_error_section_scan(&set), 0);
    EXPECT_EQ(set.count, 0u);
    const std::string sum = sha(imgs[0]);
    const size_t overlay = ide_overlay_sectors(0); // what the mount itself kept aside
    ASSERT_EQ(kl_error_section_repair(), 0);
    EXPECT_EQ(kl_repair_bad_pdc_checked(0, 0), 0);
    sync_all_dev();
    EXPECT_EQ(collisions(d), before);
    EXPECT_EQ(sha(imgs[0]), sum);
    EXPECT_EQ(ide_overlay_sectors(0), overlay);
}

TEST_F(KlfsSections, LostClockJumpIsFoundListedAndRebuilt)
{
    make(1);
    record_with_jumps();
    const auto want = damage(1); // the jump backwards is lost, the one forward kept
    ASSERT_EQ(recorder_init(imgs), 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(d->p.collision_count, 1u);
    g_log.clear();
    kl_set_log_sink(sink, 9);
    EXPECT_EQ(kl_check_sections(d), 1);
    EXPECT_NE(g_log.find("    the 0th section["), std::string::npos) << g_log;

    kl_disk_part_set set{};
    ASSERT_EQ(kl_error_section_scan(&set), 0);
    ASSERT_EQ(set.count, 1u);
    EXPECT_EQ(set.items[0].disk, 0u);
    EXPECT_EQ(set.items[0].part, 0u);
    EXPECT_NE(g_log.find("error section scan start\n  in driver [0.0]:\n"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("  [0.1] is not valid\n"), std::string::npos);
    EXPECT_EQ(kl_error_section_scan(nullptr), 0);
    EXPECT_NE(g_log.find("disk_part_set is null\n"), std::string::npos);

    g_log.clear();
    ASSERT_EQ(kl_error_section_repair(), 0);
    EXPECT_NE(g_log.find("find collision clus["), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("error section repair end\n"), std::string::npos);
    EXPECT_EQ(collisions(d), want);
    EXPECT_EQ(kl_check_sections(d), 0);
    EXPECT_EQ(kl_count_valid_sections(d), 3);

    // The rebuilt list is on the disk and the recordings are found as before.
    ASSERT_EQ(recorder_init(imgs), 1);
    d = get_pdp(0, 0);
    EXPECT_EQ(collisions(d), want);
    EXPECT_EQ(kl_check_sections(d), 0);
    EXPECT_EQ(search().size(), 3u);
}

TEST_F(KlfsSections, SectionRepairSplitsOnlyTheBackwardSection)
{
    make(1);
    record_with_jumps();
    const auto want = damage(1);
    ASSERT_EQ(recorder_init(imgs), 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(kl_check_sections(d), 1);
    ASSERT_EQ(kl_repair_bad_pdc_checked(0, 0), 0);
    EXPECT_EQ(collisions(d), want);
    EXPECT_EQ(kl_check_sections(d), 0);
    // The section list follows the repaired collisions: each jump starts a section.
    auto secs = kl_valid_sections(d);
    ASSERT_EQ(secs.size(), 3u);
    EXPECT_EQ(secs[1].start_cluster, want[0]);
    EXPECT_EQ(secs[2].start_cluster, want[1]);
    EXPECT_EQ(secs[2].end_cluster, d->p.current_cluster);
    ASSERT_EQ(recorder_init(imgs), 1);
    EXPECT_EQ(collisions(get_pdp(0, 0)), want);

    // Arguments out of range, and partitions that are not there.
    g_log.clear();
    kl_set_log_sink(sink, 9);
    for (auto [disk, part] : {std::pair{-1, 0}, {0, -1}, {0, 4}, {1, 0}, {40, 0}}) {
        EXPECT_EQ(kl_repair_bad_pdc_checked(disk, part), -1) << disk << "." << part;
    }
    EXPECT_EQ(kl_repair_bad_pdc_of(0, 2), -1);
    EXPECT_NE(g_log.find("    [0.2] is not valid!\n"), std::string::npos) << g_log;
}

TEST_F(KlfsSections, RebuildKeepsAtMost128Collisions)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    // 140 recordings of one cluster each, the clock going back two days before each.
    for (int i = 0; i < 140; ++i) {
        ASSERT_EQ(record(0, 0, 1, pattern(4096, uint32_t(i)), 4096), 0) << i;
        g_now -= 2 * 86400;
    }
    EXPECT_EQ(d->p.collision_count, KL_MAX_COLLISIONS);
    ASSERT_EQ(kl_rebuild_pdc(d), 0);
    ASSERT_EQ(d->p.collision_count, KL_MAX_COLLISIONS);
    auto got = collisions(d);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(got.front(), d->p.rev_clus + 1);
    EXPECT_EQ(got.back(), d->p.rev_clus + 128);
}

TEST_F(KlfsSections, IndexSearchEntryReportsMissingIndexAndEnd)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 4, pattern(140000, 1)), 0);
    uint32_t out = 0;
    EXPECT_EQ(get_next_clus_no(d, NEXT_FILE_CLUS, d->p.rev_clus - 1, 0, &out, 4), 0);
    EXPECT_EQ(out, d->p.rev_clus);
    // Nothing left forward in the section: a read failure.
    EXPECT_EQ(get_next_clus_no(d, NEXT_FILE_CLUS, d->p.rev_clus, 0, &out, 4), KL_ERR_READ);
    const uint32_t idx = d->p.index_offset;
    d->p.index_offset = 0;
    EXPECT_EQ(get_next_clus_no(d, NEXT_FILE_CLUS, d->p.rev_clus - 1, 0, &out, 4), KL_ERR_NO_INDEX);
    d->p.index_offset = idx;
}

TEST_F(KlfsSections, NewCycleKeepsTheOlderDataFoundBeforeItsFirstWrite)
{
    make(1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(record(0, 0, 1, pattern(131072 * 270, 1), 1 << 20), 0);
    g_now += 60;
    ASSERT_EQ(record(0, 0, 2, pattern(131072 * 40, 2), 1 << 20), 0);
    change_work_pdp(d, 0); // a lone partition starts over; nothing written in the new cycle
    ASSERT_LT(d->p.current_cluster, d->p.rev_clus);
    ASSERT_NE(d->p.start_cluster2, 0u);
    ASSERT_EQ(make_search_section_list(d), 0);
    auto secs = kl_valid_sections(d);
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(secs[0].start_cluster, d->p.start_cluster2);
    EXPECT_EQ(secs[0].end_cluster, d->p.end_cluster2);
    EXPECT_EQ(kl_check_sections(d), 0);
    // The second recording lies wholly in the older data: positioning still finds it.
    auto found = search(2);
    ASSERT_EQ(found.size(), 1u);
    kl_file_handle* h = nullptr;
    ASSERT_EQ(kl_file_open(&h, 1, 0), 0);
    ASSERT_EQ(kl_file_goto_time(h, 2, kl_time_add(found[0].start_time, 3), 0xFF, 0xFFFFFFFF), 0);
    kl_file_info fi{};
    ASSERT_EQ(kl_file_get_info(h, &fi), 0);
    EXPECT_EQ(fi.first_cluster, found[0].first_cluster);
    h->channel = 2;
    ASSERT_EQ(kl_file_goto_newest(h, 0xFF, 0xFFFFFFFF), 0);
    ASSERT_EQ(kl_file_get_info(h, &fi), 0);
    EXPECT_EQ(fi.first_cluster, found[0].first_cluster);
    EXPECT_EQ(kl_file_close(h), 0);
}
}  // namespace KlfsSectionsTest_cpp
