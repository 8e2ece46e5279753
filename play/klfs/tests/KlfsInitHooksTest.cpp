// Initialising the volume tables with a hook record (lock hooks and the plain restore
// notice), and the shift of the time sections when a driver starts a new cycle.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

#include <atomic>
#include <memory>

// This file's own names, apart from the other test sources built with it.
namespace KlfsInitHooksTest_cpp {
using namespace klfs_test;
namespace {

std::atomic<int> g_locks{0}, g_unlocks{0}, g_notices{0};

class KlfsInitHooks : public ::testing::Test {
protected:
    VirtualClock clock;
    void TearDown() override
    {
        kl_fs_init_hooks(nullptr);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsInitHooks, RecordInstallsLockHooksAndRestoreNoticeWithoutTouchingDisks)
{
    std::string img = work() + "/inithooks.img";
    make_image(img, kDiskBytes);
    stamp_magic(img, 0);
    ASSERT_EQ(recorder_init({img}), 1);
    std::vector<uint8_t> data = pattern(70000, 5);
    ASSERT_EQ(record(0, 0, 2, data), 0);
    ASSERT_EQ(host_init({img}), 1);
    const std::string before = sha(img);
    std::vector<kl_file_info> found = search();
    ASSERT_EQ(found.size(), 1u);
    kl_file_handle* open = kl_fopen(kl_file_path(found[0]).c_str(), "rb");
    ASSERT_NE(open, nullptr);

    kl_fs_hook_record rec{};
    rec.lock = [] { ++g_locks; };
    rec.unlock = [] { ++g_unlocks; };
    rec.restore_notice = [](uint8_t*, uint32_t* len, int) {
        ++g_notices;
        (void)len;
        return 0;
    };
    ASSERT_EQ(kl_fs_init_hooks(&rec), 0);
    // The tables are empty and the handle of the old tables is dead; no disk was read
    // or written.
    EXPECT_EQ(get_pdp(0, 0), nullptr);
    uint8_t b[16];
    EXPECT_EQ(kl_fread(b, 1, sizeof b, open), 0u);
    // The initialisation closed it: nothing is left to close.
    EXPECT_EQ(kl_file_handle_count(), 0u);
    EXPECT_EQ(kl_fclose(open), -1);
    EXPECT_TRUE(search().empty());

    // The lock hooks pair up around adapter calls.
    g_locks = g_unlocks = 0;
    kl_find_record fr{};
    EXPECT_EQ(kl_findfirst("/idea0", &fr), -1);
    EXPECT_GT(g_locks.load(), 0);
    EXPECT_EQ(g_locks.load(), g_unlocks.load());

    // Mounting again keeps the hooks: parsing a cluster goes through the notice.
    int n = 0;
    kl_time t0 = 0;
    ide_set_disk_list({img});
    ide_close_all();
    ide_init();
    kl_file_sys_init(&n, &t0);
    ASSERT_EQ(n, 1);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    g_notices = 0;
    uint16_t len = 0;
    EXPECT_EQ(parse_clus(d, found[0].first_cluster, &len), 0);
    EXPECT_GT(g_notices.load(), 0);
    EXPECT_GT(len, 0);

    // A null record clears all four: no notice, so the cluster does not parse.
    ASSERT_EQ(kl_fs_init_hooks(nullptr), 0);
    ide_close_all();
    ide_init();
    kl_file_sys_init(&n, &t0);
    d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    g_notices = 0;
    g_locks = 0;
    EXPECT_EQ(parse_clus(d, found[0].first_cluster, &len), 1);
    EXPECT_EQ(g_notices.load(), 0);
    int listing = kl_findfirst("/idea0", &fr);
    EXPECT_GE(listing, 0);
    EXPECT_EQ(kl_findclose(listing), 0);
    EXPECT_EQ(g_locks.load(), 0); // the lock hooks are gone too
    ide_close_all();
    EXPECT_EQ(sha(img), before);
}

TEST(KlfsSectionCycle, NewCycleShiftsTheSectionsAndEndsTheLastWithTheOlderData)
{
    auto d = std::make_unique<kl_driver>();
    *d = kl_driver{};
    d->p.collision_count = 2;
    d->p.collision_curpos = 2;
    for (uint32_t k = 0; k < 4; ++k) {
        d->sections[k] = {kl_time(100 * k + 1), kl_time(100 * k + 50), 1000 * k + 10, 1000 * k + 500};
    }
    d->p.end_cluster2 = 2600;
    d->p.end_time2 = 777;
    const kl_time_section old0 = d->sections[0], old1 = d->sections[1], old2 = d->sections[2];
    kl_new_section_cycle(d.get());
    auto same = [](const kl_time_section& a, const kl_time_section& b) {
        return a.start_time == b.start_time && a.end_time == b.end_time && a.start_cluster == b.start_cluster &&
               a.end_cluster == b.end_cluster;
    };
    EXPECT_TRUE(same(d->sections[1], old0));
    EXPECT_TRUE(same(d->sections[2], old1));
    EXPECT_EQ(d->sections[3].start_cluster, old2.start_cluster);
    EXPECT_EQ(d->sections[3].start_time, old2.start_time);
    EXPECT_EQ(d->sections[3].end_cluster, 2600u);
    EXPECT_EQ(d->sections[3].end_time, 777u);
    EXPECT_EQ(d->p.collision_curpos, 0u);
    EXPECT_NE(d->p.collision_dirty, 0u);
    // The collision entries stay as they were.
    EXPECT_EQ(d->p.collision_count, 2u);
    kl_new_section_cycle(nullptr); // no driver: nothing happens
}
}  // namespace KlfsInitHooksTest_cpp
